// For benchmarks: the CPU time and wake-ups of a running process, and the CPU time of the children a
// process has waited for.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace process_run_time {

// CPU time and times scheduled in, summed over the threads of a process (from schedstat): figures that
// the machine's other load hardly moves, unlike the latencies.
struct ProcessRunTime {
  double cpu_us = 0;
  double wakeups = 0;  // voluntary context switches: the times a thread slept and was woken
  std::map<std::string, double> wakeups_by_thread;
};

inline ProcessRunTime RunTimeOf(pid_t pid) {
  ProcessRunTime total;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(tasks.c_str()), &::closedir);
  if (!dir) return total;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
    double on_cpu_ns = 0;
    if (stat >> on_cpu_ns) total.cpu_us += on_cpu_ns / 1000;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    std::string line, name;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        const double switches = std::strtod(line.c_str() + 24, nullptr);
        total.wakeups += switches;
        total.wakeups_by_thread[name] += switches;
      }
    }
  }
  return total;
}

// CPU time of the children waited for so far (the snmpwalks), in microseconds.
inline double ChildrenCpuMicros() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

}  // namespace process_run_time
