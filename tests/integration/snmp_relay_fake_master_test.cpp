// The simulator's AgentX relay in-process, between a recording channel (the host's side) and a fake
// outside master on a Unix socket: bytes pass unchanged both ways, Responses are matched by packet id,
// and every way the master can fail (absent, silent, gone, breaking the framing, too long) reaches
// the host as the acknowledgement status or the Close that the relay promises.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/xmc/handlers/agentx_link.h"
#include "outside/xmc/handlers/agentx_relay.h"
#include "outside/xmc/handlers/agentx_wire.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"

namespace {

using xmcsim::Packet;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kWait = std::chrono::seconds(30);

void PutU32(Bytes& bytes, std::size_t at, std::uint32_t value, bool network_order) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(network_order ? value >> (24 - 8 * i) : value >> (8 * i));
}

// A PDU of `type` with `payload` bytes of payload (filled with a pattern).
Bytes Pdu(std::uint8_t type, std::uint32_t session, std::uint32_t packet_id, std::size_t payload = 4,
          bool network_order = false) {
  Bytes pdu(20 + payload, 0);
  pdu[0] = 1;
  pdu[1] = type;
  pdu[2] = network_order ? 0x10 : 0;
  PutU32(pdu, 4, session, network_order);
  PutU32(pdu, 8, 77, network_order);
  PutU32(pdu, 12, packet_id, network_order);
  PutU32(pdu, 16, static_cast<std::uint32_t>(payload), network_order);
  for (std::size_t i = 20; i < pdu.size(); ++i)
    pdu[i] = static_cast<std::uint8_t>(i * 7);
  return pdu;
}

// A Response (error status `error`) to `request`, in its byte order.
Bytes ResponseTo(const Bytes& request, std::uint32_t session, std::uint16_t error = 0) {
  const bool network_order = (request[2] & 0x10) != 0;
  Bytes response = Pdu(xmcsim::kAxResponse, session, xmcsim::LoadU32Order(request.data() + 12, network_order),
                       8, network_order);
  std::fill(response.begin() + 20, response.end(), 0);
  response[network_order ? 25 : 24] = static_cast<std::uint8_t>(error);
  response[network_order ? 24 : 25] = static_cast<std::uint8_t>(error >> 8);
  return response;
}

// The host's side: what the relay sends to the channel.
class RecordingChannel : public xmcsim::Channel {
 public:
  void Send(Packet packet) override {
    std::lock_guard lock(mutex_);
    packets_.push_back(std::move(packet));
    arrived_.notify_all();
  }
  std::uint32_t id() const override { return 5; }

  std::optional<Packet> Next() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, kWait, [&] { return !packets_.empty(); })) return std::nullopt;
    Packet packet = std::move(packets_.front());
    packets_.pop_front();
    return packet;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Packet> packets_;
};

// The outside master: a listening Unix socket and the one connection it accepted.
class FakeMaster {
 public:
  explicit FakeMaster(const std::string& path) : path_(path) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 4) != 0)
      ADD_FAILURE() << "cannot listen on " << path;
  }
  ~FakeMaster() {
    Hangup();
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }

  // The next whole PDU the relay sent, accepting the relay's connection first when needed.
  std::optional<Bytes> Read() {
    if (fd_ < 0 && !Accept()) return std::nullopt;
    Bytes header(20);
    if (!ReadExactly(header.data(), 20)) return std::nullopt;
    const std::uint32_t payload = xmcsim::LoadU32Order(header.data() + 16, (header[2] & 0x10) != 0);
    Bytes pdu = header;
    pdu.resize(20 + payload);
    if (!ReadExactly(pdu.data() + 20, payload)) return std::nullopt;
    return pdu;
  }
  void Write(const Bytes& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  void Hangup() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool Accept() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return false;
    fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
  }
  bool ReadExactly(std::uint8_t* to, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) return false;
      const ssize_t n = ::recv(fd_, to + done, size - done, 0);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::string path_;
  int listen_fd_ = -1;
  int fd_ = -1;
};

