/*
 * Keeps one child simulator by its process id; pid_ is above zero only while there is a child to
 * be reaped. Start spawns it and polls the control socket until a reply comes, and Stop asks it to
 * end and waits, with a kill as the last resort.
 */
#include "outside/xmc/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "outside/xmc/control.h"

extern char** environ;

namespace xmcsim {
namespace {

// Bounds for a loaded machine; the usual start or stop takes milliseconds.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(60);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

}  // namespace

std::string SimulatorProcess::Start(const std::string& program) {
  if (pid_ > 0) return "already started";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("serve"), nullptr};
  if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    pid_ = -1;
    return "cannot start " + program;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (SendControlCommand("status")) return {};
    int status = 0;
    // The child has ended and is now reaped, so pid_ is cleared: a later Stop must not wait for or
    // kill a number the system may reuse.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return "the simulator ended at start (wait status " + std::to_string(status) + ")";
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  Stop();
  return "the simulator did not come up";
}

std::string SimulatorProcess::Command(const std::string& line) const {
  auto reply = SendControlCommand(line);
  return reply ? *reply : std::string("error: no simulator");
}

int SimulatorProcess::Stop() {
  if (pid_ <= 0) return -1;
  SendControlCommand("stop");
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  // Zero means still running. An error (-1) also ends the loop, with status left at -1.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      // Blocks until the killed child is reaped, so no zombie stays behind.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  pid_ = -1;
  return status;
}

}  // namespace xmcsim
