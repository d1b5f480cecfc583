// The logical adapters on the sample machine: the loopback's record, the native team's two VLAN
// interfaces, the bridge and its members, the Ethernet statistics in both trees, the last change
// against the start mark; the condition traps of a port and of a team member; the record fields that
// stop at their room.
#include "fenwick/logical_adapter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/records/record_bytes.h"
#include "fenwick/collection_thread.h"
#include "fenwick/fenwick_lab.h"
#include "fenwick/fenwick_test_util.h"
#include "fenwick/helpers.h"
#include "fenwick/if_list.h"
#include "fenwick/net_wmi.h"
#include "fenwick/physical_adapter.h"
#include "fenwick/report.h"
#include "fenwick/team.h"
#include "fenwick/trap.h"
#include "platform/base/clock.h"
#include "platform/iphlp/iphlp.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

using fenwick_test::GetDword;
using fenwick_test::GetValue;
using M = InterfaceMap;
using V = VlanMap;
using T = TrapData;

// Every value of a key: name -> bytes.
std::map<std::u16string, std::vector<BYTE>> Values(const std::u16string& path) {
  // A key that cannot be opened gives an empty map, so a test can ask for trap records before
  // there are any. Names of up to 127 characters and data of up to 4096 bytes fit the buffers, and
  // the first call that does not succeed ends the loop.
  std::map<std::u16string, std::vector<BYTE>> values;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    WCHAR name[128];
    // RegEnumValueW overwrites chars and size with the lengths it found, so both must start each
    // round at the full room of their buffers.
    DWORD chars = 128;
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    if (RegEnumValueW(key, i, name, &chars, nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS) break;
    // Without this cut a short record would come back as 4096 bytes, and every size or
    // whole-record comparison in the tests would fail.
    data.resize(size);
    values.emplace(std::u16string(name, chars), std::move(data));
  }
  RegCloseKey(key);
  return values;
}

// The map sorts by value name, so the records come back in name order, without their names. A kind
// that has no records gives an empty vector.
std::vector<std::vector<BYTE>> Traps(const char16_t* kind_key) {
  std::vector<std::vector<BYTE>> records;
  for (auto& [name, data] : Values(std::u16string(kNetworkKey) + u"\\" + kind_key))
    records.push_back(data);
  return records;
}

// The field must lie inside the record: width is its full room in bytes, counted from offset, not
// the length of the text.
std::string Text(const std::vector<BYTE>& record, std::size_t offset, std::size_t width) {
  return records::GetText(record.data() + offset, width);
}

// Runs each test on a fresh temporary host root with its own trap object. A test calls Build to
// list the interfaces, then Publish for each step it wants to observe. Between steps it changes a
// link and reads the records back from the registry or from the adapter.
class LogicalAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals and condition memories belong to the process, not to the fixture. Without the
    // reset a test would judge its ports and teams against what the test before it left behind.
    g_pass_counter = 0;
    g_current_wait = 120000;
    g_start_mark = 0;
    ForgetStaleRecordsClearedForTesting();
    ResetConditionMemoryForTesting();
    ClearTeamConditionMemory();
    ResetNativeTeamingForTesting();
    winhost::clock::UseScaledClock(1000);
  }
  void TearDown() override {
    // The list goes while the scaled clock, the trap object and the host root still exist.
    list_.reset();
    winhost::clock::UseRealClock();
  }
  void Build() {
    // The old list is destroyed before the new one is built, so pointers from Adapter end here.
    // ASSERT_EQ leaves only this function, not the calling test; after a failed build list_ stays
    // empty and the test runs on.
    list_.reset();
    CIFList* list = nullptr;
    ASSERT_EQ(InitializeDataCollection(&list, &conditions_), 0u);
    list_.reset(list);
  }
  // The adapter of an interface index (its first).
  const CLogicalAdapter* Adapter(DWORD index) const {
    // The pointer is borrowed from the list and valid until the next Build. It is null when
    // nothing was built or the index is not listed, so callers assert on it first.
    if (!list_) return nullptr;
    for (const LOGADAPTERNODE* node = list_->first(); node != nullptr; node = node->next.get())
      if (node->data->InterfaceIndex() == index) return node->data.get();
    return nullptr;
  }

  winhost::testing::TempHostRoot root_;
  CTrap conditions_;
  // Declared after conditions_ and root_, so that it is destroyed before them: the build is handed
  // the address of conditions_.
  std::unique_ptr<CIFList> list_;
};

