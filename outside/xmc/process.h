// Runs a simulator (`xmcsim serve`) for the current host root as a child process: for tests and
// benchmarks that need the management processor.
#pragma once

#include <sys/types.h>

#include <string>

namespace xmcsim {

class SimulatorProcess {
 public:
  SimulatorProcess() = default;
  ~SimulatorProcess() { Stop(); }
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  // Starts `<program> serve` (the child inherits the environment, WINHOST_ROOT included) and waits,
  // generously, until it answers on its control socket. Empty on success, else what went wrong.
  std::string Start(const std::string& program);

  // One client command; the reply ("ok ..." or "error: ..."), or "error: no simulator".
  std::string Command(const std::string& line) const;

  // Stops it with the stop command, or kills it when it does not end in time; its wait status, or -1
  // when none was running.
  int Stop();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace xmcsim
