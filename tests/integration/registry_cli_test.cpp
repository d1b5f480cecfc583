// `winhost reg`: reg.exe's syntax, output and exit codes over the host's registry.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/host_root.h"

// Runs the built `winhost` binary as a child process and compares its exit code, stdout and stderr
// with literal text. The fixture points WINHOST_MACHINE at a directory in a temporary root, and
// children inherit that through `environ`, so setup has to come before the first run. Every
// command is a process of its own, so what one run writes reaches the next only through state that
// outlives the process; the add, query, export, delete and import sequences depend on that. The
// standard streams are files under the same root, rewritten by each run.
extern char** environ;

namespace {

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps the bytes unchanged, which the byte-order mark check on the exported file
// needs. A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RegCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string machine = root_.path() + "/machine";
    std::filesystem::create_directories(machine);
    std::ofstream(machine + "/machine.json") << "{}";
    // The last argument, 1, replaces the value left by the preceding test, whose temporary root
    // was a different one.
    setenv("WINHOST_MACHINE", machine.c_str(), 1);
  }

  // Runs `winhost ARGS...` with `input` on its stdin.
  Result Run(std::vector<std::string> arguments, const std::string& input = "") {
    std::string in_path = root_.path() + "/stdin", out_path = root_.path() + "/stdout",
                err_path = root_.path() + "/stderr";
    // The temporary stream is closed at the end of this statement, so the input is complete before
    // the child starts. Empty input still makes a file, so a prompt meets end of file instead of
    // waiting on a terminal.
    std::ofstream(in_path) << input;
    arguments.insert(arguments.begin(), winhost::testing::BinaryPath("winhost"));
    // The pointers refer into the strings of `arguments`, so the program path must be inserted
    // first: a later insertion could move the strings. The list ends with a null pointer, as
    // posix_spawn requires.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in_path.c_str(), O_RDONLY, 0);
    // O_TRUNC drops the preceding run's output; without it a shorter output would keep the old
    // tail. With files instead of pipes, the parent can wait first and read afterwards without the
    // child blocking on a full pipe.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    Result result;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal gives -1, which no real exit status (0 to 255) equals.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    return result;
  }

  winhost::testing::TempHostRoot root_;
};

TEST_F(RegCliTest, AddThenQueryPrintsAsRegExeDoes) {
  struct Add {
    std::vector<std::string> arguments;
  };
  // The order matters, because the expected listing below shows the values in the order they were
  // added. 42 comes back as 0x2a, 0x100000000 needs more than 32 bits, and the entries without /t
  // are expected as REG_SZ.
  const std::vector<Add> adds = {
      {{"/v", "Count", "/t", "REG_DWORD", "/d", "42", "/f"}},
      {{"/v", "Name", "/d", "Tallyr", "/f"}},
      {{"/v", "Big", "/t", "REG_QWORD", "/d", "0x100000000", "/f"}},
      {{"/v", "Blob", "/t", "REG_BINARY", "/d", "00ff10", "/f"}},
      {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f"}},
      {{"/ve", "/d", "dflt", "/f"}},
  };
  for (const Add& add : adds) {
    std::vector<std::string> arguments = {"reg", "add", "HKLM\\SOFTWARE\\Tornel"};
    arguments.insert(arguments.end(), add.arguments.begin(), add.arguments.end());
    Result r = Run(arguments);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "The operation completed successfully.\n");
  }
  ASSERT_EQ(Run({"reg", "add", "HKLM\\SOFTWARE\\Tornel\\Sub", "/f"}).code, 0);

  // The root is written in lower case and abbreviated, yet the output must show the full
  // HKEY_LOCAL_MACHINE. Without /s the subkey appears only as a path.
  Result all = Run({"reg", "query", "hklm\\SOFTWARE\\Tornel"});
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(all.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Tornel\n"
            "    Count    REG_DWORD    0x2a\n"
            "    Name    REG_SZ    Tallyr\n"
            "    Big    REG_QWORD    0x100000000\n"
            "    Blob    REG_BINARY    00FF10\n"
            "    List    REG_MULTI_SZ    a\\0b\n"
            "    (Default)    REG_SZ    dflt\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Tornel\\Sub\n");
  // Asking for "count" must find "Count" and print the stored spelling.
  Result one = Run({"reg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tornel", "/v", "count"});
  EXPECT_EQ(one.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Tornel\n    Count    REG_DWORD    0x2a\n\n");
}

TEST_F(RegCliTest, ErrorsAndExitCodes) {
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int code;
    std::string err_starts;
  };
  ASSERT_EQ(Run({"reg", "add", "HKLM\\SOFTWARE\\Tornel", "/v", "V", "/d", "1", "/f"}).code, 0);
  // The cases run in order against one registry in which V already holds "1". 4294967296 is 2^32,
  // one more than a REG_DWORD can hold, so it must be refused like the non-numeric "x1".
  const std::vector<Case> cases = {
      {{"reg", "query", "HKLM\\SOFTWARE\\Missing"}, "", 1, "ERROR: The system was unable to find"},
      {{"reg", "query", "HKLM\\SOFTWARE\\Tornel", "/v", "Missing"},
       "",
       1,
       "ERROR: The system was unable to find"},
      {{"reg", "query", "HKXX\\SOFTWARE"}, "", 1, "ERROR: Invalid key name."},
      {{"reg", "query"}, "", 1, "ERROR: Invalid syntax."},
      {{"reg", "add", "HKLM\\SOFTWARE\\Tornel", "/v", "D", "/t", "REG_DWORD", "/d", "x1", "/f"},
       "",
       1,
       "ERROR: Invalid syntax."},
      {{"reg", "add", "HKLM\\SOFTWARE\\Tornel", "/v", "D", "/t", "REG_DWORD", "/d", "4294967296", "/f"},
       "",
       1,
       "ERROR: Invalid syntax."},
      {{"reg", "add", "HKLM\\SOFTWARE\\Tornel", "/v", "D", "/t", "REG_BOGUS", "/f"}, "", 1, "ERROR:"},
      {{"reg", "delete", "HKLM\\SOFTWARE\\Tornel", "/v", "Missing", "/f"},
       "",
       1,
       "ERROR: The system was unable to find"},
      {{"reg", "import", "/nonexistent/file.reg"},
       "",
       1,
       "ERROR: Error opening the file /nonexistent/file.reg: no such file."},
      // Without /f an existing value is overwritten only when the user says yes.
      {{"reg", "add", "HKLM\\SOFTWARE\\Tornel", "/v", "V", "/d", "2"}, "no\n", 0, ""},
  };
  for (const Case& c : cases) {
    Result r = Run(c.arguments, c.input);
    EXPECT_EQ(r.code, c.code) << c.arguments[1] << " " << r.err;
    // rfind with position 0 can match only at the start, so this is a prefix test. An empty
    // `err_starts` matches any text, which leaves the last case checked by its exit code alone.
    EXPECT_EQ(r.err.rfind(c.err_starts, 0), 0u) << r.err;
  }
  // The last case answered "no" and still exited 0, so only the stored value shows that nothing
  // was overwritten.
  EXPECT_NE(Run({"reg", "query", "HKLM\\SOFTWARE\\Tornel", "/v", "V"}).out.find("REG_SZ    1"),
            std::string::npos);
  Result yes = Run({"reg", "add", "HKLM\\SOFTWARE\\Tornel", "/v", "V", "/d", "2"}, "yes\n");
  EXPECT_EQ(yes.code, 0);
  EXPECT_NE(Run({"reg", "query", "HKLM\\SOFTWARE\\Tornel", "/v", "V"}).out.find("REG_SZ    2"),
            std::string::npos);
}