TEST_F(LogicalAdapterTest, SampleRecords) {
  Build();
  // The adapters are asked for after this step, so the records read below hold its values.
  list_->Publish();

  const auto maps = Values(kLogInterfaceMapKey);
  ASSERT_EQ(maps.size(), 7u) << "the sharing VLAN interface writes no InterfaceMap";
  for (const auto& [name, data] : maps)
    EXPECT_EQ(data.size(), M::kSize);

  // The loopback: no miniport, condition and status 1, DHCP 2, no MAC, no VlanMap, no Statistics.
  const CLogicalAdapter* loopback = Adapter(1);
  ASSERT_NE(loopback, nullptr);
  const BYTE* l = loopback->interface_map().bytes.data();
  EXPECT_EQ(records::GetU32(l + M::kLogicalIndex), 1u);
  EXPECT_EQ(l[M::kCondition], 1);
  EXPECT_EQ(l[M::kStatus], 1);
  EXPECT_EQ(l[M::kDhcp], 2);
  EXPECT_EQ(l[M::kTeamType], 1);
  // An interface without a MAC keeps six zero bytes in the field.
  EXPECT_EQ(std::vector<BYTE>(l + M::kMacAddress, l + M::kMacAddress + 6), std::vector<BYTE>(6, 0));
  EXPECT_EQ(loopback->statistics(), nullptr);
  // All bits set marks the VLAN index of an interface that is not a VLAN interface; 0 is not used
  // for this.
  EXPECT_EQ(records::GetU32(loopback->vlan_map().bytes.data() + V::kVlanIndex), 0xFFFFFFFFu);
  // The stored value is the in-memory record byte for byte, under the name made from logical index
  // 1.
  EXPECT_EQ(maps.at(u"InterfaceMap001"), std::vector<BYTE>(l, l + M::kSize));

  // The native team's two interfaces: the first carries both.
  const CLogicalAdapter* team = Adapter(19);
  const CLogicalAdapter* second = Adapter(20);
  ASSERT_NE(team, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->sharing);
  const BYTE* t = team->interface_map().bytes.data();
  // The interface indexes are four bytes each, so the second entry stands at offset 4. The VLAN
  // indexes further down are single bytes, and their second entry is at offset 1.
  EXPECT_EQ(records::GetU32(t + M::kInterfaceCount), 2u);
  EXPECT_EQ(records::GetU32(t + M::kInterfaceIndexes), 19u);
  EXPECT_EQ(records::GetU32(t + M::kInterfaceIndexes + 4), 20u);
  EXPECT_EQ(t[M::kVlanCount], 2);
  EXPECT_EQ(t[M::kVlanIndexes], 1);
  EXPECT_EQ(t[M::kVlanIndexes + 1], 2);
  EXPECT_EQ(t[M::kTeamType], 11);
  EXPECT_EQ(t[M::kTeamMode], 6);
  EXPECT_EQ(records::GetU32(t + M::kTeamFlags), 512u);
  // The description is read from the stored record, found by the team's logical index, which also
  // proves that the value name follows that index.
  EXPECT_EQ(
      Text(maps.at(RecordValueName("InterfaceMap", team->logical_index)), M::kDescription, M::kTextWidth),
      "Static Team");
  EXPECT_EQ(t[M::kTeamMemberCount], 2);
  EXPECT_EQ(t[M::kActiveMembers], 2);
  EXPECT_EQ(t[M::kCondition], 2);
  const auto vlans = Values(kVlanInterfaceKey);
  ASSERT_EQ(vlans.size(), 2u);
  for (const char16_t* name : {u"VlanMap001", u"VlanMap002"}) {
    ASSERT_EQ(vlans.count(name), 1u);
    EXPECT_EQ(vlans.at(name).size(), V::kSize);
    // Both VLAN records point to the first interface's InterfaceMap, because the second interface
    // has none of its own.
    EXPECT_EQ(records::GetU32(vlans.at(name).data() + V::kCarrierIndex), team->logical_index);
  }
  // The parent of the second VLAN record is interface 20 itself, while its carrier is the record
  // of interface 19.
  EXPECT_EQ(records::GetU32(vlans.at(u"VlanMap002").data() + V::kParentIndex), 20u);

  // Statistics: every Ethernet interface, the sharing one included, in both trees.
  const auto statistics = Values(kEthernetStatisticsKey);
  // Seven again, but not the same seven as the InterfaceMaps: the loopback has a map and no
  // Statistics, the sharing VLAN interface has Statistics and no map.
  EXPECT_EQ(statistics.size(), 7u);
  // Comparing the two maps checks the value names as well as the bytes.
  EXPECT_EQ(Values(NicStoreKey() + u"\\Ethernet\\Statistics"), statistics);
  // 20 is 14 in hexadecimal, padded to three digits in the name; the record begins with the same
  // number in binary.
  ASSERT_EQ(statistics.count(u"Statistics014"), 1u);
  EXPECT_EQ(records::GetU32(statistics.at(u"Statistics014").data()), 0x14u);

  // The bridge: both members up; its address in network order.
  EXPECT_EQ(GetDword(kBridgingInfoKey, u"BridgeAdapterOKCount"), 2u);
  const auto ipv4 = GetValue(kBridgingInfoKey, u"BridgeIPV4Address");
  ASSERT_TRUE(ipv4);
  EXPECT_EQ(ipv4->data, (std::vector<BYTE>{10, 20, 40, 17}));
  const auto ipv6 = GetValue(kBridgingInfoKey, u"BridgeIPV6Address");
  ASSERT_TRUE(ipv6);
  ASSERT_EQ(ipv6->data.size(), 256u);
  // The field is 256 bytes wide whatever the text's length; GetText takes only the text from it.
  EXPECT_EQ(records::GetText(ipv6->data.data(), 256), "fe80::a8:2aff:fe4e:20c0");

  // One member down: one up member left.
  ASSERT_EQ(winhost::SetInterfaceLinkState(14, true, false), NO_ERROR);
  list_->Publish();
  EXPECT_EQ(GetDword(kBridgingInfoKey, u"BridgeAdapterOKCount"), 1u);
  // Each step first sets the bridge addresses to their defaults, and the bridge device's update
  // then puts the real ones in. A later adapter that wrote them too would show here as a changed
  // address.
  EXPECT_EQ(GetValue(kBridgingInfoKey, u"BridgeIPV4Address")->data, (std::vector<BYTE>{10, 20, 40, 17}))
      << "adapters after the bridge device keep its values";
}

