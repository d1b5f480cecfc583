// The debug log: levels from the environment, tags, line and header bytes, off values, an unopenable
// file, and many threads writing.
#include "libqvsrv/console/debug_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/testing/host_root.h"
#include "platform/thread/thread.h"

namespace {

// A missing file reads as an empty string, which the tests use to show that nothing was written.
// Binary mode keeps the "\r\n" line ends visible.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test its own host root, under which both the C: drive and the debugger output are
// ordinary files. The log itself is process-wide, so the fixture must bring it back to its
// defaults between tests.
class QvsrvDebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removes settings inherited from the shell that runs the tests, which could otherwise change
    // levels, file names or the place of %TEMP%.
    for (const char* name : {"QVEDEBUGLOG", "QVEDEBUGLEVEL", "ABCDEBUGLOG", "ABCDEBUGLEVEL", "TEMP", "TMP"})
      ::unsetenv(name);
    std::filesystem::create_directories(root_.path() + "/drives/c/Logs");
  }
  void TearDown() override {
    // Runs while root_ still exists, so the log file is closed before its folder goes, and the
    // next test starts from the defaults.
    _DebugPrintTerminate();
    for (const char* name : {"QVEDEBUGLOG", "QVEDEBUGLEVEL", "ABCDEBUGLOG", "ABCDEBUGLEVEL"})
      ::unsetenv(name);
  }
  std::string DefaultLog() const {
    // With TEMP and TMP unset, %TEMP% expands to C:\Windows\Temp, which lies under drives/c of the
    // root.
    return ReadFile(root_.path() + "/drives/c/Windows/Temp/server.debug.log");
  }
  std::string Debugger() const { return ReadFile(root_.path() + "/debug/output.txt"); }
  winhost::testing::TempHostRoot root_;
};

TEST_F(QvsrvDebugLog, OffUntilInitialisedWhateverTheEnvironment) {
  ::setenv("QVEDEBUGLEVEL", "15", 1);
  ::setenv("QVEDEBUGLOG", "C:\\Logs\\x.log", 1);
  // The level variable alone turns nothing on: the enabled bit is set by _DebugPrintInitialize.
  EXPECT_FALSE(_DebugPrintEnabled(2));
  // Module 63 at level 15, the highest values a level word can hold.
  EXPECT_FALSE(_DebugPrintEnabled(0x3F0F));
  _DebugPrint(u"nothing %d\n", 1);
  _DebugPrintTerminate();
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/drives/c/Logs/x.log"));
  EXPECT_EQ("", Debugger());
}

TEST_F(QvsrvDebugLog, LevelsFromTheEnvironment) {
  struct Case {
    const char* value;
    int level;
  };
  // "20" keeps its low four bits and gives 4, the eleven nines saturate and give 15, and "warn" is
  // no known name, so it gives 15 as well.
  const Case cases[] = {{"w", 4},     {"E", 2},  {"t", 6},     {"I", 8},
                        {"s", 10},    {"7x", 7}, {"20", 4},    {"99999999999", 15},
                        {"warn", 15}, {"", 15},  {nullptr, 15}};
  for (const Case& c : cases) {
    if (c.value != nullptr) {
      ::setenv("QVEDEBUGLEVEL", c.value, 1);
    } else {
      ::unsetenv("QVEDEBUGLEVEL");
    }
    ::setenv("QVEDEBUGLOG", "none", 1);
    // Initialising again terminates the previous round and rereads the environment, so the
    // variables must be set before this call.
    _DebugPrintInitialize(nullptr, nullptr, nullptr);
    SCOPED_TRACE(c.value != nullptr ? c.value : "(absent)");
    EXPECT_TRUE(_DebugPrintEnabled(c.level));
    // For 15 the next value is 16, which would carry out of the level bits and ask for level 0.
    if (c.level < 15) {
      EXPECT_FALSE(_DebugPrintEnabled(c.level + 1));
    }
    EXPECT_TRUE(_DebugPrintEnabled(0x3F00 | c.level));  // every module
  }
  // Module levels: the word 0x0102 is module 1 at level 2.
  EXPECT_EQ(15, _DebugPrintSetMaxLevel(0x0100, 1));
  // Module 1 now stops at level 1, while module 2 below still has its 15 from the environment.
  EXPECT_FALSE(_DebugPrintEnabled(0x0102));
  EXPECT_TRUE(_DebugPrintEnabled(0x0101));
  EXPECT_TRUE(_DebugPrintEnabled(0x0202));
  // Setting all modules at once returns 0, not an earlier level.
  EXPECT_EQ(0, _DebugPrintSetMaxLevel(-1, 3));
  EXPECT_TRUE(_DebugPrintEnabled(0x0103));
  EXPECT_FALSE(_DebugPrintEnabled(4));
  // The previous level 3 comes from the call for all modules above; 0x1F is stored as 15.
  EXPECT_EQ(3, _DebugPrintSetMaxLevel(0x0500, 0x1F));  // only the low 4 bits count
  EXPECT_TRUE(_DebugPrintEnabled(0x050F));
}

