// The AgentX transports and the channel wrapper against the processor simulator: link control,
// PDU packets and their bytes, replies to many threads, the PDU queue and its drop rules, event texts
// and out-of-band requests with their answers, parseError answers, and reconnects.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/pdu.h"
#include "agentx/service13.h"
#include "agentx/test_bytes.h"
#include "agentx/transport_xmif.h"
#include "agentx/xmif_channel.h"
#include "mpc/kpzci.h"
#include "outside/xmc/handlers/handlers.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tlr/transport/axtransport_tlr.h"

namespace {

using PduArray = std::array<BYTE, kAxPduBufferSize>;

// Platform time runs 10 times faster here and in the simulator.
constexpr double kTimeScale = 10;

// A Get of 1.3.6.1.2.1.1.1.0 written out by hand from the protocol's layout: version 1, type 5, flags 0
// (little-endian), reserved 0, session 7, transaction `transaction`, packet id `packet_id`, payload
// length 24; then the search range: start OID (4 sub-identifiers, prefix 2, include 0) and an empty
// end OID.
AxBytes GetPdu(DWORD transaction, DWORD packet_id) {
  AxBytes pdu = AxHex(
      "01 05 00 00 | 07 00 00 00 | 00 00 00 00 | 00 00 00 00 | 18 00 00 00"
      "04 02 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 | 00 00 00 00");
  AxPutU32(pdu.data() + 8, transaction);
  AxPutU32(pdu.data() + 12, packet_id);
  return pdu;
}

const AxBytes kResponsePdu =
    AxHex("01 12 00 00 | 07 00 00 00 | 09 00 00 00 | 05 00 00 00 | 08 00 00 00 | 00 00 00 00 00 00 00 00");

PduArray ToBuffer(const AxBytes& pdu) {
  PduArray buffer{};
  std::copy(pdu.begin(), pdu.end(), buffer.begin());
  return buffer;
}

AxBytes Packet(WORD sequence, WORD command, const AxBytes& pdu, DWORD status = 0) {
  AxBytes packet(XMIF_PDU_OFFSET + pdu.size());
  MPCHDR{static_cast<WORD>(packet.size()), sequence, command, MPC_SERVICE_AGENTX, 0}.Store(packet.data());
  AxPutU32(packet.data() + XMIF_STATUS_OFFSET, status);
  AxPutU32(packet.data() + XMIF_PDU_LENGTH_OFFSET, static_cast<DWORD>(pdu.size()));
  std::copy(pdu.begin(), pdu.end(), packet.begin() + XMIF_PDU_OFFSET);
  return packet;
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

// Polls (real time, generously) until `done` holds.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class AxTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", "10", 1);
    winhost::clock::UseScaledClock(kTimeScale);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    KpzCiInitialize(nullptr);
  }
  void TearDown() override {
    tlr_.reset();
    xmif_.reset();
    KpzCiTerminate();
  }

  void Command(const std::string& line) { ASSERT_EQ(simulator_.Command(line).rfind("ok", 0), 0u) << line; }
  void SendPacket(const AxBytes& packet) { Command("send-packet " + Hex(packet)); }

  // The service-13 packets the simulator received from the host, oldest first.
  std::vector<AxBytes> Log() {
    std::istringstream lines(simulator_.Command("agentx-log"));
    std::string line;
    std::getline(lines, line);
    std::vector<AxBytes> packets;
    while (std::getline(lines, line)) {
      if (!line.empty()) packets.push_back(AxHex(line));
    }
    return packets;
  }
  // The logged packets of one command.
  std::vector<AxBytes> Logged(WORD command) {
    std::vector<AxBytes> found;
    for (AxBytes& packet : Log()) {
      if (MPCHDR::Load(packet.data()).command == command) found.push_back(std::move(packet));
    }
    return found;
  }

