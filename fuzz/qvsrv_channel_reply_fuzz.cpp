// libqvsrv's channel on replies of any bytes, from a processor inside this process behind a driver of
// its own (tests/support/fake_processor.h). The first byte picks what the bytes are:
//   0  a plain channel's reply (its sequence number set to the request's when the second byte is odd)
//   1  the body of the certificate reply of a channel's handshake
//   2  an encrypted channel's reply: encrypted properly around the bytes (second byte even) or sent as
//      the bytes are, flagged encrypted or not
// The exchange ends with a Win32 code of the channel and never reads past what arrived; a reply that
// is taken fits the buffer and carries the request's sequence number.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "libqvsrv/mpc/mpc.h"
#include "libqvsrv/mpc/mpc_security.h"
#include "mpc/mpchdr.h"
#include "platform/base/clock.h"
#include "platform/base/no_destructor.h"
#include "platform/testing/host_root.h"
#include "tests/support/fake_processor.h"

namespace {

using qvsrv_testing::Bytes;

struct World {
  std::unique_ptr<winhost::testing::TempHostRoot> root;
  std::unique_ptr<qvsrv_testing::FakeProcessor> processor;
  HCHANNEL plain = nullptr;
  HCHANNEL secured = nullptr;
  Bytes reply_bytes;

  World() {
    // Preparations wait 100 ms to drain: on a clock 10000 times faster that is nothing.
    winhost::clock::UseScaledClock(10000);
    root = std::make_unique<winhost::testing::TempHostRoot>();
    processor = std::make_unique<qvsrv_testing::FakeProcessor>();
    processor->SetAnswer([this](const Bytes& request) {
      std::vector<qvsrv_testing::FakeReply> replies;
      replies.push_back({reply_bytes, raw});
      if (fix_sequence && replies.back().packet.size() >= 4) {
        replies.back().packet[2] = request[2];
        replies.back().packet[3] = request[3];
      }
      return replies;
    });
    MpcInitialize();
    if (MpcCreateSpecial(&plain, 2) != 0 || MpcCreate(&secured) != 0) std::abort();
  }
  bool raw = true;
  bool fix_sequence = false;
};

World& TheWorld() {
  static winhost::NoDestructor<World> world;  // lives for the whole run
  return *world;
}

void Exchange(HCHANNEL channel, WORD sequence) {
  Bytes request(16, 0x33);
  MPCHDR{16, sequence, 0x0100, 0, 0}.Store(request.data());
  std::vector<BYTE> reply(512, 0xEE);
  const DWORD result = MpcPacketExchangeSpecifyTimeout(channel, request.data(), reply.data(), 512, 200);
  if (result == 0) {
    const MPCHDR header = MPCHDR::Load(reply.data());
    if (header.sequence != sequence || header.size > 512) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  World& world = TheWorld();
  const int mode = data[0] % 3;
  const bool odd = (data[1] & 1) != 0;
  const Bytes bytes(data + 2, data + size);
  static WORD sequence = 1;
  sequence = static_cast<WORD>(sequence == 0xFFFE ? 1 : sequence + 1);
  if (mode == 0) {
    world.raw = true;
    world.fix_sequence = odd;
    world.reply_bytes = bytes;
    Exchange(world.plain, sequence);
  } else if (mode == 1) {
    world.processor->SetCertificateReply(bytes);
    MpcResetSpecial(world.secured, 1);
    world.processor->SetCertificateReply(std::nullopt);
  } else {
    MpcReset(world.secured);
    world.raw = odd;
    world.fix_sequence = !odd;
    Bytes packet = bytes;
    if (!odd && packet.size() >= MPCHDR_SIZE) MpcStoreSize(packet.data(), static_cast<WORD>(packet.size()));
    world.reply_bytes = packet;
    Exchange(world.secured, sequence);
  }
  return 0;
}
