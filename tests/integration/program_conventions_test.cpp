// Every program of the package as a person meets it on the command line: the help words, unknown and
// missing arguments with their exit codes, a host root that is no writable folder, a second copy on
// one host root, and SIGTERM as the orderly stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/tlr_service_process.h"

namespace {

using tlr_service_test::ChildProcess;
using tlr_service_test::RunProgram;
using tlr_service_test::WaitFor;

struct ArgumentCase {
  std::vector<std::string> args;
  int exit_code;
  std::string text;  // found in the output
};

void CheckArguments(const std::string& program, const std::vector<ArgumentCase>& cases) {
  winhost::testing::TempHostRoot root;
  for (const ArgumentCase& c : cases) {
    std::string shown = program;
    for (const std::string& arg : c.args)
      shown += " " + arg;
    SCOPED_TRACE(shown);
    const auto result = RunProgram(root, program, c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.text), std::string::npos) << result.output;
  }
}

TEST(ProgramArguments, Tlr) {
  CheckArguments("tlr", {
                            {{"--help"}, 0, "usage: tlr [/debug]"},
                            {{"/?"}, 0, "tlr /debug   runs the service on the console"},
                            {{"help"}, 0, "usage: tlr [/debug]"},
                            {{"-h"}, 0, "usage: tlr [/debug]"},
                            {{"/bogus", "extra"}, 2, "tlr: unknown argument '/bogus'\nusage: tlr [/debug]"},
                            {{"bogus"}, 2, "tlr: unknown argument 'bogus'"},
                            {{"/debug", "extra"}, 2, "tlr: unknown argument 'extra'"},
                        });
}

TEST(ProgramArguments, Ksb) {
  CheckArguments("ksb", {
                            {{"--help"}, 0, "usage: ksb\n"},
                            {{"/?"}, 0, "Its stop removes the agent-list values it registered"},
                            {{"help"}, 0, "usage: ksb\n"},
                            {{"bogus"}, 2, "ksb: unknown argument 'bogus'\nusage: ksb"},
                            {{"/debug"}, 2, "ksb: unknown argument '/debug'"},
                        });
}

TEST(ProgramArguments, Snmpsvc) {
  CheckArguments("snmpsvc",
                 {
                     {{"--help"}, 0, "usage: snmpsvc service"},
                     {{"/?"}, 0, "--snmpd-port N"},
                     {{"help"}, 0, "usage: snmpsvc service"},
                     {{"run", "--help"}, 0, "usage: snmpsvc service"},
                     {{}, 2, "snmpsvc: a mode is needed (service or run)\nusage: snmpsvc"},
                     {{"bogus"}, 2, "snmpsvc: unknown mode 'bogus' (service or run)\nusage:"},
                     {{"run", "--snmpd-port"}, 2, "snmpsvc: unknown or incomplete option: --snmpd-port"},
                     {{"run", "--snmpd-port", "0"}, 2, "--snmpd-port needs a port number"},
                     {{"service", "--snmpd-port", "1161"}, 2, "--snmpd-port is for snmpsvc run"},
                 });
}

// The setup helper uses no arguments (a Windows program's WinMain gets them and ignores them); a help
// word prints its usage.
TEST(ProgramArguments, Wexford) {
  CheckArguments("wexford", {
                                {{"--help"}, 0, "usage: wexford\n"},
                                {{"/?"}, 0, "winhost ui answer yes|no|enter answers"},
                                {{"help"}, 0, "usage: wexford\n"},
                            });
}

TEST(ProgramArguments, Xmcsim) {
  // No simulator runs: every one of these is answered by the command line itself.
  CheckArguments("xmcsim", {
                               {{"--help"}, 0, "Exit status: 0 done, 1 the simulator refused the command"},
                               {{"/?"}, 0, "usage: xmcsim COMMAND"},
                               {{"help"}, 0, "usage: xmcsim COMMAND"},
                               {{"get", "--help"}, 0, "usage: xmcsim get OID"},
                               {{"serve", "/?"}, 0, "usage: xmcsim serve"},
                               {{}, 2, "xmcsim: a command is needed"},
                               {{"frobnicate"}, 2, "xmcsim: unknown command 'frobnicate'"},
                               {{"get"}, 2, "xmcsim: get takes 1 argument(s), got 0\nusage: xmcsim get OID"},
                               {{"walk", "1.3", "6"}, 2, "usage: xmcsim walk [OID]"},
                               {{"fault", "busy"}, 2, "usage: xmcsim fault busy N"},
                               {{"fault", "explode"}, 2, "xmcsim: unknown fault 'explode'"},
                               {{"mib-load"}, 2, "usage: xmcsim mib-load FILE"},
                               {{"notify"}, 2, "usage: xmcsim notify [--before-reply] TRAP"},
                               {{"event", "--class"}, 2, "usage: xmcsim event --class N"},
                               {{"serve", "--driver"}, 2, "usage: xmcsim serve"},
                               {{"serve", "--driver", "floppy"}, 2, "unknown driver 'floppy'"},
                               {{"status"}, 3, "xmcsim: no simulator runs for this host root"},
                           });
}

