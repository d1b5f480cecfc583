// The MPC channel, the channel driver layer and the device layer against the processor simulator, with
// its fault injection. The channel tests run over each driver kind: the simulator serves either the
// XMCMPC device or the shared-ring adapter (KpzCiAO0) alone; the tests of what only the XMCMPC device
// does (busy and refused writes, abort events, its device controls) run over it alone.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mpc/device_layer.h"
#include "mpc/kpzci.h"
#include "mpc/mpc_channel.h"
#include "mpc/mpchdr.h"
#include "outside/xmc/handlers/handlers.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "platform/thread/thread.h"
#include "tornel_config.h"

namespace {

using Bytes = std::vector<BYTE>;

// Platform time runs 4 times faster here and in the simulator: the 10 s receive time-out lasts 2.5 s,
// long enough for a reply on a loaded machine, short enough for the tests that wait for it to pass.
constexpr const char* kTimeScale = "4";

Bytes Request(WORD sequence, WORD command, const Bytes& body) {
  Bytes packet(MPCHDR_SIZE + body.size());
  std::copy(body.begin(), body.end(), packet.begin() + MPCHDR_SIZE);
  MPCHDR{static_cast<WORD>(packet.size()), sequence, command, xmcsim::kLoopbackService, 0}.Store(
      packet.data());
  return packet;
}

Bytes Echo(WORD sequence, const Bytes& body) {
  return Request(sequence, xmcsim::kLoopbackEcho, body);
}

// A reply of `size` bytes from the simulator's loopback service.
Bytes SizedReply(WORD sequence, DWORD size) {
  return Request(sequence, xmcsim::kLoopbackSized,
                 {static_cast<BYTE>(size), static_cast<BYTE>(size >> 8), static_cast<BYTE>(size >> 16), 0});
}

// The parameter is the driver kind the simulator serves ("xmcmpc" or "kpzci").
class SimulatorTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", kTimeScale, 1);
    setenv("XMCSIM_DRIVER", GetParam(), 1);
    winhost::clock::UseScaledClock(std::atof(kTimeScale));
    // The driver kind found stays for the process; each case serves its own kind.
    ASSERT_TRUE(KpzCiForgetDriverForTesting());
  }
  // The shared rings carry whole 8-byte units and have no reset of their own.
  static bool Ring() { return std::string(GetParam()) == "kpzci"; }
  void StartSimulator() { ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), ""); }
  void Fault(const std::string& fault) { ASSERT_EQ(simulator_.Command("fault " + fault), "ok\n") << fault; }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
};

class MpcChannelTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    StartSimulator();
    ASSERT_EQ(MpcInitialize(nullptr), 0u);
    ASSERT_EQ(MpcCreate(&channel_), 0u);
  }
  void TearDown() override {
    if (channel_ != nullptr) {
      EXPECT_EQ(MpcClose(channel_), 0u);
    }
    MpcTerminate();
  }

  DWORD Exchange(const Bytes& request, DWORD capacity = 4096) {
    reply_.assign(capacity, 0xCC);
    return MpcPacketExchange(channel_, request.data(), reply_.data(), capacity);
  }
  MPCHDR ReplyHeader() const { return MPCHDR::Load(reply_.data()); }

  HCHANNEL channel_ = nullptr;
  Bytes reply_;
};

using XmcMpcChannelTest = MpcChannelTest;
using XmcMpcSimulatorTest = SimulatorTest;

INSTANTIATE_TEST_SUITE_P(Drivers, SimulatorTest, ::testing::Values("xmcmpc", "kpzci"));
INSTANTIATE_TEST_SUITE_P(Drivers, MpcChannelTest, ::testing::Values("xmcmpc", "kpzci"));
INSTANTIATE_TEST_SUITE_P(Xmcmpc, XmcMpcChannelTest, ::testing::Values("xmcmpc"));
INSTANTIATE_TEST_SUITE_P(Xmcmpc, XmcMpcSimulatorTest, ::testing::Values("xmcmpc"));

