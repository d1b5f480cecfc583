/*
 * Runs one probe service through the framework, or calls the control handler and the event
 * functions directly, and checks what comes out. The probe callbacks append to g_calls and follow
 * the g_start_* switches, while events are read back from the host root's etw.jsonl and reported
 * statuses from the service database. The fixture resets the shared record and switches before
 * each test. Tests with a running service start the framework on a second thread, wait for
 * g_running, send a stop and join before they read the results.
 */
#include "tlr/service/service_framework.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/etw/etw_sink.h"
#include "platform/service/dispatcher.h"
#include "platform/service/service_db.h"
#include "platform/testing/host_root.h"
#include "tlr/service/service_etw.h"
#include "common/structured_exception.h"

namespace {

// What the test service's callbacks saw, in order.
std::vector<std::string> g_calls;
// Set on the service's thread and polled by the test's, hence atomic. g_calls has no lock, so
// tests read it only after the framework has returned.
std::atomic<bool> g_running{false};
int g_start_result = 1;
bool g_start_throws = false;
// Global because a service main function gets only argc and argv; ProbeMain supplies the record.
SERVICE_RECORD g_record{};

void ProbeMain(DWORD argc, LPWSTR* argv) {
  ServiceMain(&g_record, argc, argv);
}
int ProbeStart(SERVICE_RECORD*, DWORD, LPWSTR*) {
  // Recorded before the throw, so that a throwing start still shows up in g_calls.
  g_calls.push_back("start");
  if (g_start_throws) throw std::bad_alloc();
  return g_start_result;
}
void ProbeRun(SERVICE_RECORD* record) {
  g_calls.push_back("run");
  // Set before the wait. A stop sent in between is not lost, since the event stays signalled until
  // the wait takes it.
  g_running = true;
  WaitForSingleObject(record->hStopEvent, INFINITE);
}
void ProbeStop(SERVICE_RECORD*) {
  g_calls.push_back("stop");
  // Event 112 serves as a marker: it shows that a stop callback can still write events.
  LogServiceEtwEvent(TLR_EVENT_SHUTDOWN_CANCELLED, u"written by a stopping thread", 0);
}
void ProbeSetup() {
  g_calls.push_back("setup");
}
void ProbeCleanup() {
  g_calls.push_back("cleanup");
}

// The framework points into `args` and `argv`, so both must outlive it and stay unchanged. `argv`
// must come in empty; its closing null is not counted in argc.
SERVICE_FRAMEWORK Framework(std::vector<std::u16string>& args, std::vector<LPWSTR>& argv) {
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  SERVICE_FRAMEWORK framework{};
  framework.ProcessSetup = ProbeSetup;
  framework.ProcessCleanup = ProbeCleanup;
  framework.Services[0] = &g_record;
  framework.argc = static_cast<DWORD>(args.size());
  framework.argv = argv.data();
  return framework;
}

std::vector<nlohmann::json> Events(const winhost::testing::TempHostRoot& root) {
  return winhost::etw::ReadJsonLines(root.path() + "/etw.jsonl");
}

std::vector<int> EventIds(const winhost::testing::TempHostRoot& root) {
  std::vector<int> ids;
  for (const auto& line : Events(root))
    ids.push_back(line["id"].get<int>());
  return ids;
}

// Gives up after 3000 sleeps of 10 ms, about 30 seconds, so that a service that never starts fails
// the test instead of hanging it.
bool WaitUntil(const std::atomic<bool>& flag) {
  for (int i = 0; i < 3000 && !flag.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag.load();
}

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_running = false;
    g_start_result = 1;
    g_start_throws = false;
    // Positional, so the values must follow the member order of SERVICE_RECORD. The first null is
    // OnControl, which leaves controls to the framework's defaults.
    g_record = SERVICE_RECORD{u"probe", ProbeMain, ProbeStart, ProbeRun, ProbeStop,   nullptr,
                              0,        nullptr,   nullptr,    {},       SRWLOCK_INIT};
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(FrameworkTest, DebugModeInAnyCaseRunsOnConsoleThreadsAndCtrlCStops) {
  std::vector<std::u16string> args = {u"tlr", u"/DeBuG"};
  std::vector<LPWSTR> argv;
  SERVICE_FRAMEWORK framework = Framework(args, argv);
  int exit_code = -1;
  // StartServiceFramework returns only when the service has ended, so it needs a thread of its own
  // while the test sends the stop.
  std::thread runner([&] { exit_code = StartServiceFramework(&framework); });
  ASSERT_TRUE(WaitUntil(g_running));
  EXPECT_TRUE(IsServiceDebugMode());
  EXPECT_TRUE(winhost::console::DeliverCtrlEventForTesting(CTRL_C_EVENT));
  // After the join, exit_code and g_calls can be read without a lock.
  runner.join();
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"setup", "start", "run", "stop", "cleanup"}));
  // No start event in debug mode; the stop routine's own event is still written; then the end.
  EXPECT_EQ(EventIds(root_), (std::vector<int>{112, 101}));
  EXPECT_TRUE(winhost::service::ReadStatusHistory(u"probe").empty());  // nothing reported in debug mode
}

