// The service entry: command line, settings, the web server, and the orderly
// shutdown on SIGINT or SIGTERM.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "app/build_info.h"
#include "app/status_line.h"
#include "command_line.h"
#include "common/clock.h"
#include "common/text.h"
#include "config/store.h"
#include "service/heartbeat.h"
#include "service/journal.h"
#include "service/loop_watch.h"
#include "service/systemd_notifier.h"
#include "web/access.h"
#include "web/host_check.h"
#include "web/http_server.h"
#include "web/listen_address.h"
#include "web/server.h"
#include "web/tls_identity.h"

namespace {

using namespace std::chrono_literals;

// A loop that has not answered a check for this long is stuck, not busy: the
// delivery thread's longest work, an unpaced command sequence, waits at most
// about 5 s for the broker's acknowledgements.
constexpr auto kLoopAnswerBound = 20s;

// The process's standard log: one line on standard error, stamped with the
// local date and time, written in one call so lines of two threads never mix.
void stdlog(const std::string& text) {
  std::string line = qzv::FormatLogStamp(std::chrono::system_clock::now()) + " " + text + "\n";
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

// Blocks SIGINT and SIGTERM in this thread and every thread started after
// it, so that only the main thread's sigwait receives them. A second signal
// during the shutdown then stays pending and changes nothing.
sigset_t blockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// The web address: the settings' one, or -addr as typed, which is also stored
// for later starts.
std::string webAddress(qzv::config::Store& store, const std::string& addrOption) {
  if (qzv::IsBlank(addrOption)) return store.Get().WebAddr;
  auto stored = store.Update([&](qzv::config::Config& c) -> qzv::Result<void> {
    c.WebAddr = addrOption;
    return {};
  });
  if (!stored) stdlog("не удалось сохранить адрес веб-интерфейса: " + stored.error().text);
  return addrOption;
}

qzv::web::HttpLimits httpLimits(const qzv::config::Web& settings) {
  qzv::web::HttpLimits limits;
  if (settings.MaxConnectionsPerClient > 0) limits.connectionsPerClient = settings.MaxConnectionsPerClient;
  return limits;
}

// One line of standard input; typed at a terminal, it is not shown.
bool readSecretLine(std::string& line) {
  termios shown{};
  bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &shown) == 0;
  if (terminal) {
    termios hidden = shown;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &hidden);
    std::fputs("Новый пароль веб-интерфейса (пустая строка снимает пароль): ", stderr);
  }
  bool read = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &shown);
    std::fputs("\n", stderr);
  }
  return read;
}

// -set-password: the way back in for whoever forgot the page's password and
// can reach the box's shell. Reads one line, so that the password appears
// neither on the command line nor in the shell's history.
int setPassword(qzv::config::Store& store) {
  std::string line;
  if (!readSecretLine(line)) {
    std::fputs("пароль: стандартный ввод пуст — ожидается строка с паролем (пустая снимает пароль)\n", stderr);
    return 1;
  }
  if (line.ends_with('\r')) line.pop_back();
  if (auto stored = qzv::web::StorePassword(store, line); !stored) {
    std::fputs(("пароль: " + stored.error().text + "\n").c_str(), stderr);
    return 1;
  }
  std::fputs(line.empty() ? "пароль веб-интерфейса снят\n" : "пароль веб-интерфейса сохранён\n", stderr);
  return 0;
}

