// libqvsrv's MPC channel and channel driver layer against the processor simulator and its faults, on
// the fast clock.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libqvsrv/mpc/kpzci.h"
#include "platform/base/clock.h"
#include "platform/thread/thread.h"
#include "tests/integration/qvsrv_channel_fixture.h"

namespace {

using qvsrv_channel_test::Bytes;
using qvsrv_channel_test::Echo;
using qvsrv_channel_test::Packet;
using qvsrv_channel_test::SizedReply;

TEST(QvsrvChannelModule, CallsBeforeInitialisationAndClosedHandles) {
  winhost::testing::TempHostRoot root;
  HCHANNEL channel = reinterpret_cast<HCHANNEL>(0x1234);
  EXPECT_EQ(MpcCreate(&channel), ERROR_NOT_READY);
  EXPECT_EQ(channel, reinterpret_cast<HCHANNEL>(0x1234)) << "left untouched";
  EXPECT_EQ(MpcSetDefaultRecvTimeout(5000), ERROR_NOT_READY);
  int flag = 0;
  EXPECT_EQ(MpcGetAutoReset(nullptr, &flag), ERROR_NOT_READY);
  MpcInitialize();
  EXPECT_EQ(MpcCreate(nullptr), ERROR_INVALID_PARAMETER);
  // Plain (type 2): no probe of the processor, which is absent here.
  ASSERT_EQ(MpcCreateSpecial(&channel, 2), 0u);
  ASSERT_EQ(MpcSetAutoReset(channel, 1), 0u);
  ASSERT_EQ(MpcGetAutoReset(channel, &flag), 0u);
  EXPECT_EQ(flag, 1);
  int timeout = 0;
  ASSERT_EQ(MpcSetDefaultRecvTimeout(7000), 0u);
  ASSERT_EQ(MpcSetRecvTimeout(channel, 0), 0u);
  ASSERT_EQ(MpcGetRecvTimeout(channel, &timeout), 0u);
  EXPECT_EQ(timeout, 7000);
  EXPECT_EQ(MpcSetRecvTimeout(channel, -1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcSetDefaultRecvTimeout(0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcNeedsReset(channel), 1u) << "no driver channel yet";
  Bytes reply(16);
  EXPECT_EQ(MpcPacketExchange(channel, nullptr, reply.data(), 16), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcPacketExchange(channel, Echo(1, 8).data(), reply.data(), 7), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcPacketExchangeSpecifyTimeout(channel, Echo(1, 8).data(), reply.data(), 16, -1),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcPacketExchange(channel, Echo(1, 8).data(), reply.data(), 16), ERROR_FILE_NOT_FOUND)
      << "no driver on this host";
  EXPECT_EQ(MpcResetAndVerify(channel, 5), ERROR_FILE_NOT_FOUND) << "a missing driver ends it at once";
  EXPECT_EQ(MpcClose(channel), 0u);
  // A closed handle is refused everywhere without its memory being read (ASan runs check that).
  EXPECT_EQ(MpcClose(channel), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcNeedsReset(channel), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcPing(channel), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcSetAutoReset(channel, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MpcClose(nullptr), ERROR_INVALID_PARAMETER);
  MpcTerminate();
  MpcTerminate();  // one too many: logged, harmless
}

TEST(QvsrvDriverLayer, StatusTextsAndTheLayerWithoutADriver) {
  winhost::testing::TempHostRoot root;
  EXPECT_STREQ(KpzCiStatusMessage(0), "Successful.");
  EXPECT_STREQ(KpzCiStatusMessage(12), "All channels are currently in use for the requested priority.");
  EXPECT_STREQ(KpzCiStatusMessage(41), "The channel interface function failed.");
  for (DWORD status : {42u, 1000u, 0xFFFFFFFFu})
    EXPECT_STREQ(KpzCiStatusMessage(status), "Error code not supported.");
  EXPECT_EQ(KpzCiMapWin32Error(1006), 1u);
  EXPECT_EQ(KpzCiMapWin32Error(995), 34u);
  EXPECT_EQ(KpzCiMapWin32Error(1234), 41u);
  EXPECT_EQ(KpzCiMapWin32Error(234), 22u) << "a reply longer than the buffer";

  EXPECT_EQ(KpzCiInitialize(nullptr), 0u);
  HKPZCI handle = reinterpret_cast<HKPZCI>(0x1);
  EXPECT_EQ(KpzCiCreate(nullptr, &handle, 2, 4096, 2, 4096, 0), KPZCI_DRIVER_NOT_LOADED);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(KpzCiOpen(nullptr, &handle), KPZCI_NOT_IMPLEMENTED);
  EXPECT_EQ(KpzCiClose(nullptr), KPZCI_INVALID_PARAMETER);
  EXPECT_EQ(KpzCiReset(nullptr), KPZCI_INVALID_PARAMETER);
  DWORD status = 0;
  EXPECT_EQ(KpzCiSend(nullptr, "x", 1, &status, 0), 0u);
  EXPECT_EQ(status, KPZCI_INVALID_PARAMETER);
  KpzCiTerminate();
}

class QvsrvChannelTest : public qvsrv_channel_test::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    ASSERT_EQ(MpcCreate(&channel_), 0u);
  }
  void TearDown() override {
    MpcClose(channel_);
    SimulatorFixture::TearDown();
  }
  HCHANNEL channel_ = nullptr;
};

TEST_F(QvsrvChannelTest, RepliesMatchTheirRequestsBySequence) {
  Bytes reply;
  ASSERT_EQ(Exchange(channel_, Echo(0x10, 64), &reply), 0u);
  EXPECT_EQ(MPCHDR::Load(reply.data()).sequence, 0x10);
  EXPECT_EQ(MPCHDR::Load(reply.data()).command, xmcsim::kLoopbackEcho | MPC_REPLY_BIT);
  EXPECT_EQ(MpcPing(channel_), 0u);
  // Two stale replies are read past; three end the exchange.
  Fault("wrong-seq 2");
  EXPECT_EQ(Exchange(channel_, Echo(0x11, 8), &reply), 0u);
  Fault("wrong-seq 3");
  EXPECT_EQ(Exchange(channel_, Echo(0x12, 8), &reply), ERROR_INVALID_DATA);
  // The real reply came last and is still queued: drained by the next preparation, or read past.
  EXPECT_EQ(MpcReset(channel_), 0u);
  EXPECT_EQ(Exchange(channel_, Echo(0x13, 8), &reply), 0u);
}

TEST_F(QvsrvChannelTest, ErrorRepliesSizesAndIncompletePackets) {
  Bytes reply;
  // An unknown command: the 12-byte error reply with code 1.
  EXPECT_EQ(Exchange(channel_, Packet(0x20, 0x55, xmcsim::kLoopbackService, {}), &reply), 14109u);
  // Cut to 8 bytes: no code, never "incomplete".
  Fault("short 8");
  EXPECT_EQ(Exchange(channel_, Packet(0x21, 0x55, xmcsim::kLoopbackService, {}), &reply), 14109u);
  // A reply whose size is larger than the buffer, even though it arrived whole.
  EXPECT_EQ(Exchange(channel_, SizedReply(0x22, 64), &reply, 32), ERROR_INSUFFICIENT_BUFFER);
  Fault("short 20");
  EXPECT_EQ(Exchange(channel_, SizedReply(0x23, 64), &reply), ERROR_INVALID_DATA);
  // The processor refuses a plain command while security is required: error code 0xFFFF0004.
  ASSERT_EQ(Command("security state 5"), "ok\n");
  HCHANNEL plain = nullptr;
  ASSERT_EQ(MpcCreateSpecial(&plain, 2), 0u);
  EXPECT_EQ(Exchange(plain, Packet(0x24, 0x0100, 0, {}), &reply), ERROR_ACCESS_DENIED);
  MpcClose(plain);
  // The plain receive: a reply larger than the buffer, then an incomplete one.
  ASSERT_EQ(MpcSend(channel_, SizedReply(0x25, 64).data()), 0u);
  reply.assign(32, 0);
  EXPECT_EQ(MpcRecvSpecifyTimeout(channel_, reply.data(), 32, 5000), ERROR_INSUFFICIENT_BUFFER);
  Fault("short 12");
  ASSERT_EQ(MpcSend(channel_, SizedReply(0x26, 64).data()), 0u);
  reply.assign(128, 0);
  EXPECT_EQ(MpcRecv(channel_, reply.data(), 128), ERROR_INVALID_DATA);
}

TEST_F(QvsrvChannelTest, ReceiveTimeOutsReadSixSecondsAtATime) {
  Bytes reply;
  ASSERT_EQ(Exchange(channel_, Echo(0x30, 8), &reply), 0u);
  Fault("silence 600000");
  for (const auto& [timeout, low, high] :
       {std::tuple{10000, 12000, 17900}, std::tuple{15000, 18000, 23900}}) {
    ASSERT_EQ(MpcSetRecvTimeout(channel_, timeout), 0u);
    const std::uint64_t start = winhost::clock::NowMs();
    EXPECT_EQ(Exchange(channel_, Echo(0x31, 8), &reply), ERROR_NO_DATA);
    const std::uint64_t took = winhost::clock::NowMs() - start;
    EXPECT_GE(took, static_cast<std::uint64_t>(low)) << timeout;
    EXPECT_LE(took, static_cast<std::uint64_t>(high)) << timeout;
  }
}

TEST_F(QvsrvChannelTest, AFullSendQueueIsWrittenElevenTimesThenNeedsAReset) {
  Bytes reply;
  ASSERT_EQ(Exchange(channel_, Echo(0x40, 8), &reply), 0u);
  Fault("busy 20");
  EXPECT_EQ(Exchange(channel_, Echo(0x41, 8), &reply), 170u);
  EXPECT_NE(Command("status").find("busy=9 "), std::string::npos) << Command("status");
  EXPECT_EQ(MpcNeedsReset(channel_), 1u);
  EXPECT_EQ(Exchange(channel_, Echo(0x42, 8), &reply), ERROR_BROKEN_PIPE);
  EXPECT_EQ(MpcSend(channel_, Echo(0x42, 8).data()), ERROR_BROKEN_PIPE);
  Fault("clear");
  EXPECT_EQ(MpcReset(channel_), 0u);
  EXPECT_EQ(MpcNeedsReset(channel_), 0u);
  EXPECT_EQ(Exchange(channel_, Echo(0x43, 8), &reply), 0u);
}

TEST_F(QvsrvChannelTest, AutoResetRecreatesAfterAnAdapterResetAndADriverThatCameBack) {
  Bytes reply;
  ASSERT_EQ(Exchange(channel_, Echo(0x50, 8), &reply), 0u);
  ASSERT_EQ(MpcSetAutoReset(channel_, 1), 0u);
  Fault("reset");
  EXPECT_EQ(Exchange(channel_, Echo(0x51, 8), &reply), 0u) << "reset and repeated once";
  // The device goes: status 1 closes the driver channel; after it came back the next exchange
  // recreates the channel.
  Fault("absent");
  EXPECT_EQ(Exchange(channel_, Echo(0x52, 8), &reply), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(MpcNeedsReset(channel_), 1u);
  Fault("present");
  // The arrival reaches this process on the notification thread, a moment after the simulator answered.
  DWORD result = ERROR_FILE_NOT_FOUND;
  for (int i = 0; i < 600 && result == ERROR_FILE_NOT_FOUND; ++i) {
    if (i > 0) Sleep(100);
    result = Exchange(channel_, Echo(0x53, 8), &reply);
  }
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(MpcResetAndVerify(channel_, 0), 0u);
}

TEST_F(QvsrvChannelTest, BusyPrioritiesAreRetriedTwoSecondsApartThreeTimes) {
  Bytes reply;
  HCHANNEL channel = nullptr;
  ASSERT_EQ(MpcCreateSpecial(&channel, 2), 0u);
  // ERROR_NO_MORE_FILES (18) is "all channels of the priority are in use".
  Fault("refuse 18 2");
  std::uint64_t start = winhost::clock::NowMs();
  EXPECT_EQ(Exchange(channel, Echo(0x60, 8), &reply), 0u);
  EXPECT_GE(winhost::clock::NowMs() - start, 4000u);
  MpcClose(channel);
  ASSERT_EQ(MpcCreateSpecial(&channel, 2), 0u);
  Fault("refuse 18 3");
  start = winhost::clock::NowMs();
  EXPECT_EQ(Exchange(channel, Echo(0x61, 8), &reply), 18u);
  EXPECT_GE(winhost::clock::NowMs() - start, 4000u);
  EXPECT_EQ(MpcNeedsReset(channel), 1u);
  MpcClose(channel);
}

struct CallbackRecord {
  int runs = 0;
  DWORD exchange = 99;
  DWORD reset = 99;
  DWORD answer = 0;
};

DWORD InitCallback(HCHANNEL channel, void* user_data) {
  auto* record = static_cast<CallbackRecord*>(user_data);
  ++record->runs;
  Bytes reply(64);
  const Bytes echo = Echo(0x70, 8);
  record->exchange = MpcPacketExchange(channel, echo.data(), reply.data(), 64);
  record->reset = MpcReset(channel);
  return record->answer;
}

TEST_F(QvsrvChannelTest, TheInitCallbackTalksOnTheChannelAndMayNotResetIt) {
  CallbackRecord record;
  ASSERT_EQ(MpcSetInitCallback(channel_, &InitCallback, &record), 0u);
  Bytes reply;
  ASSERT_EQ(Exchange(channel_, Echo(0x71, 8), &reply), 0u);
  EXPECT_EQ(record.runs, 1);
  EXPECT_EQ(record.exchange, 0u);
  EXPECT_EQ(record.reset, ERROR_INVALID_PARAMETER);
  // A failing callback fails the preparation: 109, and no driver channel is kept.
  record.answer = 1234;
  EXPECT_EQ(MpcReset(channel_), 0u) << "nothing to do: the channel is prepared";
  EXPECT_EQ(MpcResetSpecial(channel_, 1), ERROR_BROKEN_PIPE);
  EXPECT_EQ(MpcNeedsReset(channel_), 1u);
  record.answer = 0;
  EXPECT_EQ(MpcReset(channel_), 0u);
  EXPECT_EQ(record.runs, 3);
}

TEST_F(QvsrvChannelTest, DriverVersionAndControls) {
  EXPECT_EQ(KpzCiInitialize(nullptr), 0u);
  HKPZCI driver = nullptr;
  ASSERT_EQ(KpzCiCreate(nullptr, &driver, 2, 4096, 2, 4096, 0), KPZCI_SUCCESS);
  DWORD major = 0, minor = 0, build = 0;
  char text[KPZCI_VERSION_TEXT_ROOM];
  ASSERT_EQ(KpzCiGetDriverVersion(driver, &major, &minor, nullptr, &build, text), KPZCI_SUCCESS);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 2u);
  EXPECT_EQ(build, 5u);
  EXPECT_STREQ(text, "XMCMPC channel driver 1.2.0.5");
  // Nothing queued: a read without a time-out reports an empty queue at once.
  BYTE buffer[64];
  DWORD status = 0;
  EXPECT_EQ(KpzCiRecv(driver, buffer, sizeof buffer, &status, nullptr), 0u);
  EXPECT_EQ(status, KPZCI_RECEIVE_QUEUE_EMPTY);
  EXPECT_EQ(KpzCiSend(driver, buffer, 8, nullptr, 0), 0u) << "no status pointer: nothing is written";
  EXPECT_EQ(KpzCiSend(driver, buffer, 8, &status, 1), 0u);
  EXPECT_EQ(status, KPZCI_NOT_IMPLEMENTED);
  EXPECT_EQ(KpzCiReset(driver), KPZCI_SUCCESS);
  // A priority the driver does not take.
  HKPZCI refused = nullptr;
  EXPECT_EQ(KpzCiCreate(nullptr, &refused, 2, 4096, 2, 4096, 9), KPZCI_PRIORITY_NOT_SUPPORTED);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(KpzCiClose(driver), KPZCI_SUCCESS);
  KpzCiTerminate();
}

// Threads on channels of their own and on one shared channel, while another thread closes a channel
// that is in use: every exchange succeeds, or on the closed channel fails, and nothing is freed under a
// call (TSan and ASan runs check that).
TEST_F(QvsrvChannelTest, ChannelsAreIndependentAndACloseWaitsForItsUsers) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      HCHANNEL own = nullptr;
      if (MpcCreate(&own) != 0) {
        ++failures;
        return;
      }
      Bytes reply(256);
      for (int i = 0; i < 20; ++i) {
        const Bytes request = Echo(static_cast<WORD>(t * 100 + i + 1), 32);
        if (const DWORD r = MpcPacketExchange(own, request.data(), reply.data(), 256); r != 0) {
          ADD_FAILURE() << "own " << r;
          ++failures;
        }
        if (const DWORD r = MpcPacketExchange(channel_, request.data(), reply.data(), 256); r != 0) {
          ADD_FAILURE() << "shared " << r;
          ++failures;
        }
      }
      MpcClose(own);
    });
  }
  HCHANNEL doomed = nullptr;
  ASSERT_EQ(MpcCreate(&doomed), 0u);
  std::atomic<int> refused{0};
  std::thread user([&] {
    Bytes reply(256);
    for (int i = 0; i < 50; ++i) {
      const Bytes request = Echo(static_cast<WORD>(900 + i), 16);
      const DWORD result = MpcPacketExchange(doomed, request.data(), reply.data(), 256);
      // Closed under a call that was preparing it: that call fails (109); later calls meet the closed
      // handle (87).
      if (result == ERROR_INVALID_PARAMETER) {
        ++refused;
      } else if (result != 0 && result != ERROR_BROKEN_PIPE) {
        ADD_FAILURE() << "doomed " << result;
        ++failures;
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(MpcClose(doomed), 0u);
  user.join();
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
