// The setup helper run in this process against a host whose `ksb` and SNMP services run without
// programs (the machine's services section names them), with InteractiveMode set by hand and the
// dialog answered through the host's queued answers.
#include "installer/wexford/setup_helper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/regkey.h"
#include "installer/wexford/ksb_log.h"
#include "platform/process/create_process.h"
#include "platform/service/service.h"
#include "platform/testing/host_root.h"
#include "platform/window/message_box.h"

namespace {

// Spelled out with the line break that WriteKsbLog adds, so a changed text in ksb_log.h makes the
// tests fail.
constexpr char kInteractiveLog[] =
    "Installation in interactive mode. wexford pop up dialog box revealed.\r\n";
constexpr char kSilentLog[] = "Installation in silent mode. wexford pop up dialog box suppressed.\r\n";

// Calls WinMain directly and judges it by what it leaves behind: service states, start types, the
// registry value, the log, the message boxes and the commands run. A test starts with `ksb`
// stopped and disabled and without an InteractiveMode value of its own.
class SetupHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before `ksb` is created, so the list is in place when the service first appears.
    std::ofstream(machine_.path() + "/machine/services.json") << R"({"running": ["ksb", "SNMP"]})";
    ASSERT_TRUE(CreateTestService(u"ksb", u"\"C:\\Program Files\\OEM\\TLR\\service\\ksb.exe\""));
    // As the custom actions leave it: stopped and disabled.
    Control(u"ksb", SERVICE_CONTROL_STOP);
    SetStart(u"ksb", SERVICE_DISABLED);
  }

  static bool CreateTestService(const char16_t* name, const char16_t* image) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service =
        CreateServiceW(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                       SERVICE_ERROR_NORMAL, image, nullptr, nullptr, nullptr, u"LocalSystem", nullptr);
    const bool created = service != nullptr;
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return created;
  }
  // Sends the control without waiting or looking at the result. That is enough here because these
  // services have no program and change state at once; a stop for a stopped service changes
  // nothing.
  static void Control(const char16_t* name, DWORD control) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
    SERVICE_STATUS status{};
    if (service != nullptr) ControlService(service, control, &status);
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  static void SetStart(const char16_t* name, DWORD start) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
    // ASSERT_NE leaves only this function when it fails; the test that called it goes on.
    ASSERT_NE(service, nullptr);
    // SERVICE_NO_CHANGE and the null pointers keep the rest of the configuration, so the start
    // type alone is replaced.
    EXPECT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, start, SERVICE_NO_CHANGE, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  // The service's state; 0 when it does not exist.
  static DWORD State(const char16_t* name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    const bool known = service != nullptr && QueryServiceStatus(service, &status);
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // 0 can't be mistaken for a state, as the lowest one, SERVICE_STOPPED, is 1.
    return known ? status.dwCurrentState : 0;
  }
  static DWORD Start(const char16_t* name) {
    RegKey key(std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + name);
    // Lies outside the start types, which run from 0 to 4, so a value that was never read can't
    // pass for one.
    DWORD start = 0xFFFFFFFFu;
    key.GetValue(u"Start", start);
    return start;
  }
  // Plays the custom actions' part: WinMain reads this value to decide whether to ask and then
  // deletes it.
  static void SetInteractiveMode(DWORD value) {
    RegKey key(kMainServiceKey);
    ASSERT_TRUE(key.SetValue(kInteractiveModeValue, value));
  }
  static bool InteractiveModeLeft() {
    RegKey key(kMainServiceKey);
    return key.ValueExists(kInteractiveModeValue);
  }
  std::string Log() const {
    // Opened in binary mode so that the "\r\n" is compared as written; a missing log gives an
    // empty string.
    std::ifstream in(machine_.path() + "/drives/c/KpzSystem/log/KSBLog.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The command lines the interpreter ran since the last call.
  std::vector<std::string> Commands() {
    std::vector<std::string> lines;
    const auto recorded = winhost::process::RecordedCommands();
    // The record keeps growing within a test, so the index of the first unseen entry is carried
    // from call to call.
    for (std::size_t i = commands_seen_; i < recorded.size(); ++i)
      lines.push_back(nlohmann::json::parse(recorded[i])["command_line"].get<std::string>());
    commands_seen_ = recorded.size();
    return lines;
  }
  static int RunHelper() {
    // WinMain takes a writable command line, which a string literal is not.
    char no_arguments[] = "";
    return WinMain(nullptr, nullptr, no_arguments, 0);
  }

  winhost::testing::TempHostWithEmptyMachine machine_;
  std::size_t commands_seen_ = 0;
  // Expected from each run of the helper, since WinMain issues both commands without looking
  // whether the folders exist.
  const std::vector<std::string> kFolders = {"cmd.exe /c mkdir C:\\KpzSystem",
                                             "cmd.exe /c mkdir C:\\KpzSystem\\log"};
};

// Puts the service commands ahead of the folder commands, the order in which WinMain runs them.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(SetupHelperTest, YesWithTheSnmpServicePresentStartsKsbAndSnmpWithoutTheFeatureCommands) {
  ASSERT_TRUE(CreateTestService(u"SNMP", u"%SystemRoot%\\System32\\snmp.exe"));
  // StartServiceAndWait acts only on a STOPPED service, so SNMP has to be stopped for its start to
  // be seen.
  Control(u"SNMP", SERVICE_CONTROL_STOP);
  ASSERT_EQ(State(u"SNMP"), SERVICE_STOPPED);
  SetInteractiveMode(1);
  // Queued ahead of the run, because the dialog opens inside WinMain, where the test can't step
  // in.
  ASSERT_TRUE(winhost::window::QueueMessageBoxAnswer("yes"));

  EXPECT_EQ(RunHelper(), 0);
  // The query finds SNMP, so both dism commands are missing. Starting the two services leaves no
  // entry, as that goes through the service API and not the interpreter.
  EXPECT_EQ(Commands(), Join({"cmd.exe /c sc query snmp", "cmd.exe /c sc config ksb start=auto"}, kFolders));
  EXPECT_EQ(State(u"ksb"), SERVICE_RUNNING);
  // The start type has to change before the start: a disabled service can't be started.
  EXPECT_EQ(Start(u"ksb"), SERVICE_AUTO_START);
  EXPECT_EQ(State(u"SNMP"), SERVICE_RUNNING);
  EXPECT_FALSE(InteractiveModeLeft());
  EXPECT_EQ(Log(), kInteractiveLog);

  const auto boxes = winhost::window::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  const nlohmann::json box = nlohmann::json::parse(boxes[0]);
  EXPECT_EQ(box["caption"], "KSB (Kessbar) Option");
  // The sum of 0x10000 (foreground), 0x100 (second button as default), 0x20 (question icon) and
  // 0x4 (Yes/No).
  EXPECT_EQ(box["flags"], 0x10124);
  EXPECT_EQ(box["answer"], IDYES);
  const std::string text = box["text"];
  // Position 0 means that the text begins with these words.
  EXPECT_EQ(text.find("Do you want to install KSB (Kessbar)? It is an optional service"), 0u) << text;
  EXPECT_NE(text.find("SNMP Tools.\n\nTo enable KSB service at a later time, run 'EnableKSB.bat' located in "
                      "'%ProgramFiles%\\OEM\\TLR\\Service'."),
            std::string::npos)
      << text;
}