  void StartTlr() {
    tlr_ = std::make_unique<AXTRANSPORT_TLR>(recorder_.Handlers());
    ASSERT_EQ(tlr_->Connect(), 0u);
    ASSERT_TRUE(tlr_->IsConnected());
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  NotificationRecorder recorder_{0};  // answers out-of-band requests as handled
  std::unique_ptr<AXTRANSPORT_XMIF> xmif_;
  std::unique_ptr<AXTRANSPORT_TLR> tlr_;
};

TEST_F(AxTransportTest, LinkOpenPduAndCloseBytes) {
  xmif_ = std::make_unique<AXTRANSPORT_XMIF>();
  EXPECT_FALSE(xmif_->IsConnected());
  ASSERT_EQ(xmif_->Connect(), 0u);
  EXPECT_TRUE(xmif_->IsConnected());

  const AxBytes get = GetPdu(9, 0x00012345);
  PduArray request = ToBuffer(get), reply{};
  ASSERT_EQ(xmif_->Transact(request.data(), reply.data()), 0u);
  EXPECT_EQ(AxPduType(reply.data()), kAxPduResponse);
  EXPECT_EQ(AxPduTransactionId(reply.data()), 9u);
  EXPECT_EQ(AxPduPacketId(reply.data()), 0x00012345u);

  // A Response is never sent as a request.
  PduArray response = ToBuffer(kResponsePdu);
  EXPECT_EQ(xmif_->Transact(response.data(), reply.data()), AX_TRANSPORT_RESPONSE_PDU);

  EXPECT_EQ(xmif_->Disconnect(), 0u);
  EXPECT_FALSE(xmif_->IsConnected());

  const std::vector<AxBytes> log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], AxHex("0c 00 01 00 93 00 0d 00 | 01 00 08 00"));  // open, control sequence 1
  // Size 16 + 44, sequence 0xA345 from packet id 0x00012345, status 0, PDU length 44, the PDU unchanged.
  EXPECT_EQ(log[1], AxCat(AxHex("3c 00 45 a3 94 00 0d 00 | 00 00 00 00 | 2c 00 00 00"), get));
  EXPECT_EQ(log[2], AxHex("0c 00 02 00 93 00 0d 00 | 02 00 00 00"));  // close, control sequence 2
}

TEST_F(AxTransportTest, DirectReceiveTakesRequestsInEitherByteOrderAndRefusedReplies) {
  xmif_ = std::make_unique<AXTRANSPORT_XMIF>();
  ASSERT_EQ(xmif_->Connect(), 0u);
  PduArray pdu{};
  const AxBytes get = GetPdu(11, 0x77);
  SendPacket(Packet(0x8077, XMIF_CMD_PDU, get));
  ASSERT_EQ(xmif_->Receive(pdu.data()), 0u);
  EXPECT_TRUE(std::equal(get.begin(), get.end(), pdu.begin()));

  SendPacket(Packet(0x8077, XMIF_CMD_PDU,
                    AxHex("01 05 10 00 | 00 00 00 07 | 00 00 00 0b | 00 00 00 77 | 00 00 00 18"
                          "04 02 00 00 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00 | 00 00 00 00")));
  ASSERT_EQ(xmif_->Receive(pdu.data()), 0u);
  EXPECT_TRUE(std::equal(get.begin(), get.end(), pdu.begin()));

  // A refused reply (0x8094 with a non-zero status) breaks the link; the next Connect restores it.
  SendPacket(Packet(0x8078, XMIF_CMD_PDU_REPLY, kResponsePdu, 5));
  EXPECT_EQ(xmif_->Receive(pdu.data()), AX_TRANSPORT_NOT_CONNECTED);
  EXPECT_TRUE(xmif_->IsBroken());
  EXPECT_FALSE(xmif_->IsConnected());
  ASSERT_EQ(xmif_->Connect(), 0u);
  PduArray request = ToBuffer(GetPdu(12, 0x78)), reply{};
  EXPECT_EQ(xmif_->Transact(request.data(), reply.data()), 0u);
}

TEST_F(AxTransportTest, RepliesReachTheirOwnRequestsFromManyThreads) {
  StartTlr();
  constexpr int kThreads = 8;
  constexpr int kRequests = 25;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        const DWORD packet_id = static_cast<DWORD>(0x10000 * (t + 1) + t * 0x100 + i);
        const DWORD transaction = static_cast<DWORD>(1000 * t + i);
        PduArray request = ToBuffer(GetPdu(transaction, packet_id)), reply{};
        if (tlr_->Transact(request.data(), reply.data()) != 0 || AxPduType(reply.data()) != kAxPduResponse ||
            AxPduPacketId(reply.data()) != packet_id || AxPduTransactionId(reply.data()) != transaction)
          ++failures[t];
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(failures[t], 0) << "thread " << t;
  // Every PDU packet carried its packet id's low 16 bits with bit 15 set.
  const std::vector<AxBytes> sent = Logged(XMIF_CMD_PDU);
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kThreads * kRequests));
  for (const AxBytes& packet : sent)
    EXPECT_EQ(MPCHDR::Load(packet.data()).sequence,
              XmifPacketSequenceForPdu(AxGetU32(packet.data() + 16 + 12)));
}

