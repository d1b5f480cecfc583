// The stop request of the process: set once by the service's control handler or a signal, seen by
// the serving loop as a readable descriptor.
#pragma once

#include <atomic>

namespace snmpsvc {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Safe in a signal handler.
  void Request();
  bool requested() const { return requested_.load(); }
  // Readable from the first Request() on; for poll/select.
  int fd() const { return pipe_[0]; }
  // Waits up to `real_ms` real milliseconds for the request; whether it came.
  bool Wait(int real_ms) const;

 private:
  std::atomic<bool> requested_{false};
  int pipe_[2] = {-1, -1};
};

}  // namespace snmpsvc
