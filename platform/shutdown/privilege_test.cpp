/*
 * Runs the privilege calls end to end: names to ids, enabling and restoring, refused handles and
 * buffers, and the failure hook. The enabled flags belong to the process and outlive a test, so a
 * check that a privilege is off depends on earlier tests leaving it off; the ones here either
 * restore what they enable or never get it enabled.
 */
#include "platform/shutdown/privilege.h"

#include <gtest/gtest.h>

#include "platform/base/object.h"

namespace {

TEST(Privileges, LookupKnowsNamesWithoutCase) {
  struct Case {
    const char16_t* name;
    BOOL ok;
    DWORD low_part_or_error;
  };
  const Case cases[] = {
      {u"SeShutdownPrivilege", TRUE, 19},       {u"sedebugprivilege", TRUE, 20},
      {u"SeRemoteShutdownPrivilege", TRUE, 24}, {u"SeNoSuchPrivilege", FALSE, ERROR_NO_SUCH_PRIVILEGE},
      {u"", FALSE, ERROR_NO_SUCH_PRIVILEGE},
  };
  for (const Case& c : cases) {
    LUID luid{};
    // Cleared so that an error left by the previous case can't satisfy this one.
    SetLastError(0);
    EXPECT_EQ(LookupPrivilegeValueW(nullptr, c.name, &luid), c.ok);
    // The last column is read by outcome: the id on success, such as 20 for the lower-case debug
    // name, and the error code on failure.
    EXPECT_EQ(c.ok ? luid.LowPart : GetLastError(), c.low_part_or_error);
  }
  LUID luid{};
  EXPECT_FALSE(LookupPrivilegeValueW(u"\\\\other", SE_DEBUG_NAME, &luid));
}

TOKEN_PRIVILEGES One(const char16_t* name, DWORD attributes) {
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = attributes;
  EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid));
  return privileges;
}

TEST(Privileges, AdjustEnablesAndReportsThePreviousState) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  EXPECT_FALSE(winhost::privileges::IsPrivilegeEnabled(SE_SHUTDOWN_NAME));

  TOKEN_PRIVILEGES enable = One(SE_SHUTDOWN_NAME, SE_PRIVILEGE_ENABLED);
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  // The buffer holds exactly one entry, which is enough because only one flag changes.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, sizeof previous, &previous, &length));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(winhost::privileges::IsPrivilegeEnabled(SE_SHUTDOWN_NAME));
  ASSERT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Luid.LowPart, 19u);
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u);

  // Restoring the previous state disables it again.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr));
  // The saved entry holds attributes 0 for id 19, so feeding it back as the new state clears the
  // flag.
  EXPECT_FALSE(winhost::privileges::IsPrivilegeEnabled(SE_SHUTDOWN_NAME));

  // A privilege the token does not hold: success, with ERROR_NOT_ALL_ASSIGNED.
  TOKEN_PRIVILEGES unknown{};
  unknown.PrivilegeCount = 1;
  unknown.Privileges[0] = LUID_AND_ATTRIBUTES{LUID{999, 0}, SE_PRIVILEGE_ENABLED};
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &unknown, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ALL_ASSIGNED);
  EXPECT_TRUE(CloseHandle(token));
}

TEST(Privileges, BadTokensAndShortBuffersFail) {
  HANDLE token = nullptr;
  SetLastError(0);
  EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x1234), TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES enable = One(SE_DEBUG_NAME, SE_PRIVILEGE_ENABLED);
  // The handle is valid and the privilege known, so the refusal comes from the missing
  // TOKEN_ADJUST_PRIVILEGES alone.
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &enable, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(token);

  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  // Four bytes cover just the count; one changed entry needs the full structure, which is the size
  // reported back in length.
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &enable, 4, &previous, &length));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, sizeof(TOKEN_PRIVILEGES));
  EXPECT_FALSE(winhost::privileges::IsPrivilegeEnabled(SE_DEBUG_NAME));
  CloseHandle(token);
  // The handle was just closed, so it no longer resolves to a token.
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &enable, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Privileges, TestHookMakesAdjustmentsReportNotAllAssigned) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  winhost::privileges::FailAdjustmentsForTesting(true);
  TOKEN_PRIVILEGES enable = One(SE_DEBUG_NAME, SE_PRIVILEGE_ENABLED);
  // The id is known, so ERROR_NOT_ALL_ASSIGNED can only come from the hook.
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ALL_ASSIGNED);
  EXPECT_FALSE(winhost::privileges::IsPrivilegeEnabled(SE_DEBUG_NAME));
  // The hook is global, so leaving it set would keep adjustments in later tests from taking
  // effect.
  winhost::privileges::FailAdjustmentsForTesting(false);
  CloseHandle(token);
}

}  // namespace
