/*
 * Runs the service shell inside the test process, under a temporary host root, and compares the
 * states and exit codes it leaves in the service database. One test drives it with controls from
 * outside, one lets the serving loop fail at once. The last checks command line parsing and the
 * AgentX address from a table of cases, without starting a service.
 */
#include "outside/snmpsvc/service_shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/service/dispatcher.h"
#include "platform/service/service_db.h"
#include "platform/testing/host_root.h"

namespace {

// Polls every 10 ms, up to 3000 times, so it gives up after roughly 30 seconds and returns false.
bool WaitForState(DWORD state) {
  for (int i = 0; i < 3000; ++i) {
    if (winhost::service::ReadRunState(u"SNMP").status.dwCurrentState == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// SHUTDOWN only comes from the system: delivered in-process, it stops the service as STOP does.
TEST(SnmpsvcServiceShell, ShutdownStopsLikeStopAndInterrogateReports) {
  winhost::testing::TempHostRoot root;
  snmpsvc::Options options;
  int served = 0;
  int exit_code = -1;
  // RunAsService blocks until the service has stopped, so it gets a thread of its own while the
  // test delivers the controls.
  std::thread dispatcher([&] {
    exit_code = snmpsvc::RunAsService(options, [&](const snmpsvc::Options&, snmpsvc::StopSignal& stop) {
      ++served;
      // Wait returns false each time its 1000 ms pass without a request, so the loop goes round
      // until the stop is set.
      while (!stop.Wait(1000)) {
      }
      return 0;
    });
  });
  // RUNNING is reported only after the handler is registered, so the controls below have a handler
  // to reach.
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
  SERVICE_STATUS status{};
  bool found = false;
  EXPECT_EQ(winhost::service::DeliverControl(u"SNMP", SERVICE_CONTROL_INTERROGATE, &status, &found),
            NO_ERROR);
  EXPECT_TRUE(found);
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  // Falls to the handler's default case, which reports no status, so PAUSE leaves no entry in the
  // history checked below.
  EXPECT_EQ(winhost::service::DeliverControl(u"SNMP", SERVICE_CONTROL_PAUSE, &status, &found),
            ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(winhost::service::DeliverControl(u"SNMP", SERVICE_CONTROL_SHUTDOWN, &status, &found), NO_ERROR);
  // The dispatcher thread writes exit_code and served, so they are read only after the join.
  dispatcher.join();
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(served, 1);
  std::vector<DWORD> states;
  for (const auto& report : winhost::service::ReadStatusHistory(u"SNMP"))
    states.push_back(report.status.dwCurrentState);
  // The second RUNNING is the answer to INTERROGATE. STOP_PENDING appears once: the handler
  // reports it, ServiceMain then sees the stop requested and does not repeat it, and without a
  // stop delay there are no check points.
  EXPECT_EQ(states,
            (std::vector<DWORD>{SERVICE_RUNNING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
}

// A serving loop that fails on its own ends the service with its code as the service-specific code.
TEST(SnmpsvcServiceShell, AServingFailureIsTheServiceSpecificExitCode) {
  winhost::testing::TempHostRoot root;
  snmpsvc::Options options;
  // No second thread is needed here, because serve returns at once and the call comes back by
  // itself.
  const int exit_code =
      snmpsvc::RunAsService(options, [](const snmpsvc::Options&, snmpsvc::StopSignal&) { return 7; });
  EXPECT_EQ(exit_code, 7);
  const auto state = winhost::service::ReadRunState(u"SNMP");
  EXPECT_EQ(state.status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(state.status.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
  // The code 7 shows up twice: as the return value of RunAsService and here, where the Win32 code
  // only says that a specific one follows.
  EXPECT_EQ(state.status.dwServiceSpecificExitCode, 7u);
}

TEST(SnmpsvcOptions, CommandLinesAndErrors) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string agentx;  // expected AgentxAddress when ok and not empty
    // Compared only when ok; 0 stands for a command line without the option.
    std::uint32_t stop_delay_ms;
  };
  const Case cases[] = {
      {{"snmpsvc", "service"}, true, "", 0},
      {{"snmpsvc", "service", "--stop-delay-ms", "2500"}, true, "", 2500},
      {{"snmpsvc", "run", "--agentx", "tcp:127.0.0.1:7050", "--snmpd-port", "1161"},
       true,
       "tcp:127.0.0.1:7050",
       0},
      {{"snmpsvc", "run", "--agentx", "unix:/tmp/x.sock"}, true, "unix:/tmp/x.sock", 0},
      {{"snmpsvc"}, false, "", 0},
      {{"snmpsvc", "serve"}, false, "", 0},
      {{"snmpsvc", "service", "--stop-delay-ms"}, false, "", 0},
      {{"snmpsvc", "service", "--stop-delay-ms", "-1"}, false, "", 0},
      {{"snmpsvc", "service", "--stop-delay-ms", "99999999999"}, false, "", 0},
      {{"snmpsvc", "service", "--agentx", "udp:1.2.3.4:5"}, false, "", 0},
      {{"snmpsvc", "service", "--agentx", "tcp:host:0"}, false, "", 0},
      {{"snmpsvc", "service", "--agentx", "unix:"}, false, "", 0},
      {{"snmpsvc", "service", "--snmpd-port", "1161"}, false, "", 0},
      {{"snmpsvc", "run", "--snmpd-port", "70000"}, false, "", 0},
      {{"snmpsvc", "run", "--bogus"}, false, "", 0},
  };
  for (const Case& c : cases) {
    // The pointers lead into the strings of c.args, which outlive the call.
    std::vector<char*> argv;
    for (const auto& arg : c.args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    snmpsvc::Options options;
    std::string error;
    const bool ok = snmpsvc::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &options, &error);
    EXPECT_EQ(ok, c.ok) << c.args.back() << ": " << error;
    if (!ok) {
      EXPECT_FALSE(error.empty());
      // After a failed parse only the error text is checked, not the options.
      continue;
    }
    EXPECT_EQ(options.stop_delay_ms, c.stop_delay_ms);
    if (!c.agentx.empty()) {
      EXPECT_EQ(snmpsvc::AgentxAddress(options), c.agentx);
    }
  }
  // Created only now, because the default address is the one checked here that depends on the host
  // root.
  winhost::testing::TempHostRoot root;
  EXPECT_EQ(snmpsvc::AgentxAddress(snmpsvc::Options{}), "unix:" + root.path() + "/snmpsvc/agentx.sock");
}

}  // namespace
