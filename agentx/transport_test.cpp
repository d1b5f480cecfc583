// The service-13 packet layouts, the link control of the transport base (through a stand-in
// exchange), the PDU queue and the pending-request list.
#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/pdu.h"
#include "agentx/pdu_queue.h"
#include "agentx/pending_request.h"
#include "agentx/service13.h"
#include "agentx/test_bytes.h"
#include "agentx/transport_xmif.h"
#include "mpc/kpzci.h"
#include "platform/base/errors.h"
#include "platform/sync/sync.h"

namespace {

// A Get of 1.3.6.1.2.1.1.1.0 (prefix form), little-endian: session 7, transaction 9, packet 0x00012345.
const AxBytes kGetPdu = AxHex(
    "01 05 00 00 | 07 00 00 00 | 09 00 00 00 | 45 23 01 00 | 18 00 00 00"
    "04 02 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 | 00 00 00 00");
// The same Get in network byte order (NETWORK_BYTE_ORDER set).
const AxBytes kGetPduNetworkOrder = AxHex(
    "01 05 10 00 | 00 00 00 07 | 00 00 00 09 | 00 01 23 45 | 00 00 00 18"
    "04 02 00 00 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00 | 00 00 00 00");
// A Response (sysUpTime 0x64, no error), packet id 5.
const AxBytes kResponsePdu =
    AxHex("01 12 00 00 | 07 00 00 00 | 09 00 00 00 | 05 00 00 00 | 08 00 00 00 | 64 00 00 00 00 00 00 00");

// A service-13 packet around a PDU (or any body): header, status, PDU length, body.
AxBytes Packet(WORD sequence, WORD command, const AxBytes& pdu, DWORD status = 0) {
  AxBytes packet(XMIF_PDU_OFFSET + pdu.size());
  MPCHDR{static_cast<WORD>(packet.size()), sequence, command, MPC_SERVICE_AGENTX, 0}.Store(packet.data());
  AxPutU32(packet.data() + XMIF_STATUS_OFFSET, status);
  AxPutU32(packet.data() + XMIF_PDU_LENGTH_OFFSET, static_cast<DWORD>(pdu.size()));
  std::copy(pdu.begin(), pdu.end(), packet.begin() + XMIF_PDU_OFFSET);
  return packet;
}

std::array<BYTE, kAxPduBufferSize> PduBufferOf(const AxBytes& pdu) {
  std::array<BYTE, kAxPduBufferSize> buffer{};
  std::copy(pdu.begin(), pdu.end(), buffer.begin());
  return buffer;
}

TEST(Service13PacketTest, LinkControlRequestBytes) {
  BYTE packet[XMIF_LINK_REQUEST_SIZE];
  ASSERT_EQ(XmifBuildLinkControl(packet, 1, XMIF_LINK_OPEN, XMIF_LINK_OPEN_ARGUMENT), 12u);
  EXPECT_EQ(AxBytes(packet, packet + 12), AxHex("0c 00 01 00 93 00 0d 00 | 01 00 08 00"));
  ASSERT_EQ(XmifBuildLinkControl(packet, 0x7FFF, XMIF_LINK_CLOSE, 0), 12u);
  EXPECT_EQ(AxBytes(packet, packet + 12), AxHex("0c 00 ff 7f 93 00 0d 00 | 02 00 00 00"));
}

TEST(Service13PacketTest, PduPacketBytes) {
  std::array<BYTE, XMIF_MAX_PACKET> packet{};
  auto get = PduBufferOf(kGetPdu);
  // Packet id 0x00012345 travels as sequence 0xA345; size = PDU length + 16; PDU length = payload + 20.
  ASSERT_EQ(XmifBuildPduPacket(packet.data(), get.data()), kGetPdu.size() + 16);
  EXPECT_EQ(AxBytes(packet.begin(), packet.begin() + 16),
            AxHex("3c 00 45 a3 94 00 0d 00 | 00 00 00 00 | 2c 00 00 00"));
  EXPECT_TRUE(std::equal(kGetPdu.begin(), kGetPdu.end(), packet.begin() + 16));

  auto response = PduBufferOf(kResponsePdu);
  ASSERT_EQ(XmifBuildPduPacket(packet.data(), response.data()), 44u);
  EXPECT_EQ(AxBytes(packet.begin(), packet.begin() + 16),
            AxHex("2c 00 05 80 94 80 0d 00 | 00 00 00 00 | 1c 00 00 00"));

  // A PDU that claims more than its buffer holds is not put in a packet.
  AxPduSetPayloadLength(get.data(), static_cast<DWORD>(kAxMaxPayloadLength + 4));
  EXPECT_EQ(XmifBuildPduPacket(packet.data(), get.data()), 0u);
}

TEST(Service13PacketTest, OutOfBandAnswerKeepsHeaderAndZeroesTheRest) {
  std::array<BYTE, XMIF_MAX_PACKET> packet;
  packet.fill(0x5A);
  MPCHDR{300, 0x0123, XMIF_CMD_OUT_OF_BAND, MPC_SERVICE_AGENTX, 0}.Store(packet.data());
  XmifMakeOutOfBandAnswer(packet.data(), packet.size());
  EXPECT_EQ(AxBytes(packet.begin(), packet.begin() + 8), AxHex("2c 01 23 01 95 81 0d 00"));
  EXPECT_TRUE(std::all_of(packet.begin() + 8, packet.end(), [](BYTE b) { return b == 0; }));
}

// The transport base with its exchange replaced (the virtual exchange is what the link control uses):
// it records every request and answers with the configured status.
class ScriptedTransport : public AXTRANSPORT_XMIF {
 public:
  DWORD Exchange(const BYTE* request, BYTE* reply) override {
    const MPCHDR header = MPCHDR::Load(request);
    sequences.push_back(header.sequence);
    requests.emplace_back(request, request + header.size);
    if (exchange_result != 0) return exchange_result;
    MPCHDR{12, header.sequence, static_cast<WORD>(header.command | MPC_REPLY_BIT), MPC_SERVICE_AGENTX, 0}
        .Store(reply);
    AxPutU32(reply + XMIF_STATUS_OFFSET, reply_status);
    return 0;
  }
  DWORD exchange_result = 0;
  DWORD reply_status = 0;
  std::vector<WORD> sequences;
  std::vector<AxBytes> requests;
};

TEST(TransportXmifTest, ControlSequenceStartsAtOneAndWrapsAt15Bits) {
  ScriptedTransport transport;
  for (int i = 0; i < 0x8001; ++i)
    ASSERT_EQ(transport.AxXmifOpen(), 0u);
  ASSERT_EQ(transport.sequences.size(), 0x8001u);
  EXPECT_EQ(transport.sequences[0], 1);
  EXPECT_EQ(transport.sequences[1], 2);
  EXPECT_EQ(transport.sequences[0x7FFE], 0x7FFF);
  EXPECT_EQ(transport.sequences[0x7FFF], 0);  // the counter keeps counting; bit 15 stays clear
  EXPECT_EQ(transport.sequences[0x8000], 1);
  EXPECT_EQ(transport.requests[0], AxHex("0c 00 01 00 93 00 0d 00 01 00 08 00"));
}

TEST(TransportXmifTest, OpenAndCloseResults) {
  struct Case {
    DWORD exchange_result;
    DWORD reply_status;
    DWORD expected;
    bool link_open;
    bool broken;
  };
  const Case cases[] = {
      {0, 0, AX_TRANSPORT_SUCCESS, true, false},
      {0, 3, AX_TRANSPORT_BROKEN, false, true},  // refused by the processor
      {AX_TRANSPORT_NOT_CONNECTED, 0, AX_TRANSPORT_NOT_CONNECTED, false, true},
      {AX_TRANSPORT_BROKEN, 0, AX_TRANSPORT_BROKEN, false, true},
  };
  for (const Case& c : cases) {
    ScriptedTransport transport;
    transport.exchange_result = c.exchange_result;
    transport.reply_status = c.reply_status;
    EXPECT_EQ(transport.AxXmifOpen(), c.expected);
    EXPECT_EQ(transport.IsLinkOpen(), c.link_open);
    EXPECT_EQ(transport.IsBroken(), c.broken);
  }
  // Closing needs a ready channel; without one the link is just forgotten, nothing is sent.
  ScriptedTransport transport;
  ASSERT_EQ(transport.AxXmifOpen(), 0u);
  transport.AxXmifClose();
  EXPECT_FALSE(transport.IsLinkOpen());
  EXPECT_EQ(transport.requests.size(), 1u);
}

TEST(TransportXmifTest, NotConnectedTransportRefusesEverything) {
  ScriptedTransport transport;
  auto get = PduBufferOf(kGetPdu);
  std::array<BYTE, kAxPduBufferSize> reply{};
  EXPECT_EQ(transport.Transact(get.data(), reply.data()), AX_TRANSPORT_NOT_CONNECTED);
  EXPECT_EQ(transport.Send(get.data()), AX_TRANSPORT_NOT_CONNECTED);
  EXPECT_EQ(transport.Receive(reply.data()), AX_TRANSPORT_NOT_CONNECTED);
  EXPECT_FALSE(transport.IsConnected());
  EXPECT_EQ(transport.Disconnect(), 0u);  // never opened: nothing to do
  EXPECT_TRUE(transport.requests.empty());
}

TEST(PduQueueTest, OldestFirstAndEventFollowsContents) {
  PduQueue queue;
  AxBytes first = kGetPdu, second = kGetPdu;
  first[8] = 1;  // transaction ids 1 and 2
  second[8] = 2;
  ASSERT_EQ(queue.Push(Packet(0x8001, XMIF_CMD_PDU, first).data(), first.size() + 16).outcome,
            PduQueue::PushOutcome::kQueued);
  ASSERT_EQ(queue.Push(Packet(0x8002, XMIF_CMD_PDU, second).data(), second.size() + 16).outcome,
            PduQueue::PushOutcome::kQueued);
  EXPECT_EQ(WaitForSingleObject(queue.event(), 0), WAIT_OBJECT_0);
  auto a = queue.Pop(nullptr, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(AxPduTransactionId(a->data()), 1u);
  EXPECT_EQ(WaitForSingleObject(queue.event(), 0), WAIT_OBJECT_0);  // still one queued
  auto b = queue.Pop(nullptr, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(AxPduTransactionId(b->data()), 2u);
  EXPECT_EQ(WaitForSingleObject(queue.event(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(queue.Pop(nullptr, 0), nullptr);
}

TEST(PduQueueTest, NetworkByteOrderIsQueuedInOurOrder) {
  PduQueue queue;
  const AxBytes packet = Packet(0xA345, XMIF_CMD_PDU, kGetPduNetworkOrder);
  ASSERT_EQ(queue.Push(packet.data(), packet.size()).outcome, PduQueue::PushOutcome::kQueued);
  auto pdu = queue.Pop(nullptr, 0);
  ASSERT_NE(pdu, nullptr);
  EXPECT_TRUE(std::equal(kGetPdu.begin(), kGetPdu.end(), pdu->begin()));
}

TEST(PduQueueTest, MalformedPdusAreRefusedWithoutOverRead) {
  struct Case {
    const char* name;
    AxBytes packet;
    std::size_t received;  // bytes that "arrived"; the vector holds exactly these
  };
  AxBytes long_payload = kGetPdu;
  long_payload[16] = 0x40;  // payload length beyond the bytes
  AxBytes huge_payload = kGetPdu;
  AxPutU32(huge_payload.data() + 16, 0x00010000);  // beyond the 4080-byte buffer
  AxBytes oid_too_long = kGetPdu;
  oid_too_long[20] = 200;  // more sub-identifiers than the payload and the 128 limit allow
  const Case cases[] = {
      {"header cut", Packet(0x8001, XMIF_CMD_PDU, AxBytes(kGetPdu.begin(), kGetPdu.begin() + 12)), 28},
      {"payload beyond bytes", Packet(0x8001, XMIF_CMD_PDU, long_payload), 60},
      {"payload beyond buffer", Packet(0x8001, XMIF_CMD_PDU, huge_payload), 60},
      {"oid too long", Packet(0x8001, XMIF_CMD_PDU, oid_too_long), 60},
      {"packet shorter than its header", AxHex("08 00 01 80 94 00 0d 00"), 8},
  };
  for (const Case& c : cases) {
    PduQueue queue;
    ASSERT_EQ(c.packet.size(), c.received) << c.name;
    EXPECT_EQ(queue.Push(c.packet.data(), c.received).outcome, PduQueue::PushOutcome::kMalformed) << c.name;
    EXPECT_EQ(queue.Size(), 0u) << c.name;
  }
}

TEST(PduQueueTest, BoundedQueueDropsAndCounts) {
  PduQueue queue;
  const AxBytes packet = Packet(0x8001, XMIF_CMD_PDU, kGetPdu);
  for (std::size_t i = 0; i < PduQueue::kLimit; ++i)
    ASSERT_EQ(queue.Push(packet.data(), packet.size()).outcome, PduQueue::PushOutcome::kQueued);
  EXPECT_EQ(queue.Push(packet.data(), packet.size()).outcome, PduQueue::PushOutcome::kFull);
  EXPECT_EQ(queue.DroppedCount(), 1u);
  queue.Clear();
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(WaitForSingleObject(queue.event(), 0), WAIT_TIMEOUT);
}

// Four receivers queue requests while one reader takes them, as the transport's receive threads and
// the session's thread do: every request arrives, in each receiver's order, and no signal is lost (a
// lost one would leave the reader waiting with requests queued; its wait is long enough to show it).
TEST(PduQueueTest, FourWritersOneReaderLoseNoRequestAndNoWakeUp) {
  constexpr int kWriters = 4;
  constexpr std::uint32_t kEach = 2000;
  PduQueue queue;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&queue, w] {
      for (std::uint32_t i = 0; i < kEach; ++i) {
        AxBytes pdu = kGetPdu;
        AxPutU32(pdu.data() + 8, static_cast<std::uint32_t>(w) << 24 | i);  // transaction id
        const AxBytes packet = Packet(0x8001, XMIF_CMD_PDU, pdu);
        // The queue is bounded: a full queue is tried again once the reader has made room.
        while (queue.Push(packet.data(), packet.size()).outcome == PduQueue::PushOutcome::kFull)
          std::this_thread::yield();
      }
    });
  }
  std::array<std::uint32_t, kWriters> next{};
  std::uint32_t taken = 0;
  while (taken < kWriters * kEach) {
    std::unique_ptr<PduBuffer> pdu = queue.Pop(nullptr, 60000);
    ASSERT_NE(pdu, nullptr) << "no request within a minute after " << taken;
    const std::uint32_t id = AxPduTransactionId(pdu->data());
    ASSERT_EQ(id & 0xFFFFFFu, next[id >> 24]++);
    ++taken;
  }
  for (std::thread& writer : writers)
    writer.join();
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(PduQueueTest, LateSignalForATakenRequestIsNoRequest) {
  PduQueue queue;
  SetEvent(queue.event());  // as a writer's signal that comes after the reader took its request
  EXPECT_EQ(queue.Pop(nullptr, 0), nullptr);
  EXPECT_EQ(WaitForSingleObject(queue.event(), 0), WAIT_TIMEOUT);
  const AxBytes packet = Packet(0x8001, XMIF_CMD_PDU, kGetPdu);
  ASSERT_EQ(queue.Push(packet.data(), packet.size()).outcome, PduQueue::PushOutcome::kQueued);
  EXPECT_NE(queue.Pop(nullptr, 0), nullptr);
}

TEST(PduQueueTest, WaitEventEndsPop) {
  PduQueue queue;
  OwnedHandle wait_event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(queue.Pop(wait_event.get(), INFINITE), nullptr);
}

TEST(PendingRequestTest, KeyIsSequenceAndReplyCommand) {
  const AxBytes request = Packet(0xA345, XMIF_CMD_PDU, kGetPdu);
  std::array<BYTE, XMIF_MAX_PACKET> reply{};
  PendingRequest pending(request.data(), reply.data(), static_cast<DWORD>(reply.size()));
  EXPECT_EQ(pending.key(), 0x8094A345u);
  PendingRequestList list;
  list.Add(&pending);
  // Same sequence, other command; same command, other sequence: not this request's reply.
  EXPECT_FALSE(list.CompleteMatching(Packet(0xA345, XMIF_CMD_PDU, kResponsePdu).data(), 44));
  EXPECT_FALSE(list.CompleteMatching(Packet(0xA346, XMIF_CMD_PDU_REPLY, kResponsePdu).data(), 44));
  const AxBytes answer = Packet(0xA345, XMIF_CMD_PDU_REPLY, kResponsePdu);
  EXPECT_TRUE(list.CompleteMatching(answer.data(), answer.size()));
  EXPECT_EQ(pending.Wait(nullptr, 0), 0u);
  EXPECT_EQ(pending.reply_length(), answer.size());
  EXPECT_TRUE(std::equal(answer.begin(), answer.end(), reply.begin()));
  EXPECT_FALSE(list.Remove(&pending));  // already taken by its reply
}

TEST(PendingRequestTest, CopyIsBoundedBySizeBytesAndCapacity) {
  const AxBytes request = Packet(0x8001, XMIF_CMD_PDU, kGetPdu);
  AxBytes answer = Packet(0x8001, XMIF_CMD_PDU_REPLY, kResponsePdu);  // 44 bytes
  struct Case {
    std::size_t received;
    DWORD capacity;
    std::size_t expected;
  };
  for (const Case& c : {Case{44, 4096, 44}, Case{30, 4096, 30}, Case{44, 20, 20}}) {
    std::array<BYTE, XMIF_MAX_PACKET> reply;
    reply.fill(0xEE);
    PendingRequest pending(request.data(), reply.data(), c.capacity);
    PendingRequestList list;
    list.Add(&pending);
    ASSERT_TRUE(list.CompleteMatching(answer.data(), c.received));
    EXPECT_EQ(pending.reply_length(), c.expected);
    EXPECT_EQ(reply[c.expected], 0xEE);
  }
}

TEST(PendingRequestTest, FailAllWaitEventAndTimeout) {
  const AxBytes request = Packet(0x8001, XMIF_CMD_PDU, kGetPdu);
  std::array<BYTE, XMIF_MAX_PACKET> reply{};
  PendingRequest failed(request.data(), reply.data(), 4096);
  PendingRequestList list;
  list.Add(&failed);
  list.FailAll();
  EXPECT_EQ(list.Size(), 0u);
  EXPECT_EQ(failed.Wait(nullptr, 0), KPZCI_FAILURE);

  PendingRequest waiting(request.data(), reply.data(), 4096);
  EXPECT_EQ(waiting.Wait(nullptr, 0), KPZCI_TIMEOUT);
  OwnedHandle wait_event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(waiting.Wait(wait_event.get(), INFINITE), KPZCI_FAILURE);
}

// Many senders wait at once while one thread hands out the replies in a shuffled order: each sender
// gets exactly its own reply, also when some give up (Remove) while replies arrive.
TEST(PendingRequestTest, ManyThreadsEachGetTheirOwnReply) {
  constexpr int kSenders = 8;
  constexpr int kRounds = 200;
  PendingRequestList list;
  std::atomic<int> mismatches{0};
  std::atomic<int> completed{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int round = 0; round < kRounds; ++round) {
        const WORD sequence = static_cast<WORD>(0x8000 | (s << 8) | (round & 0xFF));
        const AxBytes request = Packet(sequence, XMIF_CMD_PDU, kGetPdu);
        std::array<BYTE, XMIF_MAX_PACKET> reply{};
        PendingRequest pending(request.data(), reply.data(), static_cast<DWORD>(reply.size()));
        list.Add(&pending);
        // Every third round gives up at once; the others wait for their reply.
        DWORD status = round % 3 == 0 ? KPZCI_TIMEOUT : pending.Wait(nullptr, INFINITE);
        if (!list.Remove(&pending)) status = pending.status();
        if (status == 0) {
          completed.fetch_add(1);
          if (MPCHDR::Load(reply.data()).sequence != sequence || reply[XMIF_PDU_OFFSET + 8] != s)
            mismatches.fetch_add(1);
        }
      }
    });
  }
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    std::mt19937 random(1);
    std::vector<AxBytes> replies;
    for (int s = 0; s < kSenders; ++s) {
      for (int low = 0; low < 256; ++low) {
        AxBytes response = kResponsePdu;
        response[8] = static_cast<BYTE>(s);  // the transaction id names the sender
        replies.push_back(Packet(static_cast<WORD>(0x8000 | (s << 8) | low), XMIF_CMD_PDU_REPLY, response));
      }
    }
    while (!done.load()) {
      std::shuffle(replies.begin(), replies.end(), random);
      for (const AxBytes& r : replies)
        list.CompleteMatching(r.data(), r.size());
      std::this_thread::yield();
    }
  });
  for (auto& t : senders)
    t.join();
  done = true;
  receiver.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(completed.load(), 0);
  EXPECT_EQ(list.Size(), 0u);
}

}  // namespace