// Each connection of the web interface takes a descriptor: the soft limit
// (often 1024) goes up to the hard one, as far as the server can use.
void raiseOpenFileLimit(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = qzv::ParseCommandLine(argc, argv);
  if (auto* exit = std::get_if<qzv::CommandLineExit>(&parsed)) {
    std::fputs(exit->text.c_str(), stderr);
    return exit->status;
  }
  const auto& cmd = std::get<qzv::CommandLine>(parsed);
  if (cmd.version) {
    std::printf("qzv-masterswitch %s\n", qzv::app::VersionText().c_str());
    return 0;
  }

  // glibc gives each thread that allocates an arena of its own, up to 16 on
  // this box: every one of them keeps what the largest answer it built took
  // (a state of thousands of devices), and the process grows for hours
  // before it levels off. Two arenas keep allocation from contending, and
  // the heartbeat hands what they free back to the system. A fixed mmap
  // threshold keeps such answers out of the arenas altogether: glibc would
  // otherwise raise it to the largest block freed so far.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  sigset_t stopSignals = blockStopSignals();
  // The web server's connections, and room for the broker, files and logs.
  raiseOpenFileLimit(qzv::web::HttpLimits{}.connections + 256);
  auto store = qzv::config::Store::Open(cmd.config);
  if (!store) {
    stdlog("конфигурация: " + store.error().text);
    return 1;
  }
  if (cmd.setPassword) return setPassword(**store);
  std::string addr = webAddress(**store, cmd.addr);
  qzv::config::Web webSettings = (*store)->Get().Web;
  auto tls = qzv::web::LoadTlsIdentity(webSettings.TlsCert, webSettings.TlsKey);
  if (!tls) {
    stdlog(tls.error().text);
    return 1;
  }

  // Outlives the web server's connection threads unless they overrun the
  // shutdown deadline, in which case the process ends without destroying it.
  auto engine = std::make_unique<qzv::app::App>(**store);
  if (qzv::service::StderrIsJournal()) {
    engine->hub().MirrorLog([](const qzv::app::LogEntry& entry) {
      qzv::service::WriteJournalLine(entry.Level, entry.Text);
    });
  }
  engine->hub().Log(qzv::LogLevel::Info, "QZV Master Switch " + qzv::app::VersionText() + " запущен");
  engine->hub().Log(qzv::LogLevel::Info, "Конфигурация: " + (*store)->Path());
  engine->Start();

  // The web server answers the health check, which reads the loop watch,
  // which probes the web server: it is built last, in place.
  std::optional<qzv::web::HttpServer> server;
  qzv::service::LoopWatch loops(
      {
          {"delivery", "Поток доставки сообщений брокера",
           [&engine](std::function<void()> answered) { engine->mqtt().ProbeDelivery(std::move(answered)); }},
          {"accept", "Цикл приёма соединений веб-интерфейса",
           [&server](std::function<void()> answered) { server->Probe(std::move(answered)); }},
      },
      kLoopAnswerBound,
      [&engine](qzv::LogLevel level, const std::string& text) { engine->hub().Log(level, text); });
  qzv::web::Access access(**store, qzv::web::MachineName(), *tls != nullptr);
  qzv::web::Server web(*engine, access, &loops);
  server.emplace(web.Handler(), httpLimits(webSettings),
                 [&engine](const std::string& text) { engine->hub().Log(qzv::LogLevel::Warn, text); }, *tls);

  const qzv::service::SystemdNotifier systemd;
  std::thread serving([&] {
    stdlog("веб-интерфейс: " + qzv::web::webURL(addr, *tls != nullptr));
    if (auto served = server->ListenAndServe(addr, [&systemd] { systemd.Ready(); }); !served) {
      stdlog("http: " + served.error().text);
      std::_Exit(1);
    }
  });
  qzv::service::Heartbeat heartbeat(loops, systemd, [&engine] {
    return qzv::app::StatusLine(engine->mqtt().Status(), engine->registry().Len());
  });

  int signo = 0;
  sigwait(&stopSignals, &signo);
  stdlog("остановка…");
  systemd.Stopping();
  // Stopping loops stop answering: no check may count that against them.
  heartbeat.Stop();
  bool drained = server->Shutdown(5s);
  engine->Stop();
  if (!drained) {
    // Connection threads still use the server and the engine: end without destroying them.
    std::_Exit(0);
  }
  serving.join();
  engine.reset();
  return 0;
}
