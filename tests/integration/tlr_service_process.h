// Helpers of the service's process tests: run a program of the build with its output in a file,
// wait for it with a generous bound, and read what it wrote.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/host_root.h"

extern char** environ;

namespace tlr_service_test {

// Under ThreadSanitizer a signal that lands on a thread blocked in a raw futex wait is held back until
// that thread makes an intercepted call, so a stop signal may never reach a waiting service.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsReachBlockedThreads = false;
#else
constexpr bool kSignalsReachBlockedThreads = true;
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Freed memory is held back (quarantine, shadow state) under the sanitizers: the resident size says
// nothing about growth there, and the leak check at exit takes its place.
constexpr bool kResidentSizeIsMeaningful = false;
#else
constexpr bool kResidentSizeIsMeaningful = true;
#endif

// The resident size of a process in kB (VmRSS), or -1.
inline long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class ChildProcess {
 public:
  // Starts `program` (a program of build/bin by its name, or any program by its path) with its stdout
  // and stderr appended to `output_path`.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& output_path)
      : output_path_(output_path) {
    const std::string path =
        program.find('/') == std::string::npos ? winhost::testing::BinaryPath(program) : program;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Nothing for a process that did not start: kill(-1) would reach every process of the user.
  void Signal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // Whether the process has not ended yet.
  bool running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exited_ = true;
    return false;
  }

  // Sends `signal` and waits up to two minutes for the end (a sanitized service on a busy machine
  // can take long), then kills; the wait status, -1 if none ran.
  int Stop(int signal = SIGTERM) {
    if (pid_ <= 0 || exited_) return -1;
    Signal(signal);
    const int status = Wait(120);
    if (status != -1) return status;
    Signal(SIGKILL);
    int killed = -1;
    ::waitpid(pid_, &killed, 0);
    exited_ = true;
    return killed;
  }

  // Waits up to `seconds` for the process to end; its wait status, or -1 when it did not end or never
  // started (waitpid(-1) would take any child's status).
  int Wait(int seconds = 60) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string Output() const { return ReadFile(output_path_); }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_path_;
};

// Runs a program to its end; its exit code (or -1) and its output.
struct ToolResult {
  int exit_code;
  std::string output;
};

inline ToolResult RunProgram(const winhost::testing::TempHostRoot& root, const std::string& program,
                             const std::vector<std::string>& args) {
  static int serial = 0;
  const std::string output_path = root.path() + "/" + program + "-" + std::to_string(++serial) + ".out";
  ChildProcess child(program, args, output_path);
  const int status = child.Wait();
  return {status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, child.Output()};
}

// The winhost tool, run to its end.
inline ToolResult RunTool(const winhost::testing::TempHostRoot& root, const std::vector<std::string>& args) {
  return RunProgram(root, "winhost", args);
}

// The lines of `text` that begin with `prefix`, without it.
inline std::vector<std::string> LinesWithPrefix(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    start = end + 1;
  }
  return lines;
}

// Polls `ready` every 20 ms for up to `seconds`.
inline bool WaitFor(const std::function<bool()>& ready, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

}  // namespace tlr_service_test
