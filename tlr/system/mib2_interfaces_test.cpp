// The MIB-II interfaces and ip tables: the status corrections in their precedence (Windows status,
// first sight, NICs, adapter condition, bridge), the adapter data read once per collection, a failing
// statistics call, and routes that share a destination.
#include "tlr/system/mib2_interfaces.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "common/records/nic_records.h"
#include "common/regkey.h"
#include "platform/base/clock.h"
#include "platform/iphlp/iphlp.h"
#include "platform/testing/host_root.h"
#include "tlr/collect/collect_test_util.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/system/mib2_collector.h"
#include "tlr/system/nic_tree_readers.h"

namespace {

// Interfaces named for what the test does with them.
constexpr char kNetwork[] = R"({
  "interfaces": [
    {"index": 1, "description": "Up", "mac": "02:00:00:00:00:01", "speed": 1000, "counters": {"in_octets": 77}},
    {"index": 2, "description": "Down", "oper": "down"},
    {"index": 3, "description": "AdminDown", "admin": "down"},
    {"index": 4, "description": "Listed", "oper": "down"},
    {"index": 5, "description": "ListedOther", "oper": "down"},
    {"index": 6, "description": "ListedOk", "oper": "down"},
    {"index": 7, "description": "Bridged"},
    {"index": 8, "description": "OkOnly", "oper": "down", "admin": "down"},
    {"index": 9, "description": "Degraded"},
    {"index": 10, "description": "Twin"},
    {"index": 11, "description": "twin", "oper": "down"}
  ],
  "ip_statistics": {"in_receives": 5},
  "routes": [
    {"destination": "10.0.0.0", "mask": "255.0.0.0", "next_hop": "10.1.1.1", "interface": 1, "metric": 10},
    {"destination": "10.0.0.0", "mask": "255.255.0.0", "next_hop": "10.2.2.2", "interface": 2, "metric": 20},
    {"destination": "192.168.1.0", "mask": "255.255.255.0", "next_hop": "192.168.1.17", "interface": 1}
  ]
})";

// A PhysAdapter record of an adapter name and condition.
std::array<BYTE, PhysAdapter::kSize> Adapter(const std::string& name, BYTE condition) {
  std::array<BYTE, PhysAdapter::kSize> bytes{};
  std::memcpy(bytes.data() + PhysAdapter::kName, name.data(), name.size());
  bytes[37] = condition;
  return bytes;
}