struct Ack {
  std::uint16_t sequence = 0;
  std::uint16_t command = 0;
  std::uint32_t status = 0;
  Bytes pdu;
};

Ack Decode(const Packet& packet) {
  Ack ack;
  if (packet.size() < 16) return ack;
  ack.sequence = xmcsim::LoadU16(packet.data() + 2);
  ack.command = xmcsim::LoadU16(packet.data() + 4);
  ack.status = xmcsim::LoadU32(packet.data() + 8);
  ack.pdu.assign(packet.begin() + 16, packet.end());
  EXPECT_EQ(xmcsim::LoadU16(packet.data()), packet.size());
  EXPECT_EQ(xmcsim::LoadU32(packet.data() + 12), ack.pdu.size());
  return ack;
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override { Start("unix:" + root_.path() + "/master.sock"); }
  void TearDown() override {
    if (relay_) relay_->Stop();
  }

  void Start(const std::string& target) {
    std::string error;
    auto parsed = xmcsim::ParseRelayTarget(target, &error);
    ASSERT_TRUE(parsed) << error;
    relay_ = std::make_unique<xmcsim::AgentXRelay>(
        *parsed, std::vector<xmcsim::AgentXRelay::ChannelVisitor>{
                     [this](const std::function<void(xmcsim::Channel&)>& visit) { visit(channel_); }});
  }

  // The host opens `session` (its Open PDU of packet id `packet_id`) and the master accepts it.
  void OpenSession(std::uint32_t packet_id, std::uint32_t session) {
    const Bytes open = Pdu(xmcsim::kAxOpen, 0, packet_id, 24);
    HostSends(open, static_cast<std::uint16_t>(0x8000 | packet_id));
    ASSERT_TRUE(master_.Read());
    master_.Write(ResponseTo(open, session));
    ASSERT_EQ(NextAck().status, 0u);
  }

  // The host sends `pdu` in a 0x94 packet with sequence `sequence`.
  void HostSends(const Bytes& pdu, std::uint16_t sequence) {
    relay_->FromHost(channel_, {static_cast<std::uint16_t>(16 + pdu.size()), sequence, 0x94, 13, 0},
                     pdu.data(), pdu.size());
  }
  Ack NextAck() {
    auto packet = channel_.Next();
    EXPECT_TRUE(packet) << "nothing reached the host";
    return packet ? Decode(*packet) : Ack{};
  }

  winhost::testing::TempHostRoot root_;
  RecordingChannel channel_;
  FakeMaster master_{root_.path() + "/master.sock"};
  std::unique_ptr<xmcsim::AgentXRelay> relay_;
};

TEST_F(RelayTest, CarriesPdusUnchangedBothWaysAndMatchesResponsesByPacketId) {
  // Two host PDUs in flight, one little-endian, one in network byte order; the master answers the
  // second first.
  const Bytes open = Pdu(xmcsim::kAxOpen, 0, 0x11, 24);
  const Bytes ping = Pdu(xmcsim::kAxPing, 3, 0x12, 0, true);
  HostSends(open, 0x8011);
  HostSends(ping, 0x8012);
  EXPECT_EQ(master_.Read(), open);
  EXPECT_EQ(master_.Read(), ping);
  const Bytes ping_response = ResponseTo(ping, 3);
  const Bytes open_response = ResponseTo(open, 3);
  master_.Write(ping_response);
  master_.Write(open_response);
  for (const auto& [sequence, response] :
       {std::pair{0x8012, ping_response}, std::pair{0x8011, open_response}}) {
    const Ack ack = NextAck();
    EXPECT_EQ(ack.command, 0x8094);
    EXPECT_EQ(ack.sequence, sequence);
    EXPECT_EQ(ack.status, 0u);
    EXPECT_EQ(ack.pdu, response);
  }

  // A request of the master reaches the host as a 0x94 packet of the processor; the host's Response
  // goes back unchanged.
  const Bytes get = Pdu(xmcsim::kAxGet, 3, 900, 40);
  master_.Write(get);
  const Ack request = NextAck();
  EXPECT_EQ(request.command, 0x94);
  EXPECT_EQ(request.status, 0u);
  EXPECT_EQ(request.pdu, get);
  const Bytes answer = ResponseTo(get, 3);
  relay_->ResponseFromHost(channel_, answer.data(), answer.size());
  EXPECT_EQ(master_.Read(), answer);
  EXPECT_EQ(relay_->ConnectionCount(), 1u);
}

