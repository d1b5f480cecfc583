// The bridge service as the service "ksb" through `winhost sc`, against the processor simulator and
// the SNMP service stand-in: the status history, the bridge session and a Notify answered, the SNMP
// restart at stop (running: restarted as a new process; stopped: untouched; too slow: given up after
// 120 s and started again), and SHUTDOWN delivered in process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ksb/service/restart_service.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/service/service_db.h"
#include "tests/integration/tlr_service_process.h"

namespace {

using tlr_service_test::RunTool;
using tlr_service_test::WaitFor;

bool QueryShows(const winhost::testing::TempHostRoot& root, const char* service, const std::string& text) {
  const auto result = RunTool(root, {"sc", "query", service});
  return result.exit_code == 0 && result.output.find(text) != std::string::npos;
}

std::vector<DWORD> States(const std::vector<winhost::service::StatusReport>& history) {
  std::vector<DWORD> states;
  for (const auto& report : history) {
    if (states.empty() || states.back() != report.status.dwCurrentState)
      states.push_back(report.status.dwCurrentState);
  }
  return states;
}

class KsbServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    ::setenv("WINHOST_TIME_SCALE", "100", 1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    const auto created =
        RunTool(*root_, {"sc", "create", "ksb", "binPath=", R"(C:\Program Files\OEM\TLR\Service\ksb.exe)"});
    ASSERT_EQ(created.exit_code, 0) << created.output;
  }
  void TearDown() override {
    for (const char* service : {"ksb", "SNMP"}) {
      if (root_ != nullptr && !QueryShows(*root_, service, "STOPPED")) {
        RunTool(*root_, {"sc", "stop", service});
        WaitFor([&] { return QueryShows(*root_, service, "STOPPED"); });
      }
    }
    simulator_.Stop();
    ::unsetenv("WINHOST_TIME_SCALE");
  }

  void StartKsbConnected() {
    const auto started = RunTool(*root_, {"sc", "start", "ksb"});
    ASSERT_EQ(started.exit_code, 0) << started.output;
    ASSERT_TRUE(WaitFor([&] { return QueryShows(*root_, "ksb", "RUNNING"); }));
    ASSERT_TRUE(WaitFor([&] { return simulator_.Command("status").find("=started") != std::string::npos; }))
        << simulator_.Command("status");
  }
  void StopKsb() {
    const auto stopped = RunTool(*root_, {"sc", "stop", "ksb"});
    ASSERT_EQ(stopped.exit_code, 0) << stopped.output;
    ASSERT_TRUE(WaitFor([&] { return QueryShows(*root_, "ksb", "STATE              : 1  STOPPED"); }));
  }

  std::unique_ptr<winhost::testing::TempHostRoot> root_ = std::make_unique<winhost::testing::TempHostRoot>();
  xmcsim::SimulatorProcess simulator_;
};

TEST_F(KsbServiceTest, RunsConnectsAnswersAndRestartsSnmpAtStop) {
  ASSERT_EQ(RunTool(*root_, {"sc", "start", "SNMP"}).exit_code, 0);
  ASSERT_TRUE(WaitFor([&] { return QueryShows(*root_, "SNMP", "RUNNING"); }));
  const std::uint32_t snmp_pid = winhost::service::ReadRunState(u"SNMP").pid;

  StartKsbConnected();
  EXPECT_EQ(simulator_.Command("notify 5"), "ok answered 1\n");
  StopKsb();

  const auto history = winhost::service::ReadStatusHistory(u"ksb");
  // RUNNING at once: no start-pending report of its own.
  EXPECT_EQ(States(history), (std::vector<DWORD>{SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  for (const auto& report : history) {
    if (report.status.dwCurrentState == SERVICE_RUNNING) {
      EXPECT_EQ(report.status.dwServiceType, SERVICE_WIN32);
      EXPECT_EQ(report.status.dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    }
    if (report.status.dwCurrentState == SERVICE_STOP_PENDING) {
      EXPECT_GT(report.status.dwWaitHint, 120000u);
    }
  }
  EXPECT_EQ(history.back().status.dwWin32ExitCode, 0u);

  // SNMP was stopped and started again: a new process.
  ASSERT_TRUE(WaitFor([&] { return QueryShows(*root_, "SNMP", "RUNNING"); }));
  EXPECT_NE(winhost::service::ReadRunState(u"SNMP").pid, snmp_pid);
  const auto snmp = States(winhost::service::ReadStatusHistory(u"SNMP"));
  EXPECT_GE(std::count(snmp.begin(), snmp.end(), SERVICE_STOPPED), 1);
}

TEST_F(KsbServiceTest, StoppedSnmpIsLeftAlone) {
  StartKsbConnected();
  StopKsb();
  EXPECT_TRUE(winhost::service::ReadStatusHistory(u"SNMP").empty());
  EXPECT_TRUE(QueryShows(*root_, "SNMP", "STOPPED"));
}

TEST_F(KsbServiceTest, SlowSnmpStopIsGivenUpAfterTwoMinutes) {
  // The SNMP service takes 130 s to stop: the restart waits 120 s, reports the time-out and starts it
  // again all the same (here the start finds it still stopping). The stop sequence's check points
  // advance meanwhile.
  ASSERT_EQ(RunTool(*root_, {"sc", "start", "SNMP", "--stop-delay-ms", "130000"}).exit_code, 0);
  ASSERT_TRUE(WaitFor([&] { return QueryShows(*root_, "SNMP", "RUNNING"); }));
  winhost::clock::UseScaledClock(100);
  EXPECT_EQ(RestartWindowsService("SNMP"), ERROR_TIMEOUT);
  ASSERT_TRUE(WaitFor([&] { return QueryShows(*root_, "SNMP", "STOPPED"); }));

  ASSERT_EQ(RunTool(*root_, {"sc", "start", "SNMP", "--stop-delay-ms", "130000"}).exit_code, 0);
  ASSERT_TRUE(WaitFor([&] { return QueryShows(*root_, "SNMP", "RUNNING"); }));
  StartKsbConnected();
  StopKsb();
  const auto history = winhost::service::ReadStatusHistory(u"ksb");
  DWORD last_check_point = 0;
  std::uint64_t first_pending = 0;
  for (const auto& report : history) {
    if (report.status.dwCurrentState != SERVICE_STOP_PENDING) continue;
    if (first_pending == 0) first_pending = report.filetime;
    last_check_point = report.status.dwCheckPoint;
  }
  // One a poll (every 100 ms of platform time, fewer under load: each poll also takes real time).
  EXPECT_GE(last_check_point, 10u);
  // 120 s of waiting and 2.5 s of settling between STOP_PENDING and STOPPED (FILETIME units).
  EXPECT_GE(history.back().filetime - first_pending, 122500ull * 10000);
}

TEST_F(KsbServiceTest, ShutdownRunsTheStopSequenceAndInterrogateReports) {
  const std::string output = root_->path() + "/host.out";
  tlr_service_test::ChildProcess host(winhost::testing::BinaryPath("ksb_shutdown_host"), {}, output);
  ASSERT_TRUE(host.started());
  const int status = host.Wait();
  ASSERT_NE(status, -1) << host.Output();
  EXPECT_NE(host.Output().find("interrogate 4 48 5"), std::string::npos) << host.Output();
  const auto history = winhost::service::ReadStatusHistory(u"KSB Service");
  EXPECT_EQ(States(history), (std::vector<DWORD>{SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
}

}  // namespace
