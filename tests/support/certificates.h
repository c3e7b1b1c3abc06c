// Certificates for TLS tests, made with the real openssl command: a
// throw-away CA and a server certificate it issued.
#pragma once

#include <filesystem>
#include <string>

namespace qzv::testing {

struct Certificates {
  std::filesystem::path ca;    // the CA's certificate (PEM), for clients to trust
  std::filesystem::path cert;  // the server's certificate (PEM)
  std::filesystem::path key;   // the server's private key (PEM, without a password)
};

// Makes ca.crt, server.crt and server.key (and their by-products) in `dir`,
// creating it;
// the server's certificate is for `subjectAltName`, e.g. "DNS:localhost".
// Throws when openssl fails.
Certificates MakeCertificates(const std::filesystem::path& dir, const std::string& subjectAltName);

}  // namespace qzv::testing