// Only argv[1] is compared with "/debug", so the switch in second place has no effect.
TEST_F(FrameworkTest, DebugAsSecondArgumentIsNormalModeWithEveryStatusReported) {
  std::vector<std::u16string> args = {u"tlr", u"extra", u"/debug"};
  std::vector<LPWSTR> argv;
  SERVICE_FRAMEWORK framework = Framework(args, argv);
  int exit_code = -1;
  std::thread runner([&] { exit_code = StartServiceFramework(&framework); });
  ASSERT_TRUE(WaitUntil(g_running));
  EXPECT_FALSE(IsServiceDebugMode());
  bool found = false;
  EXPECT_EQ(winhost::service::DeliverControl(u"probe", SERVICE_CONTROL_STOP, nullptr, &found), NO_ERROR);
  EXPECT_TRUE(found);
  runner.join();
  EXPECT_EQ(exit_code, 0);
  // 112 comes from ProbeStop. ServiceMain then ends the registration, so 101 is written through a
  // new one.
  EXPECT_EQ(EventIds(root_), (std::vector<int>{100, 112, 101}));

  struct Expected {
    DWORD state, controls, check_point, wait_hint, win32_exit;
  };
  const Expected expected[] = {
      {SERVICE_START_PENDING, 0, 0, 30000, 0}, {SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0},
      {SERVICE_STOP_PENDING, 0, 0, 60000, 0},  // from the handler
      {SERVICE_STOP_PENDING, 0, 1, 60000, 0},  // before the stop routine
      {SERVICE_STOPPED, 0, 0, 0, 0},
  };
  const auto history = winhost::service::ReadStatusHistory(u"probe");
  // Stops the test on a different count, because the loop below indexes `expected` by the
  // history's length.
  ASSERT_EQ(history.size(), std::size(expected));
  for (std::size_t i = 0; i < history.size(); ++i) {
    const SERVICE_STATUS& s = history[i].status;
    EXPECT_EQ(s.dwServiceType, SERVICE_WIN32) << i;
    EXPECT_EQ(s.dwCurrentState, expected[i].state) << i;
    EXPECT_EQ(s.dwControlsAccepted, expected[i].controls) << i;
    EXPECT_EQ(s.dwCheckPoint, expected[i].check_point) << i;
    EXPECT_EQ(s.dwWaitHint, expected[i].wait_hint) << i;
    EXPECT_EQ(s.dwWin32ExitCode, expected[i].win32_exit) << i;
  }
}

