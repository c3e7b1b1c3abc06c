#include "web/tls_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "common/text.h"
#include "web/tls_context.h"

namespace qzv::web {
namespace {

namespace asio = boost::asio;

// Far above any certificate chain or key; keeps a path to a device or a
// huge file from filling the memory.
constexpr size_t kMaxPemBytes = 1024 * 1024;

// The whole file, or the reason it cannot be read; `what` names it in the text.
Result<std::string> readPem(const std::string& what, const std::string& path) {
  auto failed = [&](const std::string& cause) {
    return Fail("веб-интерфейс: не удалось прочитать " + what + " " + path + ": " + cause);
  };
  // Non-blocking and only a regular file: a pipe or a device named here
  // would hold the start, or the request that names it, for good.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed(OsErrorText(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return failed("это не обычный файл");
  }
  std::string data;
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return failed(OsErrorText(err));
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
    if (data.size() > kMaxPemBytes) {
      close(fd);
      return failed("файл больше 1 МиБ");
    }
  }
  close(fd);
  return data;
}

// A key protected by a password cannot be used: the service has no one to
// ask for it (OpenSSL's default would prompt on the terminal).
int noPassword(char*, int, int, void*) { return -1; }

using PrivateKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PrivateKey parseKey(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return {nullptr, EVP_PKEY_free};
  return {PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr), EVP_PKEY_free};
}

}  // namespace

Result<std::shared_ptr<const TlsIdentity>> LoadTlsIdentity(const std::string& certPath, const std::string& keyPath) {
  if (certPath.empty() && keyPath.empty()) return nullptr;
  if (certPath.empty() || keyPath.empty()) return Fail("веб-интерфейс: для HTTPS нужны и сертификат, и ключ");
  auto certPem = readPem("сертификат", certPath);
  if (!certPem) return std::unexpected(certPem.error());
  auto keyPem = readPem("ключ", keyPath);
  if (!keyPem) return std::unexpected(keyPem.error());

  auto identity = std::make_shared<TlsIdentity>();
  SSL_CTX* ctx = identity->context.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  boost::system::error_code ec;
  identity->context.use_certificate_chain(asio::buffer(*certPem), ec);
  if (ec) return Fail("веб-интерфейс: в файле " + certPath + " нет сертификата в формате PEM");
  PrivateKey key = parseKey(*keyPem);
  if (!key) return Fail("веб-интерфейс: в файле " + keyPath + " нет закрытого ключа в формате PEM без пароля");
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    return Fail("веб-интерфейс: ключ " + keyPath + " не подходит к сертификату " + certPath);
  }
  return identity;
}

}  // namespace qzv::web