TEST_P(MpcChannelTest, RepliesAndErrorRepliesReachTheCaller) {
  EXPECT_EQ(MpcNeedsReset(channel_), 1u);  // no driver channel until the first exchange
  ASSERT_EQ(Exchange(Echo(7, {1, 2, 3, 4})), 0u);
  EXPECT_EQ(MpcNeedsReset(channel_), 0u);
  MPCHDR header = ReplyHeader();
  EXPECT_EQ(header.size, 12);
  EXPECT_EQ(header.sequence, 7);
  EXPECT_EQ(header.command, 0x8001);
  EXPECT_EQ(Bytes(reply_.begin() + 8, reply_.begin() + 12), (Bytes{1, 2, 3, 4}));

  // A command the processor does not know: its error reply is data for the caller.
  ASSERT_EQ(Exchange(Request(8, 0x4321, {})), 0u);
  EXPECT_EQ(ReplyHeader().command, MPC_ERROR_REPLY);
  EXPECT_EQ(ReplyHeader().size, 12);
}

TEST_P(MpcChannelTest, ForeignSequenceNumbersAreSkippedUpToFour) {
  ASSERT_EQ(Exchange(Echo(1, {})), 0u);
  Fault("wrong-seq 4");
  ASSERT_EQ(Exchange(Echo(2, {9})), 0u);
  EXPECT_EQ(ReplyHeader().sequence, 2);

  Fault("wrong-seq 5");
  EXPECT_EQ(Exchange(Echo(3, {})), ERROR_BROKEN_PIPE);
  EXPECT_EQ(MpcNeedsReset(channel_), 1u);
  // Marked: no I/O until a reset (a busy queue would otherwise answer 170).
  Fault("busy 11");
  EXPECT_EQ(Exchange(Echo(4, {})), ERROR_BROKEN_PIPE);
  Fault("clear");
  ASSERT_EQ(MpcReset(channel_), 0u);  // also purges the fifth reply, which arrived late
  EXPECT_EQ(MpcNeedsReset(channel_), 0u);
  ASSERT_EQ(Exchange(Echo(5, {})), 0u);
  EXPECT_EQ(ReplyHeader().sequence, 5);
}

TEST_P(MpcChannelTest, ShortRepliesAreBadDataUnlessErrorReplies) {
  ASSERT_EQ(Exchange(Echo(1, {})), 0u);

  // An error reply of 12 bytes of which 10 arrived: success, with the length that arrived in its size
  // field and no stale bytes behind it. The rings carry 16 bytes, the last 6 of them zeros.
  Fault("short 10");
  ASSERT_EQ(Exchange(Request(2, 0x4321, {})), 0u);
  EXPECT_EQ(ReplyHeader().command, MPC_ERROR_REPLY);
  EXPECT_EQ(ReplyHeader().size, Ring() ? 12 : 10);
  EXPECT_EQ(reply_[10], 0);
  EXPECT_EQ(reply_[11], 0);
  EXPECT_EQ(reply_[Ring() ? 16 : 12], 0xCC);

  struct Case {
    const char* fault;
    DWORD result;
  };
  const Case cases[] = {
      {"short 20", ERROR_INVALID_DATA},  // 20 of 32 bytes
      {"short 6", ERROR_INVALID_DATA},   // not even a header
      // An empty packet reads as nothing received from the device; the rings deliver it as a
      // packet of no bytes, which is bad data.
      {"short 0", Ring() ? ERROR_INVALID_DATA : ERROR_NO_DATA},
  };
  WORD sequence = 10;
  for (const auto& c : cases) {
    Fault(c.fault);
    EXPECT_EQ(Exchange(Echo(sequence++, Bytes(24, 0x55))), c.result) << c.fault;
    EXPECT_EQ(MpcNeedsReset(channel_), 0u);
  }
  ASSERT_EQ(Exchange(Echo(sequence, {})), 0u);
}