TEST_F(LogicalAdapterTest, LastChangeBelowTheStartMarkIsZero) {
  // SetUp has set the mark to 0. With the highest 32-bit value instead, no last change can lie
  // above it, so each record must hold 0.
  g_start_mark = 0xFFFFFFFF;
  Build();
  list_->Publish();
  for (const LOGADAPTERNODE* node = list_->first(); node != nullptr; node = node->next.get())
    EXPECT_EQ(records::GetU32(node->data->interface_map().bytes.data() + M::kLastChange), 0u)
        << node->data->InterfaceIndex();
}

TEST_F(LogicalAdapterTest, SinglePortLosesItsLink) {
  Build();
  // The first step finds the port up and gives the second one a condition to compare with. It must
  // raise nothing itself.
  list_->Publish();
  EXPECT_TRUE(Traps(u"Trap_ConnectivityLost").empty());
  ASSERT_EQ(winhost::SetInterfaceLinkState(14, true, false), NO_ERROR);
  list_->Publish();
  const auto lost = Traps(u"Trap_ConnectivityLost");
  ASSERT_EQ(lost.size(), 1u);
  const std::vector<BYTE>& r = lost[0];
  ASSERT_EQ(r.size(), T::kSize);
  // The kind is 11 for a lost link and 12 for a regained one; team members use 14 and 13 instead.
  EXPECT_EQ(records::GetU32(r.data() + T::kKind), 11u);
  EXPECT_EQ(records::GetU32(r.data() + T::kFixed), 4u);
  // A port outside a team reports logical index 0 and no active members; the team test below
  // expects the team's own index and count here.
  EXPECT_EQ(records::GetU32(r.data() + T::kLogicalIndex), 0u);
  EXPECT_EQ(r[T::kActiveMembers], 0);
  EXPECT_EQ(records::GetU32(r.data() + T::kSlot), 2u);
  EXPECT_EQ(r[T::kPort], 1);
  // 4 is the port status of the lost link, and the value later steps are judged against.
  EXPECT_EQ(r[T::kPortStatus], 4);
  EXPECT_EQ(Text(r, T::kFriendlyName, T::kFriendlyNameWidth), "Quad Port 1GbE Server Adapter");
  EXPECT_EQ(Text(r, T::kPartNumber, T::kPartNumberWidth), "904551-B21");
  EXPECT_EQ(Text(r, T::kIpv6Addresses, T::kIpv6AddressesWidth), "N/A") << "no IPv6 address";
  EXPECT_EQ(records::GetU32(r.data() + T::kPciBus), 0x31u);
  EXPECT_EQ(std::vector<BYTE>(r.begin() + T::kMacAddress, r.begin() + T::kMacAddress + 6),
            (std::vector<BYTE>{0x3C, 0xA8, 0x2A, 0x4E, 0x20, 0xC0}));
  // Reduced redundancy is for teams: a single port that goes down loses its connection, so only
  // one of the two kinds may appear.
  EXPECT_TRUE(Traps(u"Trap_RedundancyReduced").empty());

  // Back: regained.
  ASSERT_EQ(winhost::SetInterfaceLinkState(14, true, true), NO_ERROR);
  list_->Publish();
  ASSERT_EQ(Traps(u"Trap_ConnectivityRegained").size(), 1u);
  EXPECT_EQ(records::GetU32(Traps(u"Trap_ConnectivityRegained")[0].data()), 12u);
}

