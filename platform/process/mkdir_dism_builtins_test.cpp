// The interpreter's built-in commands, run as a caller runs them: "cmd.exe /c ..." through CreateProcessW.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/text.h"
#include "platform/process/create_process.h"
#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"

namespace {

// Each test gets a fresh host root with its own drive, registry and service database. The helpers
// look at the state directly, through the file system and the Win32 calls, so a built-in is judged
// by what it left behind and not only by its exit code.
class MkdirDismBuiltinsTest : public ::testing::Test {
 protected:
  // Waits for the interpreter to end before asking for the code; earlier it would be STILL_ACTIVE,
  // and the files and registry could still change.
  static DWORD Run(std::u16string line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &info))
        << GetLastError();
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
  }
  bool IsFolder(const std::string& relative) const {
    return std::filesystem::is_directory(root_.path() + "/drives/c/" + relative);
  }
  // Existence is judged by whether the service can be opened. The manager handle is closed on both
  // outcomes.
  static bool ServiceExists(const char16_t* name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
    const bool exists = service != nullptr;
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return exists;
  }
  // Expects the service to be there at the start and fails if it is not. The registry tree goes as
  // well, so that values read later can't be leftovers. A failed ASSERT leaves only this helper,
  // not the test that called it.
  static void DeleteSnmpService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, u"SNMP", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(DeleteService(service));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\SNMP");
    ASSERT_FALSE(ServiceExists(u"SNMP"));
  }
  static std::u16string StringValue(const char16_t* path, const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != 0) return u"<no key>";
    char16_t data[256] = {};
    // One character less than the buffer is offered, 510 of 512 bytes. The array starts zeroed, so
    // the text stays terminated even if the stored value has no terminator.
    DWORD size = sizeof data - sizeof(char16_t);
    const LSTATUS status =
        RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return status == 0 ? std::u16string(data) : u"<no value>";
  }
  static DWORD DwordValue(const char16_t* path, const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != 0) return 0xFFFFFFFFu;
    // Stays in place if the value can't be read, so a missing value looks the same as a missing
    // key and matches none of the numbers the tests expect.
    DWORD value = 0xFFFFFFFFu;
    DWORD size = sizeof value;
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return value;
  }

  winhost::testing::TempHostRoot root_;
};

TEST_F(MkdirDismBuiltinsTest, MkdirMakesFoldersWithTheirParentsAndTakesAnExistingFolderAsDone) {
  struct Case {
    std::u16string line;
    DWORD code;
    const char* folder;  // a folder that exists afterwards, or null
  };
  std::filesystem::create_directories(root_.path() + "/drives/c/Temp");
  std::ofstream(root_.path() + "/drives/c/Temp/file.txt") << "x";
  // The rows run in order in one root and build on each other. The log folder is made twice on
  // purpose: the second time it already exists and the command still gives 0. The deep path needs
  // its parents made, and the one after it ends in a backslash.
  const Case cases[] = {
      {u"cmd.exe /c mkdir C:\\KpzSystem", 0, "KpzSystem"},
      {u"cmd.exe /c mkdir C:\\KpzSystem\\log", 0, "KpzSystem/log"},
      {u"cmd.exe /c mkdir C:\\KpzSystem\\log", 0, "KpzSystem/log"},
      {u"cmd.exe /c MKDIR \"C:\\Deep Tree\\a\\b\" >NUL", 0, "Deep Tree/a/b"},
      {u"cmd.exe /c mkdir C:\\Trail\\", 0, "Trail"},
      {u"cmd.exe /c mkdir C:\\One C:\\Two", 0, "Two"},
      {u"cmd.exe /c mkdir C:\\Temp\\file.txt 2>NUL", 1, nullptr},
      {u"cmd.exe /c mkdir C:\\Temp\\file.txt\\below 2>NUL", 1, nullptr},
      {u"cmd.exe /c mkdir 2>NUL", 1, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.line), c.code) << winhost::WideToUtf8(c.line);
    // Rows that expect a failure have no folder to look for.
    if (c.folder != nullptr) {
      EXPECT_TRUE(IsFolder(c.folder)) << c.folder;
    }
  }
  // A row can name a single folder, so the first of the two made by one command is checked here.
  EXPECT_TRUE(IsFolder("One"));
  const auto commands = winhost::process::RecordedCommands();
  // There is one record per row, so the failing commands must have been recorded too.
  ASSERT_EQ(commands.size(), std::size(cases));
  // The whole line is compared. Backslashes are doubled because the record is JSON, not because
  // the command had them twice.
  EXPECT_EQ(commands[0], R"({"command_line":"cmd.exe /c mkdir C:\\KpzSystem","exit_code":0})");
}

TEST_F(MkdirDismBuiltinsTest, DismEnablesTheSnmpFeatureByInstallingTheSnmpService) {
  // With the service gone first, finding it afterwards shows that the command installed it.
  DeleteSnmpService();
  EXPECT_EQ(Run(u"cmd.exe /c dism /online /enable-feature /featurename:snmp >NUL"), 0u);
  ASSERT_TRUE(ServiceExists(u"SNMP"));
  const char16_t* service_key = u"SYSTEM\\CurrentControlSet\\Services\\SNMP";
  EXPECT_EQ(StringValue(service_key, u"ImagePath"), u"%SystemRoot%\\System32\\snmp.exe service");
  EXPECT_EQ(StringValue(service_key, u"DisplayName"), u"SNMP Service");
  EXPECT_EQ(DwordValue(service_key, u"Start"), SERVICE_AUTO_START);
  EXPECT_EQ(DwordValue(service_key, u"Type"), SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(DwordValue(u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ValidCommunities", u"public"),
            4u);
  // This key need only exist, so it is opened and closed without reading a value.
  HKEY agents = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents", 0,
                          KEY_READ, &agents),
            0);
  if (agents != nullptr) RegCloseKey(agents);

  // Again, the tools feature, other spellings: no error; unknown features and arguments: DISM's codes.
  EXPECT_EQ(Run(u"cmd.exe /c dism /online /enable-feature /featurename:snmp >NUL"), 0u);
  EXPECT_EQ(Run(u"cmd.exe /c DISM.exe /Online /Enable-Feature /FeatureName:SERVER-RSAT-SNMP >NUL"), 0u);
  // An exit status alone would carry only the low byte, 0x0C or 12. The full code arrives because
  // the interpreter writes it to the exit code file and the monitor thread accepts it when the low
  // bytes agree.
  EXPECT_EQ(Run(u"cmd.exe /c dism /online /enable-feature /featurename:nothing >NUL 2>&1"), 0x800F080Cu);
  // A feature name without the action that uses it is refused, and so is the next line, where a
  // single unknown switch spoils an otherwise valid command.
  EXPECT_EQ(Run(u"cmd.exe /c dism /online /featurename:snmp >NUL 2>&1"), 87u);
  EXPECT_EQ(Run(u"cmd.exe /c dism /online /enable-feature /featurename:snmp /bogus >NUL 2>&1"), 87u);
  const auto commands = winhost::process::RecordedCommands();
  ASSERT_EQ(commands.size(), 6u);
  EXPECT_EQ(
      commands[0],
      R"({"command_line":"cmd.exe /c dism /online /enable-feature /featurename:snmp >NUL","exit_code":0})");
  // Index 3 is the unknown feature, the fourth command run. 2148468748 is 0x800F080C in decimal,
  // so the record holds the unsigned code and not a negative number.
  EXPECT_NE(commands[3].find("\"exit_code\":2148468748"), std::string::npos) << commands[3];
}

}  // namespace
