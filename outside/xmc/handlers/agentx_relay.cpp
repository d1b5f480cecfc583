#include "outside/xmc/handlers/agentx_relay.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "outside/xmc/handlers/agentx_link.h"
#include "outside/xmc/handlers/agentx_wire.h"
#include "platform/base/clock.h"

namespace xmcsim {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The largest PDU a service-13 packet carries (4096 bytes less the 16 before the PDU).
constexpr std::size_t kMaxChannelPdu = 4080;
// The largest payload the relay reads from the master. Anything longer breaks the framing of the
// stream: the connection is treated as lost.
constexpr std::uint32_t kMaxMasterPayload = 65536;
// How long connecting and each write to the master may take, in real milliseconds.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 5000;
// Relay-made packet ids still awaiting the host's Response; older ones are forgotten past this.
constexpr std::size_t kMaxOwnRequests = 1024;

constexpr std::uint8_t kCloseReasonOther = 1;
constexpr std::uint16_t kGenErr = 5;

// AgentX header fields (RFC 2741, 6.1).
constexpr std::size_t kVersionAt = 0;
constexpr std::size_t kTypeAt = 1;
constexpr std::size_t kFlagsAt = 2;
constexpr std::size_t kSessionAt = 4;
constexpr std::size_t kTransactionAt = 8;
constexpr std::size_t kPacketIdAt = 12;
constexpr std::size_t kPayloadLengthAt = 16;
static_assert(kPayloadLengthAt + 4 == kAxHeaderSize);
// Response payload: u32 sysUpTime, u16 error status, u16 error index, bindings.
constexpr std::size_t kErrorStatusAt = 4;

bool NetworkOrder(const std::uint8_t* pdu) {
  return (pdu[kFlagsAt] & kAxNetworkByteOrder) != 0;
}

std::uint32_t Field(const std::uint8_t* pdu, std::size_t at) {
  return LoadU32Order(pdu + at, NetworkOrder(pdu));
}

void StoreU16Order(std::uint8_t* p, std::uint16_t value, bool network_order) {
  if (!network_order) {
    StoreU16(p, value);
    return;
  }
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}

void StoreU32Order(std::uint8_t* p, std::uint32_t value, bool network_order) {
  if (!network_order) {
    StoreU32(p, value);
    return;
  }
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

// A PDU header of `type` in the given byte order.
std::vector<std::uint8_t> PduHeader(std::uint8_t type, bool network_order, std::uint32_t session,
                                    std::uint32_t transaction, std::uint32_t packet_id,
                                    std::uint32_t payload_length) {
  std::vector<std::uint8_t> pdu(kAxHeaderSize + payload_length, 0);
  pdu[kVersionAt] = 1;
  pdu[kTypeAt] = type;
  pdu[kFlagsAt] = network_order ? kAxNetworkByteOrder : 0;
  StoreU32Order(pdu.data() + kSessionAt, session, network_order);
  StoreU32Order(pdu.data() + kTransactionAt, transaction, network_order);
  StoreU32Order(pdu.data() + kPacketIdAt, packet_id, network_order);
  StoreU32Order(pdu.data() + kPayloadLengthAt, payload_length, network_order);
  return pdu;
}

// The 0x94 packet that carries a PDU of the processor to the host.
Packet PduPacket(const std::uint8_t* pdu, std::size_t size) {
  std::vector<std::uint8_t> body(8 + size, 0);
  StoreU32(body.data() + 4, static_cast<std::uint32_t>(size));
  std::copy(pdu, pdu + size, body.begin() + 8);
  return ProcessorPacket(kAgentXPdu, body);
}

std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// A connected stream socket to the master, or -1 with a message.
int ConnectTo(const RelayTarget& target, std::string* error) {
  if (!target.tcp) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    target.path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = ErrnoText("socket");
      return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      *error = ErrnoText("connect");
      ::close(fd);
      return -1;
    }
    return fd;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int status = ::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
      status != 0) {
    *error = std::string("cannot resolve ") + target.host + ": " + ::gai_strerror(status);
    return -1;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  *error = "no address";
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      *error = ErrnoText("socket");
      continue;
    }
    int result = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, kConnectTimeoutMs) == 1) {
        int socket_error = 0;
        socklen_t length = sizeof socket_error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socket_error, &length);
        errno = socket_error;
        result = socket_error == 0 ? 0 : -1;
      } else {
        errno = ETIMEDOUT;
      }
    }
    if (result == 0) {
      const int flags = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flags, sizeof flags);
      // Back to blocking: the reader polls, the writer waits with a time-out.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    *error = ErrnoText("connect");
    ::close(fd);
  }
  return -1;
}

}  // namespace

