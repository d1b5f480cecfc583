// The bridge service as the service "ksb" through `winhost sc`, against the processor simulator and
// the SNMP service stand-in: the status history, the bridge session and a Notify answered, the SNMP
// restart at stop (running: restarted as a new process; stopped: untouched; too slow: given up after
// 120 s and started again), and SHUTDOWN delivered in process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agentx/byte_layout.h"
#include "agentx/trap_record.h"
#include "ksb/service/restart_service.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/service/service_db.h"
#include "tests/integration/tlr_service_process.h"
#include "tests/support/trap_fixture.h"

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
    // The sample carries the service already; it is made again as an installer would.
    RunTool(*root_, {"sc", "delete", "ksb"});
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

// The trap numbers of the records in the trap store, in enumeration order.
std::vector<DWORD> StoredTrapNumbers() {
  std::vector<DWORD> numbers;
  for (const auto& record : trap_fixture::StoredRecords())
    if (record.bytes.size() >= kTrapRecordTrapNumber + 4)
      numbers.push_back(AxGetU32(record.bytes.data() + kTrapRecordTrapNumber));
  return numbers;
}

// A Notify that the processor sends right after a reset of its adapter, while ksb opens its bridge
// channel again, is answered and stored once, never drained away with the stale input.
TEST_F(KsbServiceTest, ANotifyRightAfterAResetIsStoredOnce) {
  StartKsbConnected();
  std::vector<DWORD> sent;
  for (DWORD trap = 101; trap <= 120; ++trap) {
    ASSERT_TRUE(WaitFor([&] { return simulator_.Command("status").find("=started") != std::string::npos; }))
        << simulator_.Command("status");
    ASSERT_EQ(simulator_.Command("fault reset").rfind("ok", 0), 0u);
    // At once; a processor that has no started bridge session yet (ksb is between its close and its
    // start) sends nothing, and sends as soon as there is one. One sent to the session that ksb closes on
    // seeing the reset is not answered, and the processor sends it again on the next session: stored
    // once all the same.
    std::string answer;
    ASSERT_TRUE(WaitFor([&] {
      answer = simulator_.Command("notify " + std::to_string(trap));
      return answer.find("no channel has a started bridge session") == std::string::npos &&
             answer.find("the session closed") == std::string::npos;
    })) << answer;
    EXPECT_EQ(answer, "ok answered 1\n") << trap;
    sent.push_back(trap);
  }
  std::vector<DWORD> stored;
  EXPECT_TRUE(WaitFor([&] {
    stored = StoredTrapNumbers();
    return stored.size() >= sent.size();
  })) << stored.size();
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, sent);
  StopKsb();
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

// Run by hand on a console, the service says what it does: that it runs, that the bridge connected,
// each refresh, and its stop. Under the service manager it says none of it.
TEST_F(KsbServiceTest, ByHandOnAConsoleItSaysWhatItDoes) {
  tlr_service_test::ChildProcess ksb("ksb", {}, root_->path() + "/ksb.out");
  // "ksb: refresh: N mirrors done in M ms"
  const auto refreshed = [&] {
    const std::string output = ksb.Output();
    const std::size_t at = output.find("ksb: refresh: ");
    const std::size_t end = at == std::string::npos ? at : output.find('\n', at);
    if (end == std::string::npos) return false;
    const std::string line = output.substr(at, end - at);
    return line.find(" mirrors done in ") != std::string::npos && line.ends_with(" ms");
  };
  ASSERT_TRUE(WaitFor(refreshed)) << ksb.Output();
  const int status = ksb.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string output = ksb.Output();
  const std::vector<std::string> lines = {
      "ksb: running (pid " + std::to_string(ksb.pid()) + "): extension agents registered",
      "ksb: bridge connected to the management processor\n",
      "ksb: refresh: ",
      "ksb: stopping: the extension agents' values go",
      "ksb: stopped\n",
  };
  std::size_t at = 0;
  for (const std::string& line : lines) {
    at = output.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << output;
  }

  StartKsbConnected();
  StopKsb();
  const std::string log_path = winhost::service::ServiceFilePath(u"ksb", ".log");
  ASSERT_TRUE(std::filesystem::exists(log_path)) << log_path;
  const std::string log = tlr_service_test::ChildProcess::ReadFile(log_path);
  EXPECT_EQ(log.find("ksb: "), std::string::npos) << log;
}

}  // namespace
