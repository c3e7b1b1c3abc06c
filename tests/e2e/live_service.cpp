/*
 * Runs the real service for end-to-end tests. LiveService starts the simulator against its
 * broker_, writes a settings file naming that broker and a free web port, then starts the binary
 * and polls /api/state until it is connected and lists kDevices devices. Each request goes through
 * a fresh httplib client, and every result becomes a Reply whose status 0 means no answer came.
 * EventStream holds one GET /api/events open on a reader thread, which appends bytes, cuts them
 * into frames at blank lines and wakes waiters through a condition variable; its destructor sets
 * closing_, stops the client and joins the thread.
 */
#include "live_service.h"

#include <signal.h>

#include <stdexcept>

#include "support/net.h"

namespace qzv::testing {

using namespace std::chrono_literals;

// A missing header and a header with an empty value both give "".
std::string Reply::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// An empty or non-JSON body gives a default Json, which is null.
Json Reply::Body() const {
  auto parsed = ParseJson(body);
  return parsed ? *parsed : Json();
}

namespace {

// When httplib got no response, the default Reply keeps status 0.
Reply toReply(const httplib::Result& result) {
  if (!result) return {};
  return {result->status, result->body, result->headers};
}

}  // namespace

// Members start in declaration order, so dir_ exists before settingsFile_ is built from it, and
// broker_ exists before its port is read below.
LiveService::LiveService(std::map<std::string, std::string> env)
    : env_(std::move(env)), settingsFile_(dir_ / "etc" / "config.json"), port_(FreePort()) {
  // 2 + 4 + 1 + 2 = 9 devices, which matches kDevices, the count WaitReady waits for.
  simulator_ = std::make_unique<Process>(std::vector<std::string>{
      BuiltBinary("controller-sim"), "--port", std::to_string(broker_.port()), "--login", kLogin, "--switches", "2",
      "--relays", "4", "--dimmers", "1", "--inputs", "2"});
  // A throw from the constructor skips ~LiveService, so no service is signalled; at this point
  // none has been started.
  if (!simulator_->WaitStdout("опубликовано описание", 10s)) {
    throw std::runtime_error("the simulator did not publish: " + simulator_->Stdout() + simulator_->Stderr());
  }
  std::filesystem::create_directories(settingsFile_.parent_path());
  Json settings{{"webAddr", "127.0.0.1:" + std::to_string(port_)},
                {"mqtt", {{"host", "127.0.0.1"}, {"port", broker_.port()}, {"login", kLogin}, {"version", "5.0"}}}};
  WriteFile(settingsFile_, DumpJson(settings, 2));
  StartService();
}

// SIGTERM with up to 10 s to stop, in the destructor body, so the service's shutdown runs before
// broker_ and dir_ are destroyed.
LiveService::~LiveService() {
  if (service_ && !service_->Wait(0ms)) {
    service_->Signal(SIGTERM);
    service_->Wait(10s);
  }
}

// A copy of env_ is taken, so HOME always points into dir_, even if the caller passed another
// HOME. Assigning service_ destroys the previous Process object.
void LiveService::StartService() {
  std::map<std::string, std::string> env = env_;
  env["HOME"] = (dir_ / "home").string();
  service_ = std::make_unique<Process>(
      std::vector<std::string>{BuiltBinary("qzv-masterswitch"), "-config", settingsFile_.string()},
      Process::Options{.env = env});
  // The port must open within 10 s, and then the state must be ready within 20 s. The error
  // includes the latest /api/state body, which shows how far the service got.
  if (!WaitForPort(port_, 10s) || !WaitReady(20s)) {
    throw std::runtime_error("the service did not get ready: " + service_->Stderr() + Get("/api/state").body);
  }
}

bool LiveService::WaitReady(std::chrono::milliseconds timeout) {
  // Polls every 50 ms. A failed GET yields null, which is not an object, so polling simply goes on
  // until the deadline.
  for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
    Json state = Get("/api/state").Body();
    if (state.is_object() && state["status"]["state"] == "connected" && state["devices"].size() == kDevices) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A new client for each call, with a 30 s read timeout in place of httplib's shorter default.
httplib::Client LiveService::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(30s);
  return c;
}

// Blank lines and # comment lines are skipped. Each line is split at its last space, so labels
// stay in the key: qzv_masters 1 gives the key "qzv_masters" and the value 1. Without an answer
// the body is empty, and so is the map.
std::map<std::string, double> LiveService::Metrics() const {
  std::map<std::string, double> samples;
  std::istringstream lines(Get("/metrics").body);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

Reply LiveService::Get(const std::string& path) const { return toReply(client().Get(path)); }

Reply LiveService::Post(const std::string& path, const std::string& body, const httplib::Headers& headers) const {
  return toReply(client().Post(path, headers, body, "application/json"));
}

// The request is sent with no body, so methods the helpers lack can reach the router.
Reply LiveService::Send(const std::string& method, const std::string& path) const {
  httplib::Request req;
  req.method = method;
  req.path = path;
  return toReply(client().send(req));
}

EventStream::EventStream(int port) : client_("127.0.0.1", port) {
  client_.set_keep_alive(true);  // as a browser's EventSource asks
  // A stream is quiet up to 5 s between status frames, and httplib's reads
  // give up after 5 s by default: a late frame would end the stream here.
  client_.set_read_timeout(std::chrono::seconds(60));
  // The Get blocks on this thread until the stream ends or a callback returns false.
  reader_ = std::thread([this] {
    client_.Get(
        "/api/events",
        [this](const httplib::Response& res) {
          // The response callback runs once the status line and headers arrive. It sets status_ to
          // a non-zero value, which is what WaitOpen waits for.
          std::lock_guard lock(mu_);
          status_ = res.status;
          headers_ = res.headers;
          changed_.notify_all();
          return true;
        },
        [this](const char* data, size_t length) {
          std::lock_guard lock(mu_);
          raw_.append(data, length);
          // Only frames ended by a blank line are taken. Any partial frame stays in raw_ after
          // parsed_ until the next chunk. For raw_ = data: {"a":1}, a blank line, then data: {,
          // one event is pushed and parsed_ becomes 15.
          for (size_t end; (end = raw_.find("\n\n", parsed_)) != std::string::npos; parsed_ = end + 2) {
            std::string frame = raw_.substr(parsed_, end - parsed_);
            // The "data: " prefix is cut off. A frame that is not JSON is stored as null, so no
            // frame is skipped.
            auto event = ParseJson(frame.starts_with("data: ") ? frame.substr(6) : frame);
            events_.push_back(event ? *event : Json());
          }
          changed_.notify_all();
          // Once closing_ is set, the next chunk returns false, and httplib ends the read.
          return !closing_;
        });
  });
}

// closing_ is set under the lock before stop(), so a chunk that arrives during the stop ends the
// read too. stop() wakes a read that is waiting, and join waits for the thread.
EventStream::~EventStream() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  client_.stop();
  reader_.join();
}

int EventStream::WaitOpen(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The wait returns at the timeout with status_ still 0 when no answer came.
  changed_.wait_for(lock, timeout, [&] { return status_ != 0; });
  return status_;
}

std::optional<Json> EventStream::WaitFrame(const std::function<bool(const Json&)>& wanted,
                                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  std::optional<Json> found;
  // Each wake rescans every stored event, so a frame that arrived before the call also matches.
  // When several match, the last one is returned.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& event : events_) {
      if (wanted(event)) found = event;
    }
    return found.has_value();
  });
  return found;
}

std::optional<Json> EventStream::WaitFrame(const std::string& type, std::chrono::milliseconds timeout) {
  // Events that are not objects, or that have no type, never match.
  return WaitFrame([&](const Json& event) { return event.is_object() && event.value("type", "") == type; }, timeout);
}

std::string EventStream::Raw() const {
  std::lock_guard lock(mu_);
  return raw_;
}

}  // namespace qzv::testing