TEST_F(SetupHelperTest, YesWithoutTheSnmpServiceEnablesTheFeatureFirst) {
  // SNMP is not created in this test, so the query fails and both feature commands run.
  SetInteractiveMode(1);
  ASSERT_TRUE(winhost::window::QueueMessageBoxAnswer("yes"));
  EXPECT_EQ(RunHelper(), 0);
  EXPECT_EQ(Commands(),
            Join({"cmd.exe /c sc query snmp", "cmd.exe /c dism /online /enable-feature /featurename:snmp",
                  "cmd.exe /c dism /online /enable-feature /featurename:server-rsat-snmp",
                  "cmd.exe /c sc config ksb start=auto"},
                 kFolders));
  // The service did not exist when the test began; enabling the feature brought it in.
  EXPECT_EQ(State(u"SNMP"), SERVICE_RUNNING);
  EXPECT_EQ(State(u"ksb"), SERVICE_RUNNING);
  EXPECT_EQ(Log(), kInteractiveLog);
}

TEST_F(SetupHelperTest, NoAndEnterLeaveKsbStoppedAndDisabled) {
  // "enter" takes the default button, which the flags make the second one, No.
  for (const char* answer : {"no", "enter"}) {
    SCOPED_TRACE(answer);
    // Needed before the StartServiceW below, since SetUp left `ksb` disabled and the first round
    // of this loop does so again.
    SetStart(u"ksb", SERVICE_AUTO_START);
    ASSERT_EQ(State(u"ksb"), SERVICE_STOPPED);
    Control(u"ksb", SERVICE_CONTROL_STOP);
    {
      SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      SC_HANDLE service = OpenServiceW(manager, u"ksb", SERVICE_ALL_ACCESS);
      ASSERT_TRUE(StartServiceW(service, 0, nullptr));
      CloseServiceHandle(service);
      CloseServiceHandle(manager);
    }
    // With `ksb` not running, the helper's stop would have nothing to do and the STOPPED state
    // checked later would prove nothing.
    ASSERT_EQ(State(u"ksb"), SERVICE_RUNNING);
    SetInteractiveMode(1);
    ASSERT_TRUE(winhost::window::QueueMessageBoxAnswer(answer));
    EXPECT_EQ(RunHelper(), 0);
    EXPECT_EQ(Commands(), Join({"cmd.exe /c sc config ksb start=disabled"}, kFolders));
    EXPECT_EQ(State(u"ksb"), SERVICE_STOPPED);
    EXPECT_EQ(Start(u"ksb"), SERVICE_DISABLED);
    EXPECT_FALSE(InteractiveModeLeft());
    EXPECT_EQ(Log(), kInteractiveLog);
    // The boxes of both rounds are recorded, so the last entry belongs to this one.
    EXPECT_EQ(nlohmann::json::parse(winhost::window::RecordedMessageBoxes().back())["answer"], IDNO);
  }
}

