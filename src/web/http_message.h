// A request and its answer as the web interface's handlers see them: plain
// values, free of the HTTP library that reads and writes them, so that only
// the transport (http_server.cpp, http_connection.cpp) depends on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qzv::web {

// Largest request body read; the API's own bodies are a few kilobytes.
inline constexpr size_t kMaxBodyBytes = 1 << 20;

// Orders header names without regard to ASCII case, as HTTP compares them.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Header fields by name; a name may occur more than once.
using Headers = std::multimap<std::string, std::string, HeaderNameLess>;

struct Request {
  std::string Method;         // "GET", "POST", ... as sent
  std::string Path;           // the target without its query
  std::string Query;          // the target after its '?', as sent
  Headers Fields;             // as sent, in their order per name
  std::string Body;           // read whole; empty when BodyTooLarge
  bool BodyTooLarge = false;  // the body was (or was declared) over kMaxBodyBytes and was not read
  std::string ClientAddress;  // the peer's IP address, IPv4 for IPv4 clients

  bool HasHeader(std::string_view name) const { return Fields.find(name) != Fields.end(); }
  // The first value of header `name`, or "".
  std::string Header(std::string_view name) const;
  // The value of the first "name=value" pair of the query, as sent (no
  // %-escapes decoded), or "".
  std::string Param(std::string_view name) const;
};

// The body of an answer that goes on for as long as the client stays: the
// transport writes what Take gives, whenever the source says it has more or
// its due time comes. Every call comes from the transport's own thread, one
// at a time, and must never block; only the wake function registered by
// OnReady is called from elsewhere.
class EventSource {
 public:
  using Clock = std::chrono::steady_clock;
  // A piece of the body, written as it is; one event's text is shared by
  // every stream that writes it, never copied per stream.
  using Piece = std::shared_ptr<const std::string>;

  virtual ~EventSource() = default;

  // Registers `wake`, which the source calls from any thread whenever Take
  // has something new to give; called once, before the first Take.
  virtual void OnReady(std::function<void()> wake) = 0;

  // Appends what is ready to `out` (nothing, possibly). False once the
  // stream has ended: what `out` got then is its last part.
  virtual bool Take(std::vector<Piece>& out) = 0;

  // When Take must be called again even without a wake.
  virtual Clock::time_point NextDue() const = 0;
};

struct Response {
  int Status = 200;
  Headers Fields;
  std::string Body;
  // Set for an answer whose body is written as the source gives it, in the
  // chunked coding; Body is not sent then.
  std::shared_ptr<EventSource> Stream;

  // Sets header `name` to `value`, replacing every earlier value.
  void SetHeader(const std::string& name, const std::string& value);
  // The answer's body and its Content-Type.
  void SetContent(std::string body, const std::string& contentType);
  // The first value of header `name`, or "".
  std::string Header(std::string_view name) const;
};

// Answers one request. The transport calls it on a thread of its handler
// pools, never on a thread that serves connections, so it may wait briefly
// (for the broker's acknowledgement, a settings write).
using Handler = std::function<void(const Request&, Response&)>;

}  // namespace qzv::web
