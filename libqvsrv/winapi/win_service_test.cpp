/*
 * Drives the service classes against a temporary machine that starts without services, so a test
 * creates what it needs. A test fills a WinServiceInfo, passes it to a WinService to create the
 * service, then opens it again by name and checks what is read back. The image of a user-mode
 * service made by the fixture has no program behind it, so its states are written straight into
 * the run-state table, while the driver test reaches them through Start and Stop. Expected
 * failures are checked in pairs: a false result, then the last error.
 */
#include "libqvsrv/winapi/win_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/service/service_db.h"
#include "platform/testing/host_root.h"

namespace {

using qvsrv::WinService;
using qvsrv::WinServiceInfo;
using qvsrv::WinServiceList;
namespace svc = winhost::service;

class WinServiceTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, but TearDown still runs. The clock setting is not
  // tied to the fixture object, so TearDown has to put the real clock back for the tests that
  // follow.
  void SetUp() override { ASSERT_TRUE(winhost::clock::UseScaledClock(100)); }
  void TearDown() override { winhost::clock::UseRealClock(); }

  // A user-mode service whose state the test sets through the run-state table, as a service process
  // would report it; the test's own process id keeps the state from reading as an ended process.
  static void CreateUserService(const char16_t* name) {
    WinServiceInfo info;
    info.SetServiceName(name);
    info.SetDisplayName((std::u16string(name) + u" display").c_str());
    info.SetServiceType(SERVICE_WIN32_OWN_PROCESS);
    info.SetStartType(SERVICE_DEMAND_START);
    info.SetErrorControl(SERVICE_ERROR_NORMAL);
    info.SetImagePath(u"C:\\Program Files\\Maker\\nothing_here.exe");
    // This object ends with the helper and must leave no handle open: a leftover one would keep a
    // deleted service marked for deletion in the tests below.
    WinService service(info);
    // The assertion returns from this helper only; the calling test goes on and fails at its own
    // checks.
    ASSERT_TRUE(service.Create()) << GetLastError();
  }
  static void SetState(const char16_t* name, DWORD state) {
    svc::RunState run;
    // In order: type, current state, accepted controls, the two exit codes, checkpoint and wait
    // hint. Only a running service accepts a stop; the pending and stopped states accept no
    // control.
    run.status = SERVICE_STATUS{
        SERVICE_WIN32_OWN_PROCESS, state, state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0u, 0, 0, 0, 0};
    // A stopped service has no process, so its record carries process id 0.
    run.pid = state == SERVICE_STOPPED ? 0 : static_cast<std::uint32_t>(::getpid());
    ASSERT_TRUE(svc::WriteRunState(name, run));
  }

