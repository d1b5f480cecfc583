// How the receive thread sorts the processor's packets: replies, queued requests, drops,
// notifications with their answers, and malformed PDUs with their parseError answers.
#include "tlr/transport/service13_dispatch.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/payloads.h"
#include "agentx/pdu.h"
#include "agentx/service13.h"
#include "agentx/test_bytes.h"
#include "mpc/kpzci.h"

namespace {

// A Get of 1.3.6.1.2.1.1.1.0: session 7, transaction 9, packet id 0x1234.
const AxBytes kGetPdu = AxHex(
    "01 05 00 00 | 07 00 00 00 | 09 00 00 00 | 34 12 00 00 | 18 00 00 00"
    "04 02 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 | 00 00 00 00");
// Bears the same session, transaction and packet ids as kGetPdu, so it can serve as the answer to
// that request.
const AxBytes kResponsePdu =
    AxHex("01 12 00 00 | 07 00 00 00 | 09 00 00 00 | 34 12 00 00 | 08 00 00 00 | 00 00 00 00 00 00 00 00");

// Both length fields are derived from `body`, so a test that wants a wrong length must damage the
// PDU or pass fewer received bytes. With the 44-byte kGetPdu the packet has 16 + 44 = 60 bytes:
// the size field says 60, the PDU length field 44.
AxBytes Packet(WORD sequence, WORD command, const AxBytes& body, BYTE service = MPC_SERVICE_AGENTX) {
  AxBytes packet(XMIF_PDU_OFFSET + body.size());
  MPCHDR{static_cast<WORD>(packet.size()), sequence, command, service, 0}.Store(packet.data());
  AxPutU32(packet.data() + XMIF_PDU_LENGTH_OFFSET, static_cast<DWORD>(body.size()));
  std::copy(body.begin(), body.end(), packet.begin() + XMIF_PDU_OFFSET);
  return packet;
}

class DispatchTest : public ::testing::Test {
 protected:
  // The recorder's result 0 makes the fixture's out-of-band handler report success, which is what
  // triggers an answer. Sent packets are copied by their own size field because the dispatcher
  // passes only a pointer, and that may point into a buffer that is gone after the call. The fixed
  // up time 0x64 makes parseError answers comparable byte for byte.
  DispatchTest()
      : recorder_(0),
        dispatcher_(
            queue_, pending_, recorder_.Handlers(),
            [this](const BYTE* packet) { sent_.emplace_back(packet, packet + MPCHDR::Load(packet).size); },
            [] { return DWORD{0x64}; }) {}

  // Dispatches a copy of `packet` in a full-size receive buffer.
  Service13Action Dispatch(const AxBytes& packet, std::size_t received = SIZE_MAX) {
    // The filler makes stale bytes visible: whatever the dispatcher was supposed to clear behind
    // the packet would still read 0xA5.
    buffer_.fill(0xA5);
    std::copy(packet.begin(), packet.end(), buffer_.begin());
    // The default SIZE_MAX comes down to the packet's real length, meaning that everything
    // arrived; a smaller value simulates a packet cut in transit.
    return dispatcher_.Dispatch(buffer_.data(), buffer_.size(), std::min(received, packet.size()));
  }

