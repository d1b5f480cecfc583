// The KpzCiAO0 driver kind against the processor simulator serving only the shared-ring adapter:
// channel creation and its refusals, the priority wait, the receive event, a full send ring and the
// send event that ends the wait for room, adapter resets and the adapter going away.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/xmif_channel.h"
#include "mpc/kpzci.h"
#include "mpc/mpchdr.h"
#include "outside/xmc/handlers/handlers.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "platform/thread/thread.h"

namespace {

using Bytes = std::vector<BYTE>;

constexpr const char* kTimeScale = "4";

Bytes Echo(WORD sequence, std::size_t body) {
  Bytes packet(MPCHDR_SIZE + body, 0x5A);
  MPCHDR{static_cast<WORD>(packet.size()), sequence, xmcsim::kLoopbackEcho, xmcsim::kLoopbackService, 0}
      .Store(packet.data());
  return packet;
}

class RingDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", kTimeScale, 1);
    setenv("XMCSIM_DRIVER", "kpzci", 1);
    winhost::clock::UseScaledClock(std::atof(kTimeScale));
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    ASSERT_EQ(KpzCiInitialize(nullptr), 0u);
    ASSERT_EQ(KpzCiDetectDriver(), KPZCI_KIND_AO0);
  }
  void TearDown() override { KpzCiTerminate(); }

  void Fault(const std::string& fault) { ASSERT_EQ(simulator_.Command("fault " + fault), "ok\n") << fault; }

  DWORD Create(HKPZCI* handle, DWORD priority = 0, DWORD* wait = nullptr) {
    return KpzCiCreate(nullptr, handle, 2, 4096, 2, 4096, priority, wait);
  }

  // The channels the simulator holds, from its status line.
  int RingChannels() {
    const std::string status = simulator_.Command("status");
    const auto at = status.find("ring-channels=");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 14);
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
};

TEST_F(RingDriverTest, RoundTripInWholeUnitsThroughTheReceiveEvent) {
  BYTE name[128] = {};
  HKPZCI channel = nullptr;
  ASSERT_EQ(KpzCiCreate(name, &channel, 2, 4096, 2, 4096, 0, nullptr), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name)), "KpzCiChannel0");
  EXPECT_EQ(RingChannels(), 1);

  // The receive waits without limit on the armed event; the reply of a 100-byte packet reads as 13
  // whole units, the last one padded with zeros.
  Bytes reply(256, 0xCC);
  DWORD received = 0, receive_status = 99;
  std::thread receiver([&] {
    const DWORD forever = INFINITE;
    received = KpzCiRecv(channel, reply.data(), 256, &receive_status, &forever);
  });
  Sleep(40);
  const Bytes request = Echo(7, 92);
  DWORD status = 99;
  EXPECT_EQ(KpzCiSend(channel, request.data(), 100, &status, 0), 100u);
  EXPECT_EQ(status, KPZCI_SUCCESS);
  receiver.join();
  EXPECT_EQ(receive_status, KPZCI_SUCCESS);
  ASSERT_EQ(received, 104u);
  const MPCHDR header = MPCHDR::Load(reply.data());
  EXPECT_EQ(header.size, 100);
  EXPECT_EQ(header.sequence, 7);
  EXPECT_EQ(Bytes(reply.begin() + 8, reply.begin() + 100), Bytes(92, 0x5A));
  EXPECT_EQ(Bytes(reply.begin() + 100, reply.begin() + 104), Bytes(4, 0));

  // Nothing more: 21 at once without a time-out, and after the time-out with one.
  EXPECT_EQ(KpzCiRecv(channel, reply.data(), 256, &status, nullptr), 0u);
  EXPECT_EQ(status, KPZCI_RECEIVE_QUEUE_EMPTY);
  const DWORD two_seconds = 2000;
  const std::uint64_t start = winhost::clock::NowMs();
  EXPECT_EQ(KpzCiRecv(channel, reply.data(), 256, &status, &two_seconds), 0u);
  EXPECT_EQ(status, KPZCI_RECEIVE_QUEUE_EMPTY);
  EXPECT_GE(winhost::clock::NowMs() - start, 2000u);

  EXPECT_EQ(KpzCiReset(channel), KPZCI_NOT_IMPLEMENTED);
  EXPECT_EQ(KpzCiClose(channel), 0u);
  EXPECT_EQ(KpzCiClose(nullptr), 0u);
  // The channel ends with its handle.
  for (int i = 0; i < 500 && RingChannels() != 0; ++i)
    Sleep(10);
  EXPECT_EQ(RingChannels(), 0);
}

