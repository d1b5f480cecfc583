// libqvsrv's service framework and service classes on the simulated host: the two-service sample
// process started by `winhost sc start` and by `qvsrv_host service start`, stopped by the manager,
// its event-log records in `winhost events`; and the same process in "/debug", stopped by SIGINT,
// writing nothing to the event log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/integration/tlr_service_process.h"

namespace {

using tlr_service_test::ChildProcess;
using tlr_service_test::RunProgram;
using tlr_service_test::RunTool;
using tlr_service_test::WaitFor;

// The tests register two services that share one executable in a temporary host root, then drive
// them from outside through command-line programs and read back only printed text and exit codes.
// State changes are polled with WaitFor, because a service moves on while the caller's command has
// already returned. One test takes the pair through two start and stop rounds and then counts log
// records; the other runs the executable directly as a child process and ends it with a signal.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // The search resumes one character after a hit, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

class QvsrvServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    ::setenv("WINHOST_TIME_SCALE", "100", 1);
    // Both names get the same binPath and the shared type, so one process can host the two
    // services.
    for (const char* name : {"QvsrvSample", "QvsrvSampleAux"}) {
      const auto created = RunTool(
          root_, {"sc", "create", name, "binPath=", R"(C:\Program Files\Maker\qvsrv_sample_service.exe)",
                  "type=", "share"});
      ASSERT_EQ(created.exit_code, 0) << created.output;
    }
  }
  void TearDown() override {
    // Runs after a failed test as well, so a service that is already stopped is left alone and the
    // result of a stop is ignored.
    for (const char* name : {"QvsrvSample", "QvsrvSampleAux"})
      if (!Shows(name, "STATE: 1 STOPPED")) RunTool(root_, {"sc", "stop", name});
    WaitFor([&] { return Shows("QvsrvSample", "STATE: 1 STOPPED"); });
    ::unsetenv("WINHOST_TIME_SCALE");
  }

  tlr_service_test::ToolResult Host(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"/nologo"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(root_, "qvsrv_host", all);
  }
  // A failed query also gives false, so a false result doesn't prove that the service is in
  // another state.
  bool Shows(const char* name, const std::string& text) {
    const auto query = Host({"service", "query", name});
    return query.exit_code == 0 && query.output.find(text) != std::string::npos;
  }
  std::string EventLog() { return RunTool(root_, {"events", "eventlog"}).output; }

  winhost::testing::TempHostRoot root_;
};

TEST_F(QvsrvServiceProcessTest, RunsUnderTheManagerAndStopsWithItsEventsLogged) {
  const auto started = RunTool(root_, {"sc", "start", "QvsrvSample"});
  ASSERT_EQ(started.exit_code, 0) << started.output;
  ASSERT_TRUE(WaitFor([&] { return Shows("QvsrvSample", "STATE: 4 RUNNING"); }))
      << Host({"service", "query", "QvsrvSample"}).output;
  // Only QvsrvSample was started by name; its partner has to come up with it.
  ASSERT_TRUE(WaitFor([&] { return Shows("QvsrvSampleAux", "STATE: 4 RUNNING"); }));
  // A second start must be refused with 1056, ERROR_SERVICE_ALREADY_RUNNING, and must add nothing
  // to the records counted below.
  const auto running = Host({"service", "start", "QvsrvSample", "1000"});
  EXPECT_NE(running.exit_code, 0);
  EXPECT_NE(running.output.find("failed (1056)"), std::string::npos) << running.output;

  const auto stopped = Host({"service", "stop", "QvsrvSample", "60000"});
  ASSERT_EQ(stopped.exit_code, 0) << stopped.output;
  EXPECT_NE(stopped.output.find("STATE: 1 STOPPED"), std::string::npos) << stopped.output;
  // The stop also named one service only. Waiting for the partner keeps the next start from
  // overlapping the first round.
  ASSERT_TRUE(WaitFor([&] { return Shows("QvsrvSampleAux", "STATE: 1 STOPPED"); }));
  EXPECT_TRUE(Shows("QvsrvSample", "WIN32_EXIT_CODE: 0"));

  // Started again through the library, which waits for RUNNING itself.
  const auto again = Host({"service", "start", "QvsrvSample", "60000"});
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_NE(again.output.find("STATE: 4 RUNNING"), std::string::npos) << again.output;
  ASSERT_EQ(Host({"service", "stop", "QvsrvSample", "60000"}).exit_code, 0);
  ASSERT_TRUE(WaitFor([&] { return Shows("QvsrvSampleAux", "STATE: 1 STOPPED"); }));

  const std::string events = EventLog();
  // Two rounds give two records per service. "QvsrvSample started" does not match inside
  // "QvsrvSampleAux started", so the counts stay separate. The process records are two, not four,
  // because both services live in one process.
  EXPECT_EQ(Count(events, "QvsrvSample started"), 2u) << events;
  EXPECT_EQ(Count(events, "QvsrvSampleAux started"), 2u) << events;
  EXPECT_EQ(Count(events, "QvsrvSampleAux stopped"), 2u) << events;
  EXPECT_EQ(Count(events, "Service process start (PID"), 2u) << events;
  EXPECT_EQ(Count(events, "Process exit"), 2u) << events;

  const auto list = Host({"service", "list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.output.find("QvsrvSampleAux"), std::string::npos) << list.output;
}

TEST_F(QvsrvServiceProcessTest, DebugRunsOnTheConsoleUntilSigint) {
  ChildProcess sample("qvsrv_sample_service", {"/Debug"}, root_.path() + "/debug.out");
  ASSERT_TRUE(sample.started());
  // All three texts must be out before SIGINT is sent; an earlier signal could arrive while the
  // services are still starting.
  ASSERT_TRUE(WaitFor([&] {
    const std::string out = sample.Output();
    return out.find("Service threads are running. Press Ctrl-C to exit.") != std::string::npos &&
           out.find("QvsrvSample started") != std::string::npos &&
           out.find("QvsrvSampleAux started") != std::string::npos;
  })) << sample.Output();
  const int status = sample.Stop(SIGINT);
  // True only if the process handled the signal and exited by itself. The exit code on the next
  // line has no meaning otherwise, hence the ASSERT.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string out = sample.Output();
  EXPECT_NE(out.find("QvsrvSample stopped"), std::string::npos) << out;
  EXPECT_NE(out.find("QvsrvSampleAux stopped"), std::string::npos) << out;
  // Nothing went to the event log, and the manager never saw the services run.
  EXPECT_EQ(EventLog().find("QvsrvSample"), std::string::npos) << EventLog();
  // SetUp registered the services here too, so the query finds them and reports them as never
  // started.
  EXPECT_TRUE(Shows("QvsrvSample", "STATE: 1 STOPPED"));
}

}  // namespace
