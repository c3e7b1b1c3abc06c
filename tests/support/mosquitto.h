// A real mosquitto broker for tests, on free 127.0.0.1 ports, with its
// configuration, certificates and database in a folder of its own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qzv::testing {

class Mosquitto {
 public:
  struct Options {
    // Adds a TLS listener with a certificate for "localhost" only, issued by
    // a throw-away CA (caFile()).
    bool tls = false;
    // Login → password. When not empty, these logins must give their password;
    // clients without a login are still let in.
    std::map<std::string, std::string> users;
    // Lines added to the broker's configuration as they are, e.g.
    // "set_tcp_nodelay true".
    std::vector<std::string> extraConfig = {};
  };

  // Starts the broker and waits until it listens; throws when it cannot.
  Mosquitto() : Mosquitto(Options{}) {}
  explicit Mosquitto(Options options);
  ~Mosquitto();

  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  // The running broker's process, for figures read from /proc.
  pid_t pid() const { return process_->pid(); }
  // The throw-away CA's certificate (PEM), for a child process's SSL_CERT_FILE.
  std::string caFile() const;
  // Makes this process trust the throw-away CA: OpenSSL's default trust
  // store becomes caFile() (SSL_CERT_FILE). Call it before the first TLS
  // connection of the process.
  void TrustCA() const;

  // Stops the broker (it saves its retained messages) and starts it again on
  // the same ports.
  void Stop();
  void Start();

  // Everything the broker logged so far, every kind of line, all runs together.
  std::string Log() const;

 private:
  TempDir dir_;
  int port_;
  int tlsPort_ = 0;
  std::string earlierLog_;
  std::unique_ptr<Process> process_;
};

}  // namespace qzv::testing
