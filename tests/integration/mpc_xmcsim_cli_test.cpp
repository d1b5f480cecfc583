// The simulator's command line, as an administrator or a test script uses it.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"

namespace {

struct Outcome {
  int exit_code;
  std::string output;  // stdout and stderr
};

Outcome RunXmcsim(const std::string& arguments) {
  const std::string command = winhost::testing::BinaryPath("xmcsim") + " " + arguments + " 2>&1";
  Outcome run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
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
  const Case cases[] = {
      {"fault busy 3", 0},      {"fault busy", 1},       {"fault busy -1", 1},  {"fault busy 3x", 1},
      {"fault silence 100", 0}, {"fault refuse 5 2", 0}, {"fault refuse 0", 1}, {"fault wrong-seq", 0},
      {"fault short 9", 0},     {"fault absent", 0},     {"fault present", 0},  {"fault reset", 0},
      {"fault clear", 0},       {"fault explode", 1},    {"status now", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RunXmcsim(c.arguments).exit_code, c.exit_code) << c.arguments;

  EXPECT_EQ(RunXmcsim("fault absent").exit_code, 0);
  EXPECT_NE(RunXmcsim("status").output.find("device=absent"), std::string::npos);

  int exit_status = simulator.Stop();
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
  EXPECT_EQ(RunXmcsim("status").exit_code, 3);
}

}  // namespace