TEST_P(MpcChannelTest, ReplyLargerThanTheBufferIs122) {
  struct Case {
    DWORD reply_size, capacity;
  };
  const Case cases[] = {{12, 8}, {5000, 4096}, {4097, 4096}};
  WORD sequence = 1;
  for (const auto& c : cases) {
    EXPECT_EQ(Exchange(SizedReply(sequence++, c.reply_size), c.capacity), ERROR_INSUFFICIENT_BUFFER)
        << c.reply_size << " into " << c.capacity;
  }
  // The channel is fine afterwards; a reply that fits exactly arrives whole.
  ASSERT_EQ(Exchange(SizedReply(sequence, 4096), 4096), 0u);
  EXPECT_EQ(ReplyHeader().size, 4096);
  EXPECT_EQ(reply_[4095], 0xFF);
}

TEST_P(XmcMpcChannelTest, BusySendIsTriedElevenTimes) {
  ASSERT_EQ(Exchange(Echo(1, {})), 0u);
  Fault("busy 10");
  EXPECT_EQ(Exchange(Echo(2, {})), 0u);
  Fault("busy 11");
  EXPECT_EQ(Exchange(Echo(3, {})), ERROR_BUSY);
  EXPECT_EQ(MpcNeedsReset(channel_), 1u);
  EXPECT_NE(simulator_.Command("status").find("busy=0"), std::string::npos);
  ASSERT_EQ(MpcReset(channel_), 0u);
  EXPECT_EQ(Exchange(Echo(4, {})), 0u);
}

TEST_P(MpcChannelTest, SilenceEndsInTheTimeOutCode) {
  ASSERT_EQ(Exchange(Echo(1, {})), 0u);
  Fault("silence 20000");
  EXPECT_EQ(Exchange(Echo(2, {})), ERROR_NO_DATA);
  EXPECT_EQ(MpcNeedsReset(channel_), 0u);  // a time-out leaves the channel usable
  Fault("clear");
  EXPECT_EQ(Exchange(Echo(3, {})), 0u);
  EXPECT_EQ(ReplyHeader().sequence, 3);
}

TEST_P(XmcMpcChannelTest, RefusedStatusesAreTranslated) {
  struct Case {
    DWORD refused;  // the Win32 status the driver answers the write with
    DWORD result;   // what the exchange reports
    DWORD needs_reset;
  };
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, 0},          // 24
      {ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, 0},  // 39
      {ERROR_NOT_READY, ERROR_BROKEN_PIPE, 1},                // adapter reset (38) marks the channel
      {1006, ERROR_FILE_NOT_FOUND, 1},                        // driver gone (1): the driver channel is closed
      {ERROR_NO_DATA, ERROR_NO_DATA, 0},
      {12345, ERROR_GEN_FAILURE, 0},
  };
  WORD sequence = 1;
  for (const auto& c : cases) {
    ASSERT_EQ(MpcReset(channel_), 0u);
    Fault("refuse " + std::to_string(c.refused));
    EXPECT_EQ(Exchange(Echo(sequence++, {})), c.result) << c.refused;
    EXPECT_EQ(MpcNeedsReset(channel_), c.needs_reset) << c.refused;
  }
  ASSERT_EQ(MpcReset(channel_), 0u);
  EXPECT_EQ(Exchange(Echo(sequence, {})), 0u);
}

TEST_P(MpcChannelTest, AdapterResetNeedsAChannelReset) {
  ASSERT_EQ(Exchange(Echo(1, {})), 0u);
  Fault("reset");
  EXPECT_EQ(Exchange(Echo(2, {})), ERROR_BROKEN_PIPE);
  EXPECT_EQ(MpcNeedsReset(channel_), 1u);
  EXPECT_EQ(Exchange(Echo(3, {})), ERROR_BROKEN_PIPE);
  ASSERT_EQ(MpcReset(channel_), 0u);
  EXPECT_EQ(Exchange(Echo(4, {})), 0u);
  if (Ring()) return;  // the rings have no reset control: every reset re-creates the channel
  // A refused reset control re-creates the driver channel instead.
  Fault("reset");
  EXPECT_EQ(Exchange(Echo(5, {})), ERROR_BROKEN_PIPE);
  Fault("refuse 31");
  ASSERT_EQ(MpcReset(channel_), 0u);
  EXPECT_EQ(Exchange(Echo(6, {})), 0u);
}