// One connection to the master on behalf of one host channel, and the thread that reads it.
class MasterConnection {
 public:
  MasterConnection(AgentXRelay& relay, AgentXRelay::ChannelKey key, int fd)
      : relay_(relay), key_(key), fd_(fd) {
    const timeval write_timeout{kWriteTimeoutMs / 1000, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof write_timeout);
  }
  ~MasterConnection() {
    Quit();
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }
  MasterConnection(const MasterConnection&) = delete;
  MasterConnection& operator=(const MasterConnection&) = delete;

  void Start() {
    reader_ = std::thread([this] { Read(); });
  }

  bool alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
  }

  // Notes that the host waits for the master's Response to its PDU `packet_id`, sent in the packet
  // `host_header`, until the relay's time-out. False when the connection is already lost.
  bool Expect(std::uint32_t packet_id, const Header& host_header, std::uint8_t type) {
    const auto deadline =
        SteadyClock::now() + std::chrono::nanoseconds(winhost::clock::RealNanosFor(kRelayTimeoutMs));
    std::lock_guard lock(mutex_);
    if (!alive_) return false;
    expected_[packet_id] = Expected{host_header, type, deadline};
    return true;
  }

  // True when `packet_id` was still expected (and is no longer).
  bool Forget(std::uint32_t packet_id) {
    std::lock_guard lock(mutex_);
    return expected_.erase(packet_id) != 0;
  }

  // Sends a whole PDU to the master; false when the connection is (now) lost.
  bool Write(const std::uint8_t* bytes, std::size_t size) {
    std::lock_guard lock(write_mutex_);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::send(fd_, bytes + done, size - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A master that stopped reading, or a dead connection: the reader sees the end.
        ::shutdown(fd_, SHUT_RDWR);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Ends the connection without telling the host.
  void Quit() {
    {
      std::lock_guard lock(mutex_);
      quiet_ = true;
    }
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  struct Expected {
    Header host_header;
    std::uint8_t type = 0;
    SteadyClock::time_point deadline;
  };

  void Read() {
    std::vector<std::uint8_t> input;
    std::uint8_t chunk[65536];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, PollTimeoutMs());
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        input.insert(input.end(), chunk, chunk + n);
        if (!DeliverWhole(input)) break;
      }
      ExpireDue();
    }
    Lost();
  }

  // Hands every whole PDU at the front of `input` on; false when the stream breaks the protocol.
  bool DeliverWhole(std::vector<std::uint8_t>& input) {
    std::size_t at = 0;
    while (input.size() - at >= kAxHeaderSize) {
      const std::uint8_t* pdu = input.data() + at;
      if (pdu[kVersionAt] != 1) {
        std::fprintf(stderr, "xmcsim: the AgentX master sent a PDU of version %u; connection dropped\n",
                     pdu[kVersionAt]);
        return false;
      }
      const std::uint32_t payload = Field(pdu, kPayloadLengthAt);
      if (payload > kMaxMasterPayload) {
        std::fprintf(stderr, "xmcsim: the AgentX master sent a PDU of %u bytes; connection dropped\n",
                     payload);
        return false;
      }
      const std::size_t size = kAxHeaderSize + payload;
      if (input.size() - at < size) break;
      Deliver(pdu, size);
      at += size;
    }
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }

  void Deliver(const std::uint8_t* pdu, std::size_t size) {
    const std::uint8_t type = pdu[kTypeAt];
    const std::uint32_t session = Field(pdu, kSessionAt);
    if (type == kAxResponse) {
      Expected expected;
      {
        std::lock_guard lock(mutex_);
        auto found = expected_.find(Field(pdu, kPacketIdAt));
        if (found == expected_.end()) return;  // late, or never asked for
        expected = found->second;
        expected_.erase(found);
        const bool accepted = size >= kAxHeaderSize + 8 &&
                              LoadU16Order(pdu + kAxHeaderSize + kErrorStatusAt, NetworkOrder(pdu)) == 0;
        if (accepted && expected.type == kAxOpen) sessions_[session] = NetworkOrder(pdu);
        if (expected.type == kAxClose) sessions_.erase(session);
      }
      if (size > kMaxChannelPdu) {
        relay_.SendToChannel(key_, AgentXReply(expected.host_header, kAgentXStatusTooLong, {}));
        return;
      }
      relay_.SendToChannel(key_,
                           AgentXReply(expected.host_header, 0, std::vector<std::uint8_t>(pdu, pdu + size)));
      return;
    }
    if (type == kAxClose) {
      std::lock_guard lock(mutex_);
      sessions_.erase(session);
    }
    if (size > kMaxChannelPdu) {
      // No channel packet can carry it: the request fails here, as the sub-agent would fail it.
      std::vector<std::uint8_t> response = PduHeader(kAxResponse, NetworkOrder(pdu), session,
                                                     Field(pdu, kTransactionAt), Field(pdu, kPacketIdAt), 8);
      StoreU16Order(response.data() + kAxHeaderSize + kErrorStatusAt, kGenErr, NetworkOrder(pdu));
      Write(response.data(), response.size());
      return;
    }
    relay_.SendToChannel(key_, PduPacket(pdu, size));
  }

  // Milliseconds until the next expected Response is due (at most a second).
  int PollTimeoutMs() const {
    std::lock_guard lock(mutex_);
    auto wait = std::chrono::milliseconds(1000);
    const auto now = SteadyClock::now();
    for (const auto& [id, expected] : expected_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(expected.deadline - now);
      wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    return static_cast<int>(wait.count());
  }

  void ExpireDue() {
    std::vector<Header> due;
    {
      std::lock_guard lock(mutex_);
      const auto now = SteadyClock::now();
      for (auto it = expected_.begin(); it != expected_.end();) {
        if (it->second.deadline <= now) {
          due.push_back(it->second.host_header);
          it = expected_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const Header& header : due)
      relay_.SendToChannel(key_, AgentXReply(header, kAgentXStatusMasterSilent, {}));
  }

  // The connection ended: what waits for the master fails, and the host's sessions end as if the
  // master had closed them.
  void Lost() {
    std::map<std::uint32_t, Expected> expected;
    std::map<std::uint32_t, bool> sessions;
    bool quiet = false;
    {
      std::lock_guard lock(mutex_);
      alive_ = false;
      quiet = quiet_;
      expected.swap(expected_);
      sessions.swap(sessions_);
    }
    ::shutdown(fd_, SHUT_RDWR);
    if (quiet) return;
    std::fprintf(stderr, "xmcsim: the connection to the AgentX master at %s ended\n",
                 relay_.target().text.c_str());
    for (const auto& [id, waiting] : expected)
      relay_.SendToChannel(key_, AgentXReply(waiting.host_header, kAgentXStatusNoMaster, {}));
    for (const auto& [session, network_order] : sessions) {
      std::vector<std::uint8_t> close =
          PduHeader(kAxClose, network_order, session, 0, relay_.OwnRequestId(), 4);
      close[kAxHeaderSize] = kCloseReasonOther;
      relay_.SendToChannel(key_, PduPacket(close.data(), close.size()));
    }
  }

  AgentXRelay& relay_;
  const AgentXRelay::ChannelKey key_;
  const int fd_;
  mutable std::mutex mutex_;
  bool alive_ = true;
  bool quiet_ = false;
  std::map<std::uint32_t, Expected> expected_;  // by the host PDU's packet id
  std::map<std::uint32_t, bool> sessions_;      // open session id -> its byte order is network order
  std::mutex write_mutex_;
  std::thread reader_;
};

std::optional<RelayTarget> ParseRelayTarget(const std::string& text, std::string* error) {
  RelayTarget target;
  target.text = text;
  if (text.rfind("unix:", 0) == 0) {
    target.path = text.substr(5);
    if (target.path.empty() || target.path.size() >= sizeof(sockaddr_un{}.sun_path)) {
      *error = "the relay socket path must have 1 to " + std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) +
               " characters: '" + text + "'";
      return std::nullopt;
    }
    return target;
  }
  if (text.rfind("tcp:", 0) == 0) {
    const std::string rest = text.substr(4);
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
      target.host = rest.substr(0, colon);
      target.port = rest.substr(colon + 1);
    }
    if (target.host.size() >= 2 && target.host.front() == '[' && target.host.back() == ']')
      target.host = target.host.substr(1, target.host.size() - 2);
    const bool digits =
        !target.port.empty() && target.port.size() <= 5 &&
        std::all_of(target.port.begin(), target.port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (target.host.empty() || !digits || std::stoul(target.port) == 0 || std::stoul(target.port) > 65535) {
      *error = "a TCP relay target is tcp:HOST:PORT with a port of 1 to 65535: '" + text + "'";
      return std::nullopt;
    }
    target.tcp = true;
    return target;
  }
  *error = "the relay target is unix:PATH or tcp:HOST:PORT: '" + text + "'";
  return std::nullopt;
}

AgentXRelay::AgentXRelay(RelayTarget target, std::vector<ChannelVisitor> endpoints)
    : target_(std::move(target)), endpoints_(std::move(endpoints)) {}

AgentXRelay::~AgentXRelay() {
  Stop();
}

void AgentXRelay::Stop() {
  std::map<ChannelKey, std::shared_ptr<MasterConnection>> connections;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    connections.swap(connections_);
  }
  for (auto& [key, connection] : connections)
    connection->Quit();
  connections.clear();  // joins their threads
}

