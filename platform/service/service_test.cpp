/*
 * Exercises the service manager, the dispatcher and the run-state table together, inside one test
 * process. The fixture gives each ServiceTest case a fresh host root and TestService, which the
 * service code reaches through a global pointer. A DispatcherThread runs the service main on
 * another thread, while the test thread polls the recorded state, sends controls and then joins.
 * Only after that join does the test read what the service wrote into TestService without the
 * lock. The remaining cases need no running service: they check refused calls, recorded process
 * ids and how command lines and image paths are mapped.
 */
#include "platform/service/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/service/dispatcher.h"
#include "platform/service/launch.h"
#include "platform/service/service_db.h"
#include "platform/testing/host_root.h"

namespace {

using winhost::service::ReadRunState;
using winhost::service::ReadStatusHistory;

// A small service: reports START_PENDING, waits at a gate, reports RUNNING, waits for STOP, stops.
struct TestService {
  // Guards gate_open, stop and controls while the service runs. handle and args are written
  // without it, so a test reads args only once the dispatcher has returned.
  std::mutex mutex;
  std::condition_variable changed;
  // Open by default, so the service goes straight on to RUNNING. A test that wants to hold it in
  // START_PENDING must close the gate before it creates the DispatcherThread.
  bool gate_open = true;
  bool stop = false;
  std::vector<DWORD> controls;
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::vector<std::u16string> args;
};
// The service main receives no context pointer, so it finds its state here. The fixture sets it
// before a test body runs and clears it afterwards.
TestService* g_service = nullptr;

// A failed ASSERT_TRUE returns from this function only: the failure is recorded, but
// TestServiceMain carries on to its next step.
void Report(DWORD state, DWORD controls, DWORD check_point) {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, controls, 0, 0, check_point, 0};
  ASSERT_TRUE(SetServiceStatus(g_service->handle, &status));
}

// Works on the context given at registration. STOP_PENDING is reported before stop is set, all
// under the mutex, so the main cannot wake and report STOPPED first; the history would otherwise
// come out in the wrong order. INTERROGATE succeeds without a new report, and other controls are
// recorded but answered as not implemented.
DWORD TestHandler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto* service = static_cast<TestService*>(context);
  std::lock_guard lock(service->mutex);
  service->controls.push_back(control);
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOP_PENDING, 0, 0, 0, 0, 5000};
    SetServiceStatus(service->handle, &status);
    service->stop = true;
    service->changed.notify_all();
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void TestServiceMain(DWORD argc, LPWSTR* argv) {
  for (DWORD i = 0; i < argc; ++i)
    g_service->args.emplace_back(argv[i]);
  g_service->handle = RegisterServiceCtrlHandlerExW(u"probe", TestHandler, g_service);
  if (g_service->handle == nullptr) return;
  Report(SERVICE_START_PENDING, 0, 0);
  {
    std::unique_lock lock(g_service->mutex);
    // The predicate is tested before sleeping, so a gate that was opened earlier is not missed.
    g_service->changed.wait(lock, [] { return g_service->gate_open; });
  }
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0);
  {
    std::unique_lock lock(g_service->mutex);
    g_service->changed.wait(lock, [] { return g_service->stop; });
  }
  Report(SERVICE_STOPPED, 0, 0);
}

// Runs the dispatcher on a thread of its own for the life of the object.
class DispatcherThread {
 public:
  // The thread starts in the constructor body, when result_ already holds FALSE, so that initial
  // value cannot overwrite what the dispatcher returns.
  DispatcherThread() {
    thread_ = std::thread([this] {
      // The null entry ends the table. The table lives on this thread's stack, which lasts for the
      // whole dispatcher call.
      SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"probe"), TestServiceMain}, {nullptr, nullptr}};
      result_ = StartServiceCtrlDispatcherW(table);
    });
  }
  // Blocks until the dispatcher returns, so the service has to be told to stop before the object
  // goes out of scope.
  ~DispatcherThread() { Join(); }
  // May be called again, as the destructor does after an explicit Join; later calls just return
  // the stored result.
  BOOL Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::thread thread_;
  BOOL result_ = FALSE;
};

