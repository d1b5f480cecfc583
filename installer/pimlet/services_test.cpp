/*
 * Checks the waiting, creation and removal of services against the platform's service database,
 * with a fresh host root for each test. One fixture plays a service inside the test process: a
 * dispatcher thread offers StubbornMain, which reports RUNNING and then blocks until TearDown
 * releases it. The service, its handler and the fixture share one Stubborn object through
 * g_stubborn, which must be set before the dispatcher starts and cleared only after it is joined.
 * Calls that sleep go through RunOnManualClock, so half a minute of platform time passes quickly
 * and can be measured.
 */
#include "installer/pimlet/services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "installer/pimlet/host_checks.h"
#include "installer/pimlet/test_host.h"
#include "platform/service/service.h"
#include "platform/service/service_db.h"

namespace {

using winhost::service::ReadRunState;

// A service of this process that answers STOP with STOP_PENDING (wait hint 5000 ms) and stops only when
// the test releases it.
struct Stubborn {
  // Guards `release`, which the fixture sets and StubbornMain waits for through `changed`.
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  // Set by StubbornMain before it reports that it accepts STOP, so the handler finds it when a
  // stop arrives.
  SERVICE_STATUS_HANDLE handle = nullptr;
};
// The service entry point gets no pointer to the fixture, so it and the handler reach the shared
// object here.
Stubborn* g_stubborn = nullptr;

// The three zeros are the two exit codes and the checkpoint; `controls` names what the service
// accepts from now on.
void Report(DWORD state, DWORD controls, DWORD wait_hint) {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, controls, 0, 0, 0, wait_hint};
  SetServiceStatus(g_stubborn->handle, &status);
}

DWORD StubbornHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP) {
    // `release` is left alone, so the service stays in STOP_PENDING however long the caller waits.
    // The hint of 5000 ms makes a round of the tested wait 6000 ms, poll pause included.
    Report(SERVICE_STOP_PENDING, 0, 5000);
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void StubbornMain(DWORD, LPWSTR*) {
  g_stubborn->handle = RegisterServiceCtrlHandlerExW(u"stubborn", StubbornHandler, nullptr);
  if (g_stubborn->handle == nullptr) return;
  // Without SERVICE_ACCEPT_STOP the stop would be refused and StopServiceAndWait would answer 0
  // instead of waiting.
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0);
  {
    std::unique_lock lock(g_stubborn->mutex);
    // The predicate covers a release that came before the wait began as well as spurious wakeups.
    g_stubborn->changed.wait(lock, [] { return g_stubborn->release; });
  }
  // The dispatcher call returns once its service has stopped, and the join in TearDown depends on
  // that.
  Report(SERVICE_STOPPED, 0, 0);
}

// Polls for up to 60 seconds of the real clock, false when the state does not come. It is
// unrelated to the function of the same name behind StopServiceAndWait.
bool WaitForState(const char16_t* name, DWORD state) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    if (ReadRunState(name).status.dwCurrentState == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class StubbornServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_stubborn = &service_;
    ASSERT_TRUE(pimlet_test::CreatePlainService(u"stubborn", u"C:\\nowhere\\stubborn.exe"));
    dispatcher_ = std::thread([] {
      // The null entry ends the table.
      SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"stubborn"), StubbornMain}, {nullptr, nullptr}};
      StartServiceCtrlDispatcherW(table);
    });
    // StopServiceAndWait answers 0 at once for a service that is not RUNNING, so the test may not
    // begin earlier.
    ASSERT_TRUE(WaitForState(u"stubborn", SERVICE_RUNNING));
  }
  void TearDown() override {
    {
      std::lock_guard lock(service_.mutex);
      // Changed under the mutex, so that StubbornMain can't miss the notification between testing
      // the predicate and going to sleep.
      service_.release = true;
    }
    service_.changed.notify_all();
    // Not joinable when SetUp failed before the thread was made. The pointer is cleared after the
    // join because StubbornMain still reports STOPPED through it.
    if (dispatcher_.joinable()) dispatcher_.join();
    g_stubborn = nullptr;
  }
  // Declared first and so destroyed last, after the service object and the thread that work on
  // this root.
  winhost::testing::TempHostRoot root_;
  Stubborn service_;
  std::thread dispatcher_;
};

