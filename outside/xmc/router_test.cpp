/*
 * Checks the router with the simulator's handlers registered, and the fault plan on its own.
 * Packets are built by Request and go straight into Dispatch or Shape, with no endpoint or thread
 * between; the router's replies land in a recording channel, in order, where HeaderOf decodes
 * them. The requests carry distinct sequence numbers, so that each reply can be matched to its
 * cause.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "outside/xmc/faults.h"
#include "outside/xmc/handlers/handlers.h"
#include "outside/xmc/router.h"

namespace xmcsim {
namespace {

class RecordingChannel : public Channel {
 public:
  void Send(Packet packet) override { sent.push_back(std::move(packet)); }
  std::uint32_t id() const override { return 7; }
  std::vector<Packet> sent;
};

Packet Request(std::uint8_t service, std::uint16_t command, std::uint16_t sequence, Packet body = {},
               int size_adjust = 0) {
  Packet packet(kHeaderSize + body.size());
  std::copy(body.begin(), body.end(), packet.begin() + kHeaderSize);
  // size_adjust changes only the size field, not the bytes: a 3-byte body with +4 makes 11 bytes
  // that claim to be 15.
  Header h{static_cast<std::uint16_t>(packet.size() + size_adjust), sequence, command, service, 0};
  WriteHeader(h, &packet);
  return packet;
}

Header HeaderOf(const Packet& packet) {
  Header h;
  EXPECT_TRUE(ParseHeader(packet, &h));
  return h;
}

TEST(Router, AnswersKnownCommandsAndErrorsOtherwise) {
  Router router;
  RegisterAllHandlers(router);
  RecordingChannel channel;

  router.Dispatch(channel, Request(kLoopbackService, kLoopbackEcho, 41, {1, 2, 3}));
  router.Dispatch(channel, Request(0x55, 9, 42));
  router.Dispatch(channel, Request(kLoopbackService, kLoopbackEcho, 43, {1, 2, 3}, +4));  // size field lies
  // The body is the little-endian size of the whole reply: 00 01 00 00 asks for 256 bytes, while
  // the 4 of the next request is refused, being less than the 8 of a header.
  router.Dispatch(channel, Request(kLoopbackService, kLoopbackSized, 44, {0x00, 0x01, 0, 0}));  // 256 bytes
  router.Dispatch(channel, Request(kLoopbackService, kLoopbackSized, 45, {4, 0, 0, 0}));  // below a header
  router.Dispatch(channel, Packet{1, 2, 3});  // no header: nothing to answer

  // Six requests give five replies, because the 3-byte packet is dropped in silence.
  ASSERT_EQ(channel.sent.size(), 5u);
  EXPECT_EQ(channel.sent[0], (Packet{11, 0, 41, 0, 0x01, 0x80, kLoopbackService, 0, 1, 2, 3}));
  struct Expect {
    std::uint16_t sequence, command, size;
  };
  const Expect expected[] = {{41, 0x8001, 11},
                             {42, kErrorReply, 12},
                             {43, kErrorReply, 12},
                             {44, 0x8002, 256},
                             {45, kErrorReply, 12}};
  for (std::size_t i = 0; i < channel.sent.size(); ++i) {
    Header h = HeaderOf(channel.sent[i]);
    EXPECT_EQ(h.sequence, expected[i].sequence) << i;
    EXPECT_EQ(h.command, expected[i].command) << i;
    EXPECT_EQ(h.size, expected[i].size) << i;
    EXPECT_EQ(channel.sent[i].size(), expected[i].size) << i;
  }
  EXPECT_EQ(LoadU32(channel.sent[1].data() + kHeaderSize), kErrorUnknownCommand);
  EXPECT_EQ(LoadU32(channel.sent[2].data() + kHeaderSize), kErrorBadRequest);
  EXPECT_EQ(channel.sent[3][255], 255);
}

TEST(FaultPlan, ShapesTheNextPacketsOnly) {
  FaultPlan faults;
  Packet reply = Request(kLoopbackService, 0x8001, 100, Packet(24, 0xAB));

  faults.SetWrongSequence(3);
  faults.SetShort(12);
  auto shaped = faults.Shape(reply);
  ASSERT_EQ(shaped.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    // The foreign numbers count up from the real one: 101, 102 and 103 go out before 100.
    EXPECT_EQ(HeaderOf(shaped[i]).sequence, 101 + i);
    EXPECT_EQ(shaped[i].size(), reply.size());
  }
  EXPECT_EQ(HeaderOf(shaped[3]).sequence, 100);
  EXPECT_EQ(shaped[3].size(), 12u);
  // The cut packet has 12 bytes, but its size field still says 32: 8 of header and 24 of body.
  EXPECT_EQ(HeaderOf(shaped[3]).size, reply.size());
  // Spent: the next packet goes out unchanged.
  shaped = faults.Shape(reply);
  ASSERT_EQ(shaped.size(), 1u);
  EXPECT_EQ(shaped[0], reply);
}

TEST(FaultPlan, RequestFaultsCountDown) {
  FaultPlan faults;
  faults.SetBusy(2);
  faults.SetRefuse(5, 1);
  // The control uses up the single refusal and leaves both busy answers for the packets that
  // follow.
  EXPECT_EQ(faults.TakeRequestFault(false), 5u);  // controls are never busy, but can be refused
  EXPECT_EQ(faults.TakeRequestFault(true), 170u);
  EXPECT_EQ(faults.TakeRequestFault(true), 170u);
  EXPECT_EQ(faults.TakeRequestFault(true), 0u);
  faults.SetRefuse(21, 3);
  faults.Clear();
  EXPECT_EQ(faults.TakeRequestFault(true), 0u);
}

}  // namespace
}  // namespace xmcsim