TEST_F(QvsrvDebugLog, LinesTagsAndHeaderInTheDefaultFile) {
  _DebugPrintInitialize(u"ABC", nullptr, u"Probe Title");
  // Set after initialising, so the check below covers the first print, which also creates the file
  // and writes the header.
  SetLastError(1234);
  _DebugPrint(u"first %s %lu\n", u"line", 42u);
  EXPECT_EQ(1234u, GetLastError());  // logging never changes the last error
  // Seventeen bytes make one full row and a second row at offset 0010 with a single byte, shown as
  // a dot.
  _DebugPrintHexDump("0123456789abcdef\x01", 17);
  _DebugPrintTerminate();
  const std::string file = DefaultLog();
  const std::string rule(79, '-');
  // Text mode turns each "\n" into "\r\n". In the last row the fifteen missing bytes take three
  // places each, hence the 45 blanks, and the closing empty line is the newline that
  // _DebugPrintTerminate adds.
  const std::regex expected(
      rule +
      "\r\n\r\n\t\tProbe Title\r\n\r\n\t\t\\d{1,2}/\\d{1,2}/\\d{4} \\d{1,2}:\\d\\d:\\d\\d [AP]M\r\n\r\n" +
      rule +
      "\r\n\r\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} <ABC> \\[ *\\d+\\] first line 42\r\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} <ABC> \\[ *\\d+\\] 0000:  30 31 32 33 34 35 36 "
      "37-38 39 61 62 63 64 "
      "65 66  0123456789abcdef\r\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} <ABC> \\[ *\\d+\\] 0010:  01 {45}  \\. {15}\r\n"
      "\r\n");
  EXPECT_TRUE(std::regex_match(file, expected)) << file;
  // The thread id takes five places; the debugger output has the tag and no time stamp.
  char thread[16];
  std::snprintf(thread, sizeof thread, "[%5u] ", GetCurrentThreadId());
  // Found at position 0: initialising from the default state sends nothing to the debugger, so the
  // first message opens the output.
  EXPECT_EQ(0u, Debugger().find(std::string("<ABC> ") + thread + "first line 42\n")) << Debugger();
  struct stat info {};
  ASSERT_EQ(0, ::stat((root_.path() + "/drives/c/Windows/Temp/server.debug.log").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);  // created for its owner alone
}

TEST_F(QvsrvDebugLog, ChosenFilesCarryNoTagAndLongLinesAreCut) {
  _DebugPrintInitialize(u"ABC", u"C:\\Logs\\own.log", nullptr);
  // Must follow the initialisation, which switches the debugger output back on.
  _DebugPrintDisableDebuggerOutput();
  _DebugPrint(u"%s\n", std::u16string(2000, u'x').c_str());
  _DebugPrintTerminate();
  const std::string file = ReadFile(root_.path() + "/drives/c/Logs/own.log");
  EXPECT_NE(std::string::npos, file.find("\t\tDebug Log\r\n"));
  // The first " [" is the blank between the time stamp and the thread id, as the header has no
  // bracket.
  const std::size_t line = file.find(" [");
  ASSERT_NE(std::string::npos, line);
  EXPECT_EQ(std::string::npos, file.find("<ABC>"));
  // The message's own newline lies past the cut, so the line end found here is the one written on
  // terminating.
  const std::size_t end = file.find("\r\n", line);
  // 1023 characters in all: the tag (6), the thread id (8) and the text cut to fit.
  EXPECT_EQ(1023u - 6u, end - line - 1);
  EXPECT_EQ("", Debugger());

  // With the default prefix no tag anywhere; the environment's file is a chosen one.
  ::setenv("QVEDEBUGLOG", "C:\\Logs\\env.log", 1);
  _DebugPrintInitialize(nullptr, nullptr, nullptr);
  _DebugPrint(u"plain\n");
  _DebugPrintTerminate();
  EXPECT_NE(std::string::npos, ReadFile(root_.path() + "/drives/c/Logs/env.log").find("] plain\r\n"));
  // The earlier run had the debugger output off and left nothing there, so the thread id's bracket
  // comes first.
  EXPECT_EQ(0u, Debugger().find("["));
}

TEST_F(QvsrvDebugLog, OffValuesAndAnUnopenableFile) {
  // The mixed case shows that the names are compared without regard to case.
  for (const char* off : {"none", "NUL", "Null", "/dev/null"}) {
    ::setenv("QVEDEBUGLOG", off, 1);
    _DebugPrintInitialize(nullptr, nullptr, nullptr);
    _DebugPrint(u"to the debugger only\n");
    _DebugPrintTerminate();
  }
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/drives/c/Windows/Temp/server.debug.log"));
  EXPECT_NE(std::string::npos, Debugger().find("to the debugger only\n"));

  // A planted link under the shared name is not followed; the failure is told once, then no file.
  ::unsetenv("QVEDEBUGLOG");
  std::filesystem::create_directories(root_.path() + "/drives/c/Windows/Temp");
  // The target does not exist, so an open that followed the link would create it, and the check
  // below would find it.
  std::filesystem::create_symlink(root_.path() + "/drives/c/Logs/target",
                                  root_.path() + "/drives/c/Windows/Temp/server.debug.log");
  _DebugPrintInitialize(nullptr, nullptr, nullptr);
  _DebugPrint(u"one\n");
  _DebugPrint(u"two\n");
  _DebugPrintTerminate();
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/drives/c/Logs/target"));
  const std::string debugger = Debugger();
  const std::string failure = "Failed to open log file: C:\\Windows\\Temp\\server.debug.log\n";
  ASSERT_NE(std::string::npos, debugger.find(failure));
  // First and last position agree, so the message appears once although two lines were printed:
  // the first failure clears the path.
  EXPECT_EQ(debugger.find(failure), debugger.rfind(failure));
  EXPECT_NE(std::string::npos, debugger.find("] two\n"));

  ::setenv("QVEDEBUGLOG", "C:\\Missing\\x.log", 1);
  // Opening creates a file but no folders, so the missing folder makes it fail.
  _DebugPrintInitialize(nullptr, nullptr, nullptr);
  _DebugPrint(u"x\n");
  EXPECT_NE(std::string::npos, Debugger().find("Failed to open log file: C:\\Missing\\x.log\n"));
}

TEST_F(QvsrvDebugLog, ManyThreadsWriteWholeLines) {
  _DebugPrintInitialize(nullptr, u"C:\\Logs\\threads.log", nullptr);
  _DebugPrintDisableDebuggerOutput();
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // The threads also race for the first line, which opens the file and writes the header, so
        // this covers the lazy opening too.
        if (_DebugPrintEnabled(6)) _DebugPrint(u"thread %d line %d of a text long enough to tear\n", t, i);
      }
    });
  }
  // All threads are joined before the log is terminated, since a line printed later would be
  // dropped and the count would fall short.
  for (std::thread& thread : threads)
    thread.join();
  _DebugPrintTerminate();
  std::istringstream file(ReadFile(root_.path() + "/drives/c/Logs/threads.log"));
  // getline removes the "\n" but leaves the "\r", so the pattern ends with it. There is no tag,
  // because no prefix was supplied.
  const std::regex line_form(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} \[ *\d+\] thread \d line \d+ of a text long enough to tear\r)");
  std::string line;
  int lines = 0;
  while (std::getline(file, line)) {
    // Skips the header and the empty lines. A torn line fails the pattern, and a lost one shows in
    // the total of 8 * 200 = 1600.
    if (line.find("thread ") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_match(line, line_form)) << line;
    ++lines;
  }
  EXPECT_EQ(kThreads * kLines, lines);
}

}  // namespace