TEST_P(MpcChannelTest, DriverGoneThenBack) {
  ASSERT_EQ(Exchange(Echo(1, {})), 0u);
  Fault("absent");
  // The device's handle fails as the driver is gone; the rings see an adapter reset.
  EXPECT_EQ(Exchange(Echo(2, {})), Ring() ? ERROR_BROKEN_PIPE : ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(MpcNeedsReset(channel_), 1u);
  EXPECT_EQ(MpcReset(channel_), ERROR_FILE_NOT_FOUND);
  Fault("present");
  ASSERT_EQ(MpcReset(channel_), 0u);
  EXPECT_EQ(Exchange(Echo(3, {})), 0u);
}

TEST_P(MpcChannelTest, InvalidArgumentsAndClosedChannels) {
  Bytes request = Echo(1, {}), reply(64);
  EXPECT_EQ(MpcPacketExchange(nullptr, request.data(), reply.data(), 64), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcPacketExchange(channel_, nullptr, reply.data(), 64), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcPacketExchange(channel_, request.data(), nullptr, 64), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcPacketExchange(channel_, request.data(), reply.data(), 7), ERROR_INVALID_PARAMETER);
  Bytes tiny = request;
  MpcStoreSize(tiny.data(), 4);  // a size field that doesn't cover the header
  EXPECT_EQ(MpcPacketExchange(channel_, tiny.data(), reply.data(), 64), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcCreateSpecial(nullptr, 0), ERROR_INVALID_PARAMETER);

  HCHANNEL second = nullptr;
  ASSERT_EQ(MpcCreateSpecial(&second, 3), 0u);
  ASSERT_EQ(MpcPacketExchange(second, request.data(), reply.data(), 64), 0u);
  EXPECT_EQ(MpcClose(second), 0u);
  EXPECT_EQ(MpcClose(second), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcNeedsReset(second), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcReset(second), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcPacketExchange(second, request.data(), reply.data(), 64), ERROR_INVALID_PARAMETER);
}

TEST(MpcModule, NotInitialised) {
  HCHANNEL channel = nullptr;
  BYTE packet[16] = {16};
  EXPECT_EQ(MpcCreate(&channel), ERROR_NOT_READY);
  EXPECT_EQ(MpcPacketExchange(reinterpret_cast<HCHANNEL>(packet), packet, packet, 16), ERROR_NOT_READY);
  EXPECT_EQ(MpcNeedsReset(nullptr), ERROR_NOT_READY);
  EXPECT_EQ(MpcReset(nullptr), ERROR_NOT_READY);
  EXPECT_EQ(MpcTerminate(), 0u);  // below zero: restored
  EXPECT_EQ(MpcCreate(&channel), ERROR_NOT_READY);
}

// Each thread's replies carry its own sequence numbers and body.
void ExchangeMany(HCHANNEL channel, int thread, int count, std::atomic<int>* failures) {
  Bytes reply(256);
  for (int i = 0; i < count; ++i) {
    const WORD sequence = static_cast<WORD>(thread * 1000 + i);
    const Bytes body = {static_cast<BYTE>(thread), static_cast<BYTE>(i), static_cast<BYTE>(i >> 8)};
    const Bytes request = Echo(sequence, body);
    DWORD result = MpcPacketExchange(channel, request.data(), reply.data(), static_cast<DWORD>(reply.size()));
    const MPCHDR header = MPCHDR::Load(reply.data());
    if (result != 0 || header.sequence != sequence || header.size != request.size() ||
        !std::equal(body.begin(), body.end(), reply.begin() + MPCHDR_SIZE))
      ++*failures;
  }
}

TEST_P(MpcChannelTest, ManyThreadsOnOneChannelAndOnSeveral) {
  std::atomic<int> failures{0};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back(ExchangeMany, channel_, t, 150, &failures);
    for (auto& thread : threads)
      thread.join();
  }
  EXPECT_EQ(failures.load(), 0);

  HCHANNEL channels[4] = {};
  for (auto& c : channels)
    ASSERT_EQ(MpcCreate(&c), 0u);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t)
      threads.emplace_back(ExchangeMany, channels[t % 4], t + 10, 100, &failures);
    for (auto& thread : threads)
      thread.join();
  }
  EXPECT_EQ(failures.load(), 0);
  for (auto& c : channels)
    EXPECT_EQ(MpcClose(c), 0u);
}

