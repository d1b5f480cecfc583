#include "tlr/agentx/device_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/devices/interface_events.h"
#include "platform/testing/host_root.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/data_collector.h"
#include "tlr/service/parameters.h"

namespace {

constexpr std::uint64_t kSecond = 10'000'000ULL;
constexpr std::uint64_t kStart = 130'000'000'000'000'000ULL;
constexpr GUID kClass = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
constexpr char kLinkA[] = "\\\\?\\PCI#VEN_8086&DEV_1572#4&1&0#{11223344-5566-7788-99aa-bbccddeeff00}";
constexpr char kLinkB[] = "\\\\?\\PCI#VEN_8086&DEV_1572#4&1&1#{11223344-5566-7788-99aa-bbccddeeff00}";

TEST(DeviceChangeGate, ChangesInTheQuietPeriodAreCoalescedNotLost) {
  using D = DeviceChangeGate::Decision;
  DeviceChangeGate gate;
  std::uint64_t due = 0;
  EXPECT_EQ(gate.OnChange(kStart, &due), D::kReactNow);
  // 3 s later: one more reaction is armed for the end of the quiet period.
  EXPECT_EQ(gate.OnChange(kStart + 3 * kSecond, &due), D::kReactLater);
  EXPECT_EQ(due, kStart + 6 * kSecond);
  // More changes before it fires ride along with it.
  EXPECT_EQ(gate.OnChange(kStart + 5 * kSecond, &due), D::kCoalesced);
  gate.Fire(kStart + 6 * kSecond);
  // 7 s after the first change is only 1 s after that reaction: armed again.
  EXPECT_EQ(gate.OnChange(kStart + 7 * kSecond, &due), D::kReactLater);
  EXPECT_EQ(due, kStart + 12 * kSecond);
  gate.Fire(kStart + 12 * kSecond);
  // 5.9999999 s is fewer than 6 whole seconds; 6 s is enough.
  EXPECT_EQ(gate.OnChange(kStart + 18 * kSecond - 1, &due), D::kReactLater);
  gate.Fire(kStart + 18 * kSecond);
  EXPECT_EQ(gate.OnChange(kStart + 24 * kSecond, &due), D::kReactNow);
  // A clock set back reacts at once.
  EXPECT_EQ(gate.OnChange(kStart, &due), D::kReactNow);
}

// The watcher registered in a fresh host, under the manual clock, with one collector to make due, and
// a second registration made after the watcher's: it sees each change once the watcher's callback has
// returned, so the test knows when the watcher has dealt with a change.
class DeviceWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseManualClock();
    ReadParameters();
    collector_.interval = 300;
    SetCollectorTable(table_);
  }
  void TearDown() override {
    if (follower_ != nullptr) CM_Unregister_Notification(follower_);
    DeviceWatcherStop();
    SetCollectorTable(nullptr);
  }

  void Follow() {
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.Flags = CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    ASSERT_EQ(CM_Register_Notification(&filter, this, &Followed, &follower_), CR_SUCCESS);
  }
  static DWORD Followed(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION, PCM_NOTIFY_EVENT_DATA, DWORD) {
    auto* self = static_cast<DeviceWatcherTest*>(context);
    std::lock_guard lock(self->mutex_);
    ++self->followed_;
    self->cv_.notify_all();
    return 0;
  }

  // Plugs an interface in or out and waits until the watcher has seen it.
  void Change(DWORD action, const char* link) {
    int before;
    {
      std::lock_guard lock(mutex_);
      before = followed_;
    }
    std::string error;
    ASSERT_TRUE(winhost::devices::InjectInterfaceChange(action, kClass, link, &error)) << error;
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [&] { return followed_ > before; }));
  }

  // Whether the watcher made the collector due since the last call (which clears it).
  bool Reacted() {
    const bool reacted = collector_.PendingRequest() == 0 && collector_.interval.load() == 0;
    collector_.TakeRequest();
    collector_.interval = 300;
    return reacted;
  }
  bool WaitForReaction() {
    for (int i = 0; i < 15000; ++i) {
      if (collector_.PendingRequest() == 0) return Reacted();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  winhost::testing::TempHostRoot root_;
  DATACOLLECTOR collector_{u"TEST", 0, 0, 0, nullptr};
  DATACOLLECTOR* table_[2] = {&collector_, nullptr};
  HCMNOTIFICATION follower_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  int followed_ = 0;
};

TEST_F(DeviceWatcherTest, ABurstInTheQuietPeriodYieldsExactlyOneMoreReactionAfterIt) {
  ASSERT_EQ(DeviceWatcherStart(), 1);
  ASSERT_EQ(DeviceWatcherStart(), 1);  // one registration per process, however often the service starts
  Follow();

  Change(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kLinkA);
  EXPECT_TRUE(Reacted()) << "the first change reacts at once";
  // A lone change leaves nothing armed: no reaction follows at the end of the quiet period (a second
  // registration would have armed one).
  winhost::clock::Advance(6000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(Reacted()) << "a lone change reacted twice";
  Change(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kLinkB);
  EXPECT_TRUE(Reacted()) << "a change a quiet period after the last reaction reacts at once";

  // Platform time stands still: the burst falls within the quiet period.
  Change(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, kLinkA);
  Change(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, kLinkB);
  Change(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kLinkA);
  EXPECT_FALSE(Reacted()) << "reacted within the quiet period";
  winhost::clock::Advance(5999);
  EXPECT_FALSE(Reacted()) << "reacted within the quiet period";
  winhost::clock::Advance(1);
  EXPECT_TRUE(WaitForReaction()) << "the burst was lost";

  // That was the only one: a change a full quiet period after it reacts at once again (had another
  // deferred reaction been armed, this change would have to wait).
  winhost::clock::Advance(6000);
  Change(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, kLinkA);
  EXPECT_TRUE(Reacted());
}

TEST_F(DeviceWatcherTest, DisabledWatcherRegistersNothing) {
  g_Parameters.EnableDeviceWatcher = 0;
  ASSERT_EQ(DeviceWatcherStart(), 1);
  Follow();
  Change(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, kLinkA);
  EXPECT_FALSE(Reacted());
}

}  // namespace
