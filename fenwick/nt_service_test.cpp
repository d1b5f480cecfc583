// The service shell: the reporter, the command-line parser with install and uninstall through the
// service manager, the first-pass time-out, the named events, and a start that fails.
#include "fenwick/nt_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fenwick/fenwick_test_util.h"
#include "fenwick/report.h"
#include "platform/base/object.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"

namespace {

using fenwick_test::Dword;
using fenwick_test::SetValue;

// Runs a command; its exit status and standard output.
std::pair<int, std::string> RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // No pipe gives -1, which no caller can mistake for success.
  if (pipe == nullptr) return {-1, output};
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
    output += buffer;
  // pclose returns the wait status, not the bare exit code, so callers should only compare it with
  // 0.
  return {pclose(pipe), output};
}

// Asks through a separate process, so the answer doesn't rest on anything held in this one. The
// error output is dropped because "not registered" is an expected answer.
bool ServiceRegistered() {
  return RunCommand(winhost::testing::BinaryPath("winhost") + " sc query KPZNicMgmt 2>/dev/null").first == 0;
}

// Covers null text and a code with all bits set, as callers ignore the result and rely on the
// reporter to cope.
TEST(ReportTest, ReporterReturnsOneForAnything) {
  EXPECT_EQ(KpzNicMgmtReportError(0, nullptr, 0), 1);
  EXPECT_EQ(KpzNicMgmtReportError(kReportNoMemory, u"text", 8), 1);
  EXPECT_EQ(KpzNicMgmtReportErrorDebug(0xFFFFFFFFu, nullptr, 0xFFFFFFFFu), 1);
}

TEST(FirstPassTimeoutTest, TimeoutValue) {
  winhost::testing::TempHostRoot root;
  EXPECT_EQ(ReadFirstPassTimeout(), 120000u) << "no key";
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    std::uint32_t timeout;
  };
  // The last two rows have a value that yields no DWORD, so they give the minimum and not the
  // 120000 default. The bytes C8 AF would be 45000 in little-endian order, which shows that a
  // short value isn't padded and used.
  const Case cases[] = {
      {"1000", REG_DWORD, Dword(1000), 30000},
      {"45000", REG_DWORD, Dword(45000), 45000},
      {"30000", REG_DWORD, Dword(30000), 30000},
      {"all ones", REG_DWORD, Dword(0xFFFFFFFFu), 0xFFFFFFFFu},
      {"text", REG_SZ, fenwick_test::Wide(u"45000"), 30000},
      {"two-byte dword", REG_DWORD, {0xC8, 0xAF}, 30000},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetValue(kTimeoutKey, u"Timeout", c.type, c.data), ERROR_SUCCESS);
    EXPECT_EQ(ReadFirstPassTimeout(), c.timeout) << c.what;
  }
  // Deletes the value but leaves the key, to reach the second way to the default: the key opens
  // and the read finds nothing.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTimeoutKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key, u"Timeout"), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(ReadFirstPassTimeout(), 120000u) << "no value";
}

