// The interface table snapshot: the listing filter, the comparison of two snapshots, rows read only
// within the bytes there, and the sample machine's table.
#include "fenwick/if_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/iphlp/iphlp.h"
#include "platform/testing/host_root.h"

namespace {

// Fields not set here stay zero. The copies are unchecked, so a description may have at most 256
// bytes and an address at most 8.
MIB_IFROW Row(DWORD index, DWORD type, const std::string& description, std::vector<BYTE> mac = {},
              DWORD mtu = 1500) {
  MIB_IFROW row{};
  row.dwIndex = index;
  row.dwType = type;
  row.dwMtu = mtu;
  row.dwPhysAddrLen = static_cast<DWORD>(mac.size());
  if (!mac.empty()) std::memcpy(row.bPhysAddr, mac.data(), mac.size());
  row.dwDescrLen = static_cast<DWORD>(description.size());
  std::memcpy(row.bDescr, description.data(), description.size());
  return row;
}

// Lays the rows out as the system call would: the count, then the rows at the offset the structure
// gives them. The count always agrees with the rows; a test that wants a false one overwrites the
// first four bytes.
std::vector<BYTE> TableBytes(const std::vector<MIB_IFROW>& rows) {
  std::vector<BYTE> bytes(offsetof(MIB_IFTABLE, table) + rows.size() * sizeof(MIB_IFROW));
  const DWORD count = static_cast<DWORD>(rows.size());
  std::memcpy(bytes.data(), &count, 4);
  if (!rows.empty())
    std::memcpy(bytes.data() + offsetof(MIB_IFTABLE, table), rows.data(), rows.size() * sizeof(MIB_IFROW));
  return bytes;
}

// Goes through the byte form of Load, so these tests exercise the same bounds code as a real
// snapshot. No address table is given.
void Load(CIFTable& table, const std::vector<MIB_IFROW>& rows) {
  const auto bytes = TableBytes(rows);
  table.Load(bytes.data(), bytes.size(), nullptr, 0);
}

const std::vector<BYTE> kMac1 = {0x3C, 0xA8, 0x2A, 0, 0, 1};
const std::vector<BYTE> kMac2 = {0x3C, 0xA8, 0x2A, 0, 0, 2};

// Every row is loaded alone and asked for as row 0, so a result depends on that row only. The
// description is printed on failure to tell the cases apart.
TEST(IfTableTest, ListingFilter) {
  constexpr DWORD kEthernet = IF_TYPE_ETHERNET_CSMACD;
  constexpr DWORD kLoopback = IF_TYPE_SOFTWARE_LOOPBACK;
  struct Case {
    MIB_IFROW row;
    bool listed;
  };
  // Several cases are near misses of one rule. With an MTU of 0, loopback 1 is excepted and
  // loopback 2 is dropped; "Virtual Software Loopback Interface 1" passes the MTU rule and then
  // falls to the "Virtual" one. Lower-case texts show that case counts.
  const Case cases[] = {
      {Row(1, kEthernet, "Dual Port 10GbE SFP+ Server Adapter", kMac1), true},
      {Row(1, kLoopback, "Software Loopback Interface 1", {}, 0), true},
      {Row(1, kLoopback, "Software Loopback Interface 2", {}, 0), false},
      {Row(1, kEthernet, "Some Adapter", kMac1, 0), false},
      {Row(1, 23, "PPP Adapter", kMac1), false},
      {Row(1, 71, "Wireless Adapter", kMac1), false},
      {Row(1, kEthernet, "WAN Miniport (IP)", kMac1), false},
      {Row(1, kEthernet, "wan miniport (ip)", kMac1), true},
      {Row(1, kEthernet, "Microsoft Hyper-V Network Adapter", kMac1), false},
      {Row(1, kEthernet, "Port-WFP LightWeightFilter-0000", kMac1), false},
      {Row(1, kEthernet, "Port-WFP Native MAC Layer LightWeight Filter", kMac1), false},
      {Row(1, kEthernet, "Microsoft Virtual Network Switch Adapter", kMac1), false},
      {Row(1, kEthernet, "Port-QoS Packet Scheduler-0000", kMac1), false},
      {Row(1, kEthernet, "Microsoft Network Adapter Multiplexor", kMac1), false},
      {Row(1, kEthernet, "Microsoft Network Adapter Multiplexor #2", kMac1), true},
      {Row(1, kEthernet, "Microsoft Kernel Debug Network Adapter", kMac1), false},
      {Row(1, kEthernet, "Virtual Ethernet Adapter", kMac1), false},
      {Row(1, kLoopback, "Virtual Software Loopback Interface 1", {}, 0), false},
      {Row(1, kEthernet, "virtual adapter", kMac1), true},
  };
  for (const Case& c : cases) {
    CIFTable table;
    Load(table, {c.row});
    EXPECT_EQ(table.IsListed(0), c.listed) << CIFTable::Description(c.row);
  }
  // A table that was never loaded has no rows, so even index 0 is out of range and must give false
  // rather than read memory.
  CIFTable empty;
  EXPECT_FALSE(empty.IsListed(0));
}

TEST(IfTableTest, SnapshotComparison) {
  const MIB_IFROW loopback = Row(1, IF_TYPE_SOFTWARE_LOOPBACK, "Software Loopback Interface 1", {}, 0);
  const MIB_IFROW port1 = Row(11, IF_TYPE_ETHERNET_CSMACD, "Port 1", kMac1);
  const MIB_IFROW port2 = Row(12, IF_TYPE_ETHERNET_CSMACD, "Port 2", kMac2);
  // Both twins carry the same address under different indexes. They match an unchanged table only
  // because the first search uses up the row with index 11, leaving 12 for the second.
  const MIB_IFROW twin1 = Row(11, IF_TYPE_ETHERNET_CSMACD, "Team member 1", kMac1);
  const MIB_IFROW twin2 = Row(12, IF_TYPE_ETHERNET_CSMACD, "Team member 2", kMac1);
  // Without an address the comparison falls back to type, index and description, so the renamed
  // row differs by its text alone.
  const MIB_IFROW no_mac = Row(13, IF_TYPE_ETHERNET_CSMACD, "Port without address");
  MIB_IFROW no_mac_renamed = Row(13, IF_TYPE_ETHERNET_CSMACD, "Port without address #2");
  MIB_IFROW port1_new_index = port1;
  port1_new_index.dwIndex = 21;
  MIB_IFROW loopback_new_index = loopback;
  loopback_new_index.dwIndex = 2;
  // Operating status and speed take no part in Matches; a link that goes down must not count as a
  // changed interface table.
  MIB_IFROW port1_down = port1;
  port1_down.dwOperStatus = IF_OPER_STATUS_NON_OPERATIONAL;
  port1_down.dwSpeed = 0;
  struct Case {
    const char* what;
    std::vector<MIB_IFROW> old_rows, new_rows;
    bool differ;
  };
  // Added and removed rows are decided by the row counts before any row is compared. In "order
  // alone" the old row at place 1 has kMac1, which is found at place 2 of the new table with the
  // same index 11, so nothing differs.
  const Case cases[] = {
      {"same", {loopback, port1, port2}, {loopback, port1, port2}, false},
      {"link state only", {loopback, port1, port2}, {loopback, port1_down, port2}, false},
      {"MAC twice", {loopback, twin1, twin2}, {loopback, twin1, twin2}, false},
      {"new index", {loopback, port1}, {loopback, port1_new_index}, true},
      {"loopback with a new index", {loopback, port1}, {loopback_new_index, port1}, true},
      {"added row", {loopback, port1}, {loopback, port1, port2}, true},
      {"removed row", {loopback, port1, port2}, {loopback, port1}, true},
      {"no MAC, unchanged", {loopback, no_mac}, {loopback, no_mac}, false},
      {"no MAC, another description", {loopback, no_mac}, {loopback, no_mac_renamed}, true},
      {"order alone", {loopback, port1, port2}, {loopback, port2, port1}, false},
  };
  // Both tables are built anew for each case, because a comparison uses up rows of the new one.
  // The new table is the first argument.
  for (const Case& c : cases) {
    CIFTable old_table;
    CIFTable new_table;
    Load(old_table, c.old_rows);
    Load(new_table, c.new_rows);
    EXPECT_EQ(SnapshotsDiffer(new_table, old_table), c.differ) << c.what;
  }
}

// The order of the address lookups matters, since each successful one changes the table.
TEST(IfTableTest, LookupsByTypeAndAddress) {
  CIFTable table;
  Load(table, {Row(1, IF_TYPE_SOFTWARE_LOOPBACK, "Software Loopback Interface 1", {}, 0),
               Row(11, IF_TYPE_ETHERNET_CSMACD, "a", kMac1), Row(12, IF_TYPE_ETHERNET_CSMACD, "b", kMac1),
               Row(13, IF_TYPE_ETHERNET_CSMACD, "c")});
  EXPECT_EQ(table.FindByType(IF_TYPE_ETHERNET_CSMACD), 13u) << "the last row of the type";
  EXPECT_EQ(table.FindByType(71), 0u);
  // Index 99 and description "x" occur in no row of the table, so these lookups can succeed
  // through the address alone.
  const MIB_IFROW old = Row(99, IF_TYPE_ETHERNET_CSMACD, "x", kMac1);
  EXPECT_EQ(table.FindByAddress(old), 11u);
  EXPECT_EQ(table.FindByAddress(old), 12u) << "the first row found is used up";
  EXPECT_EQ(table.FindByAddress(old), 0u);
  EXPECT_EQ(table.FindByAddress(Row(99, IF_TYPE_ETHERNET_CSMACD, "x")), 0u)
      << "an empty address never matches";
}

TEST(IfTableTest, RowsAreReadWithinTheirBytes) {
  // Both lengths go beyond their arrays, and the description is filled to its end without a NUL,
  // so only the bounds can stop a read.
  MIB_IFROW wild = Row(11, IF_TYPE_ETHERNET_CSMACD, "Port", kMac1);
  wild.dwDescrLen = 5000;
  wild.dwPhysAddrLen = 300;
  std::memset(wild.bDescr, 'A', sizeof wild.bDescr);
  auto bytes = TableBytes({wild, wild});
  const DWORD claimed = 1000;  // more rows than the bytes hold
  std::memcpy(bytes.data(), &claimed, 4);
  // After the cut the bytes hold one whole row, and that limit wins over the claimed 1000.
  bytes.resize(bytes.size() - 10);  // the second row is cut short
  CIFTable table;
  // The same buffer serves as the address table with a size of 3, too short even for its count, so
  // Load must keep none.
  table.Load(bytes.data(), bytes.size(), bytes.data(), 3);
  ASSERT_EQ(table.RowCount(), 1u);
  EXPECT_EQ(table.Row(0).dwDescrLen, 256u);
  EXPECT_EQ(table.Row(0).dwPhysAddrLen, 8u);
  EXPECT_EQ(CIFTable::Description(table.Row(0)), std::string(256, 'A'));
  EXPECT_EQ(table.IpAddrTable(), nullptr) << "three bytes are no address table";
  // A second Load replaces the first: null tables leave no rows behind from the earlier call.
  table.Load(nullptr, 0, nullptr, 0);
  EXPECT_EQ(table.RowCount(), 0u);
}

// Runs Init against the sample host instead of built bytes: 11 rows are read and 10 of them are
// listed.
TEST(IfTableTest, SampleMachineSnapshot) {
  winhost::testing::TempHostRoot root;
  CIFTable table;
  ASSERT_EQ(table.Init(), 0u);
  ASSERT_EQ(table.RowCount(), 11u);
  std::vector<DWORD> listed;
  for (DWORD i = 0; i < table.RowCount(); ++i)
    if (table.IsListed(i)) listed.push_back(table.Row(i).dwIndex);
  // The team's member ports (17, 18) and its interfaces (19, 20) share one MAC address and are all
  // listed; the miniport pairing drops the members later.
  EXPECT_EQ(listed, (std::vector<DWORD>{1, 11, 12, 13, 14, 15, 17, 18, 19, 20})) << "not the WAN miniport";
  ASSERT_NE(table.IpAddrTable(), nullptr);
  EXPECT_EQ(table.IpAddrTable()->dwNumEntries, 6u);

  // The comparison uses up rows of the newer snapshot only, so the first table can serve as the
  // old side twice.
  CIFTable again;
  ASSERT_EQ(again.Init(), 0u);
  EXPECT_FALSE(SnapshotsDiffer(again, table));
  // Taking one interface away must be noticed by a snapshot made afterwards.
  ASSERT_EQ(winhost::SetInterfacePresent(12, false), NO_ERROR);
  CIFTable without;
  ASSERT_EQ(without.Init(), 0u);
  EXPECT_TRUE(SnapshotsDiffer(without, table));
}

}  // namespace
