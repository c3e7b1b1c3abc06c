// Connections from one address that never finish a request: most send
// nothing, the others trickle a request header, a line a second, and never
// end it. What a careless or hostile client does to a server that gives
// each connection a thread or waits for headers without a time limit.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/report.h"

namespace qzv::bench {

// What became of one kind of the flood's connections.
struct FloodFigures {
  int tried = 0;
  int connected = 0;
  int closedAtOnce = 0;                   // by the server, within a second of the flood being open
  std::vector<double> closedLaterAfterS;  // seconds after the flood was open, for each closed later
  int stillOpen = 0;                      // when the flood stopped

  int closedLater() const { return static_cast<int>(closedLaterAfterS.size()); }
};

class Flood {
 public:
  struct Figures {
    FloodFigures idle;
    FloodFigures slow;
    double heldSeconds = 0;  // from the flood being open to Stop
  };

  // Opens `slow` trickling connections and `idlePerSlow` silent ones for each,
  // mixed, from `source` (in 127.0.0.0/8) to 127.0.0.1:port; gives them 5 s
  // to connect and leaves out those that do not. Then holds them on a thread
  // of its own, for a minute at most, noting when the server closes each.
  Flood(int port, const std::string& source, int slow, int idlePerSlow);
  // Closes every connection.
  ~Flood();
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  // Stops holding (within a second) and counts what the server did.
  Figures Stop();

 private:
  struct Connection {
    int sock;
    bool slow;
    std::optional<Clock::duration> closedAfter;  // since the flood was open
  };

  void hold(const std::stop_token& stop);
  void trickle(int second);
  void watchUntil(Clock::time_point deadline);

  Figures opening_;                      // tried and connected, from the constructor
  std::vector<Connection> connections_;  // only the holder touches them while it runs
  Clock::time_point opened_;
  std::jthread holder_;
};

}  // namespace qzv::bench