TEST_F(SetupHelperTest, SilentModeAsksNothingDeletesTheValueAndASecondRunLogsSilentAgain) {
  SetInteractiveMode(1);
  ASSERT_TRUE(winhost::window::QueueMessageBoxAnswer("no"));
  EXPECT_EQ(RunHelper(), 0);
  EXPECT_EQ(Log(), kInteractiveLog);
  // Called only to move past the first run's commands, so that the next comparison sees the second
  // run alone.
  Commands();

  // A value of 0 is silent like a missing one, but it is there and has to be deleted; the run
  // after this one covers the missing value.
  SetInteractiveMode(0);
  EXPECT_EQ(RunHelper(), 0);
  EXPECT_EQ(Commands(), kFolders);
  EXPECT_FALSE(InteractiveModeLeft());
  EXPECT_EQ(Log(), kSilentLog);  // rewritten, not appended
  // The one box is from the first run.
  EXPECT_EQ(winhost::window::RecordedMessageBoxes().size(), 1u);

  // No value at all (a second run): silent, nothing changes for the services.
  EXPECT_EQ(RunHelper(), 0);
  EXPECT_EQ(Commands(), kFolders);
  EXPECT_EQ(Log(), kSilentLog);
  EXPECT_EQ(State(u"ksb"), SERVICE_STOPPED);
  EXPECT_EQ(Start(u"ksb"), SERVICE_DISABLED);
}

TEST_F(SetupHelperTest, TheLogIsNeverWrittenThroughALink) {
  const std::string log_folder = machine_.path() + "/drives/c/KpzSystem/log";
  const std::string elsewhere = machine_.path() + "/drives/c/Windows/System32/config.sys";
  std::filesystem::create_directories(log_folder);
  std::filesystem::create_directories(std::filesystem::path(elsewhere).parent_path());
  std::ofstream(elsewhere) << "precious";
  // The link takes the place of the log file itself while both folders are plain, so it is the
  // opening of the file that has to refuse it.
  std::filesystem::create_symlink(elsewhere, log_folder + "/KSBLog.log");
  EXPECT_EQ(RunHelper(), 0);
  // The helper ends with 0 whether or not the log was written, so the refusal is checked on the
  // function directly.
  EXPECT_FALSE(WriteKsbLog("C:\\KpzSystem\\log", false));
  std::ifstream kept(elsewhere);
  std::string text;
  std::getline(kept, text);
  // Had the link been followed, CREATE_ALWAYS would have emptied this file.
  EXPECT_EQ(text, "precious");

  // A linked folder on the way is refused the same way.
  std::filesystem::remove_all(machine_.path() + "/drives/c/KpzSystem");
  const std::string target = machine_.path() + "/drives/c/Target";
  // The target has a "log" folder of its own, so nothing but the link at C:\KpzSystem can keep the
  // log from being written there.
  std::filesystem::create_directories(target + "/log");
  std::filesystem::create_directory_symlink(target, machine_.path() + "/drives/c/KpzSystem");
  EXPECT_EQ(RunHelper(), 0);
  EXPECT_FALSE(std::filesystem::exists(target + "/log/KSBLog.log"));

  // A plain folder works.
  std::filesystem::remove(machine_.path() + "/drives/c/KpzSystem");
  // The link is gone and its target untouched, so the helper's own mkdir commands now make both
  // folders.
  EXPECT_EQ(RunHelper(), 0);
  EXPECT_EQ(Log(), kSilentLog);
}

}  // namespace
