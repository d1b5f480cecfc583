/*
 * Pairs an atomic flag, which holds the answer, with a pipe that wakes a waiting poll.
 */
#include "outside/snmpsvc/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace snmpsvc {

StopSignal::StopSignal() {
  // Without a pipe, poll ignores the negative descriptor and Wait sees the flag only after its
  // timeout.
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
}

StopSignal::~StopSignal() {
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

void StopSignal::Request() {
  // Only the first request writes.
  if (requested_.exchange(true)) return;
  const char byte = 1;
  if (pipe_[1] >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(pipe_[1], &byte, 1);
  }
}

bool StopSignal::Wait(int real_ms) const {
  if (requested()) return true;
  pollfd entry{pipe_[0], POLLIN, 0};
  ::poll(&entry, 1, real_ms);
  return requested();
}

}  // namespace snmpsvc
