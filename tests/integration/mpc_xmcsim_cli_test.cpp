// The simulator's command line, as an administrator or a test script uses it.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"
#include "tests/integration/tlr_service_process.h"

namespace {

// Runs the xmcsim program as a child process and checks its exit codes and messages, with a
// running simulator beside it where a case needs one. Shell-sized command lines go through
// RunXmcsim, which hands back merged output and an exit code; longer ones go straight to the
// simulator object or to RunProgram. Each test that needs a host root creates it before the
// simulator, so it is also destroyed after it. The exit codes tell failures apart: 1 for a refused
// request, 2 for bad usage, 3 for no simulator, 78 for a serve with an unusable MIB.
struct Outcome {
  // -1 when the program could not be started or was ended by a signal, which no expected code
  // equals.
  int exit_code;
  std::string output;  // stdout and stderr
};

// The arguments pass through a shell, which splits them at spaces, so a path given here must hold
// no blanks or shell characters.
Outcome RunXmcsim(const std::string& arguments) {
  const std::string command = winhost::testing::BinaryPath("xmcsim") + " " + arguments + " 2>&1";
  Outcome run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  // Reads to end of file before pclose, so a child with more output than the pipe holds can finish
  // writing and is not cut off.
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
    run.output.append(buffer, n);
  int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(XmcsimCommandLine, HelpNamesEveryCommand) {
  Outcome help = RunXmcsim("--help");
  EXPECT_EQ(help.exit_code, 0);
  for (const char* word :
       {"serve", "status", "stop", "fault busy", "fault silence", "fault refuse", "fault reset",
        "fault wrong-seq", "fault short", "fault absent", "fault present", "fault clear"}) {
    EXPECT_NE(help.output.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(RunXmcsim("").exit_code, 2);
  EXPECT_EQ(RunXmcsim("frobnicate").exit_code, 2);
}

TEST(XmcsimCommandLine, ClientCommandsAgainstARunningSimulator) {
  winhost::testing::TempHostRoot root;
  Outcome none = RunXmcsim("status");
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_NE(none.output.find("no simulator"), std::string::npos);

  xmcsim::SimulatorProcess simulator;
  ASSERT_EQ(simulator.Start(winhost::testing::BinaryPath("xmcsim")), "");
  // A second one for the same host root refuses to start.
  Outcome second = RunXmcsim("serve");
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.output.find("already"), std::string::npos) << second.output;

  Outcome status = RunXmcsim("status");
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(status.output.find("ok running"), std::string::npos);
  EXPECT_NE(status.output.find("device=present"), std::string::npos);

  struct Case {
    const char* arguments;
    int exit_code;
  };
  // The cases run in order against one simulator. A missing, negative or half-numeric count is bad
  // usage, and so is a surplus word, as in "status now".
  const Case cases[] = {
      {"fault busy 3", 0},      {"fault busy", 2},       {"fault busy -1", 2},  {"fault busy 3x", 2},
      {"fault silence 100", 0}, {"fault refuse 5 2", 0}, {"fault refuse 0", 2}, {"fault wrong-seq", 0},
      {"fault short 9", 0},     {"fault absent", 0},     {"fault present", 0},  {"fault reset", 0},
      {"fault clear", 0},       {"fault explode", 2},    {"status now", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RunXmcsim(c.arguments).exit_code, c.exit_code) << c.arguments;

  EXPECT_EQ(RunXmcsim("fault absent").exit_code, 0);
  EXPECT_NE(RunXmcsim("status").output.find("device=absent"), std::string::npos);

  // Stop gives a raw wait status, hence the macros. With the simulator gone, status is back to 3.
  int exit_status = simulator.Stop();
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
  EXPECT_EQ(RunXmcsim("status").exit_code, 3);
}

// A MIB file that holds no object, or is no file at all, is refused and the served MIB stays, at run
// time and at start.
TEST(XmcsimCommandLine, AMibWithoutObjectsIsRefusedAndTheServedMibStays) {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  ASSERT_EQ(simulator.Start(winhost::testing::BinaryPath("xmcsim")), "");
  const std::string before = simulator.Command("mib");
  // A bare "ok" would mean no MIB is served, and the later comparisons would then prove nothing.
  ASSERT_NE(before, "ok\n");
  const std::string empty = root.path() + "/empty.snmpwalk";
  // The temporary stream closes at the end of the statement, so the file is complete before xmcsim
  // reads it.
  std::ofstream(empty) << "# only a comment\n\n";
  struct Case {
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {root.path(), root.path() + ": not a file"},
      {empty, empty + ": no object in it"},
      {root.path() + "/missing.snmpwalk", root.path() + "/missing.snmpwalk: no such file"},
  };
  for (const Case& c : cases) {
    Outcome loaded = RunXmcsim("mib-load " + c.file);
    EXPECT_EQ(loaded.exit_code, 1) << loaded.output;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that lets further text follow.
    EXPECT_EQ(loaded.output.rfind("xmcsim: " + c.error, 0), 0u) << loaded.output;
    EXPECT_EQ(simulator.Command("mib"), before);
  }
  // Must come before the serve cases: with a simulator still running for this root, serve ends
  // with 1, as the second-start check above shows.
  simulator.Stop();
  for (const Case& c : cases) {
    Outcome served = RunXmcsim("serve --mib " + c.file);
    EXPECT_EQ(served.exit_code, 78) << served.output;
    EXPECT_EQ(served.output.rfind("xmcsim: " + c.error, 0), 0u) << served.output;
  }
}

// A packet or a Notify beyond what the simulator can send says so, with the limit.
TEST(XmcsimCommandLine, PacketsAndNotifiesBeyondTheirLimitNameIt) {
  winhost::testing::TempHostRoot root;
  xmcsim::SimulatorProcess simulator;
  ASSERT_EQ(simulator.Start(winhost::testing::BinaryPath("xmcsim")), "");
  // Two digits a byte: 3000 bytes become 6000 zeros.
  const auto hex = [](std::size_t bytes) { return std::string(2 * bytes, '0'); };
  // Within the limit, long command lines reach the simulator (no channel takes them here).
  for (std::size_t bytes : {3000u, 65535u}) {
    EXPECT_EQ(simulator.Command("send-packet " + hex(bytes)),
              "error: no channel has the AgentX link open or a started bridge session\n");
  }
  Outcome sent = RunXmcsim("send-packet " + hex(3000));
  EXPECT_EQ(sent.exit_code, 1) << sent.output;
  EXPECT_EQ(simulator.Command("send-packet " + hex(70000)),
            "error: send-packet: too long: 70000 bytes, at most 65535\n");
  Outcome short_packet = RunXmcsim("send-packet 0102");
  EXPECT_EQ(short_packet.exit_code, 2) << short_packet.output;
  EXPECT_EQ(short_packet.output.rfind("xmcsim: send-packet: too short: 2 bytes, at least 8\n", 0), 0u);

  std::string bindings;
  for (int i = 1; i <= 300; ++i)
    bindings += " .1.3.6.1.4.1.32473.9." + std::to_string(i) + ".0 = INTEGER: 5";
  // Each binding is about 40 characters, so 300 of them make some 12,000: well within a shell
  // command, yet beyond the PDU limit.
  Outcome notify = RunXmcsim("notify 5" + bindings);
  EXPECT_EQ(notify.exit_code, 2) << notify.output;
  EXPECT_NE(notify.output.find("xmcsim: notify: too long: "), std::string::npos) << notify.output;
  EXPECT_NE(notify.output.find(" bytes, at most 4080 (the Notify PDU)"), std::string::npos) << notify.output;
  // Beyond what a command line may hold, the command line says so itself.
  const auto huge = tlr_service_test::RunProgram(
      root, "xmcsim",
      {"send-event", std::string(100000, 'x'), std::string(100000, 'y'), std::string(100000, 'z')});
  EXPECT_EQ(huge.exit_code, 2) << huge.output.substr(0, 200);
  EXPECT_NE(huge.output.find("xmcsim: send-event: too long: 300013 bytes, at most 262144 (the command line)"),
            std::string::npos)
      << huge.output.substr(0, 200);
}

}  // namespace
