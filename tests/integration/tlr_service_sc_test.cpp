// tlr as a service of the stand-in's service manager, driven with `winhost sc` as an administrator
// drives sc.exe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/etw/etw_sink.h"
#include "platform/service/service_db.h"
#include "tests/integration/tlr_service_process.h"

namespace {

using tlr_service_test::RunTool;
using tlr_service_test::WaitFor;

// Drives the service manager with `sc` commands and judges each by its exit code and printed text.
// RunTool gives every command the test's temporary host root, so a command sees the services that
// earlier ones created or changed. Starting and stopping take time, so the first test polls
// through QueryShows until the wanted state is printed. It then reads the status history and the
// event file the run left behind. The second test runs a table of commands, most of them failing.
bool QueryShows(const winhost::testing::TempHostRoot& root, const std::string& state) {
  const auto result = RunTool(root, {"sc", "query", "qvetlr"});
  return result.exit_code == 0 && result.output.find(state) != std::string::npos;
}

TEST(TlrServiceSc, CreateStartQueryStopThroughTheServiceManager) {
  if (!tlr_service_test::kSignalsReachBlockedThreads)
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
  winhost::testing::TempHostRoot root;
  // The sample carries the service already; it is made again as an installer would.
  RunTool(root, {"sc", "delete", "qvetlr"});
  // `binPath=` and its value are separate arguments, as sc expects. The quotes are part of the
  // stored command line, because the path contains a blank.
  auto result = RunTool(root, {"sc", "create", "qvetlr", "binPath=", R"("C:\Program Files\Tornel\tlr.exe")",
                               "DisplayName=", "Tornel management service"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("[SC] CreateService SUCCESS"), std::string::npos);

  result = RunTool(root, {"sc", "start", "qvetlr"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // The start command may return before the service runs. The later steps need a running service,
  // so a time-out ends the test here.
  ASSERT_TRUE(WaitFor([&] { return QueryShows(root, "STATE              : 4  RUNNING"); }));
  result = RunTool(root, {"sc", "query"});
  EXPECT_NE(result.output.find("SERVICE_NAME: qvetlr"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("(STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)"), std::string::npos)
      << result.output;

  // A second start must be refused while the service runs; 1056 appears only in the text, the exit
  // code is 1.
  result = RunTool(root, {"sc", "start", "qvetlr"});
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(result.output.find("[SC] StartService FAILED 1056"), std::string::npos);

  result = RunTool(root, {"sc", "stop", "qvetlr"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  ASSERT_TRUE(WaitFor([&] { return QueryShows(root, "STATE              : 1  STOPPED"); }));

  const auto history = winhost::service::ReadStatusHistory(u"qvetlr");
  std::vector<DWORD> states;
  for (const auto& report : history)
    states.push_back(report.status.dwCurrentState);
  // The whole sequence is compared, so a missing, additional or reordered report fails, including
  // the second SERVICE_STOP_PENDING.
  EXPECT_EQ(states, (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING,
                                        SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  // back() and front() below are undefined on an empty vector.
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back().status.dwWin32ExitCode, NO_ERROR);
  EXPECT_NE(history.front().pid, static_cast<std::uint32_t>(::getpid()));  // its own process

  std::vector<int> ids;
  for (const auto& line : winhost::etw::ReadJsonLines(root.path() + "/etw.jsonl"))
    ids.push_back(line["id"]);
  // Exactly these two events, in this order, may be in the file after one start and stop.
  EXPECT_EQ(ids, (std::vector<int>{100, 101}));
  result = RunTool(root, {"events", "etw", "/id", "100"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.output.find("{0A70E6BF-8285-45BC-B316-DADB903D4B52}  id=100 level=4 channel=8"),
            std::string::npos)
      << result.output;
}

TEST(TlrServiceSc, ErrorsAreReportedAsScDoes) {
  winhost::testing::TempHostRoot root;
  struct Case {
    std::vector<std::string> args;
    int exit_code;  // 1 for every failure; the Win32 code is in the text
    const char* text;
  };
  // The order matters: `stray` is created before it is started and stopped. Creating it succeeds
  // although its program is missing; only the start fails, with 2.
  const Case cases[] = {
      {{"sc", "query", "nosuch"}, 1, "FAILED 1060:"},
      {{"sc", "stop", "nosuch"}, 1, "The specified service does not exist as an installed service."},
      {{"sc", "create", "a\\b", "binPath=", "x.exe"}, 1, "[SC] CreateService FAILED 123:"},
      {{"sc", "create", "nobin"}, 1, "needs binPath="},
      {{"sc", "create", "stray", "binPath=", R"(C:\missing\program.exe)"}, 0, "SUCCESS"},
      {{"sc", "start", "stray"}, 1, "[SC] StartService FAILED 2:"},
      {{"sc", "stop", "stray"}, 1, "The service has not been started."},
      {{"sc", "frobnicate"}, 1, "unknown verb"},
  };
  for (const Case& c : cases) {
    const auto result = RunTool(root, c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[1] << " " << result.output;
    EXPECT_NE(result.output.find(c.text), std::string::npos) << result.output;
  }
}

}  // namespace