TEST_F(AxTransportTest, RequestsAreQueuedOldestFirstAndResponsesDropped) {
  StartTlr();
  SendPacket(Packet(0x8101, XMIF_CMD_PDU, GetPdu(1, 0x101)));
  SendPacket(Packet(0x8102, XMIF_CMD_PDU, kResponsePdu));        // a Response as a request: dropped
  SendPacket(Packet(0x8103, XMIF_CMD_PDU_REPLY, kResponsePdu));  // a reply nobody waits for: dropped
  SendPacket(Packet(0x8104, XMIF_CMD_PDU, GetPdu(2, 0x104)));
  ASSERT_TRUE(WaitUntil([&] { return tlr_->queue().Size() == 2 && tlr_->dispatcher().DroppedCount() == 2; }));

  PduArray pdu{};
  ASSERT_EQ(tlr_->Receive(pdu.data()), 0u);
  EXPECT_EQ(AxPduTransactionId(pdu.data()), 1u);
  EXPECT_EQ(WaitForSingleObject(tlr_->queue().event(), 0), WAIT_OBJECT_0);  // the second still waits
  ASSERT_EQ(tlr_->Receive(pdu.data()), 0u);
  EXPECT_EQ(AxPduTransactionId(pdu.data()), 2u);
  EXPECT_EQ(WaitForSingleObject(tlr_->queue().event(), 0), WAIT_TIMEOUT);

  // An abort (wait) event ends the wait for the queue at once.
  OwnedHandle wait_event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  tlr_->SetAbortEvent(wait_event.get());
  EXPECT_EQ(tlr_->Receive(pdu.data()), AX_TRANSPORT_TIMEOUT);
}

TEST_F(AxTransportTest, EventTextsAndOutOfBandRequestsReachTheirHandlers) {
  StartTlr();
  Command("send-event {\"Class\":\"5\",\"Code\":\"17\"}");
  ASSERT_TRUE(WaitUntil([&] { return recorder_.EventTexts().size() == 1; }));
  const AxBytes event = recorder_.EventTexts()[0];
  ASSERT_GE(event.size(), 16u);
  EXPECT_EQ(AxGetU16(event.data() + 4), XMIF_CMD_EVENT_TEXT);
  const std::string text(event.begin() + 16, event.end());
  EXPECT_EQ(text, "{\"Class\":\"5\",\"Code\":\"17\"}");
  EXPECT_EQ(AxGetU16(event.data() + 8), text.size());

  Command("send-shutdown reboot 30 planned maintenance");
  ASSERT_TRUE(WaitUntil([&] { return recorder_.OutOfBandRequests().size() == 1; }));
  const AxBytes request = recorder_.OutOfBandRequests()[0];
  ASSERT_EQ(request.size(), 16u + 20u);
  EXPECT_EQ(AxGetU32(request.data() + 8), 1u);
  EXPECT_EQ(AxGetU32(request.data() + 12), 30u);
  // The answer: the request's header with command 0x8195, every byte behind it zero.
  std::vector<AxBytes> answers;
  ASSERT_TRUE(WaitUntil([&] { return !(answers = Logged(XMIF_CMD_OUT_OF_BAND_ANSWER)).empty(); }));
  AxBytes expected(request.size(), 0);
  std::copy(request.begin(), request.begin() + 8, expected.begin());
  AxPutU16(expected.data() + 4, XMIF_CMD_OUT_OF_BAND_ANSWER);
  EXPECT_EQ(answers[0], expected);
  // An event text is never answered.
  EXPECT_TRUE(Logged(XMIF_CMD_EVENT_TEXT | MPC_REPLY_BIT).empty());
}

TEST_F(AxTransportTest, MalformedRequestIsAnsweredWithParseError) {
  StartTlr();
  AxBytes bad = GetPdu(21, 0x0321);
  bad[16] = 0x7C;  // payload length beyond the bytes sent
  SendPacket(Packet(0x8321, XMIF_CMD_PDU, bad));
  std::vector<AxBytes> answers;
  ASSERT_TRUE(WaitUntil([&] { return !(answers = Logged(XMIF_CMD_PDU_REPLY)).empty(); }));
  const AxBytes& answer = answers[0];
  ASSERT_EQ(answer.size(), 16u + 28u);
  EXPECT_EQ(MPCHDR::Load(answer.data()).sequence, 0x8321);
  EXPECT_EQ(answer[16 + 1], kAxPduResponse);
  EXPECT_EQ(AxGetU32(answer.data() + 16 + 8), 21u);       // transaction id
  EXPECT_EQ(AxGetU32(answer.data() + 16 + 12), 0x0321u);  // packet id
  EXPECT_EQ(AxGetU16(answer.data() + 16 + 24), 266u);     // parseError
  EXPECT_EQ(tlr_->queue().Size(), 0u);
}