// The driver appears after the layers were initialised (and after the first failures).
TEST_P(SimulatorTest, DriverAbsentAtStartThenPresent) {
  ASSERT_EQ(MpcInitialize(nullptr), 0u);
  EXPECT_EQ(KpzCiDetectDriver(), KPZCI_KIND_NONE);
  HKPZCI driver = nullptr;
  EXPECT_EQ(KpzCiCreate(nullptr, &driver, 2, 4096, 2, 4096, 0, nullptr), KPZCI_DRIVER_NOT_LOADED);
  DWORD status = 0;
  BYTE packet[16] = {16};
  EXPECT_EQ(KpzCiSend(driver, packet, 16, &status, 0), 0u);
  EXPECT_EQ(status, KPZCI_DRIVER_NOT_LOADED);
  EXPECT_EQ(KpzCiRecv(driver, packet, 16, &status, nullptr), 0u);
  EXPECT_EQ(status, KPZCI_DRIVER_NOT_LOADED);

  HCHANNEL channel = nullptr;
  ASSERT_EQ(MpcCreate(&channel), 0u);
  Bytes request = Echo(1, {5}), reply(64);
  EXPECT_EQ(MpcPacketExchange(channel, request.data(), reply.data(), 64), ERROR_FILE_NOT_FOUND);

  StartSimulator();
  EXPECT_EQ(MpcPacketExchange(channel, request.data(), reply.data(), 64), 0u);
  EXPECT_EQ(KpzCiDetectDriver(), Ring() ? KPZCI_KIND_AO0 : KPZCI_KIND_XMCMPC);
  EXPECT_EQ(MpcClose(channel), 0u);
  EXPECT_EQ(MpcTerminate(), 0u);
}

TEST_P(XmcMpcSimulatorTest, DeviceObjectFindsADeviceThatAppearsLater) {
  const GUID interface_class = TORNEL_XMCMPC_INTERFACE_GUID;
  ASSERT_EQ(DevIoInitialize(), 0u);
  EXPECT_EQ(DevIoStartNotifications(), ERROR_GEN_FAILURE);
  HDEVIO device = nullptr;
  ASSERT_EQ(DevIoOpen(&interface_class, FALSE, &device), 0u);
  BYTE priority[4] = {};
  EXPECT_EQ(DevIoControlWithTimeout(device, 0x223208, priority, 4, nullptr, 0, nullptr, INFINITE),
            ERROR_FILE_NOT_FOUND);
  StartSimulator();
  EXPECT_EQ(DevIoControlWithTimeout(device, 0x223208, priority, 4, nullptr, 0, nullptr, INFINITE), 0u);
  BYTE version[4] = {};
  DWORD returned = 0;
  EXPECT_EQ(DevIoControlWithTimeout(device, 0x223200, nullptr, 0, version, 4, &returned, INFINITE), 0u);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(DevIoClose(device), 0u);
  EXPECT_EQ(DevIoTerminate(), 0u);
}