std::size_t AgentXRelay::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  std::size_t alive = 0;
  for (const auto& [key, connection] : connections_)
    alive += connection->alive() ? 1 : 0;
  return alive;
}

AgentXRelay::ChannelKey AgentXRelay::KeyOf(Channel& channel) {
  ChannelKey key{0, channel.id()};
  for (std::size_t i = 0; i < endpoints_.size(); ++i) {
    bool found = false;
    endpoints_[i]([&](Channel& candidate) { found = found || &candidate == &channel; });
    if (found) {
      key.endpoint = i;
      break;
    }
  }
  return key;
}

void AgentXRelay::SendToChannel(const ChannelKey& key, Packet packet) {
  if (key.endpoint >= endpoints_.size()) return;
  bool sent = false;
  endpoints_[key.endpoint]([&](Channel& channel) {
    if (!sent && channel.id() == key.id) {
      channel.Send(std::move(packet));
      sent = true;
    }
  });
}

std::uint32_t AgentXRelay::OwnRequestId() {
  std::lock_guard lock(mutex_);
  if (own_requests_.size() >= kMaxOwnRequests) own_requests_.erase(own_requests_.begin());
  const std::uint32_t id = next_own_request_++;
  own_requests_.insert(id);
  return id;
}

bool AgentXRelay::TakeOwnRequest(std::uint32_t packet_id) {
  std::lock_guard lock(mutex_);
  return own_requests_.erase(packet_id) != 0;
}