  // The dispatcher holds references to queue_ and pending_, and its handlers point to recorder_.
  // These stay declared before dispatcher_ so that they are built first and destroyed last.
  NotificationRecorder recorder_;
  PduQueue queue_;
  PendingRequestList pending_;
  std::vector<AxBytes> sent_;
  Service13Dispatcher dispatcher_;
  std::array<BYTE, XMIF_MAX_PACKET> buffer_{};
};

TEST_F(DispatchTest, SortingRules) {
  AxBytes network_order_response = kResponsePdu;
  // The type is a single byte, so the byte-order flag must not keep the dispatcher from
  // recognising a Response.
  network_order_response[2] = kAxFlagNetworkByteOrder;
  struct Case {
    const char* name;
    AxBytes packet;
    Service13Action action;
    std::size_t queued;
  };
  // The last two cases are raw bytes because Packet can't build them: one has a size field of 4,
  // below the 8-byte header, the other ends after 6 bytes.
  const Case cases[] = {
      {"request from the processor", Packet(0x9234, XMIF_CMD_PDU, kGetPdu), Service13Action::kQueued, 1},
      {"Response inside a 0x94 packet", Packet(0x9234, XMIF_CMD_PDU, kResponsePdu), Service13Action::kDropped,
       0},
      {"Response in network order", Packet(0x9234, XMIF_CMD_PDU, network_order_response),
       Service13Action::kDropped, 0},
      {"reply nobody waits for", Packet(0x9234, XMIF_CMD_PDU_REPLY, kResponsePdu), Service13Action::kDropped,
       0},
      {"link control reply nobody waits for", Packet(3, XMIF_CMD_LINK_CONTROL_REPLY, {}),
       Service13Action::kDropped, 0},
      {"unknown command", Packet(0x9234, 0x96, kGetPdu), Service13Action::kDropped, 0},
      {"another service", Packet(0x9234, XMIF_CMD_PDU, kGetPdu, 0x11), Service13Action::kDropped, 0},
      {"size field below the header", AxHex("04 00 34 92 94 00 0d 00"), Service13Action::kDropped, 0},
      {"fewer bytes than a header", AxHex("08 00 34 92 94 00"), Service13Action::kDropped, 0},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that `queued` counts this packet alone.
    queue_.Clear();
    EXPECT_EQ(Dispatch(c.packet), c.action) << c.name;
    EXPECT_EQ(queue_.Size(), c.queued) << c.name;
    // Even the queued request sends nothing here: its answer is left to whoever takes it from the
    // queue.
    EXPECT_TRUE(sent_.empty()) << c.name;
  }
  EXPECT_TRUE(recorder_.EventTexts().empty());
  EXPECT_TRUE(recorder_.OutOfBandRequests().empty());
}

TEST_F(DispatchTest, AwaitedReplyCompletesItsRequestEvenWhenItIsAResponse) {
  const AxBytes request = Packet(0x9234, XMIF_CMD_PDU, kGetPdu);
  std::array<BYTE, XMIF_MAX_PACKET> reply{};
  // Registered under the request's sequence 0x9234; the answer below must carry the same sequence
  // and the matching reply command to complete it.
  PendingRequest pending(request.data(), reply.data(), static_cast<DWORD>(reply.size()));
  pending_.Add(&pending);
  const AxBytes answer = Packet(0x9234, XMIF_CMD_PDU_REPLY, kResponsePdu);
  // Pending requests are matched before the check that drops Response PDUs. In the reverse order
  // an awaited answer could be lost.
  EXPECT_EQ(Dispatch(answer), Service13Action::kReply);
  // A timeout of 0 is enough, since Dispatch completed the request on this same thread.
  EXPECT_EQ(pending.Wait(nullptr, 0), 0u);
  EXPECT_TRUE(std::equal(answer.begin(), answer.end(), reply.begin()));
  // The same reply again finds nobody waiting.
  EXPECT_EQ(Dispatch(answer), Service13Action::kDropped);
}

TEST_F(DispatchTest, EventTextGoesToItsHandlerUnanswered) {
  const std::string text = R"({"Class":"7","Code":"12","Severity":"Critical"})";
  // The text follows an 8-byte prefix of which only the leading 16-bit length is set. The
  // dispatcher doesn't read either; it passes the packet on whole, header included.
  AxBytes body(8 + text.size(), 0);
  AxPutU16(body.data(), static_cast<WORD>(text.size()));
  std::copy(text.begin(), text.end(), body.begin() + 8);
  AxBytes packet(8 + body.size());
  MPCHDR{static_cast<WORD>(packet.size()), 0x0042, XMIF_CMD_EVENT_TEXT, MPC_SERVICE_AGENTX, 0}.Store(
      packet.data());
  std::copy(body.begin(), body.end(), packet.begin() + 8);
  EXPECT_EQ(Dispatch(packet), Service13Action::kEventText);
  ASSERT_EQ(recorder_.EventTexts().size(), 1u);
  EXPECT_EQ(recorder_.EventTexts()[0], packet);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(DispatchTest, OutOfBandRequestIsAnsweredOnlyWhenHandled) {
  // 300 bytes: operation reboot, 30 s, a reason, then padding.
  AxBytes packet(300, 0x33);
  MPCHDR{300, 0x0101, XMIF_CMD_OUT_OF_BAND, MPC_SERVICE_AGENTX, 0}.Store(packet.data());
  AxPutU32(packet.data() + 8, 1);
  AxPutU32(packet.data() + 12, 30);
  EXPECT_EQ(Dispatch(packet), Service13Action::kOutOfBand);
  ASSERT_EQ(recorder_.OutOfBandRequests().size(), 1u);
  // The answer is built in the same buffer after the handler returns, so a handler has to copy
  // what it wants to keep, as the recorder does.
  EXPECT_EQ(recorder_.OutOfBandRequests()[0], packet);
  ASSERT_EQ(sent_.size(), 1u);
  // The answer keeps the request's size and sequence; only the command changes, and the body is
  // zero.
  AxBytes expected(300, 0);
  MPCHDR{300, 0x0101, XMIF_CMD_OUT_OF_BAND_ANSWER, MPC_SERVICE_AGENTX, 0}.Store(expected.data());
  EXPECT_EQ(sent_[0], expected);
  // The whole receive buffer behind the header was cleared, not only the packet's bytes.
  EXPECT_TRUE(std::all_of(buffer_.begin() + 8, buffer_.end(), [](BYTE b) { return b == 0; }));

  // A handler that fails: recorded, not answered.
  NotificationRecorder refusing(1);
  std::vector<AxBytes> sent;
  PduQueue queue;
  PendingRequestList pending;
  // The null up-time function does no harm: it is called only for parseError answers, where the
  // dispatcher puts 0 in its place.
  Service13Dispatcher dispatcher(
      queue, pending, refusing.Handlers(),
      [&](const BYTE* p) { sent.emplace_back(p, p + MPCHDR::Load(p).size); }, nullptr);
  std::array<BYTE, XMIF_MAX_PACKET> buffer{};
  std::copy(packet.begin(), packet.end(), buffer.begin());
  EXPECT_EQ(dispatcher.Dispatch(buffer.data(), buffer.size(), packet.size()), Service13Action::kOutOfBand);
  EXPECT_EQ(refusing.OutOfBandRequests().size(), 1u);
  EXPECT_TRUE(sent.empty());
}

TEST_F(DispatchTest, MalformedRequestGetsParseErrorWhenItsHeaderIsReadable) {
  AxBytes long_payload = kGetPdu;
  // The PDU now claims 20 + 124 = 144 bytes where 44 came. Its header is still complete, so the
  // ids needed for an answer can be read.
  long_payload[16] = 0x7C;  // payload length beyond the bytes that arrived
  EXPECT_EQ(Dispatch(Packet(0x9234, XMIF_CMD_PDU, long_payload)), Service13Action::kMalformed);
  EXPECT_EQ(queue_.Size(), 0u);
  ASSERT_EQ(sent_.size(), 1u);
  // A Response (in a 0x8094 packet with the request's sequence) with the request's ids, parseError.
  const AxBytes& answer = sent_[0];
  // 16 bytes before the PDU, then a 20-byte PDU header and 8 bytes of payload: 44 in all, the 0x2c
  // of the size field.
  ASSERT_EQ(answer.size(), 16u + 28u);
  EXPECT_EQ(AxBytes(answer.begin(), answer.begin() + 16),
            AxHex("2c 00 34 92 94 80 0d 00 00 00 00 00 1c 00 00 00"));
  // The payload starts with the fixture's up time 0x64, followed by the error 0x010a = 266,
  // parseError.
  EXPECT_EQ(AxBytes(answer.begin() + 16, answer.end()),
            AxHex("01 12 00 00 07 00 00 00 09 00 00 00 34 12 00 00 08 00 00 00 | 64 00 00 00 0a 01 00 00"));

  // Too short for a PDU header: nothing to answer to; dropped and counted.
  EXPECT_EQ(Dispatch(Packet(0x9234, XMIF_CMD_PDU, AxBytes(kGetPdu.begin(), kGetPdu.begin() + 10))),
            Service13Action::kMalformed);
  // Still the one answer from before, while the malformed count has risen to 2: counting doesn't
  // depend on whether an answer was possible.
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(dispatcher_.MalformedCount(), 2u);
}

TEST_F(DispatchTest, PacketShorterThanItsSizeFieldIsDropped) {
  // The size field says 60 bytes, but only 30 arrived; an out-of-band request cut the same way is
  // neither handed on nor answered.
  EXPECT_EQ(Dispatch(Packet(0x9234, XMIF_CMD_PDU, kGetPdu), 30), Service13Action::kDropped);
  AxBytes request(300, 0);
  MPCHDR{300, 1, XMIF_CMD_OUT_OF_BAND, MPC_SERVICE_AGENTX, 0}.Store(request.data());
  // Only 100 of the 300 bytes are reported as received. Without the size check the handler would
  // be given 200 bytes that never arrived.
  EXPECT_EQ(Dispatch(request, 100), Service13Action::kDropped);
  EXPECT_EQ(queue_.Size(), 0u);
  EXPECT_TRUE(recorder_.OutOfBandRequests().empty());
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
