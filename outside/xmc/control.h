// The simulator's control socket, $WINHOST_ROOT/xmc/control (a stream Unix socket): the client
// commands (xmcsim status, stop, fault ...) send one line and read the answer, whose first word is
// "ok" or "error". Each client is served on a thread of its own, so that a command that waits (a walk,
// a notify, a load) never holds up the others.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace xmcsim {

// The longest command line the simulator takes, without its newline (a send-packet of 65535 bytes in
// hexadecimal and a notify with hundreds of bindings fit).
constexpr std::size_t kMaxCommandLine = 256 * 1024;
// Clients served at once; more are told that the simulator is busy.
constexpr std::size_t kMaxControlClients = 64;

// The control socket's path for the current host root.
std::string ControlSocketPath();

class ControlServer {
 public:
  // Answers one command line (without its newline) with the reply text.
  using Executor = std::function<std::string(const std::string& line)>;

  explicit ControlServer(Executor executor) : executor_(std::move(executor)) {}
  // Stops serving (Stop).
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // False with a message when the socket can't be made or another simulator serves this host root.
  bool Start(std::string* error);
  // Takes no new client, cuts the connections of those being served and waits for their threads (a
  // command that waits ends within its own time-out).
  void Stop();

 private:
  struct Client {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Serve();
  void Answer(Client& client);
  // Joins and closes the clients whose threads have ended (with `all`: every client, cut first).
  void Reap(bool all);

  Executor executor_;
  int listen_fd_ = -1;
  std::thread thread_;
  std::mutex clients_mutex_;
  std::list<std::unique_ptr<Client>> clients_;
};

// Sends one command to the simulator of the current host root and returns its answer; nothing when no
// simulator answers.
std::optional<std::string> SendControlCommand(const std::string& line);

// The same for commands that may run long: the answer may keep silent for up to `reply_timeout_ms`
// (-1: for as long as the simulator runs).
std::optional<std::string> SendControlCommand(const std::string& line, int reply_timeout_ms);

}  // namespace xmcsim