  // As a member it exists before SetUp and outlives TearDown. GoogleTest builds a new fixture for
  // each test, so services never carry over from one to the next.
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(WinServiceTest, CreateKeepsTheConfigurationAndNoPassword) {
  WinServiceInfo info;
  info.SetServiceName(u"Alder");
  info.SetDisplayName(u"Alder Agent");
  info.SetDescription(u"Collects alder data");
  info.SetServiceType(SERVICE_WIN32_OWN_PROCESS);
  info.SetStartType(SERVICE_AUTO_START);
  info.SetErrorControl(SERVICE_ERROR_SEVERE);
  info.SetImagePath(u"\"C:\\Program Files\\Maker\\alder.exe\" -x");
  info.SetLoadOrderGroup(u"Base");
  // The list holds embedded NULs, and the literal's own terminator supplies the second NUL that
  // ends it.
  info.SetDependencies(u"Tcpip\0EventLog\0");
  info.SetAccount(u".\\alderuser");
  info.SetPassword(u"s3cret-pass");
  info.SetDelayedAutostart(1);
  {
    WinService service(info);
    ASSERT_TRUE(service.Create()) << GetLastError();
  }
  // A new object is opened by name, so the values below come from the stored configuration and not
  // from info. The lower-case name also shows that lookup ignores case.
  WinService service(u"alder");
  ASSERT_TRUE(service.Exists());
  const WinServiceInfo& read = service.Info();
  EXPECT_EQ(std::u16string(read.GetDisplayName()), u"Alder Agent");
  EXPECT_EQ(std::u16string(read.GetDescription()), u"Collects alder data");
  EXPECT_EQ(read.GetStartType(), SERVICE_AUTO_START);
  EXPECT_EQ(read.GetErrorControl(), SERVICE_ERROR_SEVERE);
  EXPECT_EQ(std::u16string(read.GetLoadOrderGroup()), u"Base");
  // The explicit length is needed because building a string from the pointer alone would stop at
  // the first NUL. 16 units are 5 for Tcpip, a NUL, 8 for EventLog, a NUL and the closing NUL.
  EXPECT_EQ(std::u16string(read.GetDependencies(), 16), std::u16string(u"Tcpip\0EventLog\0\0", 16));
  EXPECT_EQ(std::u16string(read.GetAccount()), u".\\alderuser");
  EXPECT_EQ(read.GetPassword(), nullptr);
  EXPECT_EQ(read.GetDelayedAutostart(), 1);
  EXPECT_TRUE(read.IsUserMode());
  EXPECT_FALSE(read.IsDriver());
  // An automatic start type does not start the service on creation.
  EXPECT_TRUE(read.IsStopped());

  // No value under the service's key holds the password.
  qvsrv::RegKey key = service.GetRegKey();
  ASSERT_TRUE(key.Open());
  DWORD values = 0;
  ASSERT_TRUE(key.GetKeyInfo(nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr));
  for (DWORD i = 0; i < values; ++i) {
    WCHAR name[260];
    // RegEnumValueW overwrites both lengths, so they are set afresh for each value: the name's in
    // characters, the data's in bytes. A value too large for the buffer fails the assertion
    // instead of being skipped.
    DWORD length = 260;
    BYTE data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(RegEnumValueW(key, i, name, &length, nullptr, &type, data, &size), ERROR_SUCCESS);
    // Data of whatever type is searched as UTF-16 units, hence size / 2, and the first part of the
    // password is enough for a match.
    const std::u16string bytes(reinterpret_cast<const char16_t*>(data), size / 2);
    EXPECT_EQ(bytes.find(u"s3cret"), std::u16string::npos) << winhost::WideToUtf8(name);
  }

  // The open object shows the new start type without being reopened, and the display name survives
  // the change.
  ASSERT_TRUE(service.ChangeStartType(SERVICE_DISABLED));
  EXPECT_TRUE(service.IsDisabled());
  EXPECT_EQ(std::u16string(service.Info().GetDisplayName()), u"Alder Agent");
  // Lookups in both directions ignore case and return the spelling used at creation; a name
  // without a match gives an empty string.
  EXPECT_EQ(WinService::GetServiceNameFromDisplayName(u"ALDER agent"), u"Alder");
  EXPECT_EQ(WinService::GetDisplayNameFromServiceName(u"alder"), u"Alder Agent");
  EXPECT_EQ(WinService::GetServiceNameFromDisplayName(u"No Such"), u"");
}

TEST_F(WinServiceTest, OpenAndCreateRefuseAnOpenServiceAndMissingServicesFail) {
  CreateUserService(u"Birch");
  WinService service(u"Birch");
  ASSERT_TRUE(service.Exists());
  // An object that already holds a service refuses both Open and Create, even for the same name.
  EXPECT_FALSE(service.Open(u"Birch"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
  EXPECT_FALSE(service.Create());
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

  WinService missing(u"NoSuchService");
  EXPECT_FALSE(missing.Exists());
  // The unary plus turns each captureless lambda into a plain function pointer, which gives the
  // braced list the single element type it needs.
  for (auto call :
       {+[](WinService& s) { return s.Start(1000); }, +[](WinService& s) { return s.Stop(1000); },
        +[](WinService& s) { return s.Update(); }, +[](WinService& s) { return s.Delete(false); }}) {
    // Cleared so that the code read below can only come from this call.
    SetLastError(0);
    EXPECT_FALSE(call(missing));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

// One row of the state table. The error is compared only when result is false, so successful rows
// carry 0. The text in what becomes part of the test's name and must be unique and made of
// letters, digits or underscores.
struct StateCase {
  const char* what;
  DWORD state;
  bool start;         // Start, else Stop
  DWORD later_state;  // what the service turns to while the call waits (0: stays)
  bool result;
  DWORD error;
};

class WinServiceStateTest : public WinServiceTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(WinServiceStateTest, StartAndStopFollowTheState) {
  const StateCase& c = GetParam();
  CreateUserService(u"Cedar");
  SetState(u"Cedar", c.state);
  WinService service(u"Cedar");
  ASSERT_TRUE(service.Exists());
  // Started after the last assertion that can leave the test early, since destroying a joinable
  // thread would end the process.
  std::thread change;
  if (c.later_state != 0) {
    change = std::thread([&] {
      // The delay lets Start or Stop see the first state and begin waiting before the state
      // changes.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      SetState(u"Cedar", c.later_state);
    });
  }
  SetLastError(0);
  const bool ok = c.start ? service.Start(60000) : service.Stop(60000);
  if (change.joinable()) change.join();
  EXPECT_EQ(ok, c.result);
  if (!c.result) {
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// A pending state is waited on, not refused. In StartPendingStops the service is start-pending,
// turns stopped after 30 ms, and Start returns false with ERROR_SERVICE_NOT_ACTIVE. With
// later_state 0 nothing changes, and the call gives up with the error for a hang or timeout.
INSTANTIATE_TEST_SUITE_P(
    Table, WinServiceStateTest,
    ::testing::Values(
        StateCase{"StartRunning", SERVICE_RUNNING, true, 0, false, ERROR_SERVICE_ALREADY_RUNNING},
        StateCase{"StartPendingRuns", SERVICE_START_PENDING, true, SERVICE_RUNNING, true, 0},
        StateCase{"StartPendingStops", SERVICE_START_PENDING, true, SERVICE_STOPPED, false,
                  ERROR_SERVICE_NOT_ACTIVE},
        StateCase{"StartPendingHangs", SERVICE_START_PENDING, true, 0, false, ERROR_SERVICE_START_HANG},
        StateCase{"StopStopped", SERVICE_STOPPED, false, 0, false, ERROR_SERVICE_NOT_ACTIVE},
        StateCase{"StopPendingStops", SERVICE_STOP_PENDING, false, SERVICE_STOPPED, true, 0},
        StateCase{"StopPendingHangs", SERVICE_STOP_PENDING, false, 0, false, ERROR_SERVICE_REQUEST_TIMEOUT},
        StateCase{"StopPendingRuns", SERVICE_STOP_PENDING, false, SERVICE_RUNNING, false,
                  ERROR_SERVICE_CANNOT_ACCEPT_CTRL}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(WinServiceTest, DriverServicesStartAndStopWithoutAProgram) {
  WinServiceInfo info;
  info.SetServiceName(u"dogwood");
  info.SetServiceType(SERVICE_KERNEL_DRIVER);
  info.SetStartType(SERVICE_DEMAND_START);
  info.SetErrorControl(SERVICE_ERROR_NORMAL);
  info.SetImagePath(u"system32\\drivers\\dogwood.sys");
  WinService service(info);
  ASSERT_TRUE(service.Create());
  EXPECT_TRUE(service.IsStopped());
  EXPECT_TRUE(service.Start(10000)) << GetLastError();
  EXPECT_TRUE(service.IsRunning());
  EXPECT_FALSE(service.Start(10000));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  // The refused deletion must leave the driver running, because the Stop below still has to
  // succeed.
  EXPECT_FALSE(service.Delete(false));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_TRUE(service.Stop(10000)) << GetLastError();
  EXPECT_FALSE(service.Stop(10000));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(WinServiceTest, DeleteRemovesTheServiceAndItsOwnEventLogKey) {
  CreateUserService(u"Elm");
  CreateUserService(u"Elmwood");
  // Elm is a prefix of Elmwood, so removing keys by prefix instead of by whole name would also
  // take the neighbour's key.
  for (const char16_t* name : {u"Elm", u"Elmwood"}) {
    qvsrv::RegKey key(u"HKLM:System\\CurrentControlSet\\Services\\EventLog\\System\\" + std::u16string(name));
    ASSERT_TRUE(key.Create(REG_OPTION_NON_VOLATILE));
    ASSERT_TRUE(key.SetValue(u"EventMessageFile", u"C:\\x.dll", REG_SZ));
  }
  SetState(u"Elm", SERVICE_RUNNING);
  WinService running(u"Elm");
  EXPECT_FALSE(running.Delete(true));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  // Closed before the real deletion: while this handle stayed open, Elm would only be marked for
  // deletion and would still exist.
  running.Close();
  SetState(u"Elm", SERVICE_STOPPED);

  WinService service(u"Elm");
  ASSERT_TRUE(service.Delete(true)) << GetLastError();
  // A successful Delete also gives up the object's own handle.
  EXPECT_EQ(service.Handle(), nullptr);
  EXPECT_FALSE(WinService(u"Elm").Exists());
  EXPECT_FALSE(qvsrv::RegKey::KeyExists(u"HKLM:System\\CurrentControlSet\\Services\\EventLog\\System\\Elm"));
  EXPECT_TRUE(
      qvsrv::RegKey::KeyExists(u"HKLM:System\\CurrentControlSet\\Services\\EventLog\\System\\Elmwood"));
  EXPECT_TRUE(WinService(u"Elmwood").Exists());
}

TEST_F(WinServiceTest, ADeletedServiceWithOpenHandlesStaysMarkedUntilTheLastCloses) {
  CreateUserService(u"Fir");
  WinService first(u"Fir");
  WinService second(u"Fir");
  // Delete releases the handle held by first, which leaves second as the one that keeps the
  // service alive.
  ASSERT_TRUE(first.Delete(false));
  EXPECT_TRUE(second.IsMarkedForDeletion());
  WinServiceInfo again;
  again.SetServiceName(u"Fir");
  again.SetServiceType(SERVICE_WIN32_OWN_PROCESS);
  again.SetStartType(SERVICE_DEMAND_START);
  again.SetImagePath(u"C:\\fir.exe");
  WinService recreate(again);
  // The failed Create leaves the object usable: the same one succeeds below, once the name is
  // free.
  EXPECT_FALSE(recreate.Create());
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  second.Close();
  EXPECT_FALSE(WinService(u"Fir").Exists());
  EXPECT_TRUE(recreate.Create()) << GetLastError();
}

TEST_F(WinServiceTest, ThreeHundredServicesArePagedIntoTheList) {
  for (int i = 0; i < 300; ++i) {
    const std::u16string name = winhost::Utf8ToWide("svc" + std::to_string(i));
    CreateUserService(name.c_str());
  }
  WinServiceInfo driver;
  driver.SetServiceName(u"gum");
  driver.SetServiceType(SERVICE_KERNEL_DRIVER);
  driver.SetStartType(SERVICE_DEMAND_START);
  driver.SetImagePath(u"gum.sys");
  ASSERT_TRUE(WinService(driver).Create());

  // The 300 user services and the one driver make 301 entries, so an enumeration that loses or
  // repeats entries between pages shows in the count.
  const WinServiceList all;
  EXPECT_EQ(all.size(), 301u);
  ASSERT_NE(all.Find(u"SVC299"), nullptr);
  // Find matches display names as well as service names, ignoring case in both.
  EXPECT_EQ(std::u16string(all.Find(u"svc17 DISPLAY")->GetServiceName()), u"svc17");
  // Empty text finds nothing, although gum was created without a display name.
  EXPECT_EQ(all.FindByDisplayName(u""), nullptr);
  const WinServiceList drivers(SERVICE_DRIVER);
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_TRUE(drivers[0].IsDriver());
  EXPECT_TRUE(drivers[0].Exists());
}

// The service type decides how a bare file name is read: d.sys of a driver lands in the drivers
// folder, while u.exe of a user-mode service stays as it is. A blank image gives a driver the path
// built from its name, but gives a user-mode service an empty text. Quotes bound the path, and a
// missing closing quote takes the rest.
TEST_F(WinServiceTest, AbsoluteImagePathTable) {
  struct Case {
    const char16_t* name;
    DWORD type;
    const char16_t* image;
    const char16_t* expected;
  } cases[] = {
      {u"abc", SERVICE_KERNEL_DRIVER, u"", u"C:\\Windows\\System32\\drivers\\abc.sys"},
      {u"abc", SERVICE_WIN32_OWN_PROCESS, u"  ", u""},
      {u"svc", SERVICE_WIN32_SHARE_PROCESS, u"C:\\Windows\\System32\\svchost.exe -k netsvcs",
       u"C:\\Windows\\system32\\svchost.exe"},
      {u"q", SERVICE_WIN32_OWN_PROCESS, u" \"C:\\Program Files\\M\\q.exe\" -run ",
       u"C:\\Program Files\\M\\q.exe"},
      {u"q", SERVICE_WIN32_OWN_PROCESS, u"\"C:\\open ended", u"C:\\open ended"},
      {u"d", SERVICE_KERNEL_DRIVER, u"d.sys", u"C:\\Windows\\System32\\drivers\\d.sys"},
      {u"u", SERVICE_WIN32_OWN_PROCESS, u"u.exe", u"u.exe"},
      {u"p", SERVICE_KERNEL_DRIVER, u"\\??\\D:\\drv\\p.sys", u"D:\\drv\\p.sys"},
      {u"r", SERVICE_KERNEL_DRIVER, u"\\SystemRoot\\System32\\drivers\\r.sys",
       u"C:\\Windows\\System32\\drivers\\r.sys"},
      {u"r", SERVICE_KERNEL_DRIVER, u"\\systemroot\\x.sys", u"C:\\Windows\\x.sys"},
      {u"s", SERVICE_KERNEL_DRIVER, u"System32\\drivers\\s.sys", u"C:\\Windows\\System32\\drivers\\s.sys"},
      {u"t", SERVICE_WIN32_OWN_PROCESS, u"D:\\tools\\t.exe /a", u"D:\\tools\\t.exe /a"},
  };
  // The path is worked out from the info alone, without creating a service. Both sides are
  // compared as UTF-8 so that a failure prints readable text.
  for (const Case& c : cases) {
    WinServiceInfo info;
    info.SetServiceName(c.name);
    info.SetServiceType(c.type);
    info.SetImagePath(c.image);
    EXPECT_EQ(winhost::WideToUtf8(info.GetAbsoluteImagePath()), winhost::WideToUtf8(c.expected))
        << winhost::WideToUtf8(c.image);
  }
}

TEST_F(WinServiceTest, CopiesOwnTheirTextsAndMovesEmptyTheSource) {
  WinServiceInfo info;
  info.SetServiceName(u"Hazel");
  info.SetPassword(u"pw");
  info.SetDependencies(u"A\0B\0");
  WinServiceInfo copy = info;
  info.SetServiceName(u"Other");
  EXPECT_EQ(std::u16string(copy.GetServiceName()), u"Hazel");
  // Five units: A, NUL, B, NUL and the closing NUL, so the copy took the whole list and not just
  // its first entry.
  EXPECT_EQ(std::u16string(copy.GetDependencies(), 5), std::u16string(u"A\0B\0\0", 5));
  WinServiceInfo moved = std::move(copy);
  EXPECT_EQ(copy.GetServiceName(), nullptr);  // NOLINT(bugprone-use-after-move): the source is cleared
  EXPECT_EQ(copy.GetPassword(), nullptr);     // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(std::u16string(moved.GetPassword()), u"pw");
  // Setting null clears the stored text.
  moved.SetPassword(nullptr);
  EXPECT_EQ(moved.GetPassword(), nullptr);
}

// Eight threads make 200 short-lived connections each, 1600 in all, so the shared handle is taken
// and released under contention. Failures are counted in an atomic and checked after the joins,
// when the last release must have left the static handle null.
TEST_F(WinServiceTest, TheSharedConnectionOpensOnceAcrossThreads) {
  std::atomic<int> invalid{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        qvsrv::WinSCM scm;
        if (!scm.IsValid()) ++invalid;
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(invalid.load(), 0);
  EXPECT_EQ(qvsrv::WinSCM::hServiceControlManager, nullptr);
}

}  // namespace
