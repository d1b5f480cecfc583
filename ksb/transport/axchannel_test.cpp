// The bridge channel's Notify list and the Response that answers a Notify.
#include <array>

#include <gtest/gtest.h>

#include "agentx/pdu.h"
#include "agentx/test_bytes.h"
#include "ksb/transport/axchannel.h"
#include "ksb/transport/bridge_packet.h"

namespace {

// A Notify of session 51 with one Integer binding (1.3.6.1.2.1.1.1.0 = 5) and the given ids.
AxBytes Notify(DWORD id) {
  AxBytes pdu = AxHex(
      "01 0c 00 00 | 33 00 00 00 | 00 00 00 00 | 00 00 00 00 | 1c 00 00 00"
      "02 00 00 00 | 04 02 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 | 05 00 00 00");
  AxPutU32(pdu.data() + 8, id);
  AxPutU32(pdu.data() + 12, id);
  return pdu;
}

AxBytes NotifyPacket(DWORD id) {
  const AxBytes pdu = Notify(id);
  AxBytes packet(16 + pdu.size());
  MPCHDR{static_cast<WORD>(packet.size()), 1, KSB_CMD_BRIDGE_REQUEST, MPC_SERVICE_AGENTX, 0}.Store(
      packet.data());
  AxPutU32(packet.data() + 12, static_cast<DWORD>(pdu.size()));
  std::copy(pdu.begin(), pdu.end(), packet.begin() + 16);
  return packet;
}

// The channel with its receive hook open to the test (no driver channel: the answers go nowhere).
class TestChannel : public AXCHANNEL {
 public:
  bool Take(const AxBytes& packet) { return Intercept(packet.data(), static_cast<DWORD>(packet.size())); }
};

TEST(AxChannelTest, NotifyListKeepsTheNewestAndCountsTheDropped) {
  TestChannel channel;
  const DWORD total = AXCHANNEL::kMaxQueuedTraps + 44;
  for (DWORD id = 1; id <= total; ++id)
    ASSERT_TRUE(channel.Take(NotifyPacket(id)));
  EXPECT_EQ(channel.DroppedTraps(), 44u);
  NotifyBlockList list{NotifyBlock{1, 2, 3}};
  EXPECT_EQ(channel.TakeTraps(list), 0u);
  ASSERT_EQ(list.size(), AXCHANNEL::kMaxQueuedTraps);
  // Each block: the packet from offset 8 (status, PDU length, PDU); oldest first.
  const AxBytes oldest_kept = NotifyPacket(45);
  EXPECT_EQ(list.front(), AxBytes(oldest_kept.begin() + 8, oldest_kept.end()));
  EXPECT_EQ(AxGetU32(list.back().data() + 8 + 8), total);
  EXPECT_FALSE(channel.HasTraps());
  // Other packets pass through untouched.
  AxBytes reply = NotifyPacket(1);
  AxPutU16(reply.data() + 4, KSB_CMD_BRIDGE_REPLY);
  EXPECT_FALSE(channel.Take(reply));
}

TEST(AxChannelTest, NotifyResponseCopiesBindingsOnlyWhenAllFit) {
  std::array<BYTE, kAxPduBufferSize> notify{}, response{};
  const AxBytes small = Notify(7);
  std::copy(small.begin(), small.end(), notify.begin());
  KsbBuildNotifyResponse(response.data(), notify.data(), 0x64);
  EXPECT_EQ(
      AxBytes(response.begin(), response.begin() + AgentxPduLength(response.data())),
      AxHex("01 12 00 00 | 33 00 00 00 | 07 00 00 00 | 07 00 00 00 | 24 00 00 00 | 64 00 00 00 00 00 00 00"
            "02 00 00 00 | 04 02 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 | 05 00 00 00"));
  // A full Notify: 4060 bytes of payload; 8 + 4060 would not fit a Response, so no bindings go back.
  AxPduSetPayloadLength(notify.data(), static_cast<DWORD>(kAxMaxPayloadLength));
  KsbBuildNotifyResponse(response.data(), notify.data(), 0);
  EXPECT_EQ(AgentxPduLength(response.data()), 28u);
}

}  // namespace