// Both passes must look the same from outside: a start that returns 0 and one that throws.
TEST_F(FrameworkTest, AFailedOrThrowingStartStopsWithAServiceSpecificExitCode) {
  for (bool throws : {false, true}) {
    // A root for each pass, so that the events of the first are not counted in the second.
    winhost::testing::TempHostRoot root;
    g_calls.clear();
    g_start_result = 0;
    g_start_throws = throws;
    std::vector<std::u16string> args = {u"tlr"};
    std::vector<LPWSTR> argv;
    SERVICE_FRAMEWORK framework = Framework(args, argv);
    // No second thread is needed: after a failed start ServiceMain skips the run callback, the
    // only place where the probe waits.
    EXPECT_EQ(StartServiceFramework(&framework), 1);  // the service stops on its own
    EXPECT_EQ(g_calls, (std::vector<std::string>{"setup", "start", "stop", "cleanup"}));
    const auto events = Events(root);
    // 100, 102, 112 from ProbeStop, which runs after a failed start too, and 101.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1]["id"], 102);
    EXPECT_EQ(events[1]["data"][0]["value"], "probe");
    std::vector<DWORD> states;
    for (const auto& report : winhost::service::ReadStatusHistory(u"probe"))
      states.push_back(report.status.dwCurrentState);
    // No RUNNING, and a single STOP_PENDING, since no control reached the handler.
    EXPECT_EQ(states, (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
    const SERVICE_STATUS last = winhost::service::ReadStatusHistory(u"probe").back().status;
    EXPECT_EQ(last.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
    // ProbeStart names no code of its own, so the framework's default is reported.
    EXPECT_EQ(last.dwServiceSpecificExitCode, kServiceStartFailedCode);
  }
}

TEST_F(FrameworkTest, AnExceptionInTheSetUpRunsNoServiceAndIsReportedWithItsCode) {
  struct Case {
    void (*setup)();
    DWORD code;
  };
  // An allocation failure, an ordinary exception and a structured exception, whose own code must
  // come through unchanged.
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, STATUS_NO_MEMORY},
      {[] { throw std::runtime_error("boom"); }, STATUS_UNSUCCESSFUL},
      {[] { throw StructuredException(0xC0000005u); }, 0xC0000005u},
  };
  for (const Case& c : cases) {
    winhost::testing::TempHostRoot root;
    g_calls.clear();
    std::vector<std::u16string> args = {u"tlr"};
    std::vector<LPWSTR> argv;
    SERVICE_FRAMEWORK framework = Framework(args, argv);
    // Replaces ProbeSetup, which would record "setup"; an empty g_calls therefore shows that no
    // probe callback ran.
    framework.ProcessSetup = c.setup;
    // 0 although nothing ran: only a service's failed start gives 1, and event 104 is what tells
    // of the failure.
    EXPECT_EQ(StartServiceFramework(&framework), 0);
    EXPECT_TRUE(g_calls.empty());  // no service, no clean-up
    const auto events = Events(root);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["id"], 100);
    EXPECT_EQ(events[1]["id"], 104);
    EXPECT_EQ(events[1]["data"][0]["value"].get<DWORD>(), c.code);
    EXPECT_EQ(events[2]["id"], 101);
  }
}

// What ProbeControl answers. The initial value means "not handled", which passes the control on to
// the framework.
DWORD g_on_control_result = ERROR_CALL_NOT_IMPLEMENTED;
DWORD ProbeControl(SERVICE_RECORD*, DWORD, DWORD, LPVOID) {
  return g_on_control_result;
}

// Calls the handler without ServiceMain. The record's hStatus is null, so reports change only its
// Status, and the zeroed state does not count as SERVICE_STOPPED, so a stop is carried out.
TEST_F(FrameworkTest, ControlHandlerAnswers) {
  EXPECT_EQ(ServiceCtrlHandler(SERVICE_CONTROL_STOP, 0, nullptr, nullptr), ERROR_CALL_NOT_IMPLEMENTED);
  // Made by hand, since ServiceMain, which normally creates it, does not run here.
  g_record.hStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(ServiceCtrlHandler(SERVICE_CONTROL_INTERROGATE, 0, nullptr, &g_record), NO_ERROR);
  EXPECT_EQ(ServiceCtrlHandler(SERVICE_CONTROL_PAUSE, 0, nullptr, &g_record), ERROR_CALL_NOT_IMPLEMENTED);
  g_record.OnControl = ProbeControl;
  g_on_control_result = 42;
  EXPECT_EQ(ServiceCtrlHandler(SERVICE_CONTROL_STOP, 0, nullptr, &g_record), 42u);
  // The callback's 42 ended the handling before the framework's stop code.
  EXPECT_EQ(g_record.StopFlag, 0);
  g_on_control_result = ERROR_CALL_NOT_IMPLEMENTED;  // not handled there: the framework stops
  EXPECT_EQ(ServiceCtrlHandler(SERVICE_CONTROL_SHUTDOWN, 0, nullptr, &g_record), NO_ERROR);
  EXPECT_EQ(g_record.StopFlag, 1);
  // With a time-out of 0 the wait succeeds only if the handler has already signalled the event.
  EXPECT_EQ(WaitForSingleObject(g_record.hStopEvent, 0), WAIT_OBJECT_0);
  CloseHandle(g_record.hStopEvent);
}

