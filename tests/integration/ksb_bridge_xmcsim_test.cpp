// The bridge channel and transport of the bridge service against the processor simulator: the bridge
// session (close, open with entries, start), bridge requests answered from the simulator's MIB, the
// processor's Notify packets on every receive path and their answers, refusals, channel faults and a
// disconnect from another thread during requests.
#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/oid.h"
#include "agentx/pdu.h"
#include "agentx/service13.h"
#include "agentx/test_bytes.h"
#include "agentx/varbind.h"
#include "ksb/transport/axtransport_ksb.h"
#include "ksb/transport/bridge_packet.h"
#include "mpc/kpzci.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/base/time.h"
#include "platform/sync/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

using PduArray = std::array<BYTE, kAxPduBufferSize>;
constexpr double kTimeScale = 10;

std::vector<DWORD> Tornel(std::initializer_list<DWORD> rest) {
  std::vector<DWORD> oid = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  oid.insert(oid.end(), rest);
  return oid;
}

// A Get or GetNext of one OID of session 51 (full form in, the PDU writer picks the prefix form).
PduArray Request(BYTE type, const std::vector<DWORD>& oid) {
  PduArray pdu{};
  AxPduInit(pdu.data(), type);
  AxPduSetSessionId(pdu.data(), KSB_BRIDGE_SESSION);
  BYTE* p = pdu.data() + kAxHeaderSize;
  EXPECT_TRUE(AxPutOidFromFull(p, oid, 0));
  p = AxOidNext(p);
  std::fill(p, p + 4, 0);  // empty end OID
  p += 4;
  AxPduSetPayloadLength(pdu.data(), static_cast<DWORD>(p - pdu.data() - kAxHeaderSize));
  return pdu;
}

// The first binding of a Response: its type and full name.
std::pair<WORD, std::vector<DWORD>> FirstBinding(const PduArray& response) {
  const BYTE* binding = response.data() + kAxHeaderSize + 8;
  std::vector<DWORD> name(AxOidFullCount(binding + kAxVarBindName));
  AxOidExpand(binding + kAxVarBindName, name);
  return {AxGetU16(binding), name};
}

std::string Hex(const AxBytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (BYTE b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

class KsbBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", "10", 1);
    winhost::clock::UseScaledClock(kTimeScale);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    KpzCiInitialize(nullptr);
  }
  void TearDown() override {
    transport_.reset();
    KpzCiTerminate();
  }

  std::string Command(const std::string& line) { return simulator_.Command(line); }
  void Ok(const std::string& line) {
    ASSERT_EQ(Command(line).rfind("ok", 0), 0u) << line << ": " << Command("status");
  }

  std::vector<AxBytes> Logged() {
    std::istringstream lines(Command("agentx-log"));
    std::string line;
    std::getline(lines, line);
    std::vector<AxBytes> packets;
    while (std::getline(lines, line)) {
      if (!line.empty()) packets.push_back(AxHex(line));
    }
    return packets;
  }

  void Connect() {
    transport_ = CreateBridgeTransport();
    ASSERT_EQ(transport_->Connect(), 0u);
    ASSERT_TRUE(transport_->IsConnected());
  }

  // Runs a simulator command that waits for the host (notify) on a thread of its own.
  std::future<std::string> Async(const std::string& line) {
    return std::async(std::launch::async, [this, line] { return Command(line); });
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  std::unique_ptr<AXTRANSPORT_KSB> transport_;
};

TEST_F(KsbBridgeTest, FirstConnectOpensChannelAndSessionWithNumberedControls) {
  transport_ = CreateBridgeTransport();
  EXPECT_TRUE(transport_->ThreadRunning());
  EXPECT_FALSE(transport_->IsConnected());
  ASSERT_EQ(transport_->Connect(), 0u);
  EXPECT_TRUE(transport_->IsConnected());
  EXPECT_FALSE(transport_->IsBroken());
  EXPECT_EQ(transport_->EntryCount(), 3u);

  PduArray get = Request(kAxPduGet, Tornel({1, 1, 2, 0})), reply{};
  ASSERT_EQ(transport_->Request(get.data(), reply.data()), 0u);
  PduArray next = Request(kAxPduGetNext, Tornel({1, 1, 2, 0}));
  ASSERT_EQ(transport_->Request(next.data(), reply.data()), 0u);

  // The close on the channel that was not open yet sent nothing but took control number 1.
  const std::vector<AxBytes> log = Logged();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], AxHex("10 00 02 00 93 01 0d 00 | 02 00 00 00 | 33 00 00 00"));  // close
  EXPECT_EQ(log[1], AxHex("10 00 03 00 93 01 0d 00 | 01 00 00 00 | 33 00 00 00"));  // open
  EXPECT_EQ(log[2], AxHex("10 00 04 00 93 01 0d 00 | 03 00 00 00 | 33 00 00 00"));  // start
  // Requests: packet ids from 1, sequence = id | 0x8000, transaction ids set too.
  EXPECT_EQ(MPCHDR::Load(log[3].data()).sequence, 0x8001);
  EXPECT_EQ(MPCHDR::Load(log[3].data()).command, KSB_CMD_BRIDGE_REQUEST);
  EXPECT_EQ(AxGetU32(log[3].data() + 16 + 12), 1u);
  EXPECT_EQ(MPCHDR::Load(log[4].data()).sequence, 0x8002);
  EXPECT_EQ(AxGetU32(log[4].data() + 16 + 8), 2u);
}