TEST_P(XmcMpcSimulatorTest, DriverChannelReceiveTimeOutsAndAbort) {
  StartSimulator();
  ASSERT_EQ(KpzCiInitialize(nullptr), 0u);
  HKPZCI driver = nullptr;
  ASSERT_EQ(KpzCiCreate(nullptr, &driver, 2, 4096, 2, 4096, 0, nullptr), 0u);
  BYTE buffer[64];
  DWORD status = 0;
  EXPECT_EQ(KpzCiRecv(driver, buffer, sizeof buffer, &status, nullptr), 0u);
  EXPECT_EQ(status, KPZCI_RECEIVE_QUEUE_EMPTY);
  const DWORD five_seconds = 5000;
  const std::uint64_t start = winhost::clock::NowMs();
  EXPECT_EQ(KpzCiRecv(driver, buffer, sizeof buffer, &status, &five_seconds), 0u);
  EXPECT_EQ(status, KPZCI_RECEIVE_QUEUE_EMPTY);
  EXPECT_GE(winhost::clock::NowMs() - start, 5000u);

  // An abort event ends a receive that would wait without limit.
  HANDLE abort = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(KpzCiSetAbortEvent(driver, abort), 0u);
  std::thread aborter([abort] { SetEvent(abort); });
  const DWORD forever = INFINITE;
  EXPECT_EQ(KpzCiRecv(driver, buffer, sizeof buffer, &status, &forever), 0u);
  EXPECT_EQ(status, KPZCI_RECEIVE_QUEUE_EMPTY);
  aborter.join();
  ASSERT_EQ(KpzCiSetAbortEvent(driver, nullptr), 0u);

  Bytes packet = Echo(1, {});
  EXPECT_EQ(KpzCiSend(driver, packet.data(), static_cast<DWORD>(packet.size()), &status, 1), 0u);
  EXPECT_EQ(status, KPZCI_NOT_IMPLEMENTED);
  EXPECT_EQ(KpzCiSend(driver, packet.data(), static_cast<DWORD>(packet.size()), &status, 0), packet.size());
  EXPECT_EQ(status, KPZCI_SUCCESS);
  EXPECT_EQ(KpzCiRecv(driver, buffer, sizeof buffer, &status, &forever), packet.size());
  EXPECT_EQ(status, KPZCI_SUCCESS);

  EXPECT_EQ(KpzCiReset(nullptr), KPZCI_INVALID_PARAMETER);
  EXPECT_EQ(KpzCiClose(nullptr), KPZCI_INVALID_PARAMETER);
  EXPECT_EQ(KpzCiReset(driver), KPZCI_SUCCESS);
  EXPECT_EQ(KpzCiClose(driver), KPZCI_SUCCESS);
  CloseHandle(abort);
  EXPECT_EQ(KpzCiTerminate(), 0u);
}

TEST_P(XmcMpcSimulatorTest, DriverRefusesBadChannelSetUp) {
  StartSimulator();
  ASSERT_EQ(KpzCiInitialize(nullptr), 0u);
  struct Case {
    DWORD send_count, send_size, priority, status;
  };
  const Case cases[] = {
      {2, 4096, 7, KPZCI_PRIORITY_NOT_SUPPORTED},
      {0, 4096, 0, KPZCI_INVALID_PARAMETER},
      {2, 8, 0, KPZCI_INVALID_PARAMETER},
      {2, 4096, 3, KPZCI_SUCCESS},
  };
  for (const auto& c : cases) {
    HKPZCI driver = nullptr;
    EXPECT_EQ(KpzCiCreate(nullptr, &driver, c.send_count, c.send_size, 2, 4096, c.priority, nullptr),
              c.status);
    EXPECT_EQ(driver != nullptr, c.status == KPZCI_SUCCESS);
    if (driver != nullptr) KpzCiClose(driver);
  }
  KpzCiTerminate();
}

}  // namespace