TEST(CommandLineTest, OnlyTwoArgumentsWithAPrefixAreClaimed) {
  winhost::testing::TempHostRoot root;
  char program[] = "tlr";
  char install_upper[] = "-INSTALL";
  char status[] = "/status";
  char install_bare[] = "install";
  char runasexe[] = "/runasexe";
  char uninstall[] = "/Uninstall";
  char extra[] = "x";
  struct Case {
    const char* what;
    std::vector<char*> argv;
    bool claimed;
    std::string output;
    bool registered_after;
  };
  // Row order matters: all rows share one host root, so "install again" and the last "uninstall"
  // need the service that "install" registered. Each argv ends in a null that isn't counted, so
  // {nullptr} stands for argc 0.
  const std::vector<Case> cases = {
      {"argc 0", {nullptr}, false, "", false},
      {"install without prefix", {program, install_bare, nullptr}, false, "", false},
      {"argc 3", {program, install_upper, extra, nullptr}, false, "", false},
      {"runasexe", {program, runasexe, nullptr}, false, "", false},
      {"status", {program, status, nullptr}, true, "", false},
      {"uninstall when not installed",
       {program, uninstall, nullptr},
       true,
       "KPZNicMgmt is not installed.\n",
       false},
      {"install", {program, install_upper, nullptr}, true, "KPZNicMgmt installed.\n", true},
      {"install again", {program, install_upper, nullptr}, true, "KPZNicMgmt is already installed.\n", true},
      // The service is deleted only after it accepted the STOP control: a stopped one stays.
      {"uninstall",
       {program, uninstall, nullptr},
       true,
       "KPZNicMgmt: ControlService failed: 1062\nKPZNicMgmt failed to uninstall, error: 1062\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new shell for each row, so the service flag cleared by "/runasexe" doesn't carry over.
    CMNicService service(kServiceName, kDisplayName);
    ::testing::internal::CaptureStdout();
    const bool claimed =
        service.ParseStandardArgs(static_cast<int>(c.argv.size()) - 1, const_cast<char**>(c.argv.data()));
    // The capture ends before ServiceRegistered runs, so it holds only the parser's own output.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(claimed, c.claimed);
    // Only "/runasexe" clears the flag; every other row leaves it at its initial 1.
    EXPECT_EQ(service.is_service(), std::string(c.what) != "runasexe");
    EXPECT_EQ(ServiceRegistered(), c.registered_after);
  }
}

// A claimed command line ends Win2KMain without starting the collector; the service it installs is
// the host process's own executable.
TEST(CommandLineTest, Win2KMainInstallsAndReturns) {
  winhost::testing::TempHostRoot root;
  char program[] = "tlr";
  char install[] = "-install";
  std::vector<char*> argv = {program, install, nullptr};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Win2KMain(2, argv.data()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "KPZNicMgmt installed.\n");
  // Registration is checked from another process, after Win2KMain has returned.
  const auto [status_code, query] =
      RunCommand(winhost::testing::BinaryPath("winhost") + " sc query KPZNicMgmt");
  EXPECT_EQ(status_code, 0);
  EXPECT_NE(query.find("KPZNicMgmt"), std::string::npos) << query;
}

TEST(NamedEventsTest, AnExistingInitEventIsOpened) {
  winhost::testing::TempHostRoot root;
  // Created before the shell, so CreateDCStruct meets a name that is already in use.
  HANDLE mine = CreateEventW(nullptr, FALSE, FALSE, kInitEventName);
  ASSERT_NE(mine, nullptr);
  {
    // The inner scope destroys the shell, and closes its handles, while `mine` is still open.
    CMNicService service(kServiceName, kDisplayName);
    // Called without Initialize, so there is no queue and no collection thread that could consume
    // the signal tested below.
    ASSERT_TRUE(service.CreateDCStruct());
    const DCSTRUCT* dc = service.dc();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->first_pass_timeout, 120000u);
    // Signaled through this handle and waited for through the other: the first wait succeeds only
    // if both name the same event, and it uses up the signal, so the second times out.
    ASSERT_TRUE(SetEvent(mine));
    EXPECT_EQ(WaitForSingleObject(dc->init_event, 0), WAIT_OBJECT_0) << "one event under one name";
    EXPECT_EQ(WaitForSingleObject(dc->init_event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "auto-reset";
    EXPECT_NE(dc->scm_event, dc->cmd_done_event);
  }
  CloseHandle(mine);
}

// An object of another kind under the Init event's name fails the start: Win2KMain returns 0.
TEST(NamedEventsTest, MutexUnderTheInitEventsNameEndsWin2KMain) {
  winhost::testing::TempHostRoot root;
  // Event and mutex names share one namespace, so CreateEventW returns null for this name.
  // CreateDCStruct and Initialize then fail, and Start returns before the thread is parked.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kInitEventName);
  ASSERT_NE(mutex, nullptr);
  // With argc 0 the parser claims nothing, so the call goes on to the start that has to fail.
  char* argv[] = {nullptr};
  EXPECT_EQ(Win2KMain(0, argv), 0);
  CloseHandle(mutex);
}

}  // namespace
