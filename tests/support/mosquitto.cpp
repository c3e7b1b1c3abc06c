#include "support/mosquitto.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "support/certificates.h"
#include "support/net.h"

namespace qzv::testing {
namespace {

// Keeps the broker on our own user when we run as root (it would switch to
// "mosquitto", which cannot read our folder).
std::string currentUser() {
  const passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_name : "root";
}

}  // namespace

Mosquitto::Mosquitto(Options options) : port_(FreePort()) {
  std::string conf = "user " + currentUser() + "\n" + "persistence true\npersistence_location " + dir_.path().string() +
                     "/\n" + "log_dest stderr\nlog_type all\n" + "allow_anonymous true\n" + "listener " +
                     std::to_string(port_) + " 127.0.0.1\n";
  // Ahead of the listeners: such lines are global settings.
  for (auto line = options.extraConfig.rbegin(); line != options.extraConfig.rend(); ++line) conf = *line + "\n" + conf;
  if (!options.users.empty()) {
    std::string file = (dir_ / "passwords").string();
    WriteFile(file, "");
    for (const auto& [login, password] : options.users) RunTool({"mosquitto_passwd", "-b", file, login, password});
    conf = "password_file " + file + "\n" + conf;
  }
  if (options.tls) {
    MakeCertificates(dir_.path(), "DNS:localhost");
    tlsPort_ = FreePort();
    conf += "listener " + std::to_string(tlsPort_) + " 127.0.0.1\n" + "cafile " + caFile() + "\n" + "certfile " +
            (dir_ / "server.crt").string() + "\n" + "keyfile " + (dir_ / "server.key").string() + "\n";
  }
  WriteFile(dir_ / "mosquitto.conf", conf);
  Start();
}

Mosquitto::~Mosquitto() { Stop(); }

std::string Mosquitto::caFile() const { return (dir_ / "ca.crt").string(); }

void Mosquitto::TrustCA() const { setenv("SSL_CERT_FILE", caFile().c_str(), 1); }

void Mosquitto::Stop() {
  if (!process_) return;
  // A SIGTERM that arrives while the broker is still settling in is
  // sometimes lost; it saves its database only when it ends by one.
  for (int tries = 0; tries < 10; ++tries) {
    process_->Signal(SIGTERM);
    if (process_->Wait(std::chrono::milliseconds(500))) break;
  }
  earlierLog_ += process_->Stderr();
  process_.reset();
}

void Mosquitto::Start() {
  process_ = std::make_unique<Process>(std::vector<std::string>{"mosquitto", "-c", (dir_ / "mosquitto.conf").string()});
  if (!process_->WaitStderr(" running", std::chrono::seconds(10)) || !WaitForPort(port_, std::chrono::seconds(5))) {
    throw std::runtime_error("mosquitto did not start: " + process_->Stderr());
  }
}

std::string Mosquitto::Log() const { return earlierLog_ + (process_ ? process_->Stderr() : ""); }

}  // namespace qzv::testing
