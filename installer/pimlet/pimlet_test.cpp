/*
 * Runs the installer's custom actions against an emulated Windows host and checks what they leave
 * behind: registry values, services, registered event manifests, files and the command lines they
 * started. The fixtures build on PimletTest, which holds the temporary host root, and their SetUp
 * lays out the state an action expects to find. Actions that pause run through RunOnManualClock,
 * which reports the elapsed time so that the waits can be checked too. Command lines are compared
 * only from a count taken before the action.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/regkey.h"
#include "installer/pimlet/actions.h"
#include "installer/pimlet/host_checks.h"
#include "installer/pimlet/registry_cleanup.h"
#include "installer/pimlet/services.h"
#include "installer/pimlet/test_host.h"
#include "platform/base/text.h"
#include "platform/devio/device_model.h"
#include "platform/etw/manifests.h"
#include "platform/msi/msi.h"
#include "platform/service/service_db.h"
#include "tests/support/xmllint.h"
#include "tlr/service/service_etw.h"

namespace {

constexpr char16_t kMainServiceKey[] = u"System\\CurrentControlSet\\Services\\qvetlr";
constexpr char16_t kAgentsKey[] = u"System\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";
constexpr char16_t kServerManagerKey[] = u"SOFTWARE\\Microsoft\\ServerManager";
constexpr char16_t kServerLevelsKey[] =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Server\\ServerLevels";
constexpr char16_t kManifestPath[] = u"C:\\Program Files\\OEM\\TLR\\Service\\tlrevents.man";

// A device that opens and does nothing else.
class IdleDevice final : public winhost::devio::DeviceFile {
 public:
  // Presence is decided by opening alone, so the requests just fail at once.
  DWORD StartRead(const winhost::devio::IoRequest&) override { return ERROR_INVALID_FUNCTION; }
  DWORD StartWrite(const winhost::devio::IoRequest&, const void*, DWORD) override {
    return ERROR_INVALID_FUNCTION;
  }
  DWORD StartControl(const winhost::devio::IoRequest&, DWORD, const void*, DWORD) override {
    return ERROR_INVALID_FUNCTION;
  }
  // No request is ever left pending, so there is none to cancel.
  bool Cancel(const OVERLAPPED*) override { return false; }
};

// Serves a device name for the life of the object.
class DevicePresent {
 public:
  explicit DevicePresent(const char* name) : name_(name) {
    // The model is a factory: each call makes a new device. The cast below gives the lambda the
    // return type DWORD.
    winhost::devio::RegisterDeviceModel(name_, [](std::shared_ptr<winhost::devio::DeviceFile>* file) {
      *file = std::make_shared<IdleDevice>();
      return static_cast<DWORD>(ERROR_SUCCESS);
    });
  }
  // A null factory withdraws the name, so a later row without a device doesn't find this one.
  ~DevicePresent() { winhost::devio::RegisterDeviceModel(name_, nullptr); }
  // A copy would withdraw the name in its destructor while the first object still served it.
  DevicePresent(const DevicePresent&) = delete;
  DevicePresent& operator=(const DevicePresent&) = delete;

 private:
  std::string name_;
};

// An installer session for the life of the object.
class Session {
 public:
  Session() : handle_(winhost::msi::OpenSession()) {}
  ~Session() { MsiCloseHandle(handle_); }
  // Copies would close the same handle twice.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  MSIHANDLE get() const { return handle_; }
  // A property that isn't set reads as empty, so this can't tell unset from set to "".
  std::u16string Property(const char16_t* name) const {
    const auto properties = winhost::msi::Properties(handle_);
    const auto found = properties.find(name);
    return found == properties.end() ? std::u16string() : found->second;
  }

 private:
  MSIHANDLE handle_;
};

// The stored mode, or nullopt when it can't be read as a DWORD. That keeps "nothing written" apart
// from a written 0.
std::optional<DWORD> InteractiveMode() {
  RegKey key(kMainServiceKey, KEY_READ);
  DWORD value = 0;
  if (!key.GetValue(u"InteractiveMode", value)) return std::nullopt;
  return value;
}

// Binary mode keeps the line ends as they are in the file. A missing file gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PimletTest : public ::testing::Test {
 protected:
  winhost::testing::TempHostRoot root_;
};

TEST_F(PimletTest, InteractiveModeFollowsTheDeviceAndTheUiLevel) {
  struct Case {
    const char* device;        // served channel device, or null
    const char16_t* ui_level;  // null: not set
    // DepCheck's result: 0 with a served device, 10 without one.
    UINT dep_check;
    // The MPCDRIVER property that DepCheck sets.
    const char16_t* driver;
    std::optional<DWORD> mode;  // after DepCheck and PreInstall
  };
  // With a device, level 2 gives mode 0, and levels 3 and 5 give 1; either of the two device names
  // counts as the driver. A level that can't be read leaves the value missing when the device is
  // there.
  const Case cases[] = {
      {"XMCMPC", u"2", 0, u"YES", 0},
      {"XMCMPC", u"5", 0, u"YES", 1},
      {"KpzCiAO0", u"3", 0, u"YES", 1},
      {"XMCMPC", nullptr, 0, u"YES", std::nullopt},  // unreadable: nothing written
      {"XMCMPC", u"two", 0, u"YES", std::nullopt},   // not a number: nothing written
      {"XMCMPC", u"2x", 0, u"YES", std::nullopt},
      {nullptr, u"5", 10, u"NO", 1},  // both write; the value written last stays
      {nullptr, u"2", 10, u"NO", 0},
      {nullptr, u"", 10, u"NO", 0},  // DepCheck's 0 stays
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the rows share the same expectations.
    SCOPED_TRACE(std::string(c.device ? c.device : "no device") + " UILevel " +
                 (c.ui_level ? winhost::WideToUtf8(c.ui_level) : std::string("unset")));
    // Clears the mode of the row before; otherwise the rows that expect nothing written would read
    // that one.
    RegKey::DeleteTree(kMainServiceKey);
    // Lives for one row only, so the name is withdrawn before the next row starts.
    std::unique_ptr<DevicePresent> device;
    if (c.device != nullptr) device = std::make_unique<DevicePresent>(c.device);
    Session session;
    // A null level leaves the property unset, which is a different case from the row that sets it
    // to "".
    if (c.ui_level != nullptr) MsiSetPropertyW(session.get(), u"UILevel", c.ui_level);
    EXPECT_EQ(pimlet::DepCheck(session.get()), c.dep_check);
    EXPECT_EQ(session.Property(u"MPCDRIVER"), c.driver);
    EXPECT_EQ(pimlet::PreInstall(session.get()), 0u);
    EXPECT_EQ(InteractiveMode(), c.mode);
  }
}

TEST_F(PimletTest, InteractiveModeLeftByAnotherProcessIsReplaced) {
  RegKey key(kMainServiceKey);
  // Starts with a string where the action writes a DWORD. Reading back 0 shows that the type was
  // replaced along with the value.
  ASSERT_TRUE(key.SetValue(u"InteractiveMode", u"yes", REG_SZ));
  Session session;
  MsiSetPropertyW(session.get(), u"UILevel", u"2");
  EXPECT_EQ(pimlet::PreInstall(session.get()), 0u);
  EXPECT_EQ(InteractiveMode(), std::optional<DWORD>(0));
}

TEST_F(PimletTest, GetUiLevelReadsAnyLengthAndRefusesWhatIsNoNumber) {
  Session session;
  // Starts at a value that no check below expects, so the 2 must come from the call.
  int level = -1;
  EXPECT_EQ(pimlet::GetUILevel(session.get(), &level), ERROR_INSTALL_FAILURE);  // unset
  MsiSetPropertyW(session.get(), u"UILevel", u"2");
  EXPECT_EQ(pimlet::GetUILevel(session.get(), &level), 0u);
  EXPECT_EQ(level, 2);
  // Blanks around the number are accepted, and seven digits are read whole.
  MsiSetPropertyW(session.get(), u"UILevel", u" 1234567 ");
  EXPECT_EQ(pimlet::GetUILevel(session.get(), &level), 0u);
  EXPECT_EQ(level, 1234567);
  // In turn: no digits, two numbers, a number above the int limit of 2147483647, and a sign with
  // nothing after it.
  for (const char16_t* bad : {u"x", u"5 5", u"99999999999", u"-"}) {
    MsiSetPropertyW(session.get(), u"UILevel", bad);
    EXPECT_EQ(pimlet::GetUILevel(session.get(), &level), ERROR_INSTALL_FAILURE) << winhost::WideToUtf8(bad);
  }
  EXPECT_EQ(pimlet::GetUILevel(0, &level), ERROR_INSTALL_FAILURE);  // no session
}

TEST_F(PimletTest, TheShippedManifestDeclaresTlrsProviderAndEvents) {
  const std::string text = ReadFile(PIMLET_MANIFEST);
  // The service's provider GUID and the manifest's must agree, or its events would belong to a
  // provider that the manifest doesn't describe.
  EXPECT_NE(text.find(std::string("guid=\"") + kTlrEtwProviderText + "\""), std::string::npos);
  for (int id : {100, 101, 102, 103, 104, 105, 110, 111, 112})
    EXPECT_NE(text.find("value=\"" + std::to_string(id) + "\""), std::string::npos) << id;
  // One attribute a line: no line after the XML declaration holds two of them.
  std::istringstream lines(text);
  std::string declaration;
  // Takes the declaration off the stream first, because it holds two attributes and would break
  // the limit below. The exact comparison also fails on a carriage return, which getline leaves in
  // place.
  std::getline(lines, declaration);
  EXPECT_EQ(declaration, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  for (std::string line; std::getline(lines, line);) {
    std::size_t attributes = 0;
    // Counts each equals sign followed by a double quote; an empty value still counts once.
    for (std::size_t at = line.find("=\""); at != std::string::npos; at = line.find("=\"", at + 1))
      ++attributes;
    EXPECT_LE(attributes, 1u) << line;
  }
}

// Puts the shipped manifest where PostInstall looks for it, and a control panel folder with a file
// inside, so removing the folder has to take its contents too.
class PostInstallTest : public PimletTest {
 protected:
  void SetUp() override {
    manifest_ = pimlet_test::HostFile(kManifestPath);
    std::filesystem::create_directories(std::filesystem::path(manifest_).parent_path());
    std::filesystem::copy_file(PIMLET_MANIFEST, manifest_);
    control_panel_ = pimlet_test::HostFile(u"C:\\Program Files\\OEM\\tlr\\cpl");
    std::filesystem::create_directories(control_panel_);
    std::ofstream(control_panel_ + "/applet.cpl") << "x";
  }
  UINT Run() {
    UINT result = 0;
    std::uint64_t elapsed = 0;
    Session session;
    // The lambda writes result through a reference, so it must have finished when RunOnManualClock
    // returns. The elapsed time is not checked here.
    pimlet_test::RunOnManualClock([&] { result = pimlet::PostInstall(session.get()); }, &elapsed);
    return result;
  }
  std::string manifest_;
  std::string control_panel_;
};

TEST_F(PostInstallTest, RegistersTheRewrittenManifestDisablesKsbAndOnServerCoreRemovesTheControlPanel) {
  RegKey levels(kServerLevelsKey);
  // ServerCore at 1 with Server-Gui-Mgmt at 0 is the state in which the control panel folder is
  // removed.
  ASSERT_TRUE(levels.SetValue(u"ServerCore", DWORD{1}));
  ASSERT_TRUE(levels.SetValue(u"Server-Gui-Mgmt", DWORD{0}));
  // Both services exist (creation itself is the services' test), so no program is started here.
  ASSERT_TRUE(pimlet_test::CreatePlainService(u"tlr", u"C:\\elsewhere\\tlr.exe"));
  ASSERT_TRUE(pimlet_test::CreatePlainService(u"ksb", u"C:\\elsewhere\\ksb.exe"));
  // Marks where the action's own commands begin; what came earlier is skipped in the comparison
  // below.
  const std::vector<std::string> commands_before = pimlet_test::CommandLines();
  EXPECT_EQ(Run(), 0u);
  winhost::service::ServiceConfig ksb;
  ASSERT_EQ(winhost::service::ReadServiceConfig(u"ksb", &ksb), ERROR_SUCCESS);
  // Only the start type changes: the image path is still the one the service was created with.
  EXPECT_EQ(ksb.start, SERVICE_DISABLED);
  EXPECT_EQ(ksb.image_path, u"C:\\elsewhere\\ksb.exe");

  const std::string rewritten = ReadFile(manifest_);
  EXPECT_NE(rewritten.find("resourceFileName=\"C:\\Program Files\\OEM\\TLR\\Service\\tlr.exe\""),
            std::string::npos);
  EXPECT_EQ(xmllint::Check(manifest_), 0);
  // The registered provider carries the new image path, which shows that the manifest was
  // rewritten before it was registered. In the other order the old path would be found here.
  const nlohmann::json registered = winhost::etw::RegisteredManifests()["manifests"];
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0]["path"], "C:\\Program Files\\OEM\\TLR\\Service\\tlrevents.man");
  EXPECT_EQ(registered[0]["providers"][0]["guid"], kTlrEtwProviderText);
  EXPECT_EQ(registered[0]["providers"][0]["messageFileName"],
            "C:\\Program Files\\OEM\\TLR\\Service\\tlr.exe");

  const std::vector<std::string> commands = pimlet_test::CommandLines();
  // Order and number both count. An earlier registration is removed with um before im adds the
  // manifest again, and ksb is disabled before the folder goes.
  const std::vector<std::string> expected = {
      R"(cmd.exe /c wevtutil um "C:\Program Files\OEM\TLR\Service\tlrevents.man")",
      R"(cmd.exe /c wevtutil im "C:\Program Files\OEM\TLR\Service\tlrevents.man")",
      "cmd.exe /c sc config ksb start=disabled",
      R"(cmd.exe /c rmdir /S /Q "C:\Program Files\OEM\tlr\cpl")",
  };
  EXPECT_EQ(std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(commands_before.size()),
                                     commands.end()),
            expected);
  EXPECT_FALSE(std::filesystem::exists(control_panel_));
}

TEST_F(PostInstallTest, AServiceThatCantBeCreatedFailsTheActionAndTheOtherStepsStillRun) {
  // Server levels of another kind than DWORD read as 0: no Server Core, the folder stays.
  RegKey levels(kServerLevelsKey);
  ASSERT_TRUE(levels.SetValue(u"ServerCore", u"1", REG_SZ));
  // The services' key is volatile here, so no service key can be created under it and tlr's creation
  // fails; ksb is a volatile key made by hand.
  HKEY services = nullptr;
  DWORD disposition = 0;
  // A volatile key accepts only volatile subkeys, and this is what makes the creation of tlr fail.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services", 0, nullptr,
                            REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &services, &disposition),
            ERROR_SUCCESS);
  RegCloseKey(services);
  // Had the key existed already, the call would have opened it and ignored the volatile option,
  // and the test would not provoke the failure.
  ASSERT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegKey ksb_key(u"SYSTEM\\CurrentControlSet\\Services\\ksb");
  // Must come before the first SetValue, since a non-volatile key can't be created under the
  // volatile parent.
  ksb_key.SetCreateOptions(REG_OPTION_VOLATILE);
  ASSERT_TRUE(ksb_key.SetValue(u"Type", DWORD{SERVICE_WIN32_OWN_PROCESS}));
  ASSERT_TRUE(ksb_key.SetValue(u"Start", DWORD{SERVICE_DEMAND_START}));
  ASSERT_TRUE(ksb_key.SetValue(u"ErrorControl", DWORD{SERVICE_ERROR_NORMAL}));
  ASSERT_TRUE(ksb_key.SetValue(u"ImagePath", u"C:\\elsewhere\\ksb.exe", REG_EXPAND_SZ));
  // Makes sure that the handmade key counts as a service, so that PostInstall has no need to
  // create ksb.
  ASSERT_TRUE(pimlet::ServiceExists(u"ksb"));
  // The action reports the failure, yet the checks below find the manifest rewritten and
  // registered and ksb disabled.
  EXPECT_EQ(Run(), ERROR_INSTALL_FAILURE);
  EXPECT_FALSE(pimlet::ServiceExists(u"tlr"));
  EXPECT_NE(ReadFile(manifest_).find("messageFileName=\"C:\\Program Files\\OEM\\TLR\\Service\\tlr.exe\""),
            std::string::npos);
  EXPECT_EQ(winhost::etw::RegisteredManifests()["manifests"].size(), 1u);
  winhost::service::ServiceConfig ksb;
  ASSERT_EQ(winhost::service::ReadServiceConfig(u"ksb", &ksb), ERROR_SUCCESS);
  EXPECT_EQ(ksb.start, SERVICE_DISABLED);
  EXPECT_TRUE(std::filesystem::exists(control_panel_ + "/applet.cpl"));
}

// Sets up a host as an installation leaves it: the services, the SNMP agent values and the
// registry trees, together with things that must survive removal.
class RemovalTest : public PimletTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pimlet_test::CreatePlainService(u"tlr", u"C:\\elsewhere\\tlr.exe"));
    ASSERT_TRUE(pimlet_test::CreatePlainService(u"ksb", u"C:\\elsewhere\\ksb.exe"));
    ASSERT_TRUE(pimlet_test::CreatePlainService(u"SNMP", u"%SystemRoot%\\System32\\snmp.exe service"));
    RegKey agents(kAgentsKey);
    for (const char16_t* name :
         {u"KPZHOSTSNMP", u"KPZNISNMP", u"KPZCORROW", u"KPZPELHAM", u"KPZSTORISCSISNMP"})
      ASSERT_TRUE(agents.SetValue(name, u"SOFTWARE\\x", REG_SZ));
    // A value of another product in the same list; it shows that removal goes by name and doesn't
    // empty the key.
    ASSERT_TRUE(agents.SetValue(u"OtherVendor", u"SOFTWARE\\other", REG_SZ));
    // Four of the paths have keys below the ones that get deleted, so the deletion must be
    // recursive. The KSB paths lie under the ksb service's key, as registry key names ignore case.
    for (const char16_t* tree :
         {u"System\\CurrentControlSet\\Services\\KSB\\SNMPExtensionAgents\\a",
          u"System\\CurrentControlSet\\Services\\KSB\\MibStore\\TornelHost", u"SYSTEM\\QVTLRStorage\\x",
          u"SYSTEM\\QVTLRNetwork\\y", u"SYSTEM\\QVTLRRDQ", u"SYSTEM\\QVTLRHOST"}) {
      RegKey key(tree);
      ASSERT_TRUE(key.SetValue(u"v", DWORD{1}));
    }
  }
  void Uninstall() {
    std::uint64_t elapsed = 0;
    Session session;
    // Both results start at 1, so the checks for 0 fail if an action didn't run.
    UINT pre = 1;
    UINT post = 1;
    pimlet_test::RunOnManualClock(
        [&] {
          pre = pimlet::PreUninstall(session.get());
          post = pimlet::PostUninstall(session.get());
        },
        &elapsed);
    EXPECT_EQ(pre, 0u);
    EXPECT_EQ(post, 0u);
    // Each of the four trees that existed was deleted, then waited for.
    EXPECT_GE(elapsed, 4 * pimlet::kTreeRetryPauseMs);
  }
  // Looks for the process and not for the service entry, which exists whether or not SNMP runs.
  bool SnmpRuns() { return pimlet::IsProcessRunning(u"snmp.exe"); }
};

TEST_F(RemovalTest, RemovesServicesValuesAndTreesAndStartsSnmpAgainWhenItRan) {
  // Without a running SNMP at the start, finding it running afterwards would not show a restart.
  ASSERT_TRUE(SnmpRuns());
  // Taken after SetUp, so commands from creating the services are left out.
  const std::size_t commands_before = pimlet_test::CommandLines().size();
  Uninstall();
  EXPECT_FALSE(pimlet::ServiceExists(u"tlr"));
  EXPECT_FALSE(pimlet::ServiceExists(u"ksb"));
  EXPECT_TRUE(SnmpRuns());
  RegKey agents(kAgentsKey, KEY_READ);
  for (const char16_t* name : {u"KPZHOSTSNMP", u"KPZNISNMP", u"KPZCORROW", u"KPZPELHAM", u"KPZSTORISCSISNMP"})
    EXPECT_FALSE(agents.ValueExists(name)) << winhost::WideToUtf8(name);
  EXPECT_TRUE(agents.ValueExists(u"OtherVendor"));
  for (const char16_t* tree : {u"System\\CurrentControlSet\\Services\\KSB\\SNMPExtensionAgents",
                               u"System\\CurrentControlSet\\Services\\KSB\\MibStore", u"SYSTEM\\QVTLRStorage",
                               u"SYSTEM\\QVTLRNetwork", u"SYSTEM\\QVTLRRDQ", u"SYSTEM\\QVTLRHOST"})
    EXPECT_FALSE(RegKey::KeyExists(HKEY_LOCAL_MACHINE, tree)) << winhost::WideToUtf8(tree);

  const std::vector<std::string> commands = pimlet_test::CommandLines();
  // Three manifest locations are unregistered, in this order. Stopping and deleting the services
  // and starting SNMP again add no command line.
  const std::vector<std::string> expected = {
      R"(cmd.exe /c wevtutil um "C:\Program Files\OEM\TLR\Service\tlrevents.man")",
      R"(cmd.exe /c wevtutil um "C:\Program Files\Marlowe-Pendrel\TLR\Service\qvktlrevents.man")",
      R"(cmd.exe /c wevtutil um "C:\Program Files (x86)\Marlowe-Pendrel\TLR\Service\qvktlrevents.man")",
  };
  EXPECT_EQ(std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(commands_before),
                                     commands.end()),
            expected);
}

TEST_F(RemovalTest, AStoppedSnmpServiceStaysStopped) {
  // Stopped before removal begins, so PreUninstall finds no running SNMP that would have to be
  // started again afterwards.
  ASSERT_EQ(pimlet::StopServiceAndWait("SNMP"), 0u);
  ASSERT_FALSE(SnmpRuns());
  Uninstall();
  EXPECT_FALSE(SnmpRuns());
  EXPECT_TRUE(pimlet::ServiceExists(u"SNMP"));
}

TEST_F(PimletTest, TheServerManagerPathGoesOnlyWhenItIsThePackagesExactText) {
  struct Case {
    const char* name;
    DWORD type;
    std::u16string value;
    bool deleted;
  };
  // The variable stays unexpanded in the stored text, and the comparison is made on that text. The
  // "expanded" row names a matching path and is still kept, and so is "other case", which differs
  // only in the S of System32.
  const std::u16string exact = u"%SystemRoot%\\system32\\Marlowe-Pendrel\\OOBE\\qv.xml";
  const Case cases[] = {
      {"exact", REG_SZ, exact, true},
      {"exact, expandable", REG_EXPAND_SZ, exact, true},
      {"expanded", REG_SZ, u"C:\\Windows\\system32\\Marlowe-Pendrel\\OOBE\\qv.xml", false},
      {"other case", REG_SZ, u"%SystemRoot%\\System32\\Marlowe-Pendrel\\OOBE\\qv.xml", false},
      {"longer", REG_SZ, exact + u"x", false},
  };
  for (const Case& c : cases) {
    RegKey key(kServerManagerKey);
    ASSERT_TRUE(key.SetValue(u"OemExtensionXmlFilePath", c.value, c.type));
    ASSERT_TRUE(key.SetValue(u"Other", DWORD{7}));
    // Called with session 0: this cleanup needs no installer session.
    EXPECT_EQ(pimlet::PostUninstall(0), 0u);
    EXPECT_EQ(key.ValueExists(u"OemExtensionXmlFilePath"), !c.deleted) << c.name;
    // The neighbouring value shows that only the one value is deleted and not the whole key.
    EXPECT_TRUE(key.ValueExists(u"Other")) << c.name;
    key.DeleteValue(u"OemExtensionXmlFilePath");
  }
  // Written by another process as a number: it stays.
  RegKey key(kServerManagerKey);
  ASSERT_TRUE(key.SetValue(u"OemExtensionXmlFilePath", DWORD{1}));
  EXPECT_EQ(pimlet::PostUninstall(0), 0u);
  EXPECT_TRUE(key.ValueExists(u"OemExtensionXmlFilePath"));
}

TEST_F(PimletTest, ATreeThatStaysIsTriedTwentyTimesSixSecondsApart) {
  RegKey key(u"SYSTEM\\QVTLRStorage\\x");
  ASSERT_TRUE(key.SetValue(u"v", DWORD{1}));
  // Deleting under another root leaves the HKLM tree in place, so every round finds it again.
  int result = 0;
  std::uint64_t elapsed = 0;
  pimlet_test::RunOnManualClock(
      [&] { result = pimlet::DeleteRegistryTreeWithRetry(HKEY_USERS, u"SYSTEM\\QVTLRStorage"); }, &elapsed);
  EXPECT_EQ(result, 1);
  // The pause also follows the last round, so 20 rounds of 6000 ms come to exactly 120000 ms.
  EXPECT_EQ(elapsed, pimlet::kTreeRetryRounds * pimlet::kTreeRetryPauseMs);
  EXPECT_TRUE(RegKey::KeyExists(HKEY_LOCAL_MACHINE, u"SYSTEM\\QVTLRStorage\\x"));
  // A missing tree costs nothing.
  pimlet_test::RunOnManualClock(
      [&] { result = pimlet::DeleteRegistryTreeWithRetry(HKEY_LOCAL_MACHINE, u"SYSTEM\\QVTLRNetwork"); },
      &elapsed);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(elapsed, 0u);
}

}  // namespace