TEST_F(FrameworkTest, EventsCarryTheirDataOrAreNotWritten) {
  struct Case {
    USHORT id;
    const char16_t* text;
    DWORD number;
    ULONG result;
    const char* data;  // the JSON of the data items, or null when nothing is written
    int level;
  };
  // The rows cover ignored arguments (100 drops its text and number), required ones (102 and 105
  // without a text and 104 with 0 write nothing, yet succeed) and optional ones (112 turns null
  // into an empty text). Numbers appear in decimal: 0xC0000017 is 3221225495. Levels are 4 for
  // information and 2 for error; the 0 of rows that write nothing is not checked.
  const Case cases[] = {
      {100, u"ignored", 7, ERROR_SUCCESS, "[]", 4},
      {101, nullptr, 0, ERROR_SUCCESS, "[]", 4},
      {102, u"qvetlr", 0, ERROR_SUCCESS, R"([{"type":"utf16","value":"qvetlr"}])", 2},
      {102, nullptr, 0, ERROR_SUCCESS, nullptr, 0},
      {103, nullptr, 0, ERROR_SUCCESS, "[]", 2},
      {104, u"any", 0, ERROR_SUCCESS, nullptr, 0},
      {104, nullptr, 0xC0000017u, ERROR_SUCCESS, R"([{"type":"uint32","value":3221225495}])", 2},
      {105, u"Data Collection", 0, ERROR_SUCCESS, R"([{"type":"utf16","value":"Data Collection"}])", 2},
      {105, nullptr, 0, ERROR_SUCCESS, nullptr, 0},
      {110, u"down for repair", 60, ERROR_SUCCESS,
       R"([{"type":"uint32","value":60},{"type":"utf16","value":"down for repair"}])", 4},
      {111, u"no delay", 0, ERROR_SUCCESS,
       R"([{"type":"uint32","value":0},{"type":"utf16","value":"no delay"}])", 4},
      {112, nullptr, 0, ERROR_SUCCESS, R"([{"type":"utf16","value":""}])", 4},
      {106, u"unknown", 1, ERROR_INVALID_PARAMETER, nullptr, 0},
  };
  for (const Case& c : cases) {
    // An empty event file for each row, so that exactly one event, or none, is expected.
    winhost::testing::TempHostRoot root;
    EXPECT_EQ(LogServiceEtwEvent(c.id, c.text, c.number), c.result) << c.id;
    const auto events = Events(root);
    if (c.data == nullptr) {
      EXPECT_TRUE(events.empty()) << c.id;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.id;
    EXPECT_EQ(events[0]["provider"], kTlrEtwProviderText);
    EXPECT_EQ(events[0]["id"], c.id);
    EXPECT_EQ(events[0]["level"], c.level) << c.id;
    EXPECT_EQ(events[0]["channel"], 8);
    EXPECT_EQ(events[0]["keyword"].get<std::uint64_t>(), 0x8000000000000000ull);
    EXPECT_EQ(events[0]["data"], nlohmann::json::parse(c.data)) << c.id;
  }
  // These events were written without StartServiceFramework, which would have ended the
  // registration, so the test ends it here.
  EndServiceEtwRegistration();
}

}  // namespace