// The caller's abort event ends a receive that waits on the ring, as on the XMCMPC device, so that a
// reading thread can be stopped and a reconnect need not wait out the read.
TEST_F(RingDriverTest, AbortEventEndsAWaitingReceive) {
  HKPZCI channel = nullptr;
  ASSERT_EQ(Create(&channel), 0u);
  HANDLE abort = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(KpzCiSetAbortEvent(channel, abort), 0u);
  BYTE buffer[64];
  DWORD status = 99;
  std::thread aborter([abort] {
    Sleep(40);
    SetEvent(abort);
  });
  const DWORD forever = INFINITE;
  EXPECT_EQ(KpzCiRecv(channel, buffer, sizeof buffer, &status, &forever), 0u);
  EXPECT_EQ(status, KPZCI_RECEIVE_QUEUE_EMPTY);
  aborter.join();

  // Once the event is reset (or removed), the receive waits for a packet or its time-out again.
  ResetEvent(abort);
  const Bytes request = Echo(3, 0);
  ASSERT_EQ(KpzCiSend(channel, request.data(), static_cast<DWORD>(request.size()), &status, 0),
            request.size());
  EXPECT_EQ(KpzCiRecv(channel, buffer, sizeof buffer, &status, &forever), 8u);
  EXPECT_EQ(status, KPZCI_SUCCESS);
  ASSERT_EQ(KpzCiSetAbortEvent(channel, nullptr), 0u);
  const DWORD one_second = 1000;
  const std::uint64_t start = winhost::clock::NowMs();
  EXPECT_EQ(KpzCiRecv(channel, buffer, sizeof buffer, &status, &one_second), 0u);
  EXPECT_EQ(status, KPZCI_RECEIVE_QUEUE_EMPTY);
  EXPECT_GE(winhost::clock::NowMs() - start, 1000u);
  EXPECT_EQ(KpzCiSetAbortEvent(nullptr, abort), KPZCI_BAD_OBJECT_NAME);
  EXPECT_EQ(KpzCiClose(channel), 0u);
  CloseHandle(abort);
}

TEST_F(RingDriverTest, UnsupportedChannelShapes) {
  struct Case {
    DWORD send_count, send_size, receive_count, receive_size, priority, status;
  };
  const Case cases[] = {
      {2, 4096, 2, 4096, 4, KPZCI_PRIORITY_NOT_SUPPORTED}, {0, 4096, 2, 4096, 0, KPZCI_DESCRIPTOR_COUNT},
      {2, 4096, 65, 4096, 0, KPZCI_DESCRIPTOR_COUNT},      {2, 100, 2, 4096, 0, KPZCI_DESCRIPTOR_SIZE},
      {2, 4096, 2, 8192, 0, KPZCI_DESCRIPTOR_SIZE},        {64, 64, 64, 4096, 3, KPZCI_SUCCESS},
  };
  for (const auto& c : cases) {
    HKPZCI channel = nullptr;
    EXPECT_EQ(KpzCiCreate(nullptr, &channel, c.send_count, c.send_size, c.receive_count, c.receive_size,
                          c.priority, nullptr),
              c.status)
        << c.send_count << " " << c.send_size << " " << c.receive_count << " " << c.receive_size;
    EXPECT_EQ(channel != nullptr, c.status == KPZCI_SUCCESS);
    KpzCiClose(channel);
  }
}

TEST_F(RingDriverTest, PriorityWaitEndsWithAFreedChannelOrTheBudget) {
  std::vector<HKPZCI> channels(8);
  for (auto& channel : channels)
    ASSERT_EQ(Create(&channel, 2), 0u);
  HKPZCI extra = nullptr;
  EXPECT_EQ(Create(&extra, 2), KPZCI_PRIORITY_IN_USE);  // no wait: at once
  EXPECT_EQ(Create(&extra, 1), 0u);                     // other priorities are not affected
  KpzCiClose(extra);
  extra = nullptr;

  DWORD budget = 3000;
  const std::uint64_t start = winhost::clock::NowMs();
  EXPECT_EQ(Create(&extra, 2, &budget), KPZCI_PRIORITY_IN_USE);
  EXPECT_GE(winhost::clock::NowMs() - start, 3000u);
  EXPECT_EQ(extra, nullptr);

  // A channel of the priority ends during the wait: the create retries and succeeds.
  std::thread closer([&] {
    Sleep(300);
    KpzCiClose(channels.back());
  });
  budget = 60000;
  EXPECT_EQ(Create(&extra, 2, &budget), 0u);
  closer.join();
  channels.back() = extra;
  for (auto& channel : channels)
    KpzCiClose(channel);
}

