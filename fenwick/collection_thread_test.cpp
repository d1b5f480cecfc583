// The collection thread under the manual clock: requests and the done event, requests latched during
// a pass, failed builds that still answer and later recover, the frozen list, refresh against
// rebuild, and the poll interval it reads before every wait.
#include "fenwick/collection_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "common/mib_store.h"
#include "fenwick/fenwick_test_util.h"
#include "fenwick/helpers.h"
#include "fenwick/if_list.h"
#include "fenwick/nt_service.h"
#include "platform/base/clock.h"
#include "platform/base/object.h"
#include "platform/iphlp/iphlp.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "platform/wmi/repository.h"

namespace {

using fenwick_test::CreateKey;
using fenwick_test::Dword;
using fenwick_test::GetDword;
using fenwick_test::GetValue;
using fenwick_test::KeyExists;
using fenwick_test::SetValue;

const std::u16string kInterface = kNetworkInterfaceKey;
const std::u16string kLogMap = kInterface + u"\\LogInterfaceMap";

TEST(PollIntervalTest, ValueOfAnyTypeWithinTenToThirtySixHundredSeconds) {
  winhost::testing::TempHostRoot root;
  EXPECT_EQ(ReadPollInterval(), 3600000u) << "no key";
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    std::uint32_t wait;
  };
  const Case cases[] = {
      {"0", REG_DWORD, Dword(0), 3600000},
      {"9", REG_DWORD, Dword(9), 3600000},
      {"3601", REG_DWORD, Dword(3601), 3600000},
      {"10", REG_DWORD, Dword(10), 10000},
      {"3600", REG_DWORD, Dword(3600), 3600000},
      {"60", REG_DWORD, Dword(60), 60000},
      {"binary 30", REG_BINARY, Dword(30), 30000},
      {"two bytes", REG_BINARY, {0x2C, 0x01}, 300000},
      {"eight bytes", REG_BINARY, {30, 0, 0, 0, 0, 0, 0, 0}, 3600000},
      {"text", REG_SZ, fenwick_test::Wide(u"60"), 3600000},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetValue(kPollIntervalKey, u"PollInterval", c.type, c.data), ERROR_SUCCESS);
    EXPECT_EQ(ReadPollInterval(), c.wait) << c.what;
  }
}

class CollectionThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseManualClock();
    // The native team's WMI queries wait 120 ms each, which the manual clock would hold for ever and
    // which would pass for the thread's own wait: without WMI the team's interfaces are paired all
    // the same.
    winhost::wmi::InjectFailure(u"root\\StandardCimv2", u"", winhost::wmi::Operation::kConnect,
                                WBEM_E_ACCESS_DENIED);
    // So does the slot map's SMBIOS query: without it the ports are numbered by their PCI function.
    winhost::wmi::InjectFailure(u"root\\wmi", u"", winhost::wmi::Operation::kConnect, WBEM_E_ACCESS_DENIED);
    g_pass_counter = 0;
    ForgetStaleRecordsClearedForTesting();
    init_ = CreateEventW(nullptr, FALSE, FALSE, kInitEventName);
    scm_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Held open by the test, so that every pass's done event reaches it.
    done_ = CreateEventW(nullptr, FALSE, FALSE, kDoneEventName);
    dc_.scm_event = scm_;
    dc_.init_event = init_;
    dc_.first_pass_timeout = 120000;
  }
  void TearDown() override {
    Stop();
    for (HANDLE h : {init_, scm_, stop_, done_})
      CloseHandle(h);
    winhost::clock::UseRealClock();
    winhost::wmi::ClearInjectedFailures();
  }

  void Start() {
    thread_ = std::thread([this] { RunDataCollection(dc_, stop_); });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    SetEvent(stop_);
    thread_.join();
  }
  // Until the thread sleeps in its timed wait for a request or the poll interval.
  void WaitUntilWaiting() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (winhost::clock::TimedWaitersAhead() == 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(winhost::clock::TimedWaitersAhead(), 0u);
  }
  // One request and the done event of its pass.
  void Request() {
    ASSERT_TRUE(SetEvent(init_));
    ASSERT_EQ(WaitForSingleObject(done_, INFINITE), WAIT_OBJECT_0);
  }
  std::optional<std::uint32_t> Ready() { return GetDword(kInterface, kReadyValue); }
  // A volatile MIB store under a lasting parent, so that deleting it mends the host.
  void VolatileMibStore() {
    ASSERT_TRUE(CreateKey(u"SYSTEM\\CurrentControlSet\\Services\\KSB"));
    ASSERT_TRUE(CreateKey(kMibStoreKey, REG_OPTION_VOLATILE));
  }

  winhost::testing::TempHostRoot root_;
  HANDLE init_ = nullptr;
  HANDLE scm_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE done_ = nullptr;
  DCSTRUCT dc_;
  std::thread thread_;
};

