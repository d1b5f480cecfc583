/*
 * Checks that registering writes the SNMP list values and the agent keys, and that unregistering
 * removes the list values alone. Each test works on its own temporary host and starts without
 * ProgramFiles in the environment. The tests call the real functions and then read the registry
 * back through the fixture's static helpers, comparing it with a table written out here by hand.
 */
#include "ksb/store/extension_agents.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/regkey.h"
#include "platform/base/text.h"
#include "platform/testing/host_root.h"

namespace {

class ExtensionAgentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable belongs to the whole test process, so its old value is kept and TearDown puts
    // it back; otherwise a test that sets it would affect later ones.
    if (const char* old = std::getenv("ProgramFiles")) saved_program_files_ = old;
    unsetenv("ProgramFiles");
  }
  void TearDown() override {
    if (saved_program_files_) {
      setenv("ProgramFiles", saved_program_files_->c_str(), 1);
    } else {
      unsetenv("ProgramFiles");
    }
  }

 public:
  // Public and static, as are the two helpers after it, because the free function ExpectRegistered
  // calls them from outside the fixture.
  static std::string String(const char16_t* key, const char16_t* name) {
    RegKey reg(HKEY_LOCAL_MACHINE, key, KEY_READ);
    DWORD type = 0;
    DWORD size = 0;
    // Returns a marker that matches no expected text, so a missing value or a wrong type shows up
    // in the failed comparison.
    if (!reg.GetValueInfo(name, type, size) || type != REG_SZ) return "<missing or not REG_SZ>";
    std::u16string value;
    reg.GetValue(name, value);
    return winhost::WideToUtf8(value);
  }
  static std::optional<DWORD> Dword(const char16_t* key, const char16_t* name) {
    RegKey reg(HKEY_LOCAL_MACHINE, key, KEY_READ);
    DWORD value = 0;
    // An absent value gives nullopt, which keeps it apart from a stored 0; SetsEnabled is expected
    // to be exactly 0.
    if (!reg.GetValue(name, value)) return std::nullopt;
    return value;
  }
  static bool Exists(const char16_t* key) {
    HKEY handle = nullptr;
    // Uses the plain open call, which never creates a key, so the check can't bring about what it
    // looks for.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
  }

 protected:
  // The framework builds a new fixture object for each test, so no registry content passes from
  // one test to the next.
  winhost::testing::TempHostWithEmptyMachine host_;
  std::optional<std::string> saved_program_files_;
};

struct Expected {
  const char16_t* list_value;
  const char16_t* key;  // full path below HKLM
  const char* display_name;
  const char* file;
};

// Full paths and names are spelled out instead of being taken from kExtensionAgents, so an
// accidental change in that table fails here.
const std::vector<Expected> kExpected = {
    {u"KPZHOSTSNMP", u"System\\CurrentControlSet\\Services\\KSB\\SNMPExtensionAgents\\KzMgHost",
     "Host SNMP Extension Agent", "Tamlow.dll"},
    {u"KPZNISNMP", u"System\\CurrentControlSet\\Services\\KSB\\SNMPExtensionAgents\\KpzNicMgmt",
     "NIC SNMP Extension Agent", "ashgrove.dll"},
    {u"KPZCORROW", u"System\\CurrentControlSet\\Services\\KSB\\SNMPExtensionAgents\\KzMgServ",
     "Server SNMP Extension Agent", "bexley.dll"},
    {u"KPZPELHAM", u"System\\CurrentControlSet\\Services\\KSB\\SNMPExtensionAgents\\KzMgStor",
     "Storage SNMP Extension Agent", "drumlin.dll"},
    {u"KPZSTORISCSISNMP", u"System\\CurrentControlSet\\Services\\KSB\\SNMPExtensionAgents\\KzMgStorIscsi",
     "Storage iSCSI SNMP Extension Agent", "brackley.dll"},
};
// Spelled with "SYSTEM" where the header has "System"; registry key names ignore case, so both
// name the same key.
constexpr const char16_t* kList = u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";