TEST_F(RelayTest, AMasterThatCannotBeReachedOrStaysSilentFailsTheAcknowledgement) {
  // Silent: the Response does not come within the relay's time-out (platform time, run fast here).
  winhost::clock::UseScaledClock(1000);
  HostSends(Pdu(xmcsim::kAxPing, 3, 0x21), 0x8021);
  ASSERT_TRUE(master_.Read());
  Ack ack = NextAck();
  EXPECT_EQ(ack.sequence, 0x8021);
  EXPECT_EQ(ack.status, xmcsim::kAgentXStatusMasterSilent);
  EXPECT_TRUE(ack.pdu.empty());
  // A Response after the time-out finds nobody waiting and is dropped; the next one (in time, at the
  // normal pace) is delivered.
  winhost::clock::UseScaledClock(1);
  master_.Write(ResponseTo(Pdu(xmcsim::kAxPing, 3, 0x21), 3));
  const Bytes ping = Pdu(xmcsim::kAxPing, 3, 0x22);
  HostSends(ping, 0x8022);
  ASSERT_TRUE(master_.Read());
  master_.Write(ResponseTo(ping, 3));
  ack = NextAck();
  EXPECT_EQ(ack.sequence, 0x8022);
  EXPECT_EQ(ack.status, 0u);

  // Unreachable: nothing listens at the target.
  relay_->Stop();
  Start("unix:" + root_.path() + "/nobody.sock");
  HostSends(Pdu(xmcsim::kAxOpen, 0, 0x23), 0x8023);
  ack = NextAck();
  EXPECT_EQ(ack.sequence, 0x8023);
  EXPECT_EQ(ack.status, xmcsim::kAgentXStatusNoMaster);
}

TEST_F(RelayTest, ALostConnectionClosesTheSessionsOpenedThroughItAndTheNextPduConnectsAgain) {
  ASSERT_NO_FATAL_FAILURE(OpenSession(0x31, 42));
  const Bytes ping = Pdu(xmcsim::kAxPing, 42, 0x32);
  HostSends(ping, 0x8032);
  ASSERT_TRUE(master_.Read());
  master_.Hangup();

  // The waiting Ping fails, then session 42 gets a Close (reason 1, other) as if the master sent it.
  Ack ack = NextAck();
  EXPECT_EQ(ack.sequence, 0x8032);
  EXPECT_EQ(ack.status, xmcsim::kAgentXStatusNoMaster);
  ack = NextAck();
  ASSERT_EQ(ack.command, 0x94);
  ASSERT_EQ(ack.pdu.size(), 24u);
  EXPECT_EQ(ack.pdu[1], xmcsim::kAxClose);
  EXPECT_EQ(xmcsim::LoadU32(ack.pdu.data() + 4), 42u);
  EXPECT_EQ(ack.pdu[20], 1);

  // The host's Response to that Close stays with the relay; its next PDU goes over a new connection.
  const Bytes close_response = ResponseTo(ack.pdu, 42);
  relay_->ResponseFromHost(channel_, close_response.data(), close_response.size());
  const Bytes reopen = Pdu(xmcsim::kAxOpen, 0, 0x33, 24);
  HostSends(reopen, 0x8033);
  EXPECT_EQ(master_.Read(), reopen);
}