TEST_F(KsbBridgeTest, RequestsAreAnsweredFromTheMib) {
  Connect();
  struct Case {
    BYTE type;
    std::vector<DWORD> oid;
    WORD answer_type;
    std::vector<DWORD> answer_name;
  };
  const Case cases[] = {
      {kAxPduGet, Tornel({1, 1, 2, 0}), kAxInteger, Tornel({1, 1, 2, 0})},
      {kAxPduGet, Tornel({1, 1, 9, 0}), 128, Tornel({1, 1, 9, 0})},  // noSuchObject
      {kAxPduGetNext, Tornel({1, 2, 2, 1, 1}), kAxInteger, Tornel({1, 2, 2, 1, 1, 1, 0})},
      {kAxPduGetNext, Tornel({1, 2, 2, 1, 1, 2, 1}), kAxOctetString, Tornel({1, 2, 2, 1, 1, 3, 0})},
      {kAxPduGetNext, Tornel({1, 2, 9, 4, 0}), kAxIpAddress, Tornel({1, 2, 9, 5, 0})},
      {kAxPduGetNext, Tornel({999}), 130, Tornel({999})},  // endOfMibView names the start
  };
  for (const Case& c : cases) {
    PduArray pdu = Request(c.type, c.oid), reply{};
    ASSERT_EQ(transport_->Request(pdu.data(), reply.data()), 0u);
    EXPECT_EQ(AxPduType(reply.data()), kAxPduResponse);
    EXPECT_EQ(AxPduPacketId(reply.data()), AxPduPacketId(pdu.data()));
    const auto [type, name] = FirstBinding(reply);
    EXPECT_EQ(type, c.answer_type);
    EXPECT_EQ(name, c.answer_name);
  }
}

TEST_F(KsbBridgeTest, OpenEntriesOverContinuationsWithForeignPacketsBetween) {
  struct Case {
    const char* entries;
    DWORD expected;
  };
  const Case cases[] = {
      {"bridge-entries 0", 0}, {"bridge-entries 250 7", 250}, {"bridge-entries 1300", 1000}};
  for (const Case& c : cases) {
    Ok(c.entries);
    // A foreign packet of the processor ahead of the continuations is ignored.
    Ok("fault wrong-seq 1");
    transport_ = CreateBridgeTransport();
    ASSERT_EQ(transport_->Connect(), 0u) << c.entries;
    EXPECT_EQ(transport_->EntryCount(), c.expected) << c.entries;
    const std::vector<BYTE> entries = transport_->Entries();
    if (c.expected > 0) {
      EXPECT_EQ(AxGetU32(entries.data() + (c.expected - 1) * 36), c.expected - 1);
    }
    transport_.reset();
  }
}

