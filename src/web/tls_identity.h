// The certificate and key the web interface serves HTTPS with. Only the
// transport knows what a loaded identity holds (tls_context.h), so that the
// rest of the service builds without the TLS library's headers.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"

namespace qzv::web {

struct TlsIdentity;

// Loads the certificate chain (the server's certificate first) and its
// unencrypted private key from PEM files, for TLS 1.2 and later. Both paths
// empty: no identity (plain HTTP), which is no error. Fails with a Russian
// text naming the file and the cause: one path without the other, a file
// that cannot be read, one that holds no certificate or no key, a key that
// does not belong to the certificate.
Result<std::shared_ptr<const TlsIdentity>> LoadTlsIdentity(const std::string& certPath, const std::string& keyPath);

}  // namespace qzv::web
