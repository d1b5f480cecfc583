// The winhost frame as a user meets it: the command list, unknown commands, and `winhost machine`
// answering from the machine description in force.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine/machine.h"
#include "platform/testing/host_root.h"
#include "tools/winhost/run_winhost.h"

namespace {

namespace fs = std::filesystem;

// Runs the winhost command against a temporary host root and checks its exit codes and printed
// text. A test that needs a particular machine calls UseMachine before RunWinhost, which writes
// the description under the root and names its directory in WINHOST_MACHINE. That variable belongs
// to the whole process, so TearDown removes it and the next test starts without it. The root is a
// fixture member, so every test gets its own.
class WinhostTool : public ::testing::Test {
 protected:
  void UseMachine(const std::string& machine_json) {
    fs::path dir = fs::path(root_.path()) / "machine";
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of this statement, so the JSON is fully
    // written before a command can read it.
    std::ofstream(dir / "machine.json") << machine_json;
    setenv("WINHOST_MACHINE", dir.c_str(), 1);
  }
  void TearDown() override { unsetenv("WINHOST_MACHINE"); }

  winhost::testing::TempHostRoot root_;
};

TEST_F(WinhostTool, ListsItsCommands) {
  for (const char* arguments : {"", "help"}) {
    SCOPED_TRACE(arguments);
    WinhostResult result = RunWinhost(arguments);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("Usage: winhost COMMAND"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("  machine  "), std::string::npos) << result.output;
  }
  // The command is registered in lower case, so this also shows that help ignores case.
  WinhostResult about = RunWinhost("help MACHINE");
  EXPECT_EQ(about.exit_code, 0);
  EXPECT_NE(about.output.find("winhost machine: Shows"), std::string::npos) << about.output;
}

TEST_F(WinhostTool, UnknownCommandsFail) {
  for (const char* arguments : {"frobnicate", "help frobnicate"}) {
    SCOPED_TRACE(arguments);
    WinhostResult result = RunWinhost(arguments);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.output.find("winhost: unknown command 'frobnicate'"), std::string::npos)
        << result.output;
  }
}

TEST_F(WinhostTool, MachineShowsTheDescriptionInForce) {
  UseMachine(R"({"identity": {"computer_name": "edge-node-4", "dns_domain": "branch.example.org",
                 "os": {"product_name": "Test Server", "build_number": 20348},
                 "time_zone": {"name": "Asia/Tokyo", "key": "Tokyo Standard Time"}}})");
  WinhostResult result = RunWinhost("machine");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // Several expected values are derived from the JSON: the computer name is shown in upper case
  // but keeps its case in the DNS name, build 20348 becomes 10.0.20348, and Asia/Tokyo gives the
  // offset UTC+09:00.
  for (const char* expected :
       {"Computer name:        EDGE-NODE-4", "edge-node-4.branch.example.org",
        "OS:                   Test Server", "10.0.20348", "Tokyo Standard Time (Asia/Tokyo)", "UTC+09:00"}) {
    EXPECT_NE(result.output.find(expected), std::string::npos) << expected << "\n" << result.output;
  }
  // machine takes no arguments, and an extra one gives the same exit code 2 as an unknown command.
  EXPECT_EQ(RunWinhost("machine extra").exit_code, 2);
}

TEST_F(WinhostTool, BrokenDescriptionIsReportedNotCrashed) {
  // The value after "computer_name" is left out, so the parser meets the closing brace at column
  // 32, the position the message must report.
  UseMachine("{\"identity\": {\"computer_name\": }}");
  WinhostResult result = RunWinhost("machine");
  EXPECT_EQ(result.exit_code, winhost::kMachineErrorExitCode);
  EXPECT_NE(result.output.find("fatal configuration error: machine description"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("line 1, column 32"), std::string::npos) << result.output;
}

}  // namespace
