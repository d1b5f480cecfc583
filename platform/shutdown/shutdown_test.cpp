/*
 * Drives the shutdown calls and the console-session message calls through tables of cases and
 * compares return value, last error and stored record. The fixture turns the shutdown privilege on
 * before each of its tests, since the flag lives in the process and one test leaves it off, and
 * resets the console session afterwards. Recorded counts are compared exactly, so these tests rely
 * on a host root with no earlier records. The environment test stands apart from the fixture.
 */
#include "platform/shutdown/shutdown.h"

#include <gtest/gtest.h>

#include "platform/base/object.h"
#include "platform/shutdown/privilege.h"
#include "platform/shutdown/wts.h"
#include "platform/testing/host_root.h"

namespace {

void EnableShutdownPrivilege(bool enable) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid));
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  CloseHandle(token);
}

class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override { EnableShutdownPrivilege(true); }
  void TearDown() override { winhost::wts::ResetConsoleSessionForTesting(); }

  winhost::testing::TempHostRoot root_;
};

TEST_F(ShutdownTest, OneShutdownPendsUntilAborted) {
  // Each step in order: the call, its result, the pending request's reboot flag afterwards (-1: none).
  struct Step {
    enum { kInitiate, kAbort } call;
    bool reboot;
    DWORD error;
    int pending_reboot;
  };
  // The second initiate asks for no reboot, yet the flag stays 1: a refused request doesn't
  // replace the pending one. The last initiate succeeds because the abort two steps earlier freed
  // the slot.
  const Step steps[] = {
      {Step::kAbort, false, ERROR_NO_SHUTDOWN_IN_PROGRESS, -1}, {Step::kInitiate, true, ERROR_SUCCESS, 1},
      {Step::kInitiate, false, ERROR_SHUTDOWN_IN_PROGRESS, 1},  {Step::kAbort, false, ERROR_SUCCESS, -1},
      {Step::kAbort, false, ERROR_NO_SHUTDOWN_IN_PROGRESS, -1}, {Step::kInitiate, false, ERROR_SUCCESS, 0},
  };
  for (const Step& step : steps) {
    // A value none of these calls is expected to set, so the check for ERROR_SUCCESS proves that a
    // successful call writes the last error too.
    SetLastError(12345);
    const BOOL ok = step.call == Step::kInitiate
                        ? InitiateSystemShutdownExW(nullptr, u"going down", 30, TRUE,
                                                    step.reboot ? TRUE : FALSE, SHTDN_REASON_MAJOR_SYSTEM)
                        : AbortSystemShutdownW(nullptr);
    EXPECT_EQ(ok != FALSE, step.error == ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), step.error);
    const auto pending = winhost::shutdown::PendingRequest();
    if (step.pending_reboot < 0) {
      EXPECT_FALSE(pending.has_value());
    } else {
      ASSERT_TRUE(pending.has_value());
      EXPECT_EQ((*pending)["reboot"].get<bool>(), step.pending_reboot == 1);
    }
  }
  const auto history = winhost::shutdown::History();
  // Refused steps count as well: six calls, six entries.
  ASSERT_EQ(history.size(), std::size(steps));
  EXPECT_EQ(history[1]["message"], "going down");
  EXPECT_EQ(history[1]["timeout"], 30);
  EXPECT_EQ(history[1]["force_apps_closed"], true);
  EXPECT_EQ(history[1]["reason"], SHTDN_REASON_MAJOR_SYSTEM);
  EXPECT_EQ(history[2]["result"], ERROR_SHUTDOWN_IN_PROGRESS);
}

TEST_F(ShutdownTest, RefusesWithoutPrivilegeOtherMachinesAndLongTimeouts) {
  EXPECT_FALSE(InitiateSystemShutdownExW(u"\\\\other", nullptr, 0, FALSE, FALSE, 0));
  EXPECT_EQ(GetLastError(), 53u);
  // The limit is 315360000 seconds; one more is the smallest refused value and still fits a DWORD.
  EXPECT_FALSE(InitiateSystemShutdownExW(nullptr, nullptr, MAX_SHUTDOWN_TIMEOUT + 1, FALSE, FALSE, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EnableShutdownPrivilege(false);
  EXPECT_FALSE(InitiateSystemShutdownExW(nullptr, nullptr, 0, FALSE, FALSE, 0));
  EXPECT_EQ(GetLastError(), 1314u);
  EXPECT_FALSE(AbortSystemShutdownW(nullptr));
  EXPECT_EQ(GetLastError(), 1314u);
  EXPECT_FALSE(winhost::shutdown::PendingRequest().has_value());
}

TEST_F(ShutdownTest, ConsoleSessionAndMessages) {
  struct Case {
    DWORD console;
    DWORD session;
    BOOL wait;
    bool ok;
    DWORD response;
  };
  // Session 0 is accepted although the console is session 1, while session 3 is refused. A caller
  // that doesn't wait gets IDASYNC, one that waits gets IDOK.
  const Case cases[] = {
      {1, 1, FALSE, true, IDASYNC},
      {2, 2, TRUE, true, IDOK},
      {1, 0, FALSE, true, IDASYNC},
      {1, 3, FALSE, false, 0},
      {winhost::wts::kNoConsoleSession, winhost::wts::kNoConsoleSession, FALSE, false, 0},
  };
  std::size_t shown = 0;
  for (const Case& c : cases) {
    winhost::wts::SetConsoleSessionForTesting(c.console);
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), c.console);
    WCHAR title[] = u"Title";
    // The size passed below counts the part after the zero as well, yet just "Text" is expected in
    // the record.
    WCHAR message[] = u"Text\0not shown";
    DWORD response = 0;
    // Lengths are in bytes: sizeof title is 12, and taking off 2 leaves the ten bytes of "Title"
    // without its terminator.
    EXPECT_EQ(WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, c.session, title, sizeof title - 2, message,
                              sizeof message, MB_ICONEXCLAMATION | MB_SERVICE_NOTIFICATION, 0, &response,
                              c.wait) != FALSE,
              c.ok);
    if (c.ok) {
      // Counts the accepted cases, three here, because refused messages aren't expected in the
      // record.
      ++shown;
      EXPECT_EQ(response, c.response);
    }
  }
  const auto messages = winhost::wts::RecordedMessages();
  ASSERT_EQ(messages.size(), shown);
  EXPECT_EQ(messages[0]["title"], "Title");
  EXPECT_EQ(messages[0]["message"], "Text");
  EXPECT_EQ(messages[0]["style"], MB_ICONEXCLAMATION | MB_SERVICE_NOTIFICATION);
  EXPECT_EQ(messages[1]["wait"], true);
}

TEST(ConsoleSession, ComesFromTheEnvironment) {
  const struct {
    const char* value;
    DWORD session;
  } cases[] = {{"", 1}, {"0", 0}, {"4", 4}, {"none", winhost::wts::kNoConsoleSession}, {"x1", 1}};
  for (const auto& c : cases) {
    // An empty value and "x1" are expected to fall back to session 1, while "none" stands for no
    // console session.
    setenv("WINHOST_CONSOLE_SESSION", c.value, 1);
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), c.session) << c.value;
  }
  // The variable belongs to the process and would otherwise reach later tests.
  unsetenv("WINHOST_CONSOLE_SESSION");
}

}  // namespace
