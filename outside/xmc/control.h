// The simulator's control socket, $WINHOST_ROOT/xmc/control (a stream Unix socket): the client
// commands (xmcsim status, stop, fault ...) send one line and read the answer, whose first word is
// "ok" or "error".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace xmcsim {

// The control socket's path for the current host root.
std::string ControlSocketPath();

class ControlServer {
 public:
  // Answers one command line (without its newline) with the reply text.
  using Executor = std::function<std::string(const std::string& line)>;

  explicit ControlServer(Executor executor) : executor_(std::move(executor)) {}
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // False with a message when the socket can't be made or another simulator serves this host root.
  bool Start(std::string* error);
  void Stop();

 private:
  void Serve();

  Executor executor_;
  int listen_fd_ = -1;
  std::thread thread_;
};

// Sends one command to the simulator of the current host root and returns its answer; nothing when no
// simulator answers.
std::optional<std::string> SendControlCommand(const std::string& line);

// The same for commands that may run long: the answer may keep silent for up to `reply_timeout_ms`
// (-1: for as long as the simulator runs).
std::optional<std::string> SendControlCommand(const std::string& line, int reply_timeout_ms);

}  // namespace xmcsim