std::shared_ptr<MasterConnection> AgentXRelay::Current(const ChannelKey& key) {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(key);
  if (found == connections_.end() || !found->second->alive()) return nullptr;
  return found->second;
}

std::shared_ptr<MasterConnection> AgentXRelay::Connect(const ChannelKey& key, std::string* error) {
  if (auto current = Current(key)) return current;
  std::shared_ptr<MasterConnection> retired;  // joined outside the lock: its thread may want it
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      *error = "the relay has stopped";
      return nullptr;
    }
    auto found = connections_.find(key);
    if (found != connections_.end()) {
      retired = std::move(found->second);
      connections_.erase(found);
    }
  }
  retired.reset();
  const int fd = ConnectTo(target_, error);
  if (fd < 0) return nullptr;
  auto connection = std::make_shared<MasterConnection>(*this, key, fd);
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      *error = "the relay has stopped";
      return nullptr;
    }
    connections_[key] = connection;
  }
  connection->Start();
  return connection;
}

void AgentXRelay::FromHost(Channel& channel, const Header& header, const std::uint8_t* pdu,
                           std::size_t size) {
  const ChannelKey key = KeyOf(channel);
  if (pdu[kTypeAt] == kAxResponse) {
    // Responses travel as 0x8094; a 0x94 packet is a request of the host.
    SendToChannel(key, AgentXReply(header, kAgentXStatusBadRequest, {}));
    return;
  }
  std::string error;
  const std::shared_ptr<MasterConnection> connection = Connect(key, &error);
  if (!connection) {
    std::fprintf(stderr, "xmcsim: cannot reach the AgentX master at %s: %s\n", target_.text.c_str(),
                 error.c_str());
    SendToChannel(key, AgentXReply(header, kAgentXStatusNoMaster, {}));
    return;
  }
  const std::uint32_t packet_id = Field(pdu, kPacketIdAt);
  if (!connection->Expect(packet_id, header, pdu[kTypeAt])) {
    SendToChannel(key, AgentXReply(header, kAgentXStatusNoMaster, {}));
    return;
  }
  if (!connection->Write(pdu, size) && connection->Forget(packet_id))
    SendToChannel(key, AgentXReply(header, kAgentXStatusNoMaster, {}));
}

void AgentXRelay::ResponseFromHost(Channel& channel, const std::uint8_t* pdu, std::size_t size) {
  if (TakeOwnRequest(Field(pdu, kPacketIdAt))) return;
  if (auto connection = Current(KeyOf(channel))) connection->Write(pdu, size);
}

void AgentXRelay::LinkChanged(Channel& channel) {
  const ChannelKey key = KeyOf(channel);
  std::shared_ptr<MasterConnection> retired;
  {
    std::lock_guard lock(mutex_);
    auto found = connections_.find(key);
    if (found == connections_.end()) return;
    retired = std::move(found->second);
    connections_.erase(found);
  }
  retired->Quit();
}

}  // namespace xmcsim
