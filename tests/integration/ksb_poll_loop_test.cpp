// The bridge service's poll loop and ticker against the processor simulator: the poll interval and
// trap-poll cycle settings, when a pass polls and refreshes, a trap pass without refresh, the
// unreachable processor, and the ticker's count across a deleted MIB store.
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/mib_store.h"
#include "common/regkey.h"
#include "ksb/service/poll_loop.h"
#include "ksb/service/settings.h"
#include "mpc/kpzci.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/testing/host_root.h"

namespace {

// Platform time runs 20 times faster here and in the simulator.
constexpr double kTimeScale = 20;

class KsbPollLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", "20", 1);
    winhost::clock::UseScaledClock(kTimeScale);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    KpzCiInitialize(nullptr);
    transport_ = CreateBridgeTransport();
  }
  void TearDown() override {
    transport_.reset();
    KpzCiTerminate();
  }

  RegKey Parameters() { return RegKey(HKEY_LOCAL_MACHINE, kParametersKey); }
  RegKey Store() { return RegKey(HKEY_LOCAL_MACHINE, kMibStoreKey); }
  DWORD CollectionAge() {
    RegKey store = Store();
    return ReadCollectionAge(store, 0xFFFFFFFF);
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  std::unique_ptr<AXTRANSPORT_KSB> transport_;
};

TEST_F(KsbPollLoopTest, PollIntervalSettingAndRefreshThreshold) {
  struct Case {
    const char* name;
    int kind;  // 0 absent, 1 REG_DWORD, 2 REG_SZ
    DWORD value;
    DWORD interval;
  };
  const Case cases[] = {{"absent", 0, 0, 300},
                        {"5", 1, 5, 10},
                        {"4000", 1, 4000, 3600},
                        {"REG_SZ", 2, 0, 300},
                        {"60", 1, 60, 60}};
  BridgePoller poller(transport_.get());
  for (const Case& c : cases) {
    RegKey parameters = Parameters();
    parameters.DeleteValue(kPollIntervalValue);
    if (c.kind == 1) parameters.SetValue(kPollIntervalValue, c.value);
    if (c.kind == 2) parameters.SetValue(kPollIntervalValue, u"60", REG_SZ);
    // CollectionAge equal to the interval: no refresh; one more: refresh, and the value becomes 0.
    Store().SetValue(kCollectionAgeValue, c.interval);
    PassOutcome pass = poller.Pass();
    EXPECT_EQ(pass.poll_interval, c.interval) << c.name;
    EXPECT_TRUE(pass.connected) << c.name;
    EXPECT_FALSE(pass.refreshed) << c.name;
    EXPECT_EQ(CollectionAge(), c.interval) << c.name;
    Store().SetValue(kCollectionAgeValue, c.interval + 1);
    pass = poller.Pass();
    EXPECT_TRUE(pass.refreshed) << c.name;
    EXPECT_EQ(CollectionAge(), 0u) << c.name;
  }
}

TEST_F(KsbPollLoopTest, TrapPollCycle) {
  struct Case {
    const char* name;
    bool set;
    DWORD cycle;
    std::vector<bool> polls;  // pass by pass
  };
  const Case cases[] = {
      {"default 500", false, 0, {false, true, true, true}},
      {"0", true, 0, {true, true, true}},
      {"2000", true, 2000, {false, false, false, false, true, false, false, false, true}},
  };
  for (const Case& c : cases) {
    RegKey parameters = Parameters();
    parameters.DeleteValue(kTrapPollCycleValue);
    if (c.set) parameters.SetValue(kTrapPollCycleValue, c.cycle);
    BridgePoller poller(transport_.get());
    for (std::size_t i = 0; i < c.polls.size(); ++i)
      EXPECT_EQ(poller.Pass().polled, c.polls[i]) << c.name << " pass " << i + 1;
  }
}

TEST_F(KsbPollLoopTest, TrapPassSkipsTheRefreshUntilTheNextPass) {
  Parameters().SetValue(kTrapPollCycleValue, DWORD{0});
  BridgePoller poller(transport_.get());
  ASSERT_TRUE(poller.Pass().connected);
  Store().SetValue(kCollectionAgeValue, DWORD{1000});
  auto answered = std::async(std::launch::async, [this] { return simulator_.Command("notify 9"); });
  PassOutcome pass;
  for (int i = 0; i < 40 && pass.traps == 0; ++i)
    pass = poller.Pass();
  EXPECT_EQ(answered.get(), "ok answered 1\n");
  EXPECT_EQ(pass.traps, 1u);
  EXPECT_FALSE(pass.refreshed);
  EXPECT_EQ(CollectionAge(), 1000u);  // the registry value is not touched
  EXPECT_TRUE(poller.Pass().refreshed);
}

TEST_F(KsbPollLoopTest, UnreachableProcessorAndNoTransport) {
  ASSERT_EQ(simulator_.Command("fault absent").rfind("ok", 0), 0u);
  BridgePoller poller(transport_.get());
  Store().SetValue(kCollectionAgeValue, DWORD{1000});
  const PassOutcome pass = poller.Pass();
  EXPECT_FALSE(pass.connected);
  EXPECT_EQ(pass.pause_ms, kNotConnectedPauseMs);
  EXPECT_FALSE(pass.polled);
  EXPECT_EQ(CollectionAge(), 1000u);

  BridgePoller without(nullptr);
  Parameters().SetValue(kPollIntervalValue, DWORD{20});
  const PassOutcome idle = without.Pass();
  EXPECT_EQ(idle.pause_ms, kNoTransportPauseMs);
  EXPECT_EQ(idle.poll_interval, 20u);
}

TEST_F(KsbPollLoopTest, TickerCountsOnAcrossADeletedStore) {
  CollectionAgeContext context;
  SERVICE_THREAD ticker{};
  ticker.Name = u"CollectionAge";
  ticker.Proc = &CollectionAgeThread;
  ticker.Context = &context;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(StartServiceThread(&ticker));
  // No value at first: 301 at once, and one more each tick from then on (a test thread held up by a
  // loaded machine may see a later tick first).
  DWORD first = 0xFFFFFFFF;
  for (int i = 0; i < 200 && (first = CollectionAge()) == 0xFFFFFFFF; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double tick_real_ms = kTickMs / kTimeScale;
  const auto ticks_since = static_cast<DWORD>(
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() /
      tick_real_ms);
  EXPECT_GE(first, 301u);
  EXPECT_LE(first, 301u + ticks_since);
  while (CollectionAge() < 303)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The main service deletes the whole store: the ticker re-creates the root and goes on from its count.
  ASSERT_TRUE(RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kMibStoreKey));
  DWORD age = 0xFFFFFFFF;
  for (int i = 0; i < 400 && (age = CollectionAge()) == 0xFFFFFFFF; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(age, 304u);
  EXPECT_LT(age, 400u);
  StopServiceThread(&ticker);
}

}  // namespace