TEST_F(RelayTest, AMasterBreakingTheFramingLosesItsConnection) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes huge = Pdu(xmcsim::kAxGet, 1, 5, 0);
  xmcsim::StoreU32(huge.data() + 16, 0x7FFFFFFF);
  Bytes version = Pdu(xmcsim::kAxGet, 1, 5);
  version[0] = 2;
  std::uint16_t sequence = 0x8040;
  for (const Case& c : {Case{"payload length beyond any PDU", huge}, Case{"version 2", version}}) {
    HostSends(Pdu(xmcsim::kAxPing, 1, sequence), sequence);
    ASSERT_TRUE(master_.Read()) << c.what;
    master_.Write(c.bytes);
    const Ack ack = NextAck();
    EXPECT_EQ(ack.sequence, sequence) << c.what;
    EXPECT_EQ(ack.status, xmcsim::kAgentXStatusNoMaster) << c.what;
    master_.Hangup();
    ++sequence;
  }
}

TEST_F(RelayTest, WhatNoChannelPacketCarriesIsAnsweredAtTheRelay) {
  // A request of the master too long for the channel: the relay answers it with genErr.
  const Bytes ping = Pdu(xmcsim::kAxPing, 1, 0x51);
  HostSends(ping, 0x8051);
  ASSERT_TRUE(master_.Read());
  for (bool network_order : {false, true}) {
    const Bytes get = Pdu(xmcsim::kAxGet, 1, 0x900, 5000, network_order);
    master_.Write(get);
    const auto response = master_.Read();
    ASSERT_TRUE(response);
    ASSERT_EQ(response->size(), 28u);
    EXPECT_EQ((*response)[1], xmcsim::kAxResponse);
    EXPECT_EQ(xmcsim::LoadU32Order(response->data() + 12, network_order), 0x900u);
    EXPECT_EQ(xmcsim::LoadU16Order(response->data() + 24, network_order), 5) << "genErr";
  }
  // A Response too long for the channel fails the acknowledgement.
  Bytes long_response = Pdu(xmcsim::kAxResponse, 1, 0x51, 4100);
  master_.Write(long_response);
  const Ack ack = NextAck();
  EXPECT_EQ(ack.sequence, 0x8051);
  EXPECT_EQ(ack.status, xmcsim::kAgentXStatusTooLong);
}

// The relay as a careful sub-agent: each request of the master gets one Response, none after its
// session ended, and an Open waits for the master's answer to the Close before it.
TEST_F(RelayTest, EveryRequestOfTheMasterGetsOneResponseAndNoneAfterItsSessionClosed) {
  ASSERT_NO_FATAL_FAILURE(OpenSession(0x61, 7));

  // Two requests reach the host; it answers one.
  const Bytes get = Pdu(xmcsim::kAxGet, 7, 0x900, 40);
  const Bytes next = Pdu(xmcsim::kAxGetNext, 7, 0x901, 40);
  master_.Write(get);
  master_.Write(next);
  ASSERT_EQ(NextAck().pdu, get);
  ASSERT_EQ(NextAck().pdu, next);
  const Bytes answer = ResponseTo(get, 7);
  relay_->ResponseFromHost(channel_, answer.data(), answer.size());
  EXPECT_EQ(master_.Read(), answer);
  // A second answer to the same request is dropped: nothing reaches the master before the Close.
  relay_->ResponseFromHost(channel_, answer.data(), answer.size());

  // The host closes the session: the request it left unanswered gets genErr first, then the Close.
  const Bytes close = Pdu(xmcsim::kAxClose, 7, 0x62, 4);
  HostSends(close, 0x8062);
  auto first = master_.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[1], xmcsim::kAxResponse);
  EXPECT_EQ(xmcsim::LoadU32(first->data() + 12), 0x901u);
  EXPECT_EQ(xmcsim::LoadU16(first->data() + 24), 5) << "genErr";
  EXPECT_EQ(master_.Read(), close);
  // The host's late answer stays with the relay; a request the master sent meanwhile for the closed
  // session is answered by the relay and never reaches the host.
  const Bytes late = ResponseTo(next, 7);
  relay_->ResponseFromHost(channel_, late.data(), late.size());
  const Bytes crossing = Pdu(xmcsim::kAxGetBulk, 7, 0x902, 40);
  master_.Write(crossing);
  auto refused = master_.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(xmcsim::LoadU32(refused->data() + 12), 0x902u);
  EXPECT_EQ(xmcsim::LoadU16(refused->data() + 24), 5);
  // An Open waits until the master answered the Close; then both go their way.
  const Bytes reopen = Pdu(xmcsim::kAxOpen, 0, 0x63, 24);
  HostSends(reopen, 0x8063);
  master_.Write(ResponseTo(close, 7));
  Ack ack = NextAck();
  EXPECT_EQ(ack.sequence, 0x8062);
  EXPECT_EQ(ack.status, 0u);
  EXPECT_EQ(master_.Read(), reopen);
  master_.Write(ResponseTo(reopen, 8));
  ack = NextAck();
  EXPECT_EQ(ack.sequence, 0x8063);
  EXPECT_EQ(xmcsim::LoadU32(ack.pdu.data() + 4), 8u);
  // The host got nothing else: every packet it received is accounted for above.
  master_.Write(Pdu(xmcsim::kAxGet, 8, 0x903, 40));
  EXPECT_EQ(NextAck().pdu, Pdu(xmcsim::kAxGet, 8, 0x903, 40));
}