TEST(ProgramArguments, WinhostAndEachOfItsCommands) {
  CheckArguments("winhost", {
                                {{"--help"}, 0, "Usage: winhost COMMAND"},
                                {{"/?"}, 0, "Usage: winhost COMMAND"},
                                {{"frobnicate"}, 2, "winhost: unknown command 'frobnicate'"},
                                {{"net"}, 2, "winhost net: usage:"},
                                {{"perf", "frobnicate"}, 2, "winhost perf: usage:"},
                                {{"volume", "add"}, 2, "winhost volume: usage:"},
                                {{"machine", "extra"}, 2, "Usage: winhost machine"},
                                {{"reboot", "now"}, 2, "winhost reboot: takes no arguments"},
                                // reg and sc answer as reg.exe and sc.exe do.
                                {{"reg", "query"}, 1, "ERROR: Invalid syntax."},
                                {{"reg", "query", "/?"}, 0, "winhost reg query KEY"},
                                {{"reg", "import", "--help"}, 0, "winhost reg import FILE"},
                                {{"reg", "add", "help"}, 0, "winhost reg add KEY"},
                            });
  // Every command answers every help word with its usage.
  winhost::testing::TempHostRoot root;
  const auto listed = RunProgram(root, "winhost", {"help"});
  // The list's lines: two spaces, the command's name, two spaces or more, its summary.
  std::vector<std::string> commands;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t end = line.find("  ", 2);
    if (line.rfind("  ", 0) != 0 || end == std::string::npos || line[2] == ' ') continue;
    commands.push_back(line.substr(2, end - 2));
  }
  ASSERT_GE(commands.size(), 10u) << listed.output;
  for (const std::string& command : commands) {
    if (command == "help") continue;
    for (const char* word : {"/?", "--help", "help", "-h"}) {
      SCOPED_TRACE(command + " " + word);
      const auto result = RunProgram(root, "winhost", {command, word});
      EXPECT_EQ(result.exit_code, 0) << result.output;
      EXPECT_NE(result.output.find(command), std::string::npos) << result.output;
    }
  }
}

// What a `winhost` command cannot store it refuses with exit 1, naming what it refused and what it
// takes, and the host root stays as it was.
TEST(ProgramArguments, WinhostRefusalsNameTheCauseAndStoreNothing) {
  winhost::testing::TempHostRoot root;
  // The root's own files (the registry's database aside, which reads change) and the registry's tree.
  const auto contents = [&] {
    std::string listing;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".out") || name.starts_with("registry.db")) continue;
      listing += entry.path().string() + "\n";
      if (entry.is_regular_file()) {
        std::ifstream in(entry.path(), std::ios::binary);
        listing.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
    return listing + RunProgram(root, "winhost", {"reg", "query", "HKLM\\SOFTWARE", "/s"}).output;
  };
  // The first command of a fresh root lays out its files; the refusals come after it.
  ASSERT_EQ(RunProgram(root, "winhost", {"reg", "add", "HKLM\\SOFTWARE\\Tornel", "/v", "V", "/d", "1", "/f"})
                .exit_code,
            0);
  const std::string before = contents();
  const std::string long_key = "HKLM\\SOFTWARE\\" + std::string(300, 'k');
  const std::vector<ArgumentCase> cases = {
      {{"perf", "set", "nosuchmember=1"},
       1,
       "winhost perf set: 'nosuchmember' is not a member of the perf section"},
      {{"perf", "fail", "Bogus", "5"},
       1,
       "winhost perf fail: 'Bogus' is not a call that can fail; the calls are"},
      {{"volume", "add", "ZZ"},
       1,
       "winhost volume add: 'ZZ' is neither a drive letter (A: to Z:) nor a folder path"},
      {{"volume", "add", "../../etc"}, 1, "winhost volume add: '../../etc' is neither a drive letter"},
      {{"reg", "add", "HKLM\\SOFTWARE\\Tornel", "/v", "D", "/t", "REG_BOGUS", "/f"},
       1,
       "ERROR: Invalid type \"REG_BOGUS\": REG ADD writes REG_SZ"},
      {{"reg", "add", long_key, "/v", "X", "/d", "1", "/f"}, 1, "ERROR: The parameter is incorrect."},
      {{"reg", "import", root.path()},
       1,
       "ERROR: Error opening the file " + root.path() + ": a folder, not a file."},
  };
  for (const ArgumentCase& c : cases) {
    std::string shown = "winhost";
    for (const std::string& arg : c.args)
      shown += " " + arg.substr(0, 40);
    SCOPED_TRACE(shown);
    const auto result = RunProgram(root, "winhost", c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.text), std::string::npos) << result.output;
  }
  EXPECT_EQ(contents(), before);
}