class Mib2InterfacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MibTreeStartup());
    ResetInterfaceStatesForTesting();
    std::ofstream(host_.path() + "/machine/network.json") << kNetwork;
  }
  void TearDown() override {
    MibTreeShutdown();
    ResetInterfaceStatesForTesting();
    winhost::clock::UseRealClock();
  }

  // The fenwick tree: ready, the records given, and values that are no records between them.
  static void PublishAdapters(const std::vector<std::array<BYTE, PhysAdapter::kSize>>& records) {
    RegKey interface_key(HKEY_LOCAL_MACHINE, kNicInterfaceKey);
    ASSERT_TRUE(interface_key.SetValue(kNicReadyValue, DWORD{1}));
    RegKey phys(HKEY_LOCAL_MACHINE, kPhysInterfaceKey);
    const BYTE short_value[10] = {};
    for (std::size_t i = 0; i < records.size(); ++i) {
      ASSERT_TRUE(phys.SetValue(u"PhysAdapter00" + std::u16string(1, u'0' + i), records[i].data(),
                                static_cast<DWORD>(records[i].size())));
      ASSERT_TRUE(phys.SetValue(u"Short" + std::u16string(1, u'0' + i), short_value, sizeof short_value));
      ASSERT_TRUE(phys.SetValue(u"Number" + std::u16string(1, u'0' + i), DWORD{2}));
    }
  }

  std::map<std::string, collecttest::TreeValue> Collect(void (*builder)(int, MIBTREE*)) {
    MIBTREE snapshot(0);
    builder(0, &snapshot);
    return collecttest::Values(snapshot);
  }
  // "admin/oper" of the ifTable row of an index.
  static std::string Status(const std::map<std::string, collecttest::TreeValue>& cells, int index) {
    auto cell = [&](int column) {
      auto it = cells.find("1.3.6.1.2.1.2.2.1." + std::to_string(column) + "." + std::to_string(index));
      return it == cells.end() ? std::string("-") : std::to_string(it->second.integer);
    };
    return cell(7) + "/" + cell(8);
  }

  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(Mib2InterfacesTest, StatusPrecedenceFromWindowsToTheBridge) {
  RegKey nics(HKEY_LOCAL_MACHINE, kNicsKey);
  ASSERT_TRUE(nics.SetValue(u"1", u"Listed", REG_SZ));
  ASSERT_TRUE(nics.SetValue(u"2", u"listedother", REG_SZ));
  ASSERT_TRUE(nics.SetValue(u"3", DWORD{7}));  // not a text: the text before it counts again
  ASSERT_TRUE(nics.SetValue(u"4", u"LISTEDOK", REG_SZ));
  ASSERT_TRUE(nics.SetValue(u"5", u"Bridged", REG_SZ));
  ASSERT_TRUE(nics.SetValue(u"6", std::u16string(300, u'x') + u"Up", REG_SZ));  // cut at 256 bytes
  PublishAdapters(
      {Adapter("listedother", 1), Adapter("ListedOk", 2), Adapter("OkOnly", 2), Adapter("Degraded", 3)});
  RegKey interface_key(HKEY_LOCAL_MACHINE, kNicInterfaceKey);
  ASSERT_TRUE(interface_key.SetValue(kBridgeStatusValue, DWORD{kBridgedAdapterStatus}));
  ASSERT_TRUE(interface_key.SetValue(kBridgeNameValue, u"bridged", REG_SZ));

  const auto cells = Collect(MIB2DataCollector::CollectInterfaces);
  struct Case {
    int index;
    const char* status;  // ifAdminStatus/ifOperStatus
  };
  const Case cases[] = {
      {1, "1/1"},   // up: as Windows says
      {2, "1/4"},   // down since first sight: unknown
      {3, "2/4"},   // administratively down since first sight: 6 becomes unknown
      {4, "1/1"},   // in NICs
      {5, "1/4"},   // in NICs, its adapter's condition other
      {6, "1/1"},   // in NICs, condition ok
      {7, "1/2"},   // in NICs, but the bridged adapter
      {8, "1/1"},   // condition ok only
      {9, "1/1"},   // a degraded condition changes nothing
      {10, "1/1"},  // two interfaces of one description share one entry:
      {11, "1/2"},  // the second's status differs from the first sight
  };
  for (const Case& c : cases)
    EXPECT_EQ(Status(cells, c.index), c.status) << "ifIndex " << c.index;
  EXPECT_EQ(InterfaceStates().size(), 10u);
  EXPECT_EQ(cells.at("1.3.6.1.2.1.2.1.0").integer, 11);
  EXPECT_EQ(std::string(cells.at("1.3.6.1.2.1.2.2.1.2.1").octets.begin(),
                        cells.at("1.3.6.1.2.1.2.2.1.2.1").octets.end()),
            "Up");
  EXPECT_EQ(cells.at("1.3.6.1.2.1.2.2.1.6.1").octets, (std::vector<BYTE>{2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(cells.at("1.3.6.1.2.1.2.2.1.5.1").type, MIB_TYPE_GAUGE32);
  EXPECT_EQ(cells.at("1.3.6.1.2.1.2.2.1.10.1").type, MIB_TYPE_COUNTER32);
  EXPECT_EQ(cells.at("1.3.6.1.2.1.2.2.1.10.1").integer, 77);
  EXPECT_EQ(cells.at("1.3.6.1.2.1.2.2.1.22.1").type, MIB_TYPE_OID);

  // "Down" comes up: now it has changed for good, and a later disconnection shows as down.
  ASSERT_EQ(winhost::SetInterfaceLinkState(2, true, true), NO_ERROR);
  EXPECT_EQ(Status(Collect(MIB2DataCollector::CollectInterfaces), 2), "1/1");
  ASSERT_EQ(winhost::SetInterfaceLinkState(2, true, false), NO_ERROR);
  EXPECT_EQ(Status(Collect(MIB2DataCollector::CollectInterfaces), 2), "1/2");
}

// Without the adapter collector's data the corrections that need it are skipped, after one wait of 2 s
// for the whole collection, not one per interface.
TEST_F(Mib2InterfacesTest, OneWaitPerCollectionWhileTheAdapterDataIsNotReady) {
  // The registry and the network are opened first, so that what is measured is the wait.
  DWORD ready = 0;
  RegKey(HKEY_LOCAL_MACHINE, kNicInterfaceKey, KEY_READ).GetValue(kNicReadyValue, ready);
  MIB_IFROW row{};
  row.dwIndex = 1;
  ASSERT_EQ(GetIfEntry(&row), NO_ERROR);
  ASSERT_TRUE(winhost::clock::UseScaledClock(100));
  const std::uint64_t start = winhost::clock::NowMs();
  const auto cells = Collect(MIB2DataCollector::CollectInterfaces);
  const std::uint64_t waited = winhost::clock::NowMs() - start;
  EXPECT_GE(waited, 2000u);
  EXPECT_LT(waited, 10000u) << "11 interfaces, one wait of 2 s (one per interface would be 22 s)";
  EXPECT_EQ(Status(cells, 6), "1/4") << "no condition: down since first sight";
}

// A failing GetIpStatistics leaves the ip scalars out; the address and route tables are still written.
// Two routes to 10.0.0.0 share its row, the one delivered last supplying every column.
TEST_F(Mib2InterfacesTest, IpGroupAndTables) {
  auto ip = [&] {
    std::map<std::string, collecttest::TreeValue> all;
    for (auto builder : {MIB2DataCollector::CollectIpStatistics, MIB2DataCollector::CollectIpAddresses,
                         MIB2DataCollector::CollectIpRoutes})
      all.merge(Collect(builder));
    return all;
  };
  auto cells = ip();
  EXPECT_EQ(cells.at("1.3.6.1.2.1.4.3.0").integer, 5);
  EXPECT_EQ(cells.at("1.3.6.1.2.1.4.1.0").integer, 2);
  EXPECT_EQ(cells.at("1.3.6.1.2.1.4.2.0").integer, 128);
  EXPECT_EQ(cells.at("1.3.6.1.2.1.4.13.0").type, MIB_TYPE_INTEGER);
  EXPECT_EQ(cells.at("1.3.6.1.2.1.4.19.0").type, MIB_TYPE_COUNTER32);
  EXPECT_EQ(cells.count("1.3.6.1.2.1.4.20.1.1.10.0.0.0"), 0u);
  EXPECT_EQ(cells.at("1.3.6.1.2.1.4.21.1.2.10.0.0.0").integer, 2) << "the route delivered last";
  EXPECT_EQ(cells.at("1.3.6.1.2.1.4.21.1.3.10.0.0.0").integer, 20);
  EXPECT_EQ(cells.at("1.3.6.1.2.1.4.21.1.4.10.0.0.0").integer, -1) << "unused metrics";
  EXPECT_EQ(cells.at("1.3.6.1.2.1.4.21.1.11.10.0.0.0").integer, 0x0000FFFF) << "255.255.0.0, as delivered";
  EXPECT_EQ(cells.at("1.3.6.1.2.1.4.21.1.11.10.0.0.0").type, MIB_TYPE_IPADDRESS);
  std::size_t route_rows = 0;
  for (const auto& [oid, value] : cells)
    route_rows += oid.rfind("1.3.6.1.2.1.4.21.1.1.", 0) == 0;
  EXPECT_EQ(route_rows, 2u);

  ASSERT_EQ(winhost::SetIpHelperFailure("GetIpStatistics", ERROR_NOT_SUPPORTED), NO_ERROR);
  cells = ip();
  EXPECT_EQ(cells.count("1.3.6.1.2.1.4.3.0"), 0u) << "no ip scalars";
  EXPECT_EQ(cells.count("1.3.6.1.2.1.4.21.1.1.192.168.1.0"), 1u) << "the tables are still written";
  ASSERT_EQ(winhost::SetIpHelperFailure("GetIfTable", ERROR_NOT_SUPPORTED), NO_ERROR);
  EXPECT_TRUE(Collect(MIB2DataCollector::CollectInterfaces).empty());
}

}  // namespace
