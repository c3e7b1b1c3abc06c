// One accepted connection as httplib reads and writes it, with the time
// limits of the web interface: a request's header must arrive within an
// absolute deadline, each later read waits at most kReadTimeout, and writing
// waits as long as the client needs (an event stream may stay open for days).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <httplib.h>

namespace qzv::web {

class SocketStream final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // Longest wait for the next bytes of a request body.
  static constexpr std::chrono::seconds kReadTimeout{10};

  // Owns `sock` from now on.
  explicit SocketStream(int sock);
  // Closes the socket once the client has read what was written (or after
  // half a second): closing with request bytes still unread would reset the
  // connection, and a reset can discard the answer before the client reads it.
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  // Waits until bytes of a request are there (true), or `until` passes or
  // `stopped` turns true (false); `stopped` is asked every 100 ms.
  bool AwaitRequest(Clock::time_point until, const std::function<bool()>& stopped);

  // From now on every read fails once `deadline` has passed; nullopt lifts
  // the deadline again.
  void SetReadDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }

  bool is_readable() const override;
  // Waits until the socket takes more bytes; false once the client has gone.
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return sock_; }

 private:
  // Waits for bytes to read within kReadTimeout and the deadline.
  bool awaitReadable() const;

  int sock_;
  std::optional<Clock::time_point> deadline_;
  // httplib reads a header one byte at a time: serve those from a buffer.
  std::array<char, 4096> buffer_;
  size_t bufferStart_ = 0;
  size_t bufferEnd_ = 0;
};

}  // namespace qzv::web
