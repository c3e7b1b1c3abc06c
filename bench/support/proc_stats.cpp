#include "support/proc_stats.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qzv::bench {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number after "<key>:" at the start of a line of a /proc/<pid>/status
// or smaps_rollup text.
long field(const std::string& text, const std::string& key) {
  size_t at = text.find("\n" + key + ":");
  if (at == std::string::npos) return 0;
  return std::stol(text.substr(at + key.size() + 2));
}

}  // namespace

ProcStats ReadProcStats(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string status = readAll(dir + "/status");
  ProcStats stats;
  stats.rssKiB = field(status, "VmRSS");
  stats.hwmKiB = field(status, "VmHWM");
  stats.threads = static_cast<int>(field(status, "Threads"));
  std::string rollup = readAll(dir + "/smaps_rollup");
  stats.privateKiB = field(rollup, "Private_Clean") + field(rollup, "Private_Dirty");
  stats.pssKiB = field(rollup, "Pss");
  // The command name in parentheses may hold blanks; fields count from after it.
  std::string stat = readAll(dir + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  // utime and stime are fields 14 and 15; the state (field 3) comes first here.
  for (int n = 3; n < 14; ++n) fields >> field;
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  stats.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return stats;
}

std::map<std::string, int> ThreadsByWait(pid_t pid) {
  std::map<std::string, int> groups;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::string wait;
    std::ifstream(task.path() / "wchan") >> wait;
    ++groups[wait.empty() || wait == "0" ? "running" : wait];
  }
  return groups;
}

std::string LoadAverage() {
  std::string first;
  std::istringstream(readAll("/proc/loadavg")) >> first;
  return first;
}

}  // namespace qzv::bench
