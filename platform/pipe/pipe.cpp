// Named pipes as Unix sockets under the host root.
#include "platform/pipe/pipe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/host.h"
#include "platform/base/object.h"
#include "platform/base/text.h"

namespace {

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";

class PipeObject final : public winhost::KernelObject {
 public:
  PipeObject(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PipeObject() override {
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  PipeObject(const PipeObject&) = delete;
  PipeObject& operator=(const PipeObject&) = delete;
  const char* Kind() const override { return "pipe"; }

 private:
  int fd_;
  std::string path_;
};

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when a live holder listens at the path.
bool HolderAlive(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (probe < 0) return true;  // can't tell: the pipe counts as held
  const bool alive = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
                     (errno != ECONNREFUSED && errno != ENOENT);
  ::close(probe);
  return alive;
}

}  // namespace

HANDLE CreateNamedPipeA(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                        DWORD /*out_buffer_size*/, DWORD /*in_buffer_size*/, DWORD /*default_timeout*/,
                        LPSECURITY_ATTRIBUTES /*security_attributes*/) {
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if ((open_mode & PIPE_ACCESS_DUPLEX) == 0 || max_instances == 0 || max_instances > PIPE_UNLIMITED_INSTANCES)
    return Fail(ERROR_INVALID_PARAMETER);
  if ((pipe_mode & PIPE_READMODE_MESSAGE) != 0 && (pipe_mode & PIPE_TYPE_MESSAGE) == 0)
    return Fail(ERROR_INVALID_PARAMETER);
  const std::string full(name);
  const std::size_t prefix = std::strlen(kPipePrefix);
  if (full.size() <= prefix || full.compare(0, prefix, kPipePrefix) != 0) return Fail(ERROR_INVALID_NAME);
  const std::string pipe_name = full.substr(prefix);
  if (pipe_name.find('/') != std::string::npos || pipe_name.find('\\') != std::string::npos ||
      pipe_name == "." || pipe_name == "..")
    return Fail(ERROR_INVALID_NAME);

  const std::filesystem::path folder = std::filesystem::path(winhost::HostRoot()) / "pipes";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The folder is the creator's only, so a socket is never reachable by others before its own mode
  // is set (the process-wide umask stays as it is: other threads create files meanwhile).
  ::chmod(folder.c_str(), 0700);
  const std::string path = (folder / pipe_name).string();
  sockaddr_un address{};
  if (!FillAddress(path, &address)) return Fail(ERROR_INVALID_NAME);

  // One process-wide lock: two threads creating the same pipe see each other's instance.
  static std::mutex create_mutex;
  std::lock_guard lock(create_mutex);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  if (bound != 0 && errno == EADDRINUSE) {
    // Every instance is the one socket here: a second instance is past the maximum of one; a larger
    // maximum still finds the name held by its one listening socket.
    if (HolderAlive(address)) {
      ::close(fd);
      return Fail(ERROR_PIPE_BUSY);
    }
    ::unlink(path.c_str());  // a dead holder's socket
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  }
  if (bound != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return Fail(ERROR_ACCESS_DENIED);
  }
  ::chmod(path.c_str(), 0600);  // the creator's user only
  return winhost::InsertHandle(std::make_shared<PipeObject>(fd, path));
}

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                        DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout,
                        LPSECURITY_ATTRIBUTES security_attributes) {
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::string narrow = winhost::WideToAnsi(name);
  return CreateNamedPipeA(narrow.c_str(), open_mode, pipe_mode, max_instances, out_buffer_size,
                          in_buffer_size, default_timeout, security_attributes);
}
