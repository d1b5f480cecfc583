// Test helper: a child program started from a test, waited for, and optionally read line by line.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace winhost::testing {

class ChildProcess {
 public:
  enum class Output {
    kInherit,  // the child writes to this process's stdout
    kCapture,  // the child's stdout is a pipe read with ReadLine
  };

  // Starts the program `arguments[0]` with `arguments` as its argument list, in this process's
  // environment (so it shares the host root); throws std::system_error when it can't be started.
  explicit ChildProcess(std::vector<std::string> arguments, Output output = Output::kInherit);
  // A child not waited for is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of the child's captured output (without its newline); false at the end.
  bool ReadLine(std::string& line);
  void Kill();
  // Waits for the child to end: its exit code, or 128 + the signal that ended it. Throws
  // std::system_error when the child can't be waited for.
  int Wait();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  FILE* out_ = nullptr;
};

}  // namespace winhost::testing
