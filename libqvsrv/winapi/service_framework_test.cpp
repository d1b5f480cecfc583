/*
 * Drives the framework through two sample services, once as a debug console process and once under
 * the service database, and checks the calls, states and event-log lines that come out. Run puts
 * StartServiceFramework on a second thread; a test then polls with WaitFor until the services are
 * up, sends a control, and joins before it reads the final results. The sample callbacks report
 * back through shared counters and take their orders from shared flags. Both service records are
 * global and outlive a test, while SetUp resets only the counters and flags.
 */
#include "libqvsrv/winapi/service_framework.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/text.h"
#include "platform/console/console.h"
#include "platform/eventlog/eventlog.h"
#include "platform/service/dispatcher.h"
#include "platform/service/service_db.h"
#include "platform/testing/host_root.h"

namespace {

namespace svc = winhost::service;

// Atomic because the callbacks raise these on service threads while the test thread polls them.
std::atomic<int> g_starts{0};
std::atomic<int> g_runs{0};
std::atomic<int> g_stops{0};
std::atomic<bool> g_fail_start{false};
std::atomic<bool> g_keep_running_on_stop{false};
std::atomic<int> g_controls{0};

int OnStart(SERVICE_RECORD*, DWORD, LPWSTR*) {
  ++g_starts;
  return g_fail_start.load() ? 0 : 1;
}
// Counts before it blocks, so g_runs reaching 1 tells a test that Oak got past its start and is
// about to wait for its stop.
void OnRun(SERVICE_RECORD* record) {
  ++g_runs;
  WaitForSingleObject(record->hStopEvent, INFINITE);
}
void OnStop(SERVICE_RECORD*) {
  ++g_stops;
}
DWORD OnControl(SERVICE_RECORD*, DWORD control, DWORD, LPVOID) {
  ++g_controls;
  // Keeping the service running: the framework's own STOP handling is skipped.
  if (control == SERVICE_CONTROL_STOP && g_keep_running_on_stop.load()) return NO_ERROR;
  return ERROR_CALL_NOT_IMPLEMENTED;
}

// Declared ahead because each record points to its main function and each main function points
// back to its record.
void OakMain(DWORD argc, LPWSTR* argv);
void PineMain(DWORD argc, LPWSTR* argv);
SERVICE_RECORD g_oak{u"Oak", OakMain, OnStart, OnRun, OnStop, OnControl};
// With no Start, Run or Control, Pine exercises the framework's defaults. Only its stop is
// counted, so g_starts and g_runs speak for Oak alone while g_stops covers both services.
SERVICE_RECORD g_pine{u"Pine", PineMain, nullptr, nullptr, OnStop, nullptr};
void OakMain(DWORD argc, LPWSTR* argv) {
  ServiceMain(&g_oak, argc, argv);
}
void PineMain(DWORD argc, LPWSTR* argv) {
  ServiceMain(&g_pine, argc, argv);
}

// The nine-service process: only eight are dispatched.
std::atomic<int> g_extra_mains{0};
// Returns without entering ServiceMain, so a service built on it ends by itself and needs no stop.
void ExtraMain(DWORD, LPWSTR*) {
  ++g_extra_mains;
}

class ServiceFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_starts = g_runs = g_stops = g_controls = g_extra_mains = 0;
    g_fail_start = false;
    g_keep_running_on_stop = false;
  }

  // Runs the framework on a thread with the arguments given after the program name.
  void Run(std::vector<std::u16string> args) {
    args_ = {u"qvsrv_sample"};
    args_.insert(args_.end(), args.begin(), args.end());
    // The pointers are collected only once args_ is complete, because growing the vector could
    // move the strings. Both vectors are members since the framework's thread goes on using them
    // after Run has returned.
    argv_.clear();
    for (std::u16string& a : args_)
      argv_.push_back(a.data());
    process_ = SERVICE_PROCESS{u"QvsrvFrameworkTest",          nullptr,     nullptr, {&g_oak, &g_pine},
                               static_cast<int>(argv_.size()), argv_.data()};
    thread_ = std::thread([this] { StartServiceFramework(&process_); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Reached with a live thread when an ASSERT left the test early. Destroying a joinable
  // std::thread would terminate the whole test program, so the services are stopped in the way
  // that fits the mode and the thread is joined.
  void TearDown() override {
    if (thread_.joinable()) {
      if (IsServiceFrameworkDebugMode()) {
        winhost::console::DeliverCtrlEventForTesting(CTRL_C_EVENT);
      } else {
        for (const char16_t* name : {u"Oak", u"Pine"}) {
          bool found = false;
          svc::DeliverControl(name, SERVICE_CONTROL_STOP, nullptr, &found);
        }
      }
      Join();
    }
  }

  // Polls 6000 times with 10 ms between, so it gives up after about a minute and returns false.
  static bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 6000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A log that was never created can't be opened and gives an empty list, which is what the debug
  // test expects.
  static std::vector<std::string> EventLogLines() {
    std::vector<std::string> lines;
    std::ifstream in(winhost::eventlog::SinkPath());
    std::string line;
    while (std::getline(in, line))
      lines.push_back(line);
    return lines;
  }

  // Being the first member, it is constructed before the others and destroyed after them.
  winhost::testing::TempHostRoot root_;
  std::vector<std::u16string> args_;
  std::vector<LPWSTR> argv_;
  SERVICE_PROCESS process_{};
  std::thread thread_;
};

TEST_F(ServiceFrameworkTest, DebugInAnyCaseRunsTheServicesOnConsoleThreadsUntilCtrlC) {
  Run({u"/DeBuG"});
  ASSERT_TRUE(WaitFor([] { return g_runs.load() == 1; }));
  // Pine has no callback that would count its start; the stop event exists only inside
  // ServiceMain, so it serves as the sign that Pine is up.
  ASSERT_TRUE(WaitFor([] { return g_pine.hStopEvent != nullptr; }));
  EXPECT_TRUE(IsServiceFrameworkDebugMode());
  ASSERT_TRUE(winhost::console::DeliverCtrlEventForTesting(CTRL_C_EVENT));
  Join();
  EXPECT_EQ(g_starts.load(), 1);
  // Two stops against one start: both services have OnStop, but only Oak has OnStart.
  EXPECT_EQ(g_stops.load(), 2);
  EXPECT_EQ(g_oak.StopRequested, 1u);
  EXPECT_EQ(g_pine.StopRequested, 1u);
  EXPECT_EQ(g_oak.hStopEvent, nullptr);
  // Debug mode writes nothing to the event log.
  EXPECT_TRUE(EventLogLines().empty());
  EXPECT_EQ(winhost::console::CtrlHandlerCountForTesting(), 0u);
}

// One Ctrl+C reaches both services: Oak's control function answers STOP with NO_ERROR and Oak
// carries on, while Pine, having none, is stopped by the framework.
TEST_F(ServiceFrameworkTest, AControlFunctionThatAnswersStopKeepsTheServiceRunning) {
  g_keep_running_on_stop = true;
  Run({u"/debug"});
  ASSERT_TRUE(WaitFor([] { return g_runs.load() == 1; }));
  ASSERT_TRUE(WaitFor([] { return g_pine.hStopEvent != nullptr; }));
  ASSERT_TRUE(winhost::console::DeliverCtrlEventForTesting(CTRL_C_EVENT));
  ASSERT_TRUE(WaitFor([] { return g_stops.load() == 1; }));  // Pine stopped
  EXPECT_EQ(g_oak.StopRequested, 0u);
  EXPECT_GE(g_controls.load(), 1);
  // The flag must be cleared before the second STOP. OnControl then declines it, the framework
  // does its own stop handling, and Join can return; with the flag still set Oak would keep
  // running.
  g_keep_running_on_stop = false;
  ServiceCtrlHandler(SERVICE_CONTROL_STOP, 0, nullptr, &g_oak);
  Join();
  EXPECT_EQ(g_stops.load(), 2);
}

// Covers a null context, a control that a record without a control function can't answer, and an
// unknown code. No service has to be running for this.
TEST_F(ServiceFrameworkTest, HandlerRules) {
  EXPECT_EQ(ServiceCtrlHandler(SERVICE_CONTROL_STOP, 0, nullptr, nullptr), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(ServiceCtrlHandler(SERVICE_CONTROL_DEVICEEVENT, 0, nullptr, &g_pine), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(ServiceCtrlHandler(0x99, 0, nullptr, &g_pine), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(ServiceFrameworkTest, AsAServiceItReportsEachStateAndAFailedStartAsAServiceError) {
  for (const char16_t* name : {u"Oak", u"Pine"}) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = CreateServiceW(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_SHARE_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\qvsrv_sample.exe",
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  g_fail_start = true;
  // One character more than the debug switch: the argument has to match as a whole, so the process
  // runs as a real service.
  Run({u"/debug2"});
  // Waits for the history to reach three entries as well as for the state, since the checks below
  // index all three.
  ASSERT_TRUE(WaitFor([] {
    return svc::ReadRunState(u"Oak").status.dwCurrentState == SERVICE_STOPPED &&
           svc::ReadStatusHistory(u"Oak").size() == 3;
  }));
  ASSERT_TRUE(WaitFor([] { return svc::ReadRunState(u"Pine").status.dwCurrentState == SERVICE_RUNNING; }));
  EXPECT_FALSE(IsServiceFrameworkDebugMode());

  const auto oak = svc::ReadStatusHistory(u"Oak");
  ASSERT_EQ(oak.size(), 3u);
  // A failed start goes from START_PENDING through STOP_PENDING to STOPPED and never reports
  // RUNNING.
  EXPECT_EQ(oak[0].status.dwCurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(oak[0].status.dwWaitHint, 30000u);
  EXPECT_EQ(oak[0].status.dwServiceType, SERVICE_WIN32);
  EXPECT_EQ(oak[1].status.dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(oak[1].status.dwCheckPoint, 1u);
  EXPECT_EQ(oak[1].status.dwWaitHint, 60000u);
  EXPECT_EQ(oak[2].status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(oak[2].status.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
  EXPECT_EQ(oak[2].status.dwServiceSpecificExitCode, 1u);
  EXPECT_EQ(g_stops.load(), 1);  // the stop function ran after the failed start

  SERVICE_STATUS status{};
  bool found = false;
  EXPECT_EQ(svc::DeliverControl(u"Pine", SERVICE_CONTROL_INTERROGATE, &status, &found), NO_ERROR);
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(status.dwControlsAccepted, SERVICE_ACCEPT_STOP);
  // SHUTDOWN stops Pine just as STOP would, which lets the framework return and Join finish.
  EXPECT_EQ(svc::DeliverControl(u"Pine", SERVICE_CONTROL_SHUTDOWN, &status, &found), NO_ERROR);
  Join();
  const auto pine = svc::ReadStatusHistory(u"Pine");
  ASSERT_GE(pine.size(), 4u);
  EXPECT_EQ(pine.back().status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(pine.back().status.dwWin32ExitCode, 0u);

  // The process's start and exit went to the event log under its name.
  const auto lines = EventLogLines();
  // Only the first and last lines are checked, so records written between them don't matter.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines.front().find("Service process start (PID"), std::string::npos) << lines.front();
  EXPECT_NE(lines.front().find("QvsrvFrameworkTest"), std::string::npos);
  EXPECT_NE(lines.back().find("Process exit"), std::string::npos) << lines.back();
}

TEST_F(ServiceFrameworkTest, EventTextsAreCutAt1023Characters) {
  // This record is never handed to the framework; logging opens its event source, which the test
  // closes itself at the end.
  SERVICE_RECORD record{u"Larch"};
  record.EventSourceName = u"LarchSource";
  const std::u16string long_text(3000, u'x');
  LogServiceEvent(&record, EVENTLOG_WARNING_TYPE, 0x80000007u, u"%s", long_text.c_str());
  LogServiceEvent(&record, EVENTLOG_INFORMATION_TYPE, 5, nullptr);
  const WCHAR* strings[] = {u"one", u"two"};
  LogCustomEvent(u"Custom", EVENTLOG_ERROR_TYPE, 3, 9, 2, strings);
  const auto lines = EventLogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"LarchSource\""), std::string::npos);
  // The closing quote right after 1023 characters shows where the cut falls, and the next check
  // rules out a run of 1024.
  EXPECT_NE(lines[0].find(std::string(1023, 'x') + "\""), std::string::npos);
  EXPECT_EQ(lines[0].find(std::string(1024, 'x')), std::string::npos);
  EXPECT_NE(lines[1].find("\"strings\":[]"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"Custom\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"category\":3"), std::string::npos) << lines[2];
  DeregisterEventSource(record.hEventSource);
}

TEST_F(ServiceFrameworkTest, OnlyTheFirstEightServicesAreDispatched) {
  static SERVICE_RECORD records[9];
  for (SERVICE_RECORD& r : records)
    r = SERVICE_RECORD{u"Extra", ExtraMain};
  args_ = {u"prog", u"/debug"};
  argv_ = {args_[0].data(), args_[1].data()};
  // All eight slots get filled, so no null entry ends the list and the framework has to stop at
  // the array's size.
  process_ = SERVICE_PROCESS{u"Nine", nullptr, nullptr, {}, 2, argv_.data()};
  // The record's list holds eight; the ninth service can't be named at all.
  for (int i = 0; i < kMaxServiceProcessServices; ++i)
    process_.Services[i] = &records[i];
  // Called on the test's own thread: the services return at once, so nothing has to stop them and
  // TearDown finds no thread to join.
  StartServiceFramework(&process_);
  EXPECT_EQ(g_extra_mains.load(), 8);
}

}  // namespace
