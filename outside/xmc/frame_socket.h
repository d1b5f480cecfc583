// The socket side shared by the simulated device endpoints: a device is a SOCK_SEQPACKET Unix socket
// carrying one frame (platform/devio/packet_wire.h) per message.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/devio/packet_wire.h"

namespace xmcsim {

// Binds and listens on the device socket at `path` (any stale socket there is replaced); the listening
// descriptor, or -1 with a message in `error`.
int ListenFrameSocket(const std::string& path, std::string* error);

// Waits for the next connection; -1 once the listening socket is shut down.
int AcceptFrameConnection(int listen_fd);

// Takes an endpoint's device socket away: removes `path`, shuts the listening socket down so that its
// accept loop ends, and, with `lock` released, joins that loop, closes the socket and shuts down and
// joins every connection (`Shutdown()` on each, then their release). `listen_fd` is -1 afterwards; the
// lock is released on return.
template <class Connections>
void CloseFrameListener(std::unique_lock<std::mutex>& lock, const std::string& path, int& listen_fd,
                        std::thread& acceptor, Connections& connections) {
  ::unlink(path.c_str());
  const int fd = listen_fd;
  listen_fd = -1;
  ::shutdown(fd, SHUT_RDWR);
  std::thread accepting = std::move(acceptor);
  Connections ending = std::move(connections);
  connections.clear();
  lock.unlock();
  accepting.join();
  ::close(fd);
  for (auto& connection : ending)
    connection->Shutdown();
  ending.clear();  // joins each connection's thread
}

// Sends one frame: the header and `length` bytes of payload. A peer gone away is not an error here:
// its connection's reader sees the end.
void SendFrame(int fd, const winhost::devwire::FrameHeader& header, const std::uint8_t* payload,
               std::size_t length);

// A moment of a spin that makes no system call.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Reads frames until the connection ends, handing each well-formed one (header, payload, payload
// length) to `handle`; malformed frames are dropped. While the steady clock (in nanoseconds since its
// epoch) is before `*spin_until`, the reader looks for the next frame without sleeping.
using FrameHandler = std::function<void(const winhost::devwire::FrameHeader& header,
                                        const std::uint8_t* payload, std::size_t length)>;
void ReadFrames(int fd, const FrameHandler& handle, const std::atomic<std::int64_t>* spin_until = nullptr);

// One connection to a device socket and the thread that serves it. The thread reads frames until the
// peer goes or Shutdown is called, then runs `ended`. The destructor ends and joins the thread and
// closes the socket: an owner declares its FrameConnection last, so that it goes before anything the
// handlers use.
class FrameConnection {
 public:
  explicit FrameConnection(int fd) : fd_(fd) {}
  ~FrameConnection();
  FrameConnection(const FrameConnection&) = delete;
  FrameConnection& operator=(const FrameConnection&) = delete;

  void Start(FrameHandler handle, std::function<void()> ended = nullptr);
  // Ends the connection: the serving thread sees the end and stops.
  void Shutdown();
  bool finished() const { return finished_.load(); }
  void Send(const winhost::devwire::FrameHeader& header, const std::uint8_t* payload, std::size_t length) {
    SendFrame(fd_, header, payload, length);
  }
  // The peer's answer is due within `spell`: until then the serving thread looks for frames without
  // sleeping, so that the answer costs no wake-up.
  void ExpectAnswerWithin(std::chrono::microseconds spell) {
    spin_until_.store((std::chrono::steady_clock::now() + spell).time_since_epoch().count(),
                      std::memory_order_relaxed);
  }

 private:
  const int fd_;
  std::atomic<std::int64_t> spin_until_{0};
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

}  // namespace xmcsim