TEST_F(RelayTest, ARefusedRegistrationIsToldOncePerSubtree) {
  ASSERT_NO_FATAL_FAILURE(OpenSession(0x71, 9));
  // Register .1.3.6.1.2.1.4 (prefix form: 2, then 1 and 4), and .1.3.6.1.2.1.25, twice each.
  const auto registration = [](std::uint32_t packet_id, std::uint32_t arc) {
    Bytes pdu = Pdu(xmcsim::kAxRegister, 9, packet_id, 16);
    const Bytes payload = {0, 127, 0, 0, 2, 2, 0, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(arc), 0, 0, 0};
    std::copy(payload.begin(), payload.end(), pdu.begin() + 20);
    return pdu;
  };
  ::testing::internal::CaptureStderr();
  std::uint32_t id = 0x72;
  for (std::uint32_t arc : {4u, 25u, 4u, 25u}) {
    const Bytes pdu = registration(id, arc);
    HostSends(pdu, static_cast<std::uint16_t>(0x8000 + id));
    ASSERT_TRUE(master_.Read());
    master_.Write(ResponseTo(pdu, 9, arc == 4 ? 263 : 0));
    ++id;
    const Ack ack = NextAck();
    ASSERT_EQ(ack.status, 0u);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "xmcsim: the AgentX master at unix:" + root_.path() +
                      "/master.sock refused the registration of .1.3.6.1.2.1.4: duplicateRegistration (263); "
                      "its objects stay unreachable through it\n");
}

TEST(RelayTarget, ParsesUnixAndTcpTargetsAndRefusesTheRest) {
  struct Case {
    std::string text;
    bool ok;
    bool tcp;
    std::string where;
  } cases[] = {
      {"unix:/run/agentx/master", true, false, "/run/agentx/master"},
      {"tcp:localhost:705", true, true, "localhost 705"},
      {"tcp:[::1]:705", true, true, "::1 705"},
      {"tcp:127.0.0.1:65535", true, true, "127.0.0.1 65535"},
      {"unix:", false},
      {"unix:/" + std::string(120, 'x'), false},
      {"tcp:localhost", false},
      {"tcp::705", false},
      {"tcp:localhost:0", false},
      {"tcp:localhost:65536", false},
      {"tcp:localhost:7o5", false},
      {"/run/agentx/master", false},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto target = xmcsim::ParseRelayTarget(c.text, &error);
    ASSERT_EQ(target.has_value(), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(target->tcp, c.tcp) << c.text;
    EXPECT_EQ(c.tcp ? target->host + " " + target->port : target->path, c.where) << c.text;
  }
}

}  // namespace