TEST_F(KsbBridgeTest, LostContinuationsEndTheOpenAtItsDeadline) {
  Ok("bridge-entries 20 5 lose");
  transport_ = CreateBridgeTransport();
  const ULONGLONG started = GetTickCount64();
  EXPECT_EQ(transport_->Connect(), AX_TRANSPORT_BROKEN);
  const ULONGLONG spent = GetTickCount64() - started;
  EXPECT_GE(spent, AXTRANSPORT_SNMP::kOpenDeadlineMs);
  EXPECT_LT(spent, AXTRANSPORT_SNMP::kOpenDeadlineMs + 30000);
  EXPECT_EQ(transport_->EntryCount(), 5u);
  EXPECT_FALSE(transport_->IsConnected());
  // Once the processor sends them again, the next connect gets all of them.
  Ok("bridge-entries 20 5");
  EXPECT_EQ(transport_->Connect(), 0u);
  EXPECT_EQ(transport_->EntryCount(), 20u);
}

TEST_F(KsbBridgeTest, RefusalsBreakTheTransportAndTheNextConnectReopens) {
  Connect();
  Ok("bridge-refuse request 1");
  PduArray pdu = Request(kAxPduGet, Tornel({1, 1, 1, 0})), reply{};
  EXPECT_EQ(transport_->Request(pdu.data(), reply.data()), AX_TRANSPORT_BROKEN);
  EXPECT_TRUE(transport_->IsBroken());
  EXPECT_FALSE(transport_->IsConnected());
  ASSERT_EQ(transport_->EnsureConnected(), 0u);
  EXPECT_EQ(transport_->Request(pdu.data(), reply.data()), 0u);

  for (const char* refusal : {"bridge-refuse open 4", "bridge-refuse start 4"}) {
    Ok(refusal);
    EXPECT_EQ(transport_->Connect(), AX_TRANSPORT_BROKEN) << refusal;
    EXPECT_FALSE(transport_->IsConnected());
    EXPECT_EQ(transport_->Connect(), 0u) << refusal;
  }
}

