/*
 * Makes a throw-away certificate chain with the openssl command line. First a self-signed CA, then
 * a server key with a signing request, then a server certificate that the CA signs, carrying the
 * given subjectAltName from an extension file. Every file lands in `dir`, and the returned paths
 * name the CA certificate, the server certificate and the server key.
 */
#include "support/certificates.h"

#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qzv::testing {

Certificates MakeCertificates(const std::filesystem::path& dir, const std::string& subjectAltName) {
  std::filesystem::create_directories(dir);
  auto path = [&dir](const char* name) { return (dir / name).string(); };
  // Both keys are P-256 EC keys written unencrypted ("-nodes"), so the server can load its key
  // without a password.
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"openssl",         "req",     "-x509",        "-days", "2",           "-subj",
                                 "/CN=qzv test CA", "-keyout", path("ca.key"), "-out",  path("ca.crt")};
  ca.insert(ca.end(), ecKey.begin(), ecKey.end());
  RunTool(ca);
  std::vector<std::string> request = {"openssl",          "req",  "-subj",           "/CN=localhost", "-keyout",
                                      path("server.key"), "-out", path("server.csr")};
  request.insert(request.end(), ecKey.begin(), ecKey.end());
  RunTool(request);
  // The subjectAltName reaches the signed certificate only through this file, passed to the
  // signing step with -extfile.
  WriteFile(path("server.ext"), "subjectAltName=" + subjectAltName + "\n");
  RunTool({"openssl", "x509", "-req", "-days", "2", "-in", path("server.csr"), "-CA", path("ca.crt"), "-CAkey",
           path("ca.key"), "-CAcreateserial", "-extfile", path("server.ext"), "-out", path("server.crt")});
  return {dir / "ca.crt", dir / "server.crt", dir / "server.key"};
}

}  // namespace qzv::testing
