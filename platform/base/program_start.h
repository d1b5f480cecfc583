// What the programs of the host share at their start: one help convention, the check of the host
// root, and the claim a long-running program makes on it (one copy per host root).
//
// Help: "help", "--help", "-h", "/?" and "-?" ask for a program's (or a sub-command's) usage, which it
// prints on stdout with exit code 0. An unknown or incomplete command line gets one usage line on
// stderr, after an error line that starts with the program's own name, and exit code 2.
//
// The claim is a lock file, $WINHOST_ROOT/locks/NAME.lock, locked (flock) for as long as the claiming
// process lives and holding its process id, so that a second copy can name the first. The kernel lets
// go of the lock when the process ends, however it ends: a crashed copy never blocks the next one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace winhost {

// The exit code of a command line the program does not understand.
constexpr int kUsageExitCode = 2;

// The name the process was started under (its program file's name, "tlr", "xmcsim"): the platform's
// own messages begin with it, as every error line of a program does.
const char* ProgramName();

// Whether `argument` asks for the usage text.
bool IsHelpArgument(std::string_view argument);

// Whether the service manager started this process (as a service's program), rather than a person
// on a console.
bool StartedByServiceManager();

// The exit code of a program stopped by a host root it can't use (EX_CONFIG, as for an unusable
// machine description).
constexpr int kHostRootErrorExitCode = 78;

// Empty when the host root (WINHOST_ROOT, or its default) is a folder this process can create files
// in (it is made when missing); otherwise the sentence that says why not:
// "WINHOST_ROOT /x is not a writable folder (Not a directory)".
std::string HostRootProblem();

// Ends the process with kHostRootErrorExitCode when the host root can't be used, after the line
// "PROGRAM: WINHOST_ROOT ... is not a writable folder (...)" on stderr.
void RequireWritableHostRoot(const char* program);

// One copy per host root: held for the life of the program.
class HostInstanceLock {
 public:
  ~HostInstanceLock();
  HostInstanceLock(const HostInstanceLock&) = delete;
  HostInstanceLock& operator=(const HostInstanceLock&) = delete;

  // Claims NAME on the current host root for this process. Null when another live process holds it
  // (*holder: its process id, 0 when it could not be read) or the lock file can't be made (*holder 0,
  // the reason in *error).
  static std::unique_ptr<HostInstanceLock> Acquire(const std::string& name, std::uint32_t* holder,
                                                   std::string* error);

 private:
  explicit HostInstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// Acquire, saying why not on stderr: "PROGRAM: another copy (pid N) already serves the host root R".
// Null when the claim failed; the program then ends.
std::unique_ptr<HostInstanceLock> ClaimHostInstance(const char* program, const std::string& name);

}  // namespace winhost
