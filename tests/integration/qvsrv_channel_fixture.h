// What the tests of libqvsrv's channel stack against the processor simulator share: a fresh host, the
// simulator on a fast clock (platform time 10 times faster, in this process and in the simulator), the
// channel module, and packet builders.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqvsrv/mpc/mpc.h"
#include "libqvsrv/mpc/mpc_security.h"
#include "mpc/mpchdr.h"
#include "outside/xmc/handlers/handlers.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"

namespace qvsrv_channel_test {

using Bytes = std::vector<BYTE>;

constexpr double kTimeScale = 10;

inline Bytes Packet(WORD sequence, WORD command, BYTE service, const Bytes& body) {
  Bytes packet(MPCHDR_SIZE);
  packet.insert(packet.end(), body.begin(), body.end());
  MPCHDR{static_cast<WORD>(packet.size()), sequence, command, service, 0}.Store(packet.data());
  return packet;
}

// The simulator's loopback echo (service 0x7E): never encrypted.
inline Bytes Echo(WORD sequence, std::size_t body_size) {
  return Packet(sequence, xmcsim::kLoopbackEcho, xmcsim::kLoopbackService, Bytes(body_size, 0x5A));
}

// A loopback reply of `size` bytes.
inline Bytes SizedReply(WORD sequence, DWORD size) {
  return Packet(sequence, xmcsim::kLoopbackSized, xmcsim::kLoopbackService,
                {static_cast<BYTE>(size), static_cast<BYTE>(size >> 8), 0, 0});
}

// VerifySecurity (service 0, encrypted on a secured channel).
inline Bytes Verify(WORD sequence) {
  return Packet(sequence, 0x0124, 0, {});
}

class SimulatorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", "10", 1);
    winhost::clock::UseScaledClock(kTimeScale);
    unsetenv("WINHOST_HIDDEN_EXPORTS");
    qvsrv::MpcForgetProcessorStateForTesting();
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    MpcInitialize();
  }
  void TearDown() override {
    qvsrv::SetSentPacketObserverForTesting(nullptr, nullptr);
    MpcTerminate();
    simulator_.Stop();
  }
  std::string Command(const std::string& line) { return simulator_.Command(line); }
  void Fault(const std::string& fault) { ASSERT_EQ(Command("fault " + fault), "ok\n") << fault; }
  // The exchange's result, the reply in *reply.
  DWORD Exchange(HCHANNEL channel, const Bytes& request, Bytes* reply, std::size_t room = 4096,
                 int timeout = 0) {
    reply->assign(room, 0);
    return MpcPacketExchangeSpecifyTimeout(channel, request.data(), reply->data(), static_cast<int>(room),
                                           timeout);
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
};

}  // namespace qvsrv_channel_test
