/*
 * Runs real command lines through CreateProcessW and checks exit codes, redirected output and the
 * interpreter's record, then the errors for calls that must not start anything. Each test works in
 * a temporary host root, where drive C: is the folder drives/c. The tests that start a child wait
 * for it first, since its code, output and record are complete only then.
 */
#include "platform/process/create_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "platform/thread/thread.h"

namespace {

class CreateProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root_.path() + "/drives/c/Temp"); }

  // Runs a command line to its end; its exit code.
  static DWORD Run(std::u16string line, const char16_t* application = nullptr,
                   const char16_t* folder = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    PROCESS_INFORMATION info{};
    // The line is taken by value because CreateProcessW wants a writable buffer. EXPECT lets the
    // helper go on after a failure, so it still returns a code.
    EXPECT_TRUE(CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                               nullptr, folder, &startup, &info))
        << GetLastError();
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
  }
  std::string Read(const std::string& relative) {
    std::ifstream in(root_.path() + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  winhost::testing::TempHostRoot root_;
};

TEST_F(CreateProcessTest, TheInterpreterRedirectsRunsTheBuildsProgramAndRecordsTheCommand) {
  const std::u16string line =
      u"C:\\Windows\\system32\\cmd.exe /c winhost sc query NoSuchService <\"NUL\" >\"C:\\Temp\\out.txt\" "
      u"2>&1";
  EXPECT_EQ(Run(line), 1u);
  // The first word is winhost, so a program of the build runs instead of the sc built-in. 1060 is
  // ERROR_SERVICE_DOES_NOT_EXIST.
  EXPECT_NE(Read("drives/c/Temp/out.txt").find("1060"), std::string::npos) << Read("drives/c/Temp/out.txt");

  EXPECT_EQ(Run(u"cmd.exe /c nothing_of_the_build >\"NUL\" 2>&1"), 9009u);
  // The target can't be opened, so the interpreter gives 1 without running the command.
  EXPECT_EQ(Run(u"cmd.exe /c winhost sc query NoSuchService >\"Q:\\nowhere\\x.txt\""), 1u);

  const auto commands = winhost::process::RecordedCommands();
  ASSERT_EQ(commands.size(), 3u);
  // The text is raw JSON, so the quotes of the command line appear with backslashes.
  EXPECT_NE(commands[0].find(R"(winhost sc query NoSuchService <\"NUL\")"), std::string::npos) << commands[0];
  EXPECT_NE(commands[0].find("\"exit_code\":1"), std::string::npos);
  EXPECT_NE(commands[1].find("\"exit_code\":9009"), std::string::npos);
}

TEST_F(CreateProcessTest, UnknownProgramsAndFoldersAreRefused) {
  // The unquoted blank makes CreateProcessW try longer and longer names, and none of them is a
  // program.
  std::u16string line = u"C:\\Program Files\\Maker\\nothing.exe /x";
  PROCESS_INFORMATION info{};
  EXPECT_FALSE(
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The program has to exist here: it is looked up before the folder, and an unknown one would
  // give ERROR_FILE_NOT_FOUND.
  std::u16string cmd = u"cmd.exe /c winhost";
  EXPECT_FALSE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, u"C:\\NoSuchFolder",
                              nullptr, &info));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(
      CreateProcessW(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
  // The application alone, given as the command line.
  EXPECT_EQ(Run(u"C:\\Windows\\system32\\cmd.exe", nullptr, u"C:\\Temp"), 1u);
}

}  // namespace
