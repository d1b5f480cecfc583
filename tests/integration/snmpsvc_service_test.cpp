// snmpsvc as the sample machine's service "SNMP", driven with `winhost sc` as an administrator drives
// sc.exe: it runs from the sample's ImagePath, accepts STOP and SHUTDOWN, and lets --stop-delay-ms pass
// before STOPPED.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/service/service_db.h"
#include "tests/integration/tlr_service_process.h"

namespace {

using tlr_service_test::RunTool;
using tlr_service_test::WaitFor;

bool QueryShows(const winhost::testing::TempHostRoot& root, const std::string& text) {
  const auto result = RunTool(root, {"sc", "query", "SNMP"});
  return result.exit_code == 0 && result.output.find(text) != std::string::npos;
}

std::vector<DWORD> States(const std::vector<winhost::service::StatusReport>& history) {
  std::vector<DWORD> states;
  for (const auto& report : history)
    states.push_back(report.status.dwCurrentState);
  return states;
}

class SnmpsvcServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
  }
  void TearDown() override {
    // Nothing may outlive the test's host: stop the service if a failed check left it running.
    if (root_ != nullptr && QueryShows(*root_, "RUNNING")) RunTool(*root_, {"sc", "stop", "SNMP"});
  }
  std::unique_ptr<winhost::testing::TempHostRoot> root_ = std::make_unique<winhost::testing::TempHostRoot>();
};

TEST_F(SnmpsvcServiceTest, StartsFromTheSampleImagePathAndStops) {
  winhost::service::ServiceConfig config;
  ASSERT_EQ(winhost::service::ReadServiceConfig(u"SNMP", &config), ERROR_SUCCESS);
  // The SNMP service's own image, which the launcher runs as the build's snmpsvc.
  EXPECT_EQ(config.image_path, uR"(%SystemRoot%\System32\snmp.exe service)");

  auto result = RunTool(*root_, {"sc", "start", "SNMP"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  ASSERT_TRUE(WaitFor([&] { return QueryShows(*root_, "STATE              : 4  RUNNING"); }));
  EXPECT_TRUE(QueryShows(*root_, "(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)"));
  const std::uint32_t pid = winhost::service::ReadRunState(u"SNMP").pid;
  EXPECT_NE(pid, 0u);
  EXPECT_NE(pid, static_cast<std::uint32_t>(::getpid()));

  result = RunTool(*root_, {"sc", "start", "SNMP"});
  EXPECT_NE(result.output.find("[SC] StartService FAILED 1056"), std::string::npos) << result.output;

  result = RunTool(*root_, {"sc", "stop", "SNMP"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  ASSERT_TRUE(WaitFor([&] { return QueryShows(*root_, "STATE              : 1  STOPPED"); }));
  const auto history = winhost::service::ReadStatusHistory(u"SNMP");
  EXPECT_EQ(States(history), (std::vector<DWORD>{SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0].status.dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  EXPECT_EQ(history.back().status.dwWin32ExitCode, NO_ERROR);

  // Started again, it is a new process.
  result = RunTool(*root_, {"sc", "start", "SNMP"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  ASSERT_TRUE(WaitFor([&] { return QueryShows(*root_, "RUNNING"); }));
  EXPECT_NE(winhost::service::ReadRunState(u"SNMP").pid, pid);
  RunTool(*root_, {"sc", "stop", "SNMP"});
  ASSERT_TRUE(WaitFor([&] { return QueryShows(*root_, "STOPPED"); }));
}

TEST_F(SnmpsvcServiceTest, StopDelayPassesInPlatformTimeBeforeStopped) {
  // Under scale 100, 100 s of platform time pass in one real second.
  ::setenv("WINHOST_TIME_SCALE", "100", 1);
  auto result = RunTool(*root_, {"sc", "start", "SNMP", "--stop-delay-ms", "100000"});
  ::unsetenv("WINHOST_TIME_SCALE");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  ASSERT_TRUE(WaitFor([&] { return QueryShows(*root_, "RUNNING"); }));
  result = RunTool(*root_, {"sc", "stop", "SNMP"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("STOP_PENDING"), std::string::npos) << result.output;
  ASSERT_TRUE(WaitFor([&] { return QueryShows(*root_, "STOPPED"); }));

  const auto history = winhost::service::ReadStatusHistory(u"SNMP");
  ASSERT_GE(history.size(), 3u);
  EXPECT_EQ(history[0].status.dwCurrentState, SERVICE_RUNNING);  // at once, no START_PENDING of its own
  const auto first_pending = history[1];
  ASSERT_EQ(first_pending.status.dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_GT(first_pending.status.dwWaitHint, 100000u);
  const auto& stopped = history.back();
  ASSERT_EQ(stopped.status.dwCurrentState, SERVICE_STOPPED);
  // FILETIME units of 100 ns: at least the delay between the stop and STOPPED.
  EXPECT_GE(stopped.filetime - first_pending.filetime, 100000ull * 10000);
  // Check points advance while the delay passes.
  DWORD last_check_point = 0;
  for (std::size_t i = 2; i + 1 < history.size(); ++i) {
    EXPECT_EQ(history[i].status.dwCurrentState, SERVICE_STOP_PENDING);
    EXPECT_GT(history[i].status.dwCheckPoint, last_check_point);
    last_check_point = history[i].status.dwCheckPoint;
  }
  EXPECT_GE(last_check_point, 90u);
}

// On the console, without a master: the service says once which master it waits for and how to start
// one (net-snmp's own complaint comes every second with nothing after its colon), and that a
// --community without --snmpd-port does nothing.
TEST_F(SnmpsvcServiceTest, WithoutAMasterItSaysOnceWhatItWaitsFor) {
  tlr_service_test::ChildProcess service("snmpsvc", {"run", "--community", "private"},
                                         root_->path() + "/run.out");
  const std::string socket = "unix:" + root_->path() + "/snmpsvc/agentx.sock";
  ASSERT_TRUE(WaitFor([&] {
    return service.Output().find("no AgentX master answers at " + socket) != std::string::npos;
  })) << service.Output();
  // Three more of the library's attempts (one a second) go by in silence.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  const int status = service.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string output = service.Output();
  EXPECT_EQ(output.find("snmpsvc: warning: --community has no effect without --snmpd-port"), 0u) << output;
  const std::size_t told = output.find("no AgentX master answers");
  EXPECT_EQ(output.find("no AgentX master answers", told + 1), std::string::npos) << output;
  EXPECT_NE(output.find("--snmpd-port N for a private snmpd"), std::string::npos) << output;
  EXPECT_NE(output.find("\"agentXSocket " + socket + "\""), std::string::npos) << output;
  EXPECT_EQ(output.find("Failed to connect"), std::string::npos) << output;
}

}  // namespace
