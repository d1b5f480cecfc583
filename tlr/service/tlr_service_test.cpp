#include "tlr/service/tlr_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/service_thread.h"
#include "common/structured_exception.h"
#include "platform/com/com.h"
#include "platform/console/console.h"
#include "platform/etw/etw_sink.h"
#include "platform/service/dispatcher.h"
#include "platform/service/service_db.h"
#include "platform/shutdown/privilege.h"
#include "platform/testing/host_root.h"
#include "tlr/service/process_support.h"
#include "tlr/service/service_steps.h"

namespace {

const std::vector<std::string> kStartTrace = {
    "start:Parameters",
    "start:Privilege",
    "start:COM",
    "start:MIB Tree Store",
    "start:BB",
    "start:Trap Queue",
    "start:coldStart Trap",
    "start:DS",
    "start:SMBIOS",
    "start:Data Collection",
    "start:Network Monitor",
    "start:Interface Polling",
    "start:Ax Threads",
    "start:Device Watcher",
};
const std::vector<std::string> kStopTrace = {
    "stop:Ax Threads",      "stop:Network Monitor", "stop:Event Log Watcher",
    "stop:Data Collection", "stop:Trap Queue",      "stop:BB",
    "stop:MIB Tree Store",  "stop:SMBIOS",          "stop:COM",
};

std::vector<DWORD> States() {
  std::vector<DWORD> states;
  for (const auto& report : winhost::service::ReadStatusHistory(kTlrServiceName)) {
    states.push_back(report.status.dwCurrentState);
  }
  return states;
}

bool WaitForRunning() {
  for (int i = 0; i < 3000; ++i) {
    if (winhost::service::ReadRunState(kTlrServiceName).status.dwCurrentState == SERVICE_RUNNING) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Disables a privilege of this process's token again: the token is the process's, so a case that
// checks a privilege is not enabled must undo what earlier cases of the process enabled.
void DisablePrivilege(LPCWSTR name) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid));
  privileges.Privileges[0].Attributes = 0;
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  CloseHandle(token);
  ASSERT_FALSE(winhost::privileges::IsPrivilegeEnabled(name));
}

// Runs tlr's program body as a service of this process (normal mode).
class TlrRun {
 public:
  TlrRun() {
    thread_ = std::thread([this] {
      LPWSTR argv[] = {const_cast<LPWSTR>(u"tlr"), nullptr};
      exit_code_ = TlrMain(1, argv);
    });
  }
  ~TlrRun() { Join(); }
  int Join() {
    if (thread_.joinable()) thread_.join();
    return exit_code_;
  }
  void Stop() {
    bool found = false;
    EXPECT_EQ(winhost::service::DeliverControl(kTlrServiceName, SERVICE_CONTROL_STOP, nullptr, &found),
              NO_ERROR);
  }

 private:
  std::thread thread_;
  int exit_code_ = -1;
};

class TlrServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearServiceStepFaultsForTesting();
    ClearServiceStepTrace();
  }
  void TearDown() override {
    ClearServiceStepFaultsForTesting();
    winhost::privileges::FailAdjustmentsForTesting(false);
  }
  std::vector<nlohmann::json> Events() const {
    return winhost::etw::ReadJsonLines(root_.path() + "/etw.jsonl");
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(TlrServiceTest, GoodStartRunsEveryStepInOrderAndStopTakesThemDown) {
  {
    TlrRun run;
    ASSERT_TRUE(WaitForRunning());
    EXPECT_TRUE(ServiceStepStarted(ServiceStepId::kCom));
    EXPECT_TRUE(winhost::privileges::IsPrivilegeEnabled(u"SeDebugPrivilege"));
    run.Stop();
    EXPECT_EQ(run.Join(), 0);
  }
  std::vector<std::string> expected = kStartTrace;
  expected.push_back("record:OS Boot");
  expected.insert(expected.end(), kStopTrace.begin(), kStopTrace.end());
  EXPECT_EQ(ServiceStepTrace(), expected);
  EXPECT_EQ(States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING,
                                          SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  EXPECT_EQ(winhost::service::ReadStatusHistory(kTlrServiceName).back().status.dwWin32ExitCode, NO_ERROR);
  EXPECT_FALSE(ServiceStepStarted(ServiceStepId::kCom));
  std::vector<int> ids;
  for (const auto& e : Events())
    ids.push_back(e["id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{100, 101}));
}

// A collection thread left running after its stop wait may still write into the tree and read the
// SMBIOS copy through COM: the stop keeps those three and takes down the rest.
TEST_F(TlrServiceTest, AThreadLeftRunningKeepsTheTreeTheSmbiosCopyAndCom) {
  {
    TlrRun run;
    ASSERT_TRUE(WaitForRunning());
    SetServiceThreadLeftRunningForTesting(true);
    run.Stop();
    EXPECT_EQ(run.Join(), 0);
  }
  SetServiceThreadLeftRunningForTesting(false);
  const std::vector<std::string> trace = ServiceStepTrace();
  const std::vector<std::string> stop_trace(std::find(trace.begin(), trace.end(), "stop:Ax Threads"),
                                            trace.end());
  std::vector<std::string> expected;
  for (const std::string& line : kStopTrace) {
    expected.push_back(line);
    if (line == "stop:MIB Tree Store" || line == "stop:SMBIOS" || line == "stop:COM")
      expected.push_back("kept:" + line.substr(5) + " (a thread was left running)");
  }
  EXPECT_EQ(stop_trace, expected);
  EXPECT_EQ(winhost::service::ReadStatusHistory(kTlrServiceName).back().status.dwCurrentState,
            SERVICE_STOPPED);
  // The tree store and the SMBIOS copy it kept go now, so that the next case starts as the first did
  // (COM's initialisation ended with the service's thread).
  for (const ServiceStepId id : {ServiceStepId::kMibTreeStore, ServiceStepId::kSmbios})
    RunServiceStepStop(kServiceSteps[static_cast<int>(id)]);
}

TEST_F(TlrServiceTest, EachFailingStepIsNamedAndTheServiceStopsWithoutRunning) {
  struct Case {
    ServiceStepId step;
    const char* name;
    DWORD position;  // the service-specific exit code
  };
  const Case cases[] = {
      {ServiceStepId::kCom, "COM", 3},
      {ServiceStepId::kBlackbox, "BB", 5},
      {ServiceStepId::kLiveTree, "DS", 8},
      {ServiceStepId::kSmbios, "SMBIOS", 9},
      {ServiceStepId::kDataCollection, "Data Collection", 10},
      {ServiceStepId::kNetworkMonitor, "Network Monitor", 11},
      {ServiceStepId::kAgentX, "Ax Threads", 13},
  };
  for (const Case& c : cases) {
    winhost::testing::TempHostRoot root;
    ClearServiceStepFaultsForTesting();
    ClearServiceStepTrace();
    SetServiceStepFaultForTesting(c.step, StepFault::kFail);
    TlrRun run;
    EXPECT_EQ(run.Join(), 1) << c.name;

    // Events: start, the failed step, the failed service, the end.
    const auto events = winhost::etw::ReadJsonLines(root.path() + "/etw.jsonl");
    ASSERT_EQ(events.size(), 4u) << c.name;
    EXPECT_EQ(events[1]["id"], 105);
    EXPECT_EQ(events[1]["data"][0]["value"], c.name);
    EXPECT_EQ(events[2]["id"], 102);
    EXPECT_EQ(events[2]["data"][0]["value"], "qvetlr");

    EXPECT_EQ(States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED}))
        << c.name;
    const SERVICE_STATUS last = winhost::service::ReadStatusHistory(kTlrServiceName).back().status;
    EXPECT_EQ(last.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
    EXPECT_EQ(last.dwServiceSpecificExitCode, c.position) << c.name;

    // The steps up to the failed one, no later one, then every stop step in order.
    std::vector<std::string> expected(kStartTrace.begin(),
                                      kStartTrace.begin() + static_cast<std::ptrdiff_t>(c.position));
    expected.insert(expected.end(), kStopTrace.begin(), kStopTrace.end());
    EXPECT_EQ(ServiceStepTrace(), expected) << c.name;
  }
}

TEST_F(TlrServiceTest, ExceptionsInAStepBecomeAFailedStartWithTheirStructuredCode) {
  struct Case {
    StepFault fault;
    DWORD code;
  };
  for (const Case& c : {Case{StepFault::kThrowOutOfMemory, STATUS_NO_MEMORY},
                        Case{StepFault::kThrowOther, STATUS_UNSUCCESSFUL}}) {
    ClearServiceStepFaultsForTesting();
    SetServiceStepFaultForTesting(ServiceStepId::kSmbios, c.fault);
    SERVICE_RECORD record{};
    try {
      OnServiceStart(&record, 0, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const StructuredException& e) {
      EXPECT_EQ(e.code(), c.code);
    }
    OnServiceStop(&record);
  }
  // Through the framework: only the failed-service event, and a stopped service.
  winhost::testing::TempHostRoot root;
  TlrRun run;
  EXPECT_EQ(run.Join(), 1);
  const auto events = winhost::etw::ReadJsonLines(root.path() + "/etw.jsonl");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1]["id"], 102);
  EXPECT_EQ(States().back(), SERVICE_STOPPED);
}

TEST_F(TlrServiceTest, StepsWhoseResultIsIgnoredNeverStopTheStart) {
  DisablePrivilege(u"SeDebugPrivilege");
  winhost::privileges::FailAdjustmentsForTesting(true);
  SetServiceStepFaultForTesting(ServiceStepId::kTrapQueue, StepFault::kFail);
  SetServiceStepFaultForTesting(ServiceStepId::kInterfacePolling, StepFault::kFail);
  SetServiceStepFaultForTesting(ServiceStepId::kDeviceWatcher, StepFault::kFail);
  TlrRun run;
  ASSERT_TRUE(WaitForRunning());
  EXPECT_FALSE(winhost::privileges::IsPrivilegeEnabled(u"SeDebugPrivilege"));
  run.Stop();
  EXPECT_EQ(run.Join(), 0);
}

TEST_F(TlrServiceTest, ComIsUninitialisedOnlyWhenItsStartSucceeded) {
  SetServiceStepFaultForTesting(ServiceStepId::kCom, StepFault::kFail);
  SERVICE_RECORD record{};
  EXPECT_EQ(OnServiceStart(&record, 0, nullptr), 0);
  EXPECT_FALSE(ServiceStepStarted(ServiceStepId::kCom));
  OnServiceStop(&record);
  // The thread never initialised COM, so it has nothing to uninitialise: the first initialisation
  // of this thread is still a fresh one.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
}

TEST_F(TlrServiceTest, ShutdownConsoleEventReachesTheRunRoutinesHandler) {
  const std::size_t handlers_before = winhost::console::CtrlHandlerCountForTesting();
  TlrRun run;
  ASSERT_TRUE(WaitForRunning());
  // RUNNING is reported before the run routine installs its handler: wait for the handler.
  for (int i = 0; i < 3000 && winhost::console::CtrlHandlerCountForTesting() == handlers_before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(winhost::console::CtrlHandlerCountForTesting(), handlers_before);
  // The run routine's handler passes every event on; nothing else handles a shutdown here.
  EXPECT_FALSE(winhost::console::DeliverCtrlEventForTesting(CTRL_SHUTDOWN_EVENT));
  EXPECT_FALSE(winhost::console::DeliverCtrlEventForTesting(CTRL_LOGOFF_EVENT));
  run.Stop();
  EXPECT_EQ(run.Join(), 0);
  const auto trace = ServiceStepTrace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "record:OS Shutdown"), 1);
  // After the run routine ended, its handler is gone.
  EXPECT_FALSE(winhost::console::DeliverCtrlEventForTesting(CTRL_SHUTDOWN_EVENT));
  const auto after = ServiceStepTrace();
  EXPECT_EQ(std::count(after.begin(), after.end(), "record:OS Shutdown"), 1);
}

TEST(ProcessSupport, ComPrivilegesAndUtf8) {
  EXPECT_TRUE(InitializeCOM());
  EXPECT_TRUE(InitializeCOM());  // a thread that already uses COM: still true (security already set)
  CoUninitialize();
  CoUninitialize();

  EXPECT_TRUE(EnablePrivilege(u"SeShutdownPrivilege", true));
  EXPECT_TRUE(winhost::privileges::IsPrivilegeEnabled(u"SeShutdownPrivilege"));
  EXPECT_TRUE(EnablePrivilege(u"SeShutdownPrivilege", false));
  EXPECT_FALSE(winhost::privileges::IsPrivilegeEnabled(u"SeShutdownPrivilege"));
  EXPECT_FALSE(EnablePrivilege(u"SeNoSuchPrivilege", true));
  winhost::privileges::FailAdjustmentsForTesting(true);
  EXPECT_FALSE(EnablePrivilege(u"SeShutdownPrivilege", true));  // not held: reported, not hidden
  winhost::privileges::FailAdjustmentsForTesting(false);

  struct Case {
    const char16_t* wide;
    const char* utf8;
  };
  for (const Case& c : {Case{u"qvetlr", "qvetlr"}, Case{u"", ""},
                        Case{u"Gr\u00fc\u00dfe \U0001F600", "Gr\u00fc\u00dfe \U0001F600"}}) {
    char* text = WSTRtoUTF8(c.wide);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.utf8);
    std::free(text);
  }
  EXPECT_EQ(WSTRtoUTF8(nullptr), nullptr);
}

}  // namespace
