/*
 * Moves frames over Unix sockets that keep message boundaries, so that one receive yields one
 * frame. Each FrameConnection runs ReadFrames on its own thread, which calls the handler, while
 * sending happens on the caller's thread. A connection ends by a shutdown of its socket, which
 * wakes the blocked reader so that it can be joined before the descriptor is closed.
 */
#include "outside/xmc/frame_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace xmcsim {

namespace wire = winhost::devwire;

int ListenFrameSocket(const std::string& path, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *error = "device path too long for a socket: " + path;
    return -1;
  }
  path.copy(address.sun_path, path.size());
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    *error = "cannot serve " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

int AcceptFrameConnection(int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR && errno != ECONNABORTED) return -1;  // the endpoint is being removed
  }
}

void SendFrame(int fd, const wire::FrameHeader& header, const std::uint8_t* payload, std::size_t length) {
  std::uint8_t head[wire::kHeaderSize];
  wire::EncodeHeader(header, head);
  // Header and payload go out in one sendmsg, since two sends would make two messages. The
  // const_cast only satisfies iovec's type; sendmsg does not write to the payload.
  iovec parts[2] = {{head, sizeof head}, {const_cast<std::uint8_t*>(payload), length}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = length > 0 ? 2 : 1;
  while (::sendmsg(fd, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

void ReadFrames(int fd, const FrameHandler& handle, const std::atomic<std::int64_t>* spin_until) {
  using Clock = std::chrono::steady_clock;
  constexpr int kPausesBetweenLooks = 32;
  std::vector<std::uint8_t> frame(wire::kMaxFrame);
  for (;;) {
    const bool spin = spin_until != nullptr &&
                      Clock::now().time_since_epoch().count() < spin_until->load(std::memory_order_relaxed);
    // MSG_TRUNC makes recv report the full length of a message too big for the buffer, so that the
    // check below can drop it. MSG_DONTWAIT keeps the thread from sleeping while it spins.
    ssize_t got = ::recv(fd, frame.data(), frame.size(), MSG_TRUNC | (spin ? MSG_DONTWAIT : 0));
    if (got < 0 && spin && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      for (int i = 0; i < kPausesBetweenLooks; ++i)
        CpuRelax();
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    const auto length = static_cast<std::size_t>(got);
    wire::FrameHeader header;
    if (length > frame.size() || !wire::DecodeHeader(frame.data(), length, &header)) continue;
    // The payload lies in the buffer that the next recv overwrites, so a handler must copy what it
    // keeps.
    handle(header, frame.data() + wire::kHeaderSize, length - wire::kHeaderSize);
  }
}

FrameConnection::~FrameConnection() {
  Shutdown();
  // There is no thread to join when Start was not called. The destructor must not run on the
  // serving thread, which cannot join itself.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

void FrameConnection::Start(FrameHandler handle, std::function<void()> ended) {
  thread_ = std::thread([this, handle = std::move(handle), ended = std::move(ended)] {
    ReadFrames(fd_, handle, &spin_until_);
    if (ended) ended();
    // Set after `ended` returns, so a finished connection runs no more callbacks.
    finished_ = true;
  });
}

void FrameConnection::Shutdown() {
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace xmcsim
