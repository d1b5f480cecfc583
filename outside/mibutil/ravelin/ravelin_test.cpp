#include "outside/mibutil/ravelin/ravelin.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "common/mib_store.h"
#include "common/records/remote_board.h"
#include "outside/mibutil/ravelin/server_keys.h"
#include "platform/etw/etw_sink.h"
#include "platform/eventlog/eventlog.h"
#include "platform/testing/host_root.h"

namespace {

class RavelinTest : public ::testing::Test {
 protected:
  void CreateKey(const std::u16string& sub_key) {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kMibStoreKey) + u"\\" + sub_key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  winhost::testing::TempHostRoot root_;
};

// The server key map: the five group keys open by their indexes; the storage agents' names at the same
// indexes are not the server's, and unmapped indexes name nothing.
TEST_F(RavelinTest, ServerKeyMap) {
  for (const char16_t* name : {u"TornelServer\\Std_Equip", u"TornelServer\\System", u"TornelServer\\Health",
                               u"TornelServer\\RemoteSeerwell", u"TornelServer\\Rack"})
    CreateKey(name);
  CreateKey(u"TornelStorage\\DriveArray\\Controller");  // the storage list's index 24
  struct Case {
    DWORD index;
    LONG status;
  };
  const Case cases[] = {{58, ERROR_SUCCESS},        {59, ERROR_SUCCESS},         {56, ERROR_SUCCESS},
                        {31, ERROR_SUCCESS},        {24, ERROR_SUCCESS},         {0, ERROR_SUCCESS},
                        {54, ERROR_FILE_NOT_FOUND}, {155, ERROR_FILE_NOT_FOUND}, {3, ERROR_FILE_NOT_FOUND}};
  for (const Case& c : cases) {
    HKEY key = nullptr;
    EXPECT_EQ(openKey(c.index, &key), c.status) << c.index;
    if (key != nullptr) RegCloseKey(key);
  }
  // Index 24 is the rack key, not the storage controller key: without the rack key it does not open.
  HKEY rack = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kMibStoreKey) + u"\\TornelServer").c_str(), 0,
                          KEY_ALL_ACCESS, &rack),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(rack, u"Rack"), ERROR_SUCCESS);
  RegCloseKey(rack);
  HKEY key = nullptr;
  EXPECT_EQ(openKey(24, &key), ERROR_FILE_NOT_FOUND);
}

// Every index of the map names one key, and no two indexes the same key; the standard-equipment,
// system-information and board keys read as their writers lay them (the PCI slots under "PCI\Slot").
TEST_F(RavelinTest, TheTableKeysAreWhereTheirWritersPutThem) {
  std::set<DWORD> indexes;
  std::set<std::string_view> names;
  for (const ServerKeyName& entry : kServerKeyNames) {
    EXPECT_TRUE(indexes.insert(entry.key_index).second) << entry.key_index;
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
  }
  const struct {
    DWORD index;
    const char16_t* key;
  } keys[] = {{77, u"TornelServer\\Std_Equip\\Component\\PCI\\Slot"},
              {142, u"TornelServer\\Std_Equip\\Component\\PCIeDiskStatus"},
              {135, u"TornelServer\\System\\Component\\VirSystem"},
              {87, u"TornelServer\\System\\Component\\SystemBoard\\CpuPatch"},
              // The board's keys: where the bridge service writes them.
              {32, rs_controller::kSubKey},
              {34, rs_event::kSubKey},
              {122, nic_config::kSubKey},
              {123, nic_stat::kSubKey},
              {150, ipv6_address::kAddressSubKey},
              {151, ipv6_address::kDhcpSubKey},
              {152, ipv6_address::kSlaacSubKey},
              {153, ipv6_route::kSubKey},
              {154, ipv6_gateway::kSubKey}};
  for (const auto& k : keys) {
    HKEY key = nullptr;
    EXPECT_EQ(openKey(k.index, &key), ERROR_FILE_NOT_FOUND) << k.index;
    CreateKey(k.key);
    EXPECT_EQ(openKey(k.index, &key), ERROR_SUCCESS) << k.index;
    if (key != nullptr) RegCloseKey(key);
  }
}

TEST_F(RavelinTest, ReportsFromServerAgentsWithoutDebugForm) {
  KpzMgmtReportError(0x84350703u, u"Base Collection Sub-Service", 0);
  const auto lines = winhost::etw::ReadJsonLines(winhost::eventlog::SinkPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["source"], "Server Agents");
  EXPECT_EQ(lines[0]["event_id"], 0x84350703u);
  EXPECT_EQ(lines[0]["type"], "warning");
  EXPECT_EQ(lines[0]["strings"], nlohmann::json::array({"Base Collection Sub-Service"}));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "KpzMgmtReportErrorDebug"), nullptr);
}

}  // namespace