// The programs started on a host root that is a file: each stops at once, before anything else.
TEST(HostRoot, EveryProgramStopsOnARootThatIsNoWritableFolder) {
  winhost::testing::TempHostRoot parent;
  const std::string file = parent.path() + "/not-a-folder";
  std::ofstream(file) << "x";
  const std::vector<std::vector<std::string>> commands = {
      {"tlr", "/debug"},
      {"tlr"},
      {"ksb"},
      {"snmpsvc", "run"},
      {"xmcsim", "serve"},
      {"winhost", "reg", "query", "HKLM"},
      {"wexford"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
    ::setenv("WINHOST_ROOT", (file + "/root").c_str(), 1);
    const auto result =
        RunProgram(parent, command[0], std::vector<std::string>(command.begin() + 1, command.end()));
    ::setenv("WINHOST_ROOT", parent.path().c_str(), 1);
    EXPECT_EQ(result.exit_code, 78) << result.output;
    EXPECT_EQ(result.output,
              command[0] + ": WINHOST_ROOT " + file + "/root is not a writable folder (Not a directory)\n");
  }
}

// A long-running program, how to tell that it runs, and what it says when it stopped in order.
struct LongRunning {
  std::vector<std::string> command;
  std::string running;  // in its output once it runs
  std::string stopped;  // in its output after the orderly stop (empty: the exit code tells)
};

const std::vector<LongRunning>& LongRunningPrograms() {
  static const std::vector<LongRunning> programs = {
      {{"tlr", "/debug"}, "press Ctrl+C to stop", "qvetlr: stopped"},
      {{"ksb"}, "ksb: running (pid ", "ksb: stopped"},
      {{"snmpsvc", "run"}, "no AgentX master answers at", ""},
      {{"xmcsim", "serve"}, "xmcsim: serving host root", ""},
  };
  return programs;
}

TEST(OneCopy, EachLongRunningProgramRefusesASecondCopyNamingTheFirst) {
  if (!tlr_service_test::kSignalsReachBlockedThreads)
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
  for (const LongRunning& program : LongRunningPrograms()) {
    SCOPED_TRACE(program.command[0]);
    winhost::testing::TempHostRoot root;
    const std::vector<std::string> args(program.command.begin() + 1, program.command.end());
    ChildProcess first(program.command[0], args, root.path() + "/first.out");
    ASSERT_TRUE(WaitFor([&] { return first.Output().find(program.running) != std::string::npos; }))
        << first.Output();
    const auto second = RunProgram(root, program.command[0], args);
    EXPECT_EQ(second.exit_code, 1) << second.output;
    EXPECT_EQ(second.output, program.command[0] + ": another copy (pid " + std::to_string(first.pid()) +
                                 ") already serves the host root " + root.path() + "\n");
    EXPECT_TRUE(first.running());
    const int status = first.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Once it ended, the host root is free for the next copy.
    ChildProcess next(program.command[0], args, root.path() + "/next.out");
    EXPECT_TRUE(WaitFor([&] { return next.Output().find(program.running) != std::string::npos; }))
        << next.Output();
  }
  // A service started by hand is the same service as the one on the console.
  winhost::testing::TempHostRoot root;
  ChildProcess console("tlr", {"/debug"}, root.path() + "/tlr.out");
  ASSERT_TRUE(WaitFor([&] { return console.Output().find("press Ctrl+C to stop") != std::string::npos; }));
  const auto plain = RunProgram(root, "tlr", {});
  EXPECT_EQ(plain.exit_code, 1) << plain.output;
  EXPECT_NE(plain.output.find("another copy (pid " + std::to_string(console.pid()) + ")"), std::string::npos);
}

TEST(Sigterm, EndsEachLongRunningProgramInOrderWithinSeconds) {
  if (!tlr_service_test::kSignalsReachBlockedThreads)
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
  // Real time: ksb's stop settles for 2.5 s before STOPPED; the process must end right after, not
  // when a 30 s bound for its service thread runs out.
  ::unsetenv("WINHOST_TIME_SCALE");
  for (const LongRunning& program : LongRunningPrograms()) {
    for (const int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(program.command[0] + (signal == SIGTERM ? " SIGTERM" : " SIGINT"));
      winhost::testing::TempHostRoot root;
      ChildProcess child(program.command[0],
                         std::vector<std::string>(program.command.begin() + 1, program.command.end()),
                         root.path() + "/program.out");
      ASSERT_TRUE(WaitFor([&] { return child.Output().find(program.running) != std::string::npos; }))
          << child.Output();
      child.Signal(signal);
      const int status = child.Wait(15);
      ASSERT_NE(status, -1) << "still running 15 s after the signal\n" << child.Output();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << child.Output();
      if (!program.stopped.empty()) {
        EXPECT_NE(child.Output().find(program.stopped), std::string::npos) << child.Output();
      }
    }
  }
}

}  // namespace
