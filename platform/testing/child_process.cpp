/*
 * Starts a program with posix_spawn, with its stdout on a pipe if asked, and sees that it is
 * reaped. Wait() sets reaped_, after which Kill() and the destructor leave the pid alone, since
 * the kernel may have given it to another process. With captured output, read to the end before
 * Wait(): a child that fills the pipe blocks and doesn't end.
 */
#include "platform/testing/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace winhost::testing {

ChildProcess::ChildProcess(std::vector<std::string> arguments, Output output) {
  if (arguments.empty()) throw std::system_error(EINVAL, std::generic_category(), "no program to start");
  // These pointers lead into the strings of `arguments`, which must stay unchanged until the spawn
  // is done.
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output == Output::kCapture) {
    if (pipe(fds) != 0) {
      const int error = errno;
      posix_spawn_file_actions_destroy(&actions);
      throw std::system_error(error, std::generic_category(), "pipe");
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
  }
  const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output == Output::kCapture) {
    // While this process held the write end open, ReadLine() would never see the end of the
    // output.
    close(fds[1]);
    if (error == 0) {
      out_ = fdopen(fds[0], "r");
    } else {
      close(fds[0]);
    }
  }
  if (error != 0) {
    pid_ = -1;
    throw std::system_error(error, std::generic_category(), "cannot start " + arguments[0]);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_ != nullptr) fclose(out_);
}

bool ChildProcess::ReadLine(std::string& line) {
  if (out_ == nullptr) return false;
  char buffer[256];
  // Takes at most 255 bytes: a line of 300 comes back as 255, then 45.
  if (std::fgets(buffer, sizeof buffer, out_) == nullptr) return false;
  line = buffer;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return true;
}

void ChildProcess::Kill() {
  if (pid_ > 0 && !reaped_) kill(pid_, SIGKILL);
}

int ChildProcess::Wait() {
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got != pid_) throw std::system_error(errno, std::generic_category(), "waitpid");
  reaped_ = true;
  // A child ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace winhost::testing