TEST_F(RingDriverTest, AdapterResetUntilTheChannelIsRecreated) {
  HKPZCI channel = nullptr;
  ASSERT_EQ(Create(&channel), 0u);
  const Bytes request = Echo(1, 0);
  Bytes reply(64);
  DWORD status = 0;
  const DWORD wait = 5000;
  ASSERT_EQ(KpzCiSend(channel, request.data(), 8, &status, 0), 8u);
  ASSERT_EQ(KpzCiRecv(channel, reply.data(), 64, &status, &wait), 8u);

  // A receive waiting without limit wakes up to the reset.
  DWORD waiting_status = 0;
  std::thread receiver([&] {
    const DWORD forever = INFINITE;
    KpzCiRecv(channel, reply.data(), 64, &waiting_status, &forever);
  });
  Sleep(40);
  Fault("reset");
  receiver.join();
  EXPECT_EQ(waiting_status, KPZCI_ADAPTER_RESET);
  EXPECT_EQ(KpzCiSend(channel, request.data(), 8, &status, 0), 0u);
  EXPECT_EQ(status, KPZCI_ADAPTER_RESET);
  EXPECT_EQ(KpzCiRecv(channel, reply.data(), 64, &status, nullptr), 0u);
  EXPECT_EQ(status, KPZCI_ADAPTER_RESET);
  EXPECT_EQ(KpzCiClose(channel), 0u);

  ASSERT_EQ(Create(&channel), 0u);
  ASSERT_EQ(KpzCiSend(channel, request.data(), 8, &status, 0), 8u);
  EXPECT_EQ(KpzCiRecv(channel, reply.data(), 64, &status, &wait), 8u);
  EXPECT_EQ(status, KPZCI_SUCCESS);

  // The adapter goes away: the open channel sees a reset, a create finds no driver.
  Fault("absent");
  EXPECT_EQ(KpzCiSend(channel, request.data(), 8, &status, 0), 0u);
  EXPECT_EQ(status, KPZCI_ADAPTER_RESET);
  KpzCiClose(channel);
  EXPECT_EQ(Create(&channel), KPZCI_DRIVER_NOT_LOADED);
  Fault("present");
  ASSERT_EQ(Create(&channel), 0u);
  KpzCiClose(channel);
}

// Whether every thread of the process has stopped (state T in its stat line). A stop signal is
// delivered asynchronously: a thread may still run for a moment after kill returns.
bool AllThreadsStopped(pid_t pid) {
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t after_name = line.rfind(')');
    if (after_name == std::string::npos || after_name + 2 >= line.size()) return false;
    const char state = line[after_name + 2];
    if (state != 'T' && state != 't') return false;
  }
  return !error;
}