// Polls up to 3000 times with 10 ms between, so it gives up after about 30 seconds. A state that
// lasts less than one interval can be missed; use States to check passing ones.
bool WaitForState(const char16_t* name, DWORD state) {
  for (int i = 0; i < 3000; ++i) {
    if (ReadRunState(name).status.dwCurrentState == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<DWORD> States(const char16_t* name) {
  std::vector<DWORD> states;
  for (const auto& report : ReadStatusHistory(name))
    states.push_back(report.status.dwCurrentState);
  return states;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { g_service = &service_; }
  void TearDown() override { g_service = nullptr; }
  winhost::testing::TempHostRoot root_;
  TestService service_;
};

TEST_F(ServiceTest, ControlServiceStopsAServiceOfThisProcessAndEveryStatusIsRecorded) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = CreateServiceW(manager, u"probe", u"Probe service", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     u"C:\\probe.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);

  DispatcherThread dispatcher;
  ASSERT_TRUE(WaitForState(u"probe", SERVICE_RUNNING));
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  // The handler reports STOP_PENDING; the service may already have stopped by the time it returns.
  EXPECT_THAT(status.dwCurrentState, ::testing::AnyOf(SERVICE_STOP_PENDING, SERVICE_STOPPED));
  EXPECT_TRUE(dispatcher.Join());

  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  // STOP_PENDING comes from the handler and the other three from the service main, so this also
  // checks that reports from both paths land in one ordered history.
  EXPECT_EQ(States(u"probe"), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING,
                                                  SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  // INTERROGATE reached the handler yet added no entry to the history above.
  EXPECT_EQ(service_.controls, (std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_STOP}));
  EXPECT_EQ(service_.args, std::vector<std::u16string>{u"probe"});
  // Once stopped, controls are refused.
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(ServiceTest, SigtermDuringStartIsDeliveredAsStopOnceTheServiceAcceptsIt) {
  // With the gate closed the service stays in START_PENDING, where it accepts no controls, so the
  // signal arrives too early to be passed on at once.
  service_.gate_open = false;
  DispatcherThread dispatcher;
  ASSERT_TRUE(WaitForState(u"probe", SERVICE_START_PENDING));
  // The signal goes to the whole test process. Waiting for START_PENDING first ensures the
  // dispatcher is already running; the default action of SIGTERM would end the process.
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  {
    std::lock_guard lock(service_.mutex);
    service_.gate_open = true;
  }
  service_.changed.notify_all();
  EXPECT_TRUE(dispatcher.Join());
  // Exactly one STOP: the early signal is neither lost nor delivered twice.
  EXPECT_EQ(service_.controls, std::vector<DWORD>{SERVICE_CONTROL_STOP});
  EXPECT_EQ(States(u"probe").back(), SERVICE_STOPPED);
}

TEST_F(ServiceTest, RunningAndStoppedAreReportedToSystemd) {
  const std::string path = root_.path() + "/notify.sock";
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the path stays NUL-terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);

  {
    // The inner scope joins the dispatcher before NOTIFY_SOCKET is unset and the socket is
    // drained, so every message has been sent by then.
    DispatcherThread dispatcher;
    ASSERT_TRUE(WaitForState(u"probe", SERVICE_RUNNING));
    bool found = false;
    EXPECT_EQ(winhost::service::DeliverControl(u"probe", SERVICE_CONTROL_STOP, nullptr, &found), NO_ERROR);
    EXPECT_TRUE(found);
  }
  ::unsetenv("NOTIFY_SOCKET");
  std::string all;
  char buffer[512];
  for (;;) {
    // Each call takes one datagram, and MSG_DONTWAIT ends the loop once the queue is empty. The
    // '|' added after each one makes the message boundaries visible in the comparison.
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) break;
    all.append(buffer, static_cast<std::size_t>(got));
    all.push_back('|');
  }
  ::close(fd);
  // Four states are reported but three messages arrive: START_PENDING sends none.
  EXPECT_EQ(all,
            "READY=1\nSTATUS=probe is running|STOPPING=1\nSTATUS=probe is stopping|"
            "STATUS=probe stopped (exit code 0, service-specific 0)|");
}

TEST_F(ServiceTest, ManagerCallsRefuseBadInput) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  struct Case {
    const char16_t* name;
    DWORD error;
  };
  for (const Case& c : {Case{u"missing", ERROR_SERVICE_DOES_NOT_EXIST}, Case{u"a\\b", ERROR_INVALID_NAME},
                        Case{u"../etc", ERROR_INVALID_NAME}, Case{u"", ERROR_INVALID_NAME}}) {
    EXPECT_EQ(OpenServiceW(manager, c.name, SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A key that only holds parameters is not a service, and does not stop one from being created.
  HKEY parameters = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\probe\\Parameters", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &parameters, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(parameters);
  EXPECT_EQ(OpenServiceW(manager, u"probe", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  auto listed = [] {
    const auto names = winhost::service::ListServiceNames();
    // Compares the exact spelling, so after the create below under "Probe" a count of 1 shows that
    // the existing key kept its name "probe".
    return std::count(names.begin(), names.end(), u"probe");
  };
  EXPECT_EQ(listed(), 0);
  SC_HANDLE service = CreateServiceW(manager, u"Probe", nullptr, SERVICE_QUERY_STATUS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DISABLED, SERVICE_ERROR_NORMAL,
                                     u"probe.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(CreateServiceW(manager, u"PROBE", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"probe.exe", nullptr, nullptr,
                           nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
  EXPECT_EQ(listed(), 1);  // under the key's own name

  SERVICE_STATUS status{};
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));  // opened for queries only
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  BYTE buffer[sizeof(SERVICE_STATUS_PROCESS)];
  DWORD needed = 0;
  // Claims 8 bytes, less than the structure needs, so the call must fail and still return the full
  // size in needed.
  EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, buffer, 8, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
  CloseServiceHandle(service);

  SC_HANDLE full = OpenServiceW(manager, u"probe", SERVICE_ALL_ACCESS);
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(StartServiceW(full, 0, nullptr));
  EXPECT_EQ(GetLastError(), winhost::service::kErrorServiceDisabled);
  EXPECT_FALSE(ControlService(full, SERVICE_CONTROL_SHUTDOWN, &status));  // only the system sends it
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(DeleteService(full));
  CloseServiceHandle(full);
  // The last open handle was closed just above, so the deleted name must now be gone.
  EXPECT_EQ(OpenServiceW(manager, u"probe", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_TRUE(CloseServiceHandle(manager));
  EXPECT_FALSE(CloseServiceHandle(manager));
}

TEST_F(ServiceTest, AServiceWhoseProcessDiedReadsAsStoppedWithProcessAborted) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit leaves at once, without running the exit handlers the child inherited from the test
  // program. The parent then reaps it, because an unreaped child would still hold its process id.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  winhost::service::RunState state;
  state.status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  state.pid = static_cast<std::uint32_t>(child);
  ASSERT_TRUE(winhost::service::WriteRunState(u"ghost", state));
  const auto read = ReadRunState(u"ghost");
  EXPECT_EQ(read.status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(read.status.dwWin32ExitCode, winhost::service::kErrorProcessAborted);
  EXPECT_EQ(read.pid, 0u);
}

TEST_F(ServiceTest, AServiceThatAnotherLiveProcessRunsIsNotStartedTwice) {
  winhost::service::RunState state;
  state.status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  state.pid = static_cast<std::uint32_t>(::getppid());  // alive for as long as this test runs
  ASSERT_TRUE(winhost::service::WriteRunState(u"probe", state));
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"probe"), TestServiceMain}, {nullptr, nullptr}};
  // Called on the test thread because it should return at once. If the service did start, its main
  // would wait here for a STOP that nobody sends.
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_TRUE(service_.args.empty());  // its main never ran
}

TEST(ServiceLaunch, CommandLinesSplitAsWindowsDoes) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // An unquoted space splits even a path. In the third case, three backslashes before a quote
  // become one backslash and a literal quote, while the two before d stay as they are. A quoted
  // empty string is one empty word, but an empty line has no words.
  const Case cases[] = {
      {R"(C:\Program Files\tlr.exe)", {R"(C:\Program)", R"(Files\tlr.exe)"}},
      {R"("C:\Program Files\tlr.exe" /x "a b")", {R"(C:\Program Files\tlr.exe)", "/x", "a b"}},
      {R"(a\\\"b c\\d)", {R"(a\"b)", R"(c\\d)"}},
      {R"(  spaced   out  )", {"spaced", "out"}},
      {R"("")", {""}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(winhost::service::SplitCommandLine(c.line), c.words) << c.line;
  EXPECT_EQ(winhost::service::MapImageToProgram(R"(C:\x\no-such-program.exe)"), "");
  EXPECT_EQ(winhost::service::MapImageToProgram(R"(C:\x\..)"), "");
  // The SNMP service's own image runs the build's stand-in; other images map as they are.
  EXPECT_EQ(winhost::service::MapServiceImageToProgram(R"(%SystemRoot%\System32\SNMP.exe)"),
            winhost::service::MapImageToProgram("snmpsvc"));
  EXPECT_EQ(winhost::service::MapServiceImageToProgram(R"(C:\x\no-such-program.exe)"), "");
  // The special case for the SNMP image belongs to MapServiceImageToProgram; the plain mapping
  // finds no program for the same file name.
  EXPECT_EQ(winhost::service::MapImageToProgram(R"(C:\Windows\System32\snmp.exe)"), "");
}

}  // namespace