TEST_F(AxTransportTest, ReconnectsAfterAdapterReset) {
  StartTlr();
  PduArray request = ToBuffer(GetPdu(31, 0x31)), reply{};
  ASSERT_EQ(tlr_->Transact(request.data(), reply.data()), 0u);
  Command("fault reset");
  // The receive thread's read fails with the reset: the channel is broken.
  ASSERT_TRUE(WaitUntil([&] { return !tlr_->IsConnected(); }));
  EXPECT_EQ(tlr_->Transact(request.data(), reply.data()), AX_TRANSPORT_NOT_CONNECTED);
  ASSERT_EQ(tlr_->Connect(), 0u);
  EXPECT_TRUE(tlr_->IsConnected());
  EXPECT_EQ(tlr_->Transact(request.data(), reply.data()), 0u);
  EXPECT_EQ(AxPduTransactionId(reply.data()), 31u);
}

TEST_F(AxTransportTest, DisconnectStopsTheThreadsAndFallsBackToDirectExchange) {
  StartTlr();
  EXPECT_TRUE(tlr_->ThreadsRunning());
  ASSERT_EQ(tlr_->Disconnect(), 0u);
  EXPECT_FALSE(tlr_->ThreadsRunning());
  // Connecting again works through the direct exchange; Receive only times out.
  ASSERT_EQ(tlr_->Connect(), 0u);
  PduArray request = ToBuffer(GetPdu(41, 0x41)), reply{};
  EXPECT_EQ(tlr_->Transact(request.data(), reply.data()), 0u);
  EXPECT_EQ(tlr_->Receive(reply.data()), AX_TRANSPORT_TIMEOUT);
}

TEST_F(AxTransportTest, SendThreadTakesTheChangeSignals) {
  StartTlr();
  for (const WCHAR* name : AXTRANSPORT_TLR::kChangeEventNames) {
    OwnedHandle event;
    // The send thread creates the events when it starts; another process opens them by name.
    ASSERT_TRUE(WaitUntil([&] {
      event = OwnedHandle(OpenEventW(EVENT_ALL_ACCESS, FALSE, name));
      return static_cast<bool>(event);
    }));
    // Auto-reset: a signal that the send thread took is gone when we look (one we find, we took
    // ourselves, so signal again).
    EXPECT_TRUE(WaitUntil([&] {
      SetEvent(event.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return WaitForSingleObject(event.get(), 0) == WAIT_TIMEOUT;
    })) << "no one takes the signals of this event";
  }
}

// A reopen must not wait for a reader that blocks on the channel: the reader is cut short first.
TEST_F(AxTransportTest, OpenAndCloseCutAPendingReadShort) {
  XMIFCHANNEL channel;
  ASSERT_EQ(channel.Open(FALSE), 0u);
  OwnedHandle abort_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_EQ(channel.SetAbortEvent(abort_event.get()), 0u);
  for (int round = 0; round < 2; ++round) {
    auto reader = std::async(std::launch::async, [&] {
      std::array<BYTE, XMIF_MAX_PACKET> packet{};
      return channel.Receive(packet.data(), static_cast<DWORD>(packet.size()), INFINITE, nullptr);
    });
    // Give the reader time to get into its read (if it is not there yet, the open cuts it short anyway).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto writer =
        std::async(std::launch::async, [&] { return round == 0 ? channel.Open(TRUE) : channel.Close(); });
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(writer.get(), 0u);
    // A reader that only got to its read after the writer was done waits on: let it go.
    if (reader.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      SetEvent(abort_event.get());
      ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      ResetEvent(abort_event.get());
    }
    // Cut short (nothing received), or held back until the writer was done and then refused.
    const DWORD status = reader.get();
    EXPECT_TRUE(status == KPZCI_RECEIVE_QUEUE_EMPTY || status == KPZCI_ADAPTER_RESET) << status;
  }
  // The abort event is the owner's again, unsignalled, and the channel reopens and works.
  EXPECT_EQ(WaitForSingleObject(abort_event.get(), 0), WAIT_TIMEOUT);
  ASSERT_EQ(channel.Open(FALSE), 0u);
  AxBytes echo(12, 0);
  MPCHDR{12, 0x0505, xmcsim::kLoopbackEcho, xmcsim::kLoopbackService, 0}.Store(echo.data());
  std::array<BYTE, XMIF_MAX_PACKET> reply{};
  EXPECT_EQ(channel.Exchange(echo.data(), reply.data(), static_cast<DWORD>(reply.size()), 10000), 0u);
  EXPECT_EQ(MPCHDR::Load(reply.data()).sequence, 0x0505);
}

TEST_F(AxTransportTest, SimulatorCommandsNeedAnOpenLink) {
  EXPECT_EQ(simulator_.Command("send-event hello"), "error: no channel has the AgentX link open\n");
  EXPECT_EQ(simulator_.Command("send-shutdown halt 5").rfind("error: usage", 0), 0u);
  EXPECT_EQ(simulator_.Command("send-packet 0102").rfind("error: send-packet", 0), 0u);
}

}  // namespace