TEST_F(StubbornServiceTest, AServiceThatDoesNotStopEndsTheWaitWith1460AfterThirtySeconds) {
  DWORD result = 0;
  std::uint64_t elapsed = 0;
  pimlet_test::RunOnManualClock([&] { result = pimlet::StopServiceAndWait("stubborn"); }, &elapsed);
  EXPECT_EQ(result, pimlet::kServiceWaitTimedOut);
  // Only a lower bound: the limit is noticed at the first query beyond it, near 35000 ms with this
  // service's hint.
  EXPECT_GT(elapsed, pimlet::kServiceWaitLimitMs);
  EXPECT_EQ(ReadRunState(u"stubborn").status.dwCurrentState, SERVICE_STOP_PENDING);

  // Asked again while it is stopping: 0 at once, nothing sent, no wait.
  pimlet_test::RunOnManualClock([&] { result = pimlet::StopServiceAndWait("stubborn"); }, &elapsed);
  EXPECT_EQ(result, 0u);
  // Less than one wait hint, so the second call can't have entered the wait loop.
  EXPECT_LT(elapsed, 5000u);
}

class ServicesTest : public ::testing::Test {
 protected:
  winhost::testing::TempHostRoot root_;
};

// No manual clock is needed, as these calls return before any sleep: null and empty names before
// the manager is opened, "missing" when the service can't be opened.
TEST_F(ServicesTest, NamesThatOpenNothingAnswerZero) {
  EXPECT_EQ(pimlet::StopServiceAndWait(nullptr), 0u);
  EXPECT_EQ(pimlet::StopServiceAndWait(""), 0u);
  EXPECT_EQ(pimlet::StopServiceAndWait("missing"), 0u);
  EXPECT_EQ(pimlet::StartServiceAndWait("missing"), 0u);
  EXPECT_FALSE(pimlet::ServiceExists(u"missing"));
  EXPECT_EQ(pimlet::StopAndDeleteService(u"missing"), 0);
}

TEST_F(ServicesTest, StopAndStartWaitForTheStateAndTheSnapshotFollows) {
  // The test machine runs SNMP from each boot without a program: stop and start flip it at once.
  ASSERT_TRUE(pimlet_test::CreatePlainService(u"SNMP", u"%SystemRoot%\\System32\\snmp.exe service"));
  EXPECT_TRUE(pimlet::IsProcessRunning(u"SNMP.EXE"));
  EXPECT_FALSE(pimlet::IsProcessRunning(u"[System Process]"));  // the first entry is never compared

  std::uint64_t elapsed = 0;
  // Starts at 1 so that the 0 expected below has to come from the call.
  DWORD result = 1;
  pimlet_test::RunOnManualClock([&] { result = pimlet::StopServiceAndWait("snmp"); }, &elapsed);
  EXPECT_EQ(result, 0u);
  EXPECT_FALSE(pimlet::IsProcessRunning(u"snmp.exe"));
  // Stopped already: nothing to do.
  EXPECT_EQ(pimlet::StopServiceAndWait("SNMP"), 0u);

  pimlet_test::RunOnManualClock([&] { result = pimlet::StartServiceAndWait("SNMP"); }, &elapsed);
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(pimlet::IsProcessRunning(u"snmp.exe"));
  // Running already: nothing to do.
  EXPECT_EQ(pimlet::StartServiceAndWait("SNMP"), 0u);
}