TEST_F(CollectionThreadTest, RequestsGetAPassAndDoneRefreshOrRebuild) {
  Start();
  WaitUntilWaiting();
  EXPECT_EQ(g_pass_counter, 1u) << "the first build publishes";
  EXPECT_EQ(Ready(), 1u);
  EXPECT_EQ(GetValue(kInterface, u"MibStats")->data, (std::vector<BYTE>{18, 2, 120, 0, 0, 0}))
      << "the first list reports the first-pass time-out";
  ASSERT_EQ(SetValue(kLogMap, u"Marker", REG_DWORD, Dword(1)), ERROR_SUCCESS);

  Request();
  EXPECT_EQ(g_pass_counter, 2u);
  EXPECT_EQ(Ready(), 1u);
  ASSERT_EQ(winhost::SetInterfaceLinkState(12, true, false), NO_ERROR);
  Request();
  EXPECT_EQ(g_pass_counter, 3u);
  EXPECT_EQ(GetDword(kLogMap, u"Marker"), 1u) << "a refresh keeps the tree";

  ASSERT_EQ(winhost::SetInterfacePresent(12, false), NO_ERROR);
  Request();
  EXPECT_EQ(g_pass_counter, 4u);
  EXPECT_TRUE(KeyExists(kLogMap));
  EXPECT_FALSE(GetDword(kLogMap, u"Marker").has_value()) << "a rebuild recreates the tree";
  EXPECT_EQ(Ready(), 1u);
  EXPECT_EQ(GetValue(kInterface, u"MibStats")->data, (std::vector<BYTE>{18, 2, 0x10, 0x0E, 0, 0}))
      << "a rebuilt list reports the poll interval (3600 s)";

  // The SCM event wakes the thread as a request does.
  ASSERT_TRUE(SetEvent(scm_));
  ASSERT_EQ(WaitForSingleObject(done_, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(g_pass_counter, 5u);
}

TEST_F(CollectionThreadTest, TwoRequestsBeforeAWaitGiveOneMorePass) {
  ASSERT_TRUE(SetEvent(init_));
  ASSERT_TRUE(SetEvent(init_));
  Start();
  ASSERT_EQ(WaitForSingleObject(done_, INFINITE), WAIT_OBJECT_0);
  WaitUntilWaiting();
  EXPECT_EQ(g_pass_counter, 2u) << "the first build and one pass for both requests";
  EXPECT_EQ(WaitForSingleObject(done_, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(CollectionThreadTest, PollIntervalBringsAPassOfItsOwn) {
  ASSERT_EQ(SetValue(kPollIntervalKey, u"PollInterval", REG_DWORD, Dword(10)), ERROR_SUCCESS);
  Start();
  WaitUntilWaiting();
  EXPECT_EQ(g_current_wait, 10000u);
  winhost::clock::Advance(9999);
  WaitUntilWaiting();
  EXPECT_EQ(g_pass_counter, 1u);
  winhost::clock::Advance(1);
  ASSERT_EQ(WaitForSingleObject(done_, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(g_pass_counter, 2u);
}

// Failed builds answer every request with the done event; after six in a row only the poll interval
// brings a build, and a build that succeeds again brings the tree back.
TEST_F(CollectionThreadTest, FailingBuildsStillAnswerAndRecover) {
  VolatileMibStore();  // KPZNIC\Ethernet fails with 1021
  Start();
  WaitUntilWaiting();
  EXPECT_EQ(g_pass_counter, 0u);
  for (int failed = 2; failed <= 7; ++failed) {
    SCOPED_TRACE(failed);
    Request();
    EXPECT_NE(Ready(), std::optional<std::uint32_t>(1));
  }
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMibStoreKey), ERROR_SUCCESS);
  Request();
  EXPECT_EQ(g_pass_counter, 0u) << "after six failures in a row, a request builds nothing";
  WaitUntilWaiting();
  winhost::clock::Advance(3600000);
  ASSERT_EQ(WaitForSingleObject(done_, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(g_pass_counter, 1u);
  EXPECT_EQ(Ready(), 1u);
  Request();
  EXPECT_EQ(g_pass_counter, 2u) << "requests build and refresh again";
}

TEST_F(CollectionThreadTest, FailedBuildsWithRetriesLeftRebuildOnRequest) {
  VolatileMibStore();
  Start();
  WaitUntilWaiting();
  Request();
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMibStoreKey), ERROR_SUCCESS);
  Request();
  EXPECT_EQ(g_pass_counter, 1u);
  EXPECT_EQ(Ready(), 1u);
}

TEST_F(CollectionThreadTest, FirstPassTimeoutAllOnesFreezesTheList) {
  dc_.first_pass_timeout = 0xFFFFFFFFu;
  Start();
  WaitUntilWaiting();
  EXPECT_EQ(g_pass_counter, 1u);
  const std::uint32_t poll = 0xFFFFFFFFu / 1000;
  EXPECT_EQ(GetValue(kInterface, u"MibStats")->data,
            (std::vector<BYTE>{18, 2, static_cast<BYTE>(poll), static_cast<BYTE>(poll >> 8),
                               static_cast<BYTE>(poll >> 16), static_cast<BYTE>(poll >> 24)}));
  ASSERT_EQ(SetValue(kLogMap, u"Marker", REG_DWORD, Dword(1)), ERROR_SUCCESS);
  Request();
  ASSERT_EQ(winhost::SetInterfacePresent(12, false), NO_ERROR);
  Request();
  EXPECT_EQ(g_pass_counter, 1u);
  EXPECT_EQ(GetDword(kLogMap, u"Marker"), 1u) << "no rebuild either";
}

}  // namespace