TEST_F(KsbBridgeTest, NotifyIsQueuedAndAnsweredWithItsBindings) {
  Connect();
  const std::string e = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
  auto answered = Async("notify 7 " + e + ".1.1.1.0 " + e + ".1.2.2.1.1.3.0 " + e + ".9.9.0 = Gauge32: 12");
  NotifyBlockList list;
  for (int i = 0; i < 20 && list.empty(); ++i)
    transport_->PollNotifications(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(answered.get(), "ok answered 1\n");
  // The block: status, PDU length, the Notify (session 51, sysUpTime, snmpTrapOID, 3 bindings).
  const NotifyBlock& block = list[0];
  ASSERT_GE(block.size(), 8u + 20u);
  EXPECT_EQ(AxGetU32(block.data()), 0u);
  EXPECT_EQ(AxGetU32(block.data() + 4), block.size() - 8);
  EXPECT_EQ(block[8 + 1], kAxPduNotify);
  EXPECT_EQ(AxGetU32(block.data() + 8 + 4), KSB_BRIDGE_SESSION);

  // A Response during a poll: 0, nothing in the list.
  const AxBytes response =
      AxHex("01 12 00 00 | 33 00 00 00 | 09 00 00 00 | 05 00 00 00 | 08 00 00 00 | 00 00 00 00 00 00 00 00");
  AxBytes packet(16 + response.size());
  MPCHDR{static_cast<WORD>(packet.size()), 0x8005, KSB_CMD_BRIDGE_REPLY, MPC_SERVICE_AGENTX, 0}.Store(
      packet.data());
  AxPutU32(packet.data() + 12, static_cast<DWORD>(response.size()));
  std::copy(response.begin(), response.end(), packet.begin() + 16);
  Ok("send-packet " + Hex(packet));
  list.clear();
  EXPECT_EQ(transport_->PollNotifications(list), 0u);
  EXPECT_TRUE(list.empty());
  // Nothing at all: 5.
  EXPECT_EQ(transport_->PollNotifications(list), AX_TRANSPORT_BROKEN);
}

TEST_F(KsbBridgeTest, NotifyBeforeAReplyIsNotLost) {
  Connect();
  // In a request: the exchange takes the Notify out of the way, answers it and still gets its reply.
  auto answered = Async("notify --before-reply 11");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  PduArray pdu = Request(kAxPduGet, Tornel({1, 1, 1, 0})), reply{};
  ASSERT_EQ(transport_->Request(pdu.data(), reply.data()), 0u);
  EXPECT_EQ(answered.get(), "ok answered 1\n");
  NotifyBlockList list;
  // Queued blocks come back at once.
  EXPECT_EQ(transport_->PollNotifications(list), 0u);
  EXPECT_EQ(list.size(), 1u);

  // Before a start, and between the continuations of an open.
  Ok("bridge-entries 20 5");
  for (int round = 0; round < 2; ++round) {
    answered = Async("notify --before-reply 12");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(transport_->Connect(), 0u);
    EXPECT_EQ(answered.get(), "ok answered 1\n");
    EXPECT_EQ(transport_->EntryCount(), 20u);
    ASSERT_EQ(transport_->PollNotifications(list), 0u);
    EXPECT_EQ(list.size(), 1u);
  }
}

TEST_F(KsbBridgeTest, FullNotifyIsAnsweredWithoutBindings) {
  Connect();
  // The Notify's header and first two bindings take 100 bytes; three strings of 1024 bytes and one of
  // 780 (32 bytes of binding each besides) fill it to 4080. Its bindings can't all go back in the
  // Response, so none do.
  const std::string e = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
  const std::string file = root_.path() + "/big.snmpwalk";
  {
    std::ofstream out(file);
    for (int i = 0; i < 4; ++i)
      out << e << ".9." << i << ".0 = STRING: " << std::string(i < 3 ? 1024 : 780, static_cast<char>('a' + i))
          << "\n";
  }
  Ok("mib-load " + file);
  auto answered = Async("notify 3 " + e + ".9.0.0 " + e + ".9.1.0 " + e + ".9.2.0 " + e + ".9.3.0");
  NotifyBlockList list;
  for (int i = 0; i < 20 && list.empty(); ++i)
    transport_->PollNotifications(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].size(), KSB_NOTIFY_BLOCK_MAX);
  EXPECT_NE(answered.get().find("bindings differ: 0 bytes"), std::string::npos);
}