// Holds the simulator still (SIGSTOP): its device takes nothing off the rings until the holder goes.
class DeviceHold {
 public:
  explicit DeviceHold(pid_t pid) : pid_(pid) {
    EXPECT_EQ(kill(pid_, SIGSTOP), 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!AllThreadsStopped(pid_) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(AllThreadsStopped(pid_));
  }
  ~DeviceHold() { Release(); }
  DeviceHold(const DeviceHold&) = delete;
  DeviceHold& operator=(const DeviceHold&) = delete;
  void Release() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// Runs `wait` on a thread while platform time stands still (manual clock) and tells whether it ended
// without time passing; when it hangs, time is moved on past any timer so that the thread ends.
bool EndsWithoutTimePassing(const std::function<void()>& wait, const std::function<void()>& release) {
  winhost::clock::UseManualClock();
  const std::uint64_t frozen = winhost::clock::NowMs();
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    wait();
    done = true;
  });
  // With the device held and the clock frozen nothing can end the wait yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  release();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done.load() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool ended = done.load();
  EXPECT_EQ(winhost::clock::NowMs(), frozen);
  while (!done.load()) {
    winhost::clock::Advance(60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waiter.join();
  winhost::clock::UseScaledClock(std::atof(kTimeScale));
  return ended;
}

// Both send descriptors are out while the device is held: a third send finds the ring full at once,
// and the wait for room ends as soon as the device hands a descriptor back, not by a timer.
TEST_F(RingDriverTest, FullSendRingDrainsWhenTheDeviceHandsRoomBack) {
  HKPZCI channel = nullptr;
  ASSERT_EQ(Create(&channel), 0u);
  const Bytes request = Echo(5, 24);
  const DWORD length = static_cast<DWORD>(request.size());
  DWORD status = 99;
  DeviceHold hold(simulator_.pid());
  ASSERT_EQ(KpzCiSend(channel, request.data(), length, &status, 0), length);
  ASSERT_EQ(KpzCiSend(channel, request.data(), length, &status, 0), length);
  EXPECT_EQ(KpzCiSend(channel, request.data(), length, &status, 0), 0u);
  EXPECT_EQ(status, KPZCI_SEND_QUEUE_FULL);
  EXPECT_EQ(KpzCiWaitSendRoom(channel, 0), KPZCI_SEND_QUEUE_FULL);  // no time: a look only

  DWORD waited = 99;
  EXPECT_TRUE(
      EndsWithoutTimePassing([&] { waited = KpzCiWaitSendRoom(channel, 60000); }, [&] { hold.Release(); }));
  EXPECT_EQ(waited, KPZCI_SUCCESS);
  EXPECT_EQ(KpzCiSend(channel, request.data(), length, &status, 0), length);
  EXPECT_EQ(status, KPZCI_SUCCESS);
  EXPECT_EQ(KpzCiWaitSendRoom(nullptr, 0), KPZCI_BAD_OBJECT_NAME);
  EXPECT_EQ(KpzCiClose(channel), 0u);
}

// The AgentX channel's send retry (a pause of a second between attempts) goes on as soon as room is
// back: a burst of replies larger than the send ring no longer stalls for the pause.
TEST_F(RingDriverTest, ChannelSendRetryGoesOnWhenRoomIsBack) {
  XMIFCHANNEL channel;
  ASSERT_EQ(channel.Open(FALSE), 0u);
  const Bytes packet = Echo(9, 8);
  DeviceHold hold(simulator_.pid());
  for (DWORD i = 0; i < XMIFCHANNEL::kSendDescriptors; ++i)
    ASSERT_EQ(channel.Send(packet.data()), 0u);
  DWORD sent = 99;
  EXPECT_TRUE(EndsWithoutTimePassing([&] { sent = channel.Send(packet.data()); }, [&] { hold.Release(); }));
  EXPECT_EQ(sent, KPZCI_SUCCESS);
  EXPECT_TRUE(channel.IsReady());
}

// Without KpzCiInitialize the adapter's driver was never initialised. That initialisation lasts as
// long as the process (the ring driver has nothing to end), so the case runs in a fresh process of its
// own: the death-test machinery starts this program again for it ("threadsafe" style re-executes
// rather than forks), and the child's exit code carries the result.
int CreateBeforeInitialiseInFreshProcess() {
  int failures = 0;
  {
    winhost::testing::TempHostRoot root;
    setenv("XMCSIM_DRIVER", "kpzci", 1);
    xmcsim::SimulatorProcess simulator;
    const std::string started = simulator.Start(winhost::testing::BinaryPath("xmcsim"));
    if (!started.empty()) {
      std::fprintf(stderr, "simulator: %s\n", started.c_str());
      return 2;
    }
    HKPZCI channel = nullptr;
    const DWORD status = KpzCiCreate(nullptr, &channel, 2, 4096, 2, 4096, 0, nullptr);
    if (status != KPZCI_NOT_INITIALIZED) {
      std::fprintf(stderr, "create gave %u, not %u\n", static_cast<unsigned>(status),
                   static_cast<unsigned>(KPZCI_NOT_INITIALIZED));
      ++failures;
    }
    if (channel != nullptr) {
      std::fprintf(stderr, "create handed out a channel\n");
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

TEST(RingDriverAlone, CreateBeforeInitialiseIs35) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(CreateBeforeInitialiseInFreshProcess()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