TEST_F(LogicalAdapterTest, TeamMemberLosesAndRegainsItsLink) {
  Build();
  list_->Publish();
  const CLogicalAdapter* team = Adapter(19);
  ASSERT_NE(team, nullptr);
  // Interface 17 is one of the two members of the team on interfaces 19 and 20.
  ASSERT_EQ(winhost::SetInterfaceLinkState(17, true, false), NO_ERROR);
  list_->Publish();
  // The other member still carries the traffic, so the team has not lost its connection.
  EXPECT_TRUE(Traps(u"Trap_ConnectivityLost").empty());
  const auto reduced = Traps(u"Trap_RedundancyReduced");
  ASSERT_EQ(reduced.size(), 1u) << "the sharing VLAN interface raises none";
  const std::vector<BYTE>& r = reduced[0];
  EXPECT_EQ(records::GetU32(r.data() + T::kKind), 14u);
  EXPECT_EQ(records::GetU32(r.data() + T::kLogicalIndex), team->logical_index);
  // One of two members is left. The count is stored twice, here as a byte and below as a 32-bit
  // number.
  EXPECT_EQ(r[T::kActiveMembers], 1);
  EXPECT_EQ(records::GetU32(r.data() + T::kActiveMemberCount), 1u);
  EXPECT_EQ(records::GetU32(r.data() + T::kSlot), 2u);
  EXPECT_EQ(r[T::kPort], 3);
  // The IP address is the team's, the same as in its InterfaceMap below, while the MAC address
  // belongs to the port that failed: it ends in C2 for port 3, as it ends in C0 for port 1 in the
  // single-port test.
  EXPECT_EQ(std::vector<BYTE>(r.begin() + T::kIpAddress, r.begin() + T::kIpAddress + 4),
            (std::vector<BYTE>{10, 20, 50, 17}));
  EXPECT_EQ(std::vector<BYTE>(r.begin() + T::kMacAddress, r.begin() + T::kMacAddress + 6),
            (std::vector<BYTE>{0x3C, 0xA8, 0x2A, 0x4E, 0x20, 0xC2}));
  EXPECT_EQ(std::vector<BYTE>(team->interface_map().bytes.begin() + M::kIpv4Address,
                              team->interface_map().bytes.begin() + M::kIpv4Address + 4),
            (std::vector<BYTE>{10, 20, 50, 17}));

  ASSERT_EQ(winhost::SetInterfaceLinkState(17, true, true), NO_ERROR);
  list_->Publish();
  const auto increased = Traps(u"Trap_RedundancyIncreased");
  ASSERT_EQ(increased.size(), 1u);
  EXPECT_EQ(records::GetU32(increased[0].data() + T::kKind), 13u);
  // The member that came back is already counted when the trap is written.
  EXPECT_EQ(increased[0][T::kActiveMembers], 2);
}

