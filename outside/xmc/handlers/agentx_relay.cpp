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
constexpr std::uint8_t kAxNonDefaultContext = 0x08;
constexpr std::uint8_t kAxUndoSet = 10;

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

// A request of the master that waits for the sub-agent's Response (CleanupSet waits for none).
bool AwaitsResponse(std::uint8_t type) {
  return type == kAxClose || (type >= kAxGet && type <= kAxUndoSet);
}

// The Response with `error` (index 1) that answers the master's request `pdu` in its name.
std::vector<std::uint8_t> ErrorResponse(const std::uint8_t* pdu, std::uint16_t error) {
  const bool network_order = NetworkOrder(pdu);
  std::vector<std::uint8_t> response = PduHeader(kAxResponse, network_order, Field(pdu, kSessionAt),
                                                 Field(pdu, kTransactionAt), Field(pdu, kPacketIdAt), 8);
  StoreU16Order(response.data() + kAxHeaderSize + kErrorStatusAt, error, network_order);
  StoreU16Order(response.data() + kAxHeaderSize + kErrorStatusAt + 2, 1, network_order);
  return response;
}

// The subtree that a Register PDU names, as ".1.3.6..." ("?" when it can't be read).
std::string RegisteredSubtree(const std::uint8_t* pdu, std::size_t size) {
  const bool network_order = NetworkOrder(pdu);
  const std::uint8_t* p = pdu + kAxHeaderSize;
  const std::uint8_t* end = pdu + size;
  if ((pdu[kFlagsAt] & kAxNonDefaultContext) != 0) {
    if (end - p < 4) return "?";
    const std::uint32_t length = LoadU32Order(p, network_order);
    const std::size_t padded = 4 + ((std::size_t{length} + 3) & ~std::size_t{3});
    if (length > kMaxChannelPdu || static_cast<std::size_t>(end - p) < padded) return "?";
    p += padded;
  }
  if (end - p < 4) return "?";
  p += 4;  // time-out, priority, range sub-identifier, reserved
  Oid subtree;
  std::size_t used = 0;
  return ReadOid(p, end, network_order, &subtree, &used) ? OidText(subtree) : "?";
}

