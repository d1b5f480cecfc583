// winhost file over a host whose description carries drive files: what lists, what a put, a touch and a
// delete leave for the next process, and the errors.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/host_root.h"
#include "tools/winhost/run_winhost.h"

namespace {

namespace fs = std::filesystem;

// Builds a small machine description for each test: one driver file under drives/c, which stands
// for C:\, and its time in files.json. winhost runs as a separate process, so the directory
// reaches it through the environment.
class WinhostFile : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = fs::path(root_.path()) / "machine";
    fs::create_directories(machine_ / "drives/c/Windows/System32/drivers");
    // Each stream is a temporary that closes at the end of its statement, so the content is on
    // disk before winhost starts.
    std::ofstream(machine_ / "machine.json") << "{}";
    std::ofstream(machine_ / "drives/c/Windows/System32/drivers/abc.sys") << "driver";
    // The key says ABC.sys while the file is abc.sys: the time must be matched without regard to
    // case, and the listing shows the file's own spelling.
    std::ofstream(machine_ / "files.json")
        << R"({"C:\\Windows\\System32\\drivers\\ABC.sys": "2021-06-01T08:30:00Z"})";
    setenv("WINHOST_MACHINE", machine_.c_str(), 1);
  }
  void TearDown() override { unsetenv("WINHOST_MACHINE"); }

  winhost::testing::TempHostRoot root_;
  fs::path machine_;
};

TEST_F(WinhostFile, ListsPutsTouchesAndDeletes) {
  WinhostResult list = RunWinhost("file list");
  EXPECT_EQ(list.exit_code, 0) << list.output;
  // The columns are time, size and path, parted by tabs; 6 is the length of "driver".
  EXPECT_NE(list.output.find("2021-06-01T08:30:00Z\t6\tC:\\Windows\\System32\\drivers\\abc.sys\n"),
            std::string::npos)
      << list.output;

  const fs::path source = fs::path(root_.path()) / "tool.bin";
  std::ofstream(source) << "tool bytes";
  WinhostResult put = RunWinhost("file put " + source.string() + " 'C:\\Program Files\\OEM\\tool.exe'");
  EXPECT_EQ(put.exit_code, 0) << put.output;
  // The touch gives the new file a fixed time, so the next listing can be compared as a whole; its
  // size 10 is the length of "tool bytes".
  EXPECT_EQ(RunWinhost("file touch 'C:\\Program Files\\OEM\\tool.exe' 2020-01-02T03:04:05Z").exit_code, 0);
  list = RunWinhost("file list 'C:\\Program Files'");
  EXPECT_EQ(list.output, "2020-01-02T03:04:05Z\t10\tC:\\Program Files\\OEM\\tool.exe\n");

  // A description file stays hidden from later processes; the description keeps it.
  WinhostResult deleted = RunWinhost("file delete 'C:\\WINDOWS\\system32\\drivers\\abc.sys'");
  EXPECT_EQ(deleted.exit_code, 0) << deleted.output;
  // The delete named the path in another case, and the listing must be empty all the same.
  EXPECT_EQ(RunWinhost("file list 'C:\\Windows\\System32\\drivers'").output, "");
  EXPECT_TRUE(fs::exists(machine_ / "drives/c/Windows/System32/drivers/abc.sys"));
  // A put brings it back as the host's own file.
  EXPECT_EQ(RunWinhost("file put - 'C:\\Windows\\System32\\drivers\\abc.sys' </dev/null").exit_code, 0);
  // The source "-" is standard input, here /dev/null, hence the size 0. The search starts at the
  // tab before the size because the time of this put isn't known.
  EXPECT_NE(RunWinhost("file list").output.find("\t0\tC:\\Windows\\System32\\drivers\\abc.sys"),
            std::string::npos);
}

TEST_F(WinhostFile, RefusesWhatItCannotDo) {
  struct Case {
    const char* arguments;
    int exit_code;
    const char* message;
  };
  // Refused operations give 1, wrong arguments 2, and a request for help 0. C:\x.txt doesn't exist
  // in the touch row either, so that row also shows that the time is judged before the file is
  // looked for.
  const Case cases[] = {
      {"file delete 'C:\\nothing.txt'", 1, "the host has no file 'C:\\nothing.txt'"},
      {"file put /nonexistent/source 'C:\\x.txt'", 1, "'/nonexistent/source' can't be read"},
      {"file put /dev/null relative.txt", 1, "no drive path of a file"},
      {"file touch 'C:\\x.txt' yesterday", 1, "'yesterday' is no time"},
      {"file list 'C:\\missing'", 1, "is no folder of the drives"},
      {"file", 2, "usage: file list"},
      {"file put onlyone", 2, "usage: file list"},
      {"file /?", 0, "usage: winhost file list [FOLDER]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    WinhostResult result = RunWinhost(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
}

TEST_F(WinhostFile, MalformedSectionsEndTheProgram) {
  // Opening the file again truncates it, so this replaces what SetUp wrote. A malformed
  // description ends with 78, apart from the 1 and 2 of ordinary errors.
  std::ofstream(machine_ / "files.json") << R"({"C:\\Windows\\System32\\drivers\\abc.sys": "June"})";
  WinhostResult result = RunWinhost("file list");
  EXPECT_EQ(result.exit_code, 78) << result.output;
  EXPECT_NE(result.output.find("files.json: files: \"C:\\Windows\\System32\\drivers\\abc.sys\": the time"),
            std::string::npos)
      << result.output;
  // files.json is made valid again, so that the fault in services.json is the only one left to
  // report.
  std::ofstream(machine_ / "files.json") << "{}";
  std::ofstream(machine_ / "services.json") << R"({"running": ["i40ea", "I40EA"]})";
  // The create still succeeds with the malformed services.json in place; it is the query that
  // reports it. The index in the message counts from 0, so [1] is the second name, which differs
  // from the first only in case.
  ASSERT_EQ(RunWinhost("sc create probe binPath= C:\\probe.exe").exit_code, 0);
  result = RunWinhost("sc query probe");
  EXPECT_EQ(result.exit_code, 78) << result.output;
  EXPECT_NE(result.output.find("services.json: services.running[1]: \"I40EA\" is named twice"), std::string::npos)
      << result.output;
}

}  // namespace
