// libqvsrv's system functions on the simulated host: environment texts, the operating system's texts,
// firmware variables and the firmware type, physical-memory limits, free disk space, commands through
// the command interpreter (recorded with their command lines) and the restart request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "libqvsrv/sysinfo/system_functions.h"
#include "libqvsrv/util/system_folders.h"
#include "libqvsrv/winapi/win_utils.h"
#include "platform/base/text.h"
#include "platform/files/volume_calls.h"
#include "platform/firmware/variables.h"
#include "platform/process/create_process.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

namespace System = qvsrv::System;

// Each test calls the library's System functions and checks the result against a second source: a
// direct platform call, a file below the temporary host root, or the list of recorded commands.
// Library texts are UTF-16 and pass through U8 so that comparisons and failure messages use plain
// strings. Where a call fails, the tests also check the error it leaves or returns, since callers
// tell the causes apart by it.
std::string U8(const std::u16string& text) {
  return winhost::WideToUtf8(text);
}

class QvsrvSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root_.path() + "/drives/c/Temp"); }
  // The path is relative to the host root. A file that can't be opened gives an empty text, so a
  // missing file shows up as a failed content check.
  std::string Read(const std::string& relative) {
    std::ifstream in(root_.path() + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(QvsrvSystemTest, EnvironmentTexts) {
  // The tilde is replaced only when it stands alone or comes before a backslash; in "~x" it is
  // ordinary text.
  EXPECT_EQ(U8(System::ExpandEnvVar(u"~\\x")), U8(System::GetHomeDir() + u"\\x"));
  EXPECT_EQ(U8(System::ExpandEnvVar(u"~")), U8(System::GetHomeDir()));
  EXPECT_EQ(U8(System::ExpandEnvVar(u"~x")), "~x");
  EXPECT_EQ(U8(System::ExpandEnvVar(u"%SystemRoot%\\system32\\cmd.exe")), "C:\\Windows\\system32\\cmd.exe");
  EXPECT_EQ(U8(System::GetEnvVar(u"SystemRoot")), "C:\\Windows");
  EXPECT_EQ(U8(System::GetEnvVar(u"NO_SUCH_VARIABLE_HERE")), "");
}

TEST_F(QvsrvSystemTest, OperatingSystemTextsFollowTheVersionRecord) {
  EXPECT_EQ(U8(System::GetOSType()), "Windows");
  int major = 0;
  int minor = 0;
  int build = 0;
  System::GetOSVersion(&major, &minor, &build);
  ASSERT_GT(major, 0);
  const std::string version = U8(System::GetOSVersionString());
  // A build number of 0 is left out: version 10, 0 with build 0 reads "10.0", with no bracket.
  EXPECT_EQ(version, build == 0 ? std::to_string(major) + "." + std::to_string(minor)
                                : std::to_string(major) + "." + std::to_string(minor) + " (build " +
                                      std::to_string(build) + ")");
  const std::string name = U8(System::GetOSNameAndVersion());
  EXPECT_EQ(name.rfind("Microsoft Windows ", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 6), " (x64)") << name;
  const qvsrv::OpSysInfo& info = System::GetOSInfo();
  EXPECT_EQ(info.major, major);
  EXPECT_EQ(info.minor, minor);
  EXPECT_EQ(U8(info.name), name);
  EXPECT_EQ(U8(info.platform), "nt_x86-64");
  EXPECT_EQ(U8(info.sr), "OEM");
  // Repeated calls return the same object, so a caller may hold on to the reference.
  EXPECT_EQ(&System::GetOSInfo(), &info);
}

TEST_F(QvsrvSystemTest, FirmwareVariablesNeedTheirPrivilegeAndKeepTheirBytes) {
  EXPECT_EQ(System::GetSystemFirmwareType(), qvsrv::kFirmwareUefi);
  const GUID vendor{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const char value[] = "boot-order";
  // Without the privilege the write fails with 1314, ERROR_PRIVILEGE_NOT_HELD. The same call
  // succeeds once the privilege is enabled, which shows that nothing else was wrong with it.
  EXPECT_FALSE(System::SetEV(vendor, u"Order", value, sizeof value));
  EXPECT_EQ(GetLastError(), 1314u);
  ASSERT_TRUE(EnablePrivilege(u"SeSystemEnvironmentPrivilege", true));
  ASSERT_TRUE(System::SetEV(vendor, u"Order", value, sizeof value)) << GetLastError();
  char read[64] = {};
  // The size goes in as the buffer's capacity and comes back as the byte count, here 11 with the
  // terminating zero. It has to be set again before each call.
  DWORD size = sizeof read;
  ASSERT_TRUE(System::GetEV(vendor, "Order", read, &size));
  EXPECT_EQ(size, sizeof value);
  EXPECT_STREQ(read, value);
  // Four bytes can't hold the 11 stored. Getting this error also shows that the braced GUID text
  // was accepted and the variable found.
  size = 4;
  EXPECT_FALSE(System::GetEV(u"{12345678-9ABC-DEF0-0102-030405060708}", u"Order", read, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  size = sizeof read;
  // The buffer is large enough now, so the refusal comes from the GUID text without braces.
  EXPECT_FALSE(System::GetEV("12345678-9abc-def0-0102-030405060708", "Order", read, &size));
  std::string big(kMaxFirmwareVariableSize + 1, 'x');
  EXPECT_FALSE(System::SetEV(vendor, "Big", big.data(), static_cast<DWORD>(big.size())));
  // A damaged store from elsewhere reads as empty.
  std::ofstream(root_.path() + "/firmware/variables.json")
      << "{\"{12345678-9abc-def0-0102-030405060708}\": 7";
  size = sizeof read;
  EXPECT_FALSE(System::GetEV(vendor, u"Order", read, &size));
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST_F(QvsrvSystemTest, PhysicalMemoryReadsThatCannotBeCarriedAreRefusedBeforeTheDriver) {
  char buffer[32];
  EXPECT_FALSE(System::ReadPhysicalMemory(0xF0000, buffer, 0));
  // The start is 16 bytes below the top of the 64-bit range, so adding 32 wraps around to 16.
  EXPECT_FALSE(System::ReadPhysicalMemory(~std::uint64_t{0} - 15, buffer, 32));
  // This length is one more than a DWORD can hold. The buffer is far smaller, so the refusal must
  // come before any copying.
  EXPECT_FALSE(System::ReadPhysicalMemory(0, buffer, std::uint64_t{1} << 32));
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/devices/KPZSYSIO"));
}

TEST_F(QvsrvSystemTest, FreeDiskSpaceOfTheSystemDrive) {
  DWORD sectors = 0;
  DWORD bytes = 0;
  DWORD free_clusters = 0;
  DWORD total = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &sectors, &bytes, &free_clusters, &total));
  // A zero drive letter means the system drive. The first factor is widened to 64 bits so that the
  // product can't overflow a DWORD.
  EXPECT_EQ(System::GetFreeDiskSpace(WCHAR{0}), std::uint64_t{sectors} * bytes * free_clusters);
  EXPECT_EQ(System::GetFreeDiskSpace(u'c'), System::GetFreeDiskSpace(WCHAR{0}));
  EXPECT_EQ(System::GetFreeDiskSpace(u"Q:\\"), 0u);
}

TEST_F(QvsrvSystemTest, CommandsRunThroughTheInterpreterWithTheirRedirections) {
  // The interpreter's exit code comes back as the result, here 1 for a service that doesn't exist.
  EXPECT_EQ(System::ExecuteCommand(u"winhost sc query NoSuchService", nullptr, u"", 1), 1u);
  EXPECT_EQ(System::ExecuteCommand(u"winhost sc query NoSuchService", u"C:\\Temp\\out.txt", nullptr, 1), 1u);
  EXPECT_NE(Read("drives/c/Temp/out.txt").find("1060"), std::string::npos);
  // The quote would end the quoted file name early and turn the rest into a second command. The
  // path is refused before anything starts, which is why only two commands are recorded below.
  EXPECT_EQ(System::ExecuteCommand(u"winhost", u"C:\\Temp\\a\" & del x", nullptr, 1), ERROR_INVALID_NAME);
  const auto commands = winhost::process::RecordedCommands();
  ASSERT_EQ(commands.size(), 2u);
  // A null output file and an empty input file both become NUL. Backslashes and quotes are escaped
  // in the recorded text, hence the doubled ones in this pattern.
  EXPECT_NE(commands[0].find(
                R"(C:\\Windows\\system32\\cmd.exe /c winhost sc query NoSuchService <\"NUL\" >\"NUL\" 2>&1)"),
            std::string::npos)
      << commands[0];
  EXPECT_NE(commands[1].find(R"(>\"C:\\Temp\\out.txt\" 2>&1)"), std::string::npos) << commands[1];

  // Without a command line the application runs alone, quoted.
  EXPECT_EQ(System::RunProcess(u"C:\\Windows\\system32\\cmd.exe", nullptr, nullptr, 0, 1), 1u);
  EXPECT_NE(winhost::process::RecordedCommands().back().find(R"(\"C:\\Windows\\system32\\cmd.exe\")"),
            std::string::npos)
      << winhost::process::RecordedCommands().back();
  // With a wait of 0 the result is 1460, ERROR_TIMEOUT. Exit codes and error codes share one
  // return value.
  EXPECT_EQ(
      System::RunProcess(nullptr, u"C:\\Windows\\system32\\cmd.exe /c winhost sc query x", nullptr, 0, 0),
      1460u);
  EXPECT_EQ(System::RunProcess(nullptr, u"C:\\nothing.exe", nullptr, 0, 1), ERROR_FILE_NOT_FOUND);
}

TEST_F(QvsrvSystemTest, RebootAsksForARestart) {
  // The simulated host writes the request to a file, so the test can inspect it without anything
  // restarting.
  ASSERT_TRUE(System::Reboot());
  const std::string recorded = Read("shutdown.json");
  EXPECT_NE(recorded.find("\"reboot\": true"), std::string::npos) << recorded;
}

}  // namespace