void ExpectRegistered(const std::string& program_files) {
  for (const Expected& agent : kExpected) {
    // Adds the agent's list value to each failure message, since all five agents pass through the
    // same lines.
    SCOPED_TRACE(winhost::WideToUtf8(agent.list_value));
    EXPECT_EQ(ExtensionAgentsTest::String(kList, agent.list_value), winhost::WideToUtf8(agent.key));
    EXPECT_EQ(ExtensionAgentsTest::String(agent.key, u"DisplayName"), agent.display_name);
    // With D:\Apps the storage agent must come out as D:\Apps\OEM\TLR\Service\drumlin.dll, with
    // single backslashes where the parts join.
    EXPECT_EQ(ExtensionAgentsTest::String(agent.key, u"PathName"),
              program_files + "\\OEM\\TLR\\Service\\" + agent.file);
    EXPECT_EQ(ExtensionAgentsTest::Dword(agent.key, u"SetsEnabled"), std::optional<DWORD>(0));
    EXPECT_EQ(ExtensionAgentsTest::Dword(agent.key, u"Timeout"), std::optional<DWORD>(120000));
  }
}

TEST_F(ExtensionAgentsTest, RegistersTheListAndTheAgentKeysCreatingAMissingList) {
  // Without this the test could pass on a list that was already there.
  ASSERT_FALSE(Exists(kList));
  RegisterExtensionAgents();
  // ProgramFiles is unset here, so this is the folder the host gives by default.
  ExpectRegistered("C:\\Program Files");
}

TEST_F(ExtensionAgentsTest, PathsFollowProgramFilesAndARegistrationRewritesTheOldOne) {
  RegKey list(HKEY_LOCAL_MACHINE, kList);
  // One value of the agents' own with old text, which must be overwritten, and one foreign value,
  // which must survive.
  ASSERT_TRUE(list.SetValue(u"KPZPELHAM", u"stale", REG_SZ));
  ASSERT_TRUE(list.SetValue(u"Other", u"kept", REG_SZ));
  // Set before registering, because the folder is expanded during that call.
  setenv("ProgramFiles", "D:\\Apps", 1);
  RegisterExtensionAgents();
  ExpectRegistered("D:\\Apps");
  EXPECT_EQ(String(kList, u"Other"), "kept");
}

TEST_F(ExtensionAgentsTest, UnregisteringDeletesOnlyTheListValues) {
  RegisterExtensionAgents();
  RegKey list(HKEY_LOCAL_MACHINE, kList);
  ASSERT_TRUE(list.SetValue(u"Other", u"kept", REG_SZ));
  UnregisterExtensionAgents();
  for (const Expected& agent : kExpected) {
    DWORD type = 0;
    DWORD size = 0;
    RegKey reg(HKEY_LOCAL_MACHINE, kList, KEY_READ);
    EXPECT_FALSE(reg.GetValueInfo(agent.list_value, type, size)) << winhost::WideToUtf8(agent.list_value);
    // The agent keys must outlast the stop; one number and part of one path are enough to show
    // that their values were kept.
    EXPECT_TRUE(Exists(agent.key));
    EXPECT_EQ(Dword(agent.key, u"Timeout"), std::optional<DWORD>(120000));
    EXPECT_NE(String(agent.key, u"PathName").find("\\OEM\\TLR\\Service\\"), std::string::npos);
  }
  EXPECT_EQ(String(kList, u"Other"), "kept");
  // A second stop, and a stop without a list, change nothing.
  UnregisterExtensionAgents();
  // The list is removed to show that unregistering returns quietly without it and does not create
  // it again.
  ASSERT_TRUE(RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kList));
  UnregisterExtensionAgents();
  EXPECT_FALSE(Exists(kList));
}

}  // namespace