TEST_F(LogicalAdapterTest, RebuildKeepsStoredConditions) {
  Build();
  list_->Publish();
  ASSERT_EQ(winhost::SetInterfaceLinkState(14, true, false), NO_ERROR);
  list_->Publish();
  ASSERT_EQ(Traps(u"Trap_ConnectivityLost").size(), 1u);
  // A rebuild with the port still down: it is judged against the stored 4, so no second event.
  conditions_.NewGeneration();
  // This destroys the adapters and their ports, so the earlier condition can only come from what
  // outlives the list. SetUp is not run again, and the condition memory therefore stays.
  Build();
  list_->Publish();
  EXPECT_EQ(Traps(u"Trap_ConnectivityLost").size(), 1u);
}

// Two intermediate-driver teams of one kind share their text: the team condition memory keeps one entry
// for each (by the team miniport's GUID), and both classify from their own answers.
TEST_F(LogicalAdapterTest, TwoTeamsOfOneKindKeepTheirOwnConditions) {
  fenwick_test::LabMachine lab(root_.path());
  // Both team miniports give this same answer, so nothing in the reply tells the teams apart.
  const nlohmann::json nft = {{"oids", {{"0xFF023321", "01000000000000000000000000000000"}}}};
  lab.Add({.index = 40,
           .mac = "02:00:00:00:00:40",
           .node = "ROOT\\KZ_KPZTEAMMP\\0000",
           .ipv4 = "10.0.40.1",
           .ndis = nft})
      .Add({.index = 41, .mac = "02:00:00:00:00:41"})
      .Add({.index = 42, .mac = "02:00:00:00:00:42"})
      .Add({.index = 50,
            .mac = "02:00:00:00:00:50",
            .node = "ROOT\\KZ_KPZTEAMMP\\0001",
            .ipv4 = "10.0.50.1",
            .ndis = nft})
      .Add({.index = 51, .mac = "02:00:00:00:00:51"})
      .Add({.index = 52, .mac = "02:00:00:00:00:52"})
      .Team({{"name", "A"}, {"kind", "ntid"}, {"members", {41, 42}}, {"nics", {{{"interface", 40}}}}})
      .Team({{"name", "B"}, {"kind", "ntid"}, {"members", {51, 52}}, {"nics", {{{"interface", 50}}}}})
      .Install();
  // The lab's registry has only what the test puts there: the MIB store's key, made by its owners.
  ASSERT_TRUE(fenwick_test::CreateKey(NicStoreKey() + u"\\Interface"));
  Build();
  // A failed assertion inside Build does not stop this test, so the list is checked before it is
  // used.
  ASSERT_TRUE(list_);
  list_->Publish();
  for (DWORD index : {40u, 50u}) {
    const CLogicalAdapter* team = Adapter(index);
    ASSERT_NE(team, nullptr) << index;
    const BYTE* m = team->interface_map().bytes.data();
    EXPECT_EQ(records::GetText(m + M::kDescription, M::kTextWidth), "QV Network Fault Tolerant Team")
        << index;
    EXPECT_EQ(m[M::kTeamType], 4) << index;
    EXPECT_EQ(m[M::kTeamMode], 4) << index;
    EXPECT_EQ(m[M::kTeamMemberCount], 2) << index;
  }
  // SetUp emptied the memory, so both entries are from this test. Teams keyed by their common text
  // would leave only one.
  EXPECT_EQ(TeamConditionMemorySizeForTesting(), 2u);
}

