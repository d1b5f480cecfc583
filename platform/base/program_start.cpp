#include "platform/base/program_start.h"

#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/base/host.h"
#include "platform/service/dispatcher.h"

namespace winhost {
namespace {

std::string NotWritable(const std::string& root, const std::string& reason) {
  return "WINHOST_ROOT " + root + " is not a writable folder (" + reason + ")";
}

// The process id written in the lock file, 0 when there is none (yet).
std::uint32_t ReadHolder(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  char* end = nullptr;
  const unsigned long pid = std::strtoul(text, &end, 10);
  return end != text && pid <= 0xFFFFFFFFul ? static_cast<std::uint32_t>(pid) : 0;
}

}  // namespace

const char* ProgramName() {
  return program_invocation_short_name;
}

bool IsHelpArgument(std::string_view argument) {
  return argument == "help" || argument == "--help" || argument == "-h" || argument == "/?" ||
         argument == "-?";
}

bool StartedByServiceManager() {
  // The manager names the service it starts in the program's environment.
  return std::getenv(service::kServiceNameVariable) != nullptr;
}

std::string HostRootProblem() {
  const std::string root = HostRoot();  // made here when missing (failures show below)
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return NotWritable(root, std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return NotWritable(root, "not a folder");
  // Permission bits don't tell the whole truth (a read-only mount, an administrator): try a file.
  std::string probe = root + "/.write-probe-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return NotWritable(root, std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

void RequireWritableHostRoot(const char* program) {
  const std::string problem = HostRootProblem();
  if (problem.empty()) return;
  std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
  std::fflush(stderr);
  std::_Exit(kHostRootErrorExitCode);
}

HostInstanceLock::~HostInstanceLock() {
  // The next copy must not read a stale id: empty the file before the lock goes.
  [[maybe_unused]] const int ignored = ::ftruncate(fd_, 0);
  ::close(fd_);
}

std::unique_ptr<HostInstanceLock> HostInstanceLock::Acquire(const std::string& name, std::uint32_t* holder,
                                                            std::string* error) {
  *holder = 0;
  const std::string path = HostPath("locks/" + name + ".lock");
  // Not inherited: a program's children (a private snmpd, a service it starts) must not keep its claim.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    if (saved != EWOULDBLOCK) {
      *error = path + ": " + std::strerror(saved);
      ::close(fd);
      return nullptr;
    }
    // The holder writes its id right after it took the lock; give it a moment to.
    for (int attempt = 0; attempt < 50 && (*holder = ReadHolder(fd)) == 0; ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::close(fd);
    return nullptr;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    *error = path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<HostInstanceLock>(new HostInstanceLock(fd));
}

std::unique_ptr<HostInstanceLock> ClaimHostInstance(const char* program, const std::string& name) {
  std::uint32_t holder = 0;
  std::string error;
  auto lock = HostInstanceLock::Acquire(name, &holder, &error);
  if (lock != nullptr) return lock;
  if (!error.empty()) {
    std::fprintf(stderr, "%s: cannot claim the host root: %s\n", program, error.c_str());
  } else {
    const std::string pid = holder != 0 ? "pid " + std::to_string(holder) : "pid unknown";
    std::fprintf(stderr, "%s: another copy (%s) already serves the host root %s\n", program, pid.c_str(),
                 HostRoot().c_str());
  }
  std::fflush(stderr);
  return nullptr;
}

}  // namespace winhost