// The name of an AgentX error status (RFC 2741, 6.2.16).
std::string AgentXErrorName(std::uint16_t error) {
  static constexpr const char* kNames[] = {
      "openFailed",          "notOpen",           "indexWrongType",     "indexAlreadyAllocated",
      "indexNoneAvailable",  "indexNotAllocated", "unsupportedContext", "duplicateRegistration",
      "unknownRegistration", "unknownAgentCaps",  "parseError",         "requestDenied",
      "processingError"};
  if (error >= 256 && error < 256 + std::size(kNames)) return kNames[error - 256];
  return "error";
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
//
// It keeps the master safe from the host's timing: every request the master forwarded gets exactly one
// Response, and none after its session ended. A request for a session that is not open (the host
// closed it, or never opened it here) is answered by the relay with genErr; before the host's Close of
// a session goes on, the requests of that session still waiting for the host are answered with genErr;
// the host's Responses reach the master only for requests that still wait; and an Open waits until
// the master has answered the Close before it.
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

  // Sends the host's PDU `pdu` (from the packet `host_header`) to the master, noting that the host
  // waits for the Response until the relay's time-out. A Close first answers what the master still
  // waits for on its session; an Open behind an unanswered Close waits for that Close's Response.
  // False when the connection is (now) lost; the acknowledgement is then the caller's.
  bool SendFromHost(const Header& host_header, const std::uint8_t* pdu, std::size_t size) {
    const std::uint8_t type = pdu[kTypeAt];
    const std::uint32_t packet_id = Field(pdu, kPacketIdAt);
    const std::uint32_t session = Field(pdu, kSessionAt);
    const auto deadline =
        SteadyClock::now() + std::chrono::nanoseconds(winhost::clock::RealNanosFor(kRelayTimeoutMs));
    std::vector<std::vector<std::uint8_t>> answers;
    {
      std::lock_guard lock(mutex_);
      if (!alive_) return false;
      Expected expected{host_header, type, session, deadline, {}};
      if (type == kAxRegister) expected.subtree = RegisteredSubtree(pdu, size);
      expected_[packet_id] = std::move(expected);
      if (type == kAxClose) {
        for (auto it = forwarded_.begin(); it != forwarded_.end();) {
          if (it->first.first == session) {
            answers.push_back(ErrorResponse(it->second.data(), kGenErr));
            it = forwarded_.erase(it);
          } else {
            ++it;
          }
        }
        sessions_.erase(session);
        closing_.insert(session);
      } else if (type == kAxOpen && !closing_.empty()) {
        held_.emplace_back(pdu, pdu + size);
        return true;
      }
    }
    for (const auto& answer : answers) {
      if (!Write(answer.data(), answer.size())) break;
    }
    if (Write(pdu, size)) return true;
    return !Forget(packet_id);
  }

  // The host's Response to a request of the master: passed on while that request still waits.
  void ResponseFromHost(const std::uint8_t* pdu, std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      if (forwarded_.erase({Field(pdu, kSessionAt), Field(pdu, kPacketIdAt)}) == 0) return;
    }
    Write(pdu, size);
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
    std::uint32_t session = 0;
    SteadyClock::time_point deadline;
    std::string subtree;  // a Register's
  };

  // True when `packet_id` was still expected (and is no longer).
  bool Forget(std::uint32_t packet_id) {
    std::lock_guard lock(mutex_);
    return expected_.erase(packet_id) != 0;
  }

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
      DeliverResponse(pdu, size);
      return;
    }
    bool open = false;
    {
      std::lock_guard lock(mutex_);
      open = sessions_.count(session) != 0;
      if (type == kAxClose) sessions_.erase(session);
      // A request for a session that is not open, or one that no channel packet can carry, is
      // answered here, so that the master never waits for it.
      const bool answer_here = !open || size > kMaxChannelPdu;
      if (AwaitsResponse(type) && !answer_here)
        forwarded_[{session, Field(pdu, kPacketIdAt)}].assign(pdu, pdu + kAxHeaderSize);
    }
    if (!open || size > kMaxChannelPdu) {
      if (AwaitsResponse(type) && type != kAxClose) {
        const std::vector<std::uint8_t> response = ErrorResponse(pdu, kGenErr);
        Write(response.data(), response.size());
      }
      return;
    }
    relay_.SendToChannel(key_, PduPacket(pdu, size));
  }

  void DeliverResponse(const std::uint8_t* pdu, std::size_t size) {
    Expected expected;
    std::vector<std::vector<std::uint8_t>> released;
    bool network_order = NetworkOrder(pdu);
    std::uint16_t error = 0;
    {
      std::lock_guard lock(mutex_);
      auto found = expected_.find(Field(pdu, kPacketIdAt));
      if (found == expected_.end()) return;  // late, or never asked for
      expected = std::move(found->second);
      expected_.erase(found);
      error = size >= kAxHeaderSize + 8 ? LoadU16Order(pdu + kAxHeaderSize + kErrorStatusAt, network_order)
                                        : kGenErr;
      if (error == 0 && expected.type == kAxOpen) sessions_[Field(pdu, kSessionAt)] = network_order;
      if (expected.type == kAxClose) released = CloseAnswered(expected.session);
    }
    if (expected.type == kAxRegister && error != 0) relay_.ReportRefusal(expected.subtree, error);
    for (const auto& held : released)
      Write(held.data(), held.size());
    if (size > kMaxChannelPdu) {
      relay_.SendToChannel(key_, AgentXReply(expected.host_header, kAgentXStatusTooLong, {}));
      return;
    }
    relay_.SendToChannel(key_,
                         AgentXReply(expected.host_header, 0, std::vector<std::uint8_t>(pdu, pdu + size)));
  }

  // Under the lock: the host's Close of `session` is over; the Opens it held may go.
  std::vector<std::vector<std::uint8_t>> CloseAnswered(std::uint32_t session) {
    closing_.erase(session);
    std::vector<std::vector<std::uint8_t>> released;
    if (closing_.empty()) released.swap(held_);
    return released;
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
    std::vector<std::vector<std::uint8_t>> released;
    {
      std::lock_guard lock(mutex_);
      const auto now = SteadyClock::now();
      for (auto it = expected_.begin(); it != expected_.end();) {
        if (it->second.deadline <= now) {
          due.push_back(it->second.host_header);
          if (it->second.type == kAxClose) {
            auto more = CloseAnswered(it->second.session);
            released.insert(released.end(), more.begin(), more.end());
          }
          it = expected_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& held : released)
      Write(held.data(), held.size());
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
      forwarded_.clear();
      closing_.clear();
      held_.clear();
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
  // The master's requests the host has not answered yet, by session and packet id: their headers.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint8_t>> forwarded_;
  std::set<std::uint32_t> closing_;              // sessions whose host Close waits for its Response
  std::vector<std::vector<std::uint8_t>> held_;  // Opens of the host behind such a Close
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
  if (!connection->SendFromHost(header, pdu, size))
    SendToChannel(key, AgentXReply(header, kAgentXStatusNoMaster, {}));
}

void AgentXRelay::ResponseFromHost(Channel& channel, const std::uint8_t* pdu, std::size_t size) {
  if (TakeOwnRequest(Field(pdu, kPacketIdAt))) return;
  if (auto connection = Current(KeyOf(channel))) connection->ResponseFromHost(pdu, size);
}

void AgentXRelay::ReportRefusal(const std::string& subtree, std::uint16_t error) {
  {
    std::lock_guard lock(mutex_);
    if (!refused_subtrees_.insert(subtree).second) return;
  }
  std::fprintf(stderr,
               "xmcsim: the AgentX master at %s refused the registration of %s: %s (%u); its objects "
               "stay unreachable through it\n",
               target_.text.c_str(), subtree.c_str(), AgentXErrorName(error).c_str(), error);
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
