/*
 * Carries one text command per connection over a Unix stream socket, for both the serving and the
 * calling side. An accept thread starts a thread for each client it admits, which reads a line,
 * runs the executor and writes the reply; the end of the stream marks the end of the reply. The
 * client list is shared under a mutex. The executor can run on several client threads at once, so
 * it must stand concurrent calls.
 */
#include "outside/xmc/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/host.h"

namespace xmcsim {
namespace {

// How long a client may take to send its line, in real milliseconds.
constexpr int kClientTimeoutMs = 5000;
// How long a client waits for the answer to a quick command, in real milliseconds.
constexpr int kReplyTimeoutMs = 30000;

bool MakeAddress(const std::string& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  // A path of exactly the field's size is refused too: it needs a zero byte after it, which the
  // cleared structure supplies.
  if (path.size() >= sizeof address->sun_path) return false;
  path.copy(address->sun_path, path.size());
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // The socket may take only part of the text, so the loop goes on from what was sent. Without
    // MSG_NOSIGNAL a peer that hung up would raise SIGPIPE.
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to the first newline (or the end of the stream when `to_end`). A line longer than
// kMaxCommandLine is not read on: *too_long is set.
std::optional<std::string> ReadText(int fd, bool to_end, int timeout_ms, bool* too_long = nullptr) {
  std::string text;
  char buffer[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The time-out starts anew for each wait, so it limits a silence and not the whole exchange;
    // -1 waits without limit.
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // The end of the stream completes a reply but not a command: a line cut off before its newline
    // is dropped instead of run in part.
    if (n == 0) return to_end ? std::optional<std::string>(text) : std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
    // A command line of kMaxCommandLine bytes comes with its newline.
    if (text.size() > (to_end ? 1u << 20 : kMaxCommandLine + 1)) {
      if (too_long != nullptr) *too_long = true;
      return std::nullopt;
    }
    if (!to_end) {
      if (auto end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
    }
  }
}

}  // namespace

std::string ControlSocketPath() {
  return winhost::HostPath("xmc/control");
}

ControlServer::~ControlServer() {
  Stop();
}

bool ControlServer::Start(std::string* error) {
  const std::string path = ControlSocketPath();
  sockaddr_un address;
  if (!MakeAddress(path, &address)) {
    *error = "control path too long for a socket: " + path;
    return false;
  }
  // Has to come before the unlink, which would take the socket path away from a running simulator.
  if (SendControlCommand("status")) {
    *error = "a simulator already serves this host root (" + path + ")";
    return false;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    *error = "cannot serve " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// The order matters: the shutdown wakes accept4 so that the join can end, the descriptor is closed
// only when the accept thread no longer uses it, and the clients are reaped last, when none can be
// added. A second call finds listen_fd_ at -1 and returns.
void ControlServer::Stop() {
  if (listen_fd_ < 0) return;
  ::unlink(ControlSocketPath().c_str());
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  Reap(true);
}

void ControlServer::Reap(bool all) {
  // Clients are moved out under the lock and joined after it is released, so that a slow thread
  // does not hold the mutex.
  std::list<std::unique_ptr<Client>> ended;
  {
    std::lock_guard lock(clients_mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (all || (*it)->done.load()) {
        if (all) ::shutdown((*it)->fd, SHUT_RDWR);
        ended.push_back(std::move(*it));
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& client : ended) {
    client->thread.join();
    ::close(client->fd);
  }
}

void ControlServer::Serve() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Takes clients_mutex_ itself, so it has to run before the lock below; it also frees places
    // before the limit is checked.
    Reap(false);
    std::lock_guard lock(clients_mutex_);
    if (clients_.size() >= kMaxControlClients) {
      WriteAll(fd, "error: the simulator is busy with " + std::to_string(clients_.size()) +
                       " commands; try again\n");
      ::close(fd);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    Client* served = client.get();
    clients_.push_back(std::move(client));
    served->thread = std::thread([this, served] {
      Answer(*served);
      // The answer ends with the stream; the descriptor is closed when the thread is joined.
      ::shutdown(served->fd, SHUT_RDWR);
      // Set last, so that the join in Reap(false) has almost nothing left to wait for.
      served->done = true;
    });
  }
}

void ControlServer::Answer(Client& client) {
  bool too_long = false;
  std::optional<std::string> line = ReadText(client.fd, false, kClientTimeoutMs, &too_long);
  if (too_long) {
    WriteAll(client.fd, "error: the command line is too long: more than " + std::to_string(kMaxCommandLine) +
                            " bytes\n");
    return;
  }
  if (!line) return;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  std::string reply = executor_(*line);
  if (reply.empty() || reply.back() != '\n') reply.push_back('\n');
  WriteAll(client.fd, reply);
}

std::optional<std::string> SendControlCommand(const std::string& line) {
  return SendControlCommand(line, kReplyTimeoutMs);
}

std::optional<std::string> SendControlCommand(const std::string& line, int reply_timeout_ms) {
  sockaddr_un address;
  if (!MakeAddress(ControlSocketPath(), &address)) return std::nullopt;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      WriteAll(fd, line + "\n")) {
    ::shutdown(fd, SHUT_WR);
    // Reads until the server ends the stream. A time-out or a reply of more than 1 MiB gives
    // nothing, not the part read so far.
    reply = ReadText(fd, true, reply_timeout_ms);
  }
  ::close(fd);
  return reply;
}

}  // namespace xmcsim