// BridgeDeviceName of any type or size: only text counts, and only its first 256 bytes.
TEST(BridgeDevice, NamesOfAnyTypeOrSize) {
  winhost::testing::TempHostRoot root;
  EXPECT_FALSE(IsBridgeDevice("MAC Bridge Miniport")) << "no bridging information";
  const std::u16string key = kBridgingInfoKey;
  // The bytes spell the right name, but the binary type must keep it from matching.
  ASSERT_EQ(fenwick_test::SetValue(key, u"BridgeDeviceName", REG_BINARY,
                                   fenwick_test::Wide(u"MAC Bridge Miniport")),
            ERROR_SUCCESS);
  EXPECT_FALSE(IsBridgeDevice("MAC Bridge Miniport"));
  // The stored name differs from the description only in case, so this also covers the comparison
  // without case.
  ASSERT_EQ(
      fenwick_test::SetValue(key, u"BridgeDeviceName", REG_SZ, fenwick_test::Wide(u"mac bridge MINIPORT")),
      ERROR_SUCCESS);
  EXPECT_TRUE(IsBridgeDevice("MAC Bridge Miniport"));
  // 300 characters take 600 bytes. The cut at 256 bytes leaves 128 characters, so 128 letters
  // match below and the full 300 do not.
  const std::u16string long_name(300, u'B');
  ASSERT_EQ(fenwick_test::SetValue(key, u"BridgeDeviceName", REG_SZ, fenwick_test::Wide(long_name, false)),
            ERROR_SUCCESS);
  EXPECT_TRUE(IsBridgeDevice(std::string(128, 'B'))) << "cut at 256 bytes";
  EXPECT_FALSE(IsBridgeDevice(std::string(300, 'B')));
  // A number in place of the connection name must read as empty text.
  ASSERT_EQ(fenwick_test::SetValue(key, u"BridgeConnectionName", REG_DWORD, fenwick_test::Dword(7)),
            ERROR_SUCCESS);
  EXPECT_EQ(BridgeConnectionName(), "");
}

// More VLAN interfaces on a team than the record has room for: the indexes stop at 64, the counts stay
// the team's, and the description after the array is untouched.
TEST(LogicalAdapterRoom, IndexesStopAtTheirFieldsRoom) {
  winhost::testing::TempHostRoot root;
  // No Init is called: the adapter has no miniport and no ports, so Update has only the
  // association values below to place.
  CLogicalAdapter adapter;
  for (DWORD i = 0; i < 70; ++i) {
    // Interface indexes run from 100 to 169 and VLAN indexes from 1 to 70, so each value tells its
    // position in the array.
    adapter.interface_indexes.push_back(100 + i);
    adapter.vlan_indexes.push_back(static_cast<std::uint8_t>(1 + i));
  }
  adapter.Update(false);
  const BYTE* m = adapter.interface_map().bytes.data();
  EXPECT_EQ(records::GetU32(m + M::kInterfaceCount), 70u);
  // Entry 63 is the last of the 64 that fit: 100 + 63 = 163, and for the VLAN indexes 1 + 63 = 64.
  EXPECT_EQ(records::GetU32(m + M::kInterfaceIndexes + 4 * 63), 163u);
  EXPECT_EQ(m[M::kDescription], 0) << "nothing written past the interface indexes";
  EXPECT_EQ(m[M::kVlanCount], 70);
  EXPECT_EQ(m[M::kVlanIndexes + 63], 64);
  EXPECT_EQ(records::GetU32(m + M::kLastChange), 0u) << "nothing written past the VLAN indexes";
}

}  // namespace