TEST_F(RegCliTest, ExportDeleteImportRestoresTheTree) {
  // The text holds a backslash and quotes, characters that need escaping in a .reg file, so the
  // round trip covers that too.
  ASSERT_EQ(Run({"reg", "add", "HKLM\\SOFTWARE\\Tornel\\A", "/v", "Text", "/d", "C:\\dir \"q\"", "/f"}).code,
            0);
  ASSERT_EQ(
      Run({"reg", "add", "HKLM\\SOFTWARE\\Tornel\\A\\B", "/v", "N", "/t", "REG_DWORD", "/d", "7", "/f"}).code,
      0);
  ASSERT_EQ(
      Run({"reg", "add", "HKLM\\SOFTWARE\\Tornel", "/v", "Bin", "/t", "REG_BINARY", "/d", "0102", "/f"}).code,
      0);
  std::string before = Run({"reg", "query", "HKLM\\SOFTWARE\\Tornel", "/s"}).out;
  std::string file = root_.path() + "/tree.reg";
  Result exported = Run({"reg", "export", "HKLM\\SOFTWARE\\Tornel", file});
  ASSERT_EQ(exported.code, 0) << exported.err;
  std::string bytes = ReadFile(file);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "UTF-16LE with a byte-order mark";

  Result deleted = Run({"reg", "delete", "HKLM\\SOFTWARE\\Tornel", "/f"});
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  // Proves the tree is really gone; otherwise the comparison after the import could pass without
  // the import doing anything.
  EXPECT_EQ(Run({"reg", "query", "HKLM\\SOFTWARE\\Tornel"}).code, 1);
  Result imported = Run({"reg", "import", file});
  ASSERT_EQ(imported.code, 0) << imported.err;
  EXPECT_EQ(Run({"reg", "query", "HKLM\\SOFTWARE\\Tornel", "/s"}).out, before);

  // A malformed file changes nothing and names its line.
  std::ofstream(root_.path() + "/bad.reg")
      << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X]\n"
         "\"A\"=dword:1\n\"B\"=hex:zz\n";
  Result bad = Run({"reg", "import", root_.path() + "/bad.reg"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("line 5"), std::string::npos) << bad.err;
  // The key and "A" come before the bad line, so finding no key shows that the earlier lines were
  // not applied either.
  EXPECT_EQ(Run({"reg", "query", "HKLM\\X"}).code, 1);
}

}  // namespace