TEST_F(ServicesTest, ACreatedServiceHasTheQuotedImageAndTheSettings) {
  std::uint64_t elapsed = 0;
  int result = 0;
  // The image names no program of the build, so the start after creation fails quietly.
  pimlet_test::RunOnManualClock(
      [&] {
        result = pimlet::CreateServiceIfMissing(u"probe", u"\\OEM\\TLR\\service\\no-such-program.exe",
                                                u"Probe", u"Probe description.");
      },
      &elapsed);
  ASSERT_EQ(result, 1);
  // The pause before the start is slept in full even though the start then fails.
  EXPECT_GE(elapsed, pimlet::kStartAfterCreateMs);

  winhost::service::ServiceConfig config;
  ASSERT_EQ(winhost::service::ReadServiceConfig(u"probe", &config), ERROR_SUCCESS);
  // Shows the expanded folder, the image appended to it and the quotes around the whole path.
  EXPECT_EQ(config.image_path, u"\"C:\\Program Files\\OEM\\TLR\\service\\no-such-program.exe\"");
  EXPECT_EQ(config.display_name, u"Probe");
  EXPECT_EQ(config.description, u"Probe description.");
  EXPECT_EQ(config.object_name, u"LocalSystem");
  EXPECT_EQ(config.type, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(config.start, SERVICE_AUTO_START);
  EXPECT_EQ(config.error_control, SERVICE_ERROR_NORMAL);
  EXPECT_TRUE(config.dependencies.empty());

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, u"probe", SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  std::vector<BYTE> buffer(1024);
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                                   static_cast<DWORD>(buffer.size()), &needed));
  // The structure lies at the front of the buffer and its pointers lead into the same buffer, so
  // `failure` is valid only as long as `buffer` lives.
  const auto* failure = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
  EXPECT_EQ(failure->dwResetPeriod, 86400u);
  ASSERT_EQ(failure->cActions, 2u);
  for (DWORD i = 0; i < failure->cActions; ++i) {
    EXPECT_EQ(failure->lpsaActions[i].Type, SC_ACTION_RESTART);
    EXPECT_EQ(failure->lpsaActions[i].Delay, 60000u);
  }
  EXPECT_TRUE(failure->lpRebootMsg == nullptr || failure->lpRebootMsg[0] == u'\0');
  EXPECT_TRUE(failure->lpCommand == nullptr || failure->lpCommand[0] == u'\0');
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(ServicesTest, AnExistingServiceIsLeftUnchangedAndNotStarted) {
  ASSERT_TRUE(pimlet_test::CreatePlainService(u"tlr", u"C:\\elsewhere\\tlr.exe"));
  winhost::service::ServiceConfig before;
  ASSERT_EQ(winhost::service::ReadServiceConfig(u"tlr", &before), ERROR_SUCCESS);
  std::uint64_t elapsed = 0;
  int result = 0;
  pimlet_test::RunOnManualClock(
      [&] {
        result = pimlet::CreateServiceIfMissing(u"tlr", u"\\OEM\\TLR\\service\\tlr.exe", u"Tallyr", u"d");
      },
      &elapsed);
  EXPECT_EQ(result, 1);
  // Below the pause after creation, so the call returned from the existence test.
  EXPECT_LT(elapsed, pimlet::kStartAfterCreateMs);
  winhost::service::ServiceConfig after;
  ASSERT_EQ(winhost::service::ReadServiceConfig(u"tlr", &after), ERROR_SUCCESS);
  EXPECT_EQ(after.image_path, before.image_path);
  EXPECT_EQ(after.display_name, before.display_name);
  EXPECT_EQ(after.start, before.start);
  EXPECT_TRUE(after.description.empty());
  // An empty history shows that no start was even attempted, which the STOPPED state alone would
  // not prove.
  EXPECT_TRUE(winhost::service::ReadStatusHistory(u"tlr").empty());
  EXPECT_EQ(ReadRunState(u"tlr").status.dwCurrentState, SERVICE_STOPPED);
}

TEST_F(ServicesTest, StopAndDeleteRemovesAStoppedService) {
  ASSERT_TRUE(pimlet_test::CreatePlainService(u"ksb", u"C:\\elsewhere\\ksb.exe"));
  // The stop inside is refused because the service never ran, and the deletion goes ahead all the
  // same.
  EXPECT_NE(pimlet::StopAndDeleteService(u"ksb"), 0);
  EXPECT_FALSE(pimlet::ServiceExists(u"ksb"));
}

}  // namespace
