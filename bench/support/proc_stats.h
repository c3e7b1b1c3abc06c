// Figures of a running process read from /proc: memory, threads, CPU time.
#pragma once

#include <map>
#include <string>

#include <sys/types.h>

namespace qzv::bench {

struct ProcStats {
  long rssKiB = 0;      // VmRSS: resident now
  long hwmKiB = 0;      // VmHWM: the most ever resident
  long privateKiB = 0;  // of VmRSS, the pages no other process shares (smaps_rollup)
  long pssKiB = 0;      // what the process adds to the machine: private pages and its share of shared ones
  int threads = 0;
  double cpuSeconds = 0;  // utime + stime, all threads
};

// Throws when the process is gone.
ProcStats ReadProcStats(pid_t pid);

// The process's threads by what they sleep in (the kernel's wait channel,
// "running" for one on a CPU), with their counts.
std::map<std::string, int> ThreadsByWait(pid_t pid);

// The first field of /proc/loadavg: the one-minute load average.
std::string LoadAverage();

}  // namespace qzv::bench