// Notify packets that fail the checks: counted, never queued; answered with parseError when their
// PDU header could be read.
TEST_F(KsbBridgeTest, MalformedNotifyPackets) {
  Connect();
  // A Notify of session 51 with one Integer binding (1.3.6.1.2.1.1.1.0 = 5), ids 0x21.
  const AxBytes notify = AxHex(
      "01 0c 00 00 | 33 00 00 00 | 21 00 00 00 | 21 00 00 00 | 1c 00 00 00"
      "02 00 00 00 | 04 02 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 | 05 00 00 00");
  auto packet = [](WORD sequence, const AxBytes& pdu, DWORD pdu_length) {
    AxBytes bytes(16 + pdu.size());
    MPCHDR{static_cast<WORD>(bytes.size()), sequence, KSB_CMD_BRIDGE_REQUEST, MPC_SERVICE_AGENTX, 0}.Store(
        bytes.data());
    AxPutU32(bytes.data() + 12, pdu_length);
    std::copy(pdu.begin(), pdu.end(), bytes.begin() + 16);
    return bytes;
  };
  AxBytes long_payload = notify;
  long_payload[16] = 0x40;  // payload length past the bytes
  AxBytes network_order = AxHex(
      "01 0c 10 00 | 00 00 00 33 | 00 00 00 21 | 00 00 00 21 | 00 00 00 1c"
      "00 02 00 00 | 04 02 00 00 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00 | 00 00 00 05");
  struct Case {
    const char* name;
    AxBytes packet;
    bool queued;
    bool parse_error;  // answered with parseError
  };
  const Case cases[] = {
      {"good", packet(0x101, notify, static_cast<DWORD>(notify.size())), true, false},
      {"network byte order", packet(0x102, network_order, static_cast<DWORD>(network_order.size())), true,
       false},
      {"payload past the bytes", packet(0x103, long_payload, static_cast<DWORD>(long_payload.size())), false,
       true},
      {"PDU length off", packet(0x104, notify, static_cast<DWORD>(notify.size() + 4)), false, true},
      {"no PDU", packet(0x105, AxHex("01 0c"), 2), false, false},
  };
  for (const Case& c : cases) {
    const DWORD malformed = transport_->channel()->MalformedNotifies();
    Ok("send-packet " + Hex(c.packet));
    NotifyBlockList list;
    transport_->PollNotifications(list);
    EXPECT_EQ(list.size(), c.queued ? 1u : 0u) << c.name;
    EXPECT_EQ(transport_->channel()->MalformedNotifies(), malformed + (c.queued ? 0 : 1)) << c.name;
    // The answer, when one went out, carries the Notify's sequence number.
    const WORD sequence = MPCHDR::Load(c.packet.data()).sequence;
    bool answered = false;
    WORD error = 0;
    for (int i = 0; i < 100 && !answered; ++i) {
      for (const AxBytes& logged : Logged()) {
        if (MPCHDR::Load(logged.data()).command == KSB_CMD_BRIDGE_REPLY &&
            MPCHDR::Load(logged.data()).sequence == sequence) {
          answered = true;
          error = AxGetU16(logged.data() + 16 + 20 + 4);
        }
      }
      if (!answered && !c.queued && !c.parse_error) break;
      if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(answered, c.queued || c.parse_error) << c.name;
    if (answered) {
      EXPECT_EQ(error, c.parse_error ? 266 : 0) << c.name;
    }
  }
  // The processor's error reply in a poll: the receive fails (5), nothing queued.
  AxBytes error_reply = AxHex("0c 00 07 00 ff ff 0d 00 | 01 00 00 00");
  Ok("send-packet " + Hex(error_reply));
  NotifyBlockList list;
  EXPECT_EQ(transport_->PollNotifications(list), AX_TRANSPORT_BROKEN);
  EXPECT_TRUE(list.empty());
}

TEST_F(KsbBridgeTest, WaitHandleCutsAReceiveShort) {
  AXCHANNEL channel;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(channel.SetWaitHandle(event), 0u);
  ASSERT_EQ(channel.Open(FALSE), 0u);
  auto received = std::async(std::launch::async, [&] {
    std::array<BYTE, 4096> buffer{};
    return channel.Receive(buffer.data(), 4096, 600000, nullptr);  // 10 minutes of platform time
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SetEvent(event);
  ASSERT_EQ(received.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(received.get(), KPZCI_RECEIVE_QUEUE_EMPTY);
  channel.SetWaitHandle(nullptr);
  CloseHandle(event);
}

TEST_F(KsbBridgeTest, BadMibFileNamesItsLine) {
  const std::string file = root_.path() + "/bad.snmpwalk";
  {
    std::ofstream out(file);
    out << "# a comment\n.1.3.6.1.4.1.32473.1.1.0 = INTEGER: twelve\n";
  }
  const std::string before = Command("mib");
  // Loaded at run time: refused, the served MIB stays.
  const std::string refused = Command("mib-load " + file);
  EXPECT_EQ(refused.rfind("error: " + file + ":2: bad INTEGER", 0), 0u) << refused;
  EXPECT_EQ(Command("mib"), before);
  // At start: the simulator does not run (exit 78).
  winhost::testing::ChildProcess serve({winhost::testing::BinaryPath("xmcsim"), "serve", "--mib", file});
  EXPECT_EQ(serve.Wait(), 78);
}

TEST_F(KsbBridgeTest, DisconnectWithoutConnectDoesNothing) {
  transport_ = CreateBridgeTransport();
  EXPECT_EQ(transport_->Disconnect(), 0u);
  EXPECT_TRUE(transport_->ThreadRunning());
  EXPECT_TRUE(Logged().empty());
}

TEST_F(KsbBridgeTest, DisconnectFromAnotherThreadDuringRequestsEnds) {
  Connect();
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  // The simulator's packet log keeps the last 256 packets: the poller stops short of that, so that
  // requests answered while the disconnect ends cannot push its closes out of the log.
  std::thread poller([&] {
    while (!stop && done < 200) {
      PduArray pdu = Request(kAxPduGetNext, Tornel({1})), reply{};
      transport_->Request(pdu.data(), reply.data());
      ++done;
    }
  });
  while (done < 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(transport_->Disconnect(), 0u);
  EXPECT_FALSE(transport_->ThreadRunning());
  EXPECT_FALSE(transport_->IsConnected());
  stop = true;
  poller.join();
  // The closes went out: the AgentX channel close (0x93) and the bridge close. The simulator logs a
  // packet after it has handled it, so the log may trail the disconnect by a moment.
  const auto close_logged = [&] {
    const std::vector<AxBytes> log = Logged();
    return std::any_of(log.begin(), log.end(), [](const AxBytes& p) {
      return MPCHDR::Load(p.data()).command == XMIF_CMD_LINK_CONTROL;
    });
  };
  bool logged = close_logged();
  for (int i = 0; !logged && i < 500; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    logged = close_logged();
  }
  EXPECT_TRUE(logged) << "requests: " << done.load();
}

// The channel's own rules against the simulator's faults, on the bridge.
TEST_F(KsbBridgeTest, ChannelFaults) {
  struct Case {
    const char* fault;
    DWORD expected;
    bool broken;
  };
  const Case cases[] = {
      {"fault wrong-seq 2", 0, false},
      {"fault wrong-seq 10", KPZCI_ADAPTER_RESET, true},
      {"fault short 12", KPZCI_FAILURE, false},
      {"fault busy 11", KPZCI_SEND_QUEUE_FULL, true},
  };
  for (const Case& c : cases) {
    AXCHANNEL channel;
    ASSERT_EQ(channel.Open(FALSE), 0u);
    Ok(c.fault);
    BYTE request[KSB_CONTROL_REQUEST_SIZE];
    KsbBuildControl(request, 7, KSB_BRIDGE_CLOSE);
    std::array<BYTE, 4096> reply{};
    EXPECT_EQ(channel.Exchange(request, reply.data(), 4096, 10000), c.expected) << c.fault;
    EXPECT_EQ(channel.IsBroken(), c.broken) << c.fault;
    Ok("fault clear");
  }
  // An error reply of the processor (0xFFFF) and a reply larger than the buffer.
  AXCHANNEL channel;
  ASSERT_EQ(channel.Open(FALSE), 0u);
  BYTE unknown[8];
  MPCHDR{8, 9, 0x1FF, MPC_SERVICE_AGENTX, 0}.Store(unknown);
  std::array<BYTE, 4096> reply{};
  EXPECT_EQ(channel.Exchange(unknown, reply.data(), 4096, 10000), KPZCI_FAILURE);
  BYTE request[KSB_CONTROL_REQUEST_SIZE];
  KsbBuildControl(request, 8, KSB_BRIDGE_OPEN);
  // (the driver itself refuses a packet larger than the buffer, before the channel sees its header)
  EXPECT_EQ(channel.Exchange(request, reply.data(), 16, 10000), KPZCI_MESSAGE_TOO_LARGE);
  EXPECT_FALSE(channel.IsBroken());
  // The device goes away: the exchange fails, the channel is marked, and the next Open (after the
  // device is back) re-creates it without deadlock.
  Ok("fault absent");
  KsbBuildControl(request, 9, KSB_BRIDGE_CLOSE);
  EXPECT_NE(channel.Exchange(request, reply.data(), 4096, 10000), 0u);
  Ok("fault present");
  ASSERT_EQ(channel.Open(TRUE), 0u);
  KsbBuildControl(request, 10, KSB_BRIDGE_CLOSE);
  EXPECT_EQ(channel.Exchange(request, reply.data(), 4096, 10000), 0u);
}

}  // namespace
