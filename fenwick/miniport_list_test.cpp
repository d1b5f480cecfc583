// The miniport list: teams numbered per build and linked through the intermediate driver's member
// record, the four pairings of interface rows with miniports, and the sample: its nine miniports, the
// native team's interfaces paired and its members dropped, and the team following its members' links.
#include "fenwick/miniport_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fenwick/fenwick_lab.h"
#include "fenwick/if_table.h"
#include "fenwick/net_wmi.h"
#include "fenwick/report.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/iphlp/iphlp.h"
#include "platform/testing/host_root.h"

namespace {

using fenwick_test::LabAdapter;
using fenwick_test::LabGuid;
using fenwick_test::LabMachine;

// A null text becomes an empty string, so a miniport without a GUID can still be a map key.
std::string Narrow(const WCHAR* text) {
  return text == nullptr ? std::string() : winhost::WideToUtf8(std::u16string_view(text));
}

// The list's miniports by instance GUID.
std::map<std::string, CMiniport*> ByGuid(const CMiniportList& list) {
  // The pointers are borrowed and live only as long as the list. Two nodes with one GUID would
  // share an entry, so the map's size counts distinct GUIDs, while list.count() counts nodes.
  std::map<std::string, CMiniport*> found;
  for (const MINIPORTNODE* node = list.head(); node != nullptr; node = node->next.get())
    found[Narrow(node->data->instance_guid())] = node->data.get();
  return found;
}

// Searches by interface index, which is not the row's position. The result points into the table
// and must not outlive it.
const MIB_IFROW* RowOf(const CIFTable& table, DWORD index) {
  for (DWORD i = 0; i < table.RowCount(); ++i)
    if (table.Row(i).dwIndex == index) return &table.Row(i);
  return nullptr;
}

// A member record of the intermediate driver naming `members` (device names), the first active.
std::string NtidRecordHex(const std::vector<std::string>& members, std::uint32_t count) {
  // 56 bytes of header and eight entries of 276 bytes make 2264. The count is passed separately
  // from the names, so a record can claim more members than it lists.
  std::vector<BYTE> record(2264, 0);
  std::memcpy(record.data() + 32, &count, 4);
  for (std::size_t i = 0; i < members.size(); ++i) {
    BYTE* entry = record.data() + 56 + i * 276;
    // Only the low byte of each UTF-16 unit is written. The zeroed record supplies the high bytes
    // and the terminator, which works for ASCII names such as device names.
    for (std::size_t c = 0; c < members[i].size(); ++c)
      entry[2 * c] = static_cast<BYTE>(members[i][c]);
    // The flag lies behind the 256 bytes of the name, and each named entry gets it.
    entry[256] = 1;
  }
  std::string hex;
  for (BYTE b : record) {
    // Two digits and the terminator that snprintf adds.
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

// Gives each test a lab machine on its own temporary root and collects the values of the team
// mismatch reports.
class MiniportListLab : public ::testing::Test {
 protected:
  void SetUp() override {
    reports_.clear();
    SetReportRecorderForTesting([](std::uint32_t code, const WCHAR* text, std::uint32_t value) {
      // Other reports are dropped, so that a test can compare the collected values exactly.
      if (text != nullptr && std::u16string(text) == u"TeamID mismatch") reports_.push_back(value);
    });
  }
  // The recorder is global, so it is removed before another test can report into it.
  void TearDown() override { SetReportRecorderForTesting(nullptr); }

  // Static because the recorder lambda captures nothing and so can't reach a fixture object. SetUp
  // clears it, since it outlives each test.
  static inline std::vector<std::uint32_t> reports_;
  winhost::testing::TempHostRoot root_;
  // Declared after root_, whose path its initialiser reads; members are constructed in order of
  // declaration.
  LabMachine lab_{root_.path()};
};

// Two teams of the intermediate driver: A over 21 and 22 (VLAN 5), C over 24 whose record names 21
// too. The teams are numbered 0 and 1 in every build; C's claim on A's member ends its scan.
TEST_F(MiniportListLab, TeamsAreNumberedPerBuildAndAMismatchEndsTheScan) {
  // The team interfaces get device nodes under this prefix; the plain adapters 21, 22 and 24 are
  // added without a node.
  const std::string kTeamDriver = "ROOT\\KZ_KPZTEAMMP\\";
  lab_.Add({.index = 30, .mac = "02:00:00:00:00:AA", .node = kTeamDriver + "0000", .ipv4 = "10.0.30.1"})
      .Add({.index = 21, .mac = "02:00:00:00:00:21"})
      .Add({.index = 22, .mac = "02:00:00:00:00:22"})
      .Add({.index = 32,
            .mac = "02:00:00:00:00:CC",
            .node = kTeamDriver + "0001",
            .ndis = {{"oids",
                      {{"0xFF023323",
                        NtidRecordHex({"\\\\.\\" + LabGuid(24), "\\\\.\\" + LabGuid(21)}, 2)}}}}})
      .Add({.index = 24, .mac = "02:00:00:00:00:24"})
      .Team({{"name", "A"},
             {"kind", "ntid"},
             {"members", {21, 22}},
             {"standby", {22}},
             {"nics", {{{"interface", 30}, {"vlan", 5}}}}})
      .Team({{"name", "C"}, {"kind", "ntid"}, {"members", {24}}, {"nics", {{{"interface", 32}}}}})
      .Install();
  // The second round shows the numbering starting again at 0. Without the reset in Build, A would
  // be numbered 2 there.
  for (int build = 0; build < 2; ++build) {
    SCOPED_TRACE(build);
    // Leaves only this build's reports for the comparison at the end of the round.
    reports_.clear();
    CMiniportList list;
    ASSERT_EQ(list.Build(), 0u);
    // Five interfaces, five nodes: 21, 22 and 24 are named by a team and are also interfaces of
    // their own.
    EXPECT_EQ(list.count(), 5u) << "members named before their own interface are in the list once";
    auto miniports = ByGuid(list);
    const CMiniport* a = miniports[LabGuid(30)];
    const CMiniport* c = miniports[LabGuid(32)];
    // Looking up a missing GUID with [] adds a null pointer, so both are checked before they are
    // used.
    ASSERT_TRUE(a && c);
    EXPECT_EQ(a->team_id(), 0);
    EXPECT_EQ(a->flags(), kMiniportTeam);
    EXPECT_EQ(a->vlan_id(), 5);
    EXPECT_EQ(a->member_count(), 2);
    EXPECT_EQ(a->primary_index(), 0);
    for (DWORD index : {21u, 22u}) {
      const CMiniport* member = miniports[LabGuid(index)];
      EXPECT_EQ(member->team_id(), 0);
      EXPECT_EQ(member->flags(), kMiniportTeamMember);
      // The index is the member's position in its team's record: 21 stands first, 22 second.
      EXPECT_EQ(member->member_index(), index == 21 ? 0 : 1);
      EXPECT_EQ(Narrow(member->team_device_name()), Narrow(a->device_name()));
    }
    EXPECT_EQ(c->team_id(), 1);
    // 24 comes before 21 in C's record, so it is linked before the mismatch stops the scan.
    EXPECT_EQ(miniports[LabGuid(24)]->team_id(), 1);
    // Each member's role, as its team's device answers it for the member's position.
    EXPECT_EQ(miniports[LabGuid(21)]->QueryTeamMemberRole(), 0);
    EXPECT_EQ(miniports[LabGuid(22)]->QueryTeamMemberRole(), 1) << "standby";
    // The value holds 1 in its upper 16 bits and 0 in its lower ones. One element means one report
    // per build, and 21 keeps team 0 as checked above.
    EXPECT_EQ(reports_, std::vector<std::uint32_t>{0x00010000u}) << "C (1) meets A's member (0)";
  }
}

// Two teams whose records name each other: each links the other as its member, and a member's own
// members are not linked, so the cycle ends.
TEST_F(MiniportListLab, TeamsThatNameEachOtherEndTheirScan) {
  const std::string kTeamDriver = "ROOT\\KZ_KPZTEAMMP\\";
  // The answers to 0xFF023323 are given by hand and name the other team, whereas the Team entries
  // below name 21 and 22.
  lab_.Add({.index = 30,
            .mac = "02:00:00:00:00:AA",
            .node = kTeamDriver + "0000",
            .ndis = {{"oids", {{"0xFF023323", NtidRecordHex({"\\\\.\\" + LabGuid(31)}, 1)}}}}})
      .Add({.index = 31,
            .mac = "02:00:00:00:00:BB",
            .node = kTeamDriver + "0001",
            .ndis = {{"oids", {{"0xFF023323", NtidRecordHex({"\\\\.\\" + LabGuid(30)}, 1)}}}}})
      .Add({.index = 21, .mac = "02:00:00:00:00:21"})
      .Add({.index = 22, .mac = "02:00:00:00:00:22"})
      .Team({{"name", "A"}, {"kind", "ntid"}, {"members", {21}}, {"nics", {{{"interface", 30}}}}})
      .Team({{"name", "B"}, {"kind", "ntid"}, {"members", {22}}, {"nics", {{{"interface", 31}}}}})
      .Install();
  CMiniportList list;
  ASSERT_EQ(list.Build(), 0u);
  auto miniports = ByGuid(list);
  // Four interfaces give four nodes, so naming each other must not put 30 or 31 in the list twice.
  EXPECT_EQ(list.count(), 4u);
  EXPECT_EQ(miniports[LabGuid(30)]->team_id(), 0);
  // Masked, because only the member bit matters here, whatever other flags 31 carries.
  EXPECT_EQ(miniports[LabGuid(31)]->flags() & kMiniportTeamMember, kMiniportTeamMember);
}

// The intermediate driver's record holds eight entries: a team of nine keeps its count.
TEST_F(MiniportListLab, ATeamOfNineLinksTheEightItsRecordHolds) {
  // Collects the nine indices 21 to 29 for the team while the loop adds their adapters.
  nlohmann::json members = nlohmann::json::array();
  for (DWORD index = 21; index < 30; ++index) {
    char mac[32];
    // The decimal index is written as the last octet, so 21 becomes ":21". The nine addresses
    // differ from each other and from the team's ":AA".
    std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02u", index);
    lab_.Add({.index = index, .mac = mac});
    members.push_back(index);
  }
  lab_.Add({.index = 30, .mac = "02:00:00:00:00:AA", .node = "ROOT\\KZ_KPZTEAMMP\\0000"})
      .Team({{"name", "Nine"}, {"kind", "ntid"}, {"members", members}, {"nics", {{{"interface", 30}}}}})
      .Install();
  CMiniportList list;
  ASSERT_EQ(list.Build(), 0u);
  auto miniports = ByGuid(list);
  // The count is the record's own number, not the number of members linked.
  EXPECT_EQ(miniports[LabGuid(30)]->member_count(), 9);
  int linked = 0;
  for (DWORD index = 21; index < 30; ++index)
    linked += miniports[LabGuid(index)]->team_id() == 0;
  EXPECT_EQ(linked, 8);
  // The ninth member keeps the constructor's -1. It is still in the list through its own
  // interface.
  EXPECT_EQ(miniports[LabGuid(29)]->team_id(), -1);
}

// The four pairings: two teams on one MAC told apart by VLAN and GUID; a team without VLAN, up and
// without an address, never paired; a plain adapter by MAC alone, once; a team member never.
TEST_F(MiniportListLab, RowsArePairedByTeamVlanGuidAndAddress) {
  const std::string kTeamDriver = "ROOT\\KZ_KPZTEAMMP\\";
  // 30 and 31 share one MAC, as do 40 and 41. 33 has no IPv4 address, and 41 has a null "ndis", so
  // only 40 stands behind that shared address.
  lab_.Add({.index = 30, .mac = "02:00:00:00:00:AA", .node = kTeamDriver + "0000", .ipv4 = "10.0.30.1"})
      .Add({.index = 31, .mac = "02:00:00:00:00:AA", .node = kTeamDriver + "0001", .ipv4 = "10.0.31.1"})
      .Add({.index = 33, .mac = "02:00:00:00:00:BB", .node = kTeamDriver + "0002"})
      .Add({.index = 21, .mac = "02:00:00:00:00:21"})
      .Add({.index = 22, .mac = "02:00:00:00:00:22"})
      .Add({.index = 23, .mac = "02:00:00:00:00:23"})
      .Add({.index = 40, .mac = "02:00:00:00:00:40", .ipv4 = "10.0.40.1"})
      .Add({.index = 41, .mac = "02:00:00:00:00:40", .ndis = nullptr})
      .Team({{"name", "Vlan"},
             {"kind", "ntid"},
             {"members", {21}},
             {"nics", {{{"interface", 30}, {"vlan", 5}}}}})
      .Team({{"name", "Plain"}, {"kind", "ntid"}, {"members", {22}}, {"nics", {{{"interface", 31}}}}})
      .Team({{"name", "Bare"}, {"kind", "ntid"}, {"members", {23}}, {"nics", {{{"interface", 33}}}}})
      .Install();
  CMiniportList list;
  ASSERT_EQ(list.Build(), 0u);
  CIFTable table;
  ASSERT_EQ(table.Init(), 0u);
  // Each successful call claims a miniport, so the order of the calls below matters. "no row" is
  // kept apart from "none" so that a missing table row can't pass for a refused pairing.
  auto pair = [&](DWORD index) -> std::string {
    const MIB_IFROW* row = RowOf(table, index);
    if (row == nullptr) return "no row";
    const CMiniport* miniport = list.AllocateMiniport(*row, table.IpAddrTable());
    return miniport == nullptr ? "none" : Narrow(miniport->instance_guid());
  };
  // The row whose name holds the VLAN team's GUID is the VLAN team's, the other the plain team's.
  EXPECT_EQ(pair(31), LabGuid(31));
  // Row 31 went first. Pass 1 met team 30 with the same MAC and a VLAN, but its GUID was not in
  // the row's name, so it stayed unclaimed for this row.
  EXPECT_EQ(pair(30), LabGuid(30));
  // Pass 2 skips the team as fake, and pass 3 refuses it because its flags are not 0.
  EXPECT_EQ(pair(33), "none") << "up, no address: a fake interface";
  // Passes 1 and 2 want the team flag and pass 3 wants no flag at all, so a member fits none of
  // them.
  EXPECT_EQ(pair(21), "none") << "a team member";
  // Pass 3 makes no GUID test, so row 41 can take the miniport of 40.
  EXPECT_EQ(pair(41), LabGuid(40)) << "the first row with its address";
  EXPECT_EQ(pair(40), "none") << "claimed already";
  const CMiniport* claimed = ByGuid(list)[LabGuid(40)];
  EXPECT_EQ(claimed->claimed(), 1);
  // The index is that of the row that claimed it, not of the miniport's own interface 40.
  EXPECT_EQ(claimed->interface_index(), 41);
  EXPECT_EQ(list.FindByAddress(41, RowOf(table, 40)->bPhysAddr, 6), claimed);
  // The address is right, but the miniport now carries index 41, so asking for 40 finds nothing.
  EXPECT_EQ(list.FindByAddress(40, RowOf(table, 40)->bPhysAddr, 6), nullptr);
  // Pass 1 clears the flag when the condition is 2; pass 2 and pass 3 leave it alone.
  EXPECT_EQ(ByGuid(list)[LabGuid(30)]->fresh(), 0) << "a team paired while its link is up is not fresh";

  // With the team's link down the plain team is paired without an address.
  ASSERT_EQ(winhost::SetInterfaceLinkState(33, true, false), NO_ERROR);
  // A down link gets past the check for fake interfaces. The refusal above claimed nothing, so the
  // same team can still be paired now.
  EXPECT_EQ(pair(33), LabGuid(33));
}

TEST_F(MiniportListLab, NoNetworkClassInterfaceBuildsNothing) {
  lab_.Add({.index = 21, .mac = "02:00:00:00:00:21", .lan_interface = false})
      .Node({{"id", "USB\\VID_1F0C&PID_0001\\1"},
             {"properties", {{"ClassGUID", "{4D36E972-E325-11CE-BFC1-08002BE10318}"}}},
             {"interfaces",
              {"{AD498944-762F-11D0-8DCB-00C04FC3358C}\\{00000000-0000-0000-0000-000000000099}"}}})
      .Install();
  CMiniportList list;
  // No interface reaches the loop in Build, so its starting result of 8 is returned.
  EXPECT_EQ(list.Build(), 8u) << "no LAN interface, and a USB adapter's the filter rejects";
  EXPECT_EQ(list.count(), 0u);
}

TEST(MiniportListAddresses, AnInterfacesAddressesInTableOrder) {
  // The structure declares its rows as a trailing array, so the buffer is sized by hand for the
  // count and three rows.
  std::vector<BYTE> buffer(sizeof(DWORD) + 3 * sizeof(MIB_IPADDRROW), 0);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  table->dwNumEntries = 3;
  MIB_IPADDRROW* rows = table->table;
  // Addresses are in network byte order: 0x0100000A is stored as the bytes 0A 00 00 01, which is
  // 10.0.0.1.
  rows[0] = {0x0100000A, 7, 0, 0, 0, 0, 0};
  rows[1] = {0x0200000A, 8, 0, 0, 0, 0, 0};
  rows[2] = {0x0300000A, 7, 0, 0, 0, 0, 0};
  std::uint32_t out[3] = {};
  EXPECT_EQ(GetInterfaceAddresses(7, out, table), 0u);
  EXPECT_EQ(out[0], 0x0100000Au);
  // The second address of interface 7 comes from the third row but lands in out[1], as the row of
  // interface 8 leaves no gap.
  EXPECT_EQ(out[1], 0x0300000Au);
  std::uint32_t none[3] = {};
  EXPECT_EQ(GetInterfaceAddresses(9, none, table), 2u);
  // A null table gives the same 2 as an interface without addresses.
  EXPECT_EQ(GetInterfaceAddresses(7, none, nullptr), 2u);
}

// The sample: nine miniports (the loopback and the WAN miniport have none); the team's two interfaces
// are the native team 0 with VLANs 0xFFFD and 100 over its members 17 and 18.
class MiniportListSample : public ::testing::Test {
 protected:
  // The clock is switched for the whole process, so TearDown has to put the real one back.
  void SetUp() override { winhost::clock::UseScaledClock(1000); }
  void TearDown() override { winhost::clock::UseRealClock(); }
  // No LabMachine is installed on this root, so the tests run on the sample host.
  winhost::testing::TempHostRoot root_;
};

// The order matters, because the pairing test refers to these by position: 4 and 5 are the team's
// members, 7 and 8 its two interfaces.
const char* kSampleGuids[] = {
    "{8e41d2a3-6b7c-4c1d-a0e5-1f2b3c4d5e60}", "{8e41d2a3-6b7c-4c1d-a0e5-1f2b3c4d5e61}",
    "{a7c3e915-2b4d-4f60-8e1a-5c9d0b2f4e81}", "{a7c3e915-2b4d-4f60-8e1a-5c9d0b2f4e82}",
    "{a7c3e915-2b4d-4f60-8e1a-5c9d0b2f4e83}", "{a7c3e915-2b4d-4f60-8e1a-5c9d0b2f4e84}",
    "{3f0b6c2d-71a4-4e8b-9c15-2d6e8f10a3b7}", "{d4b2f610-3c8e-4a57-b1d9-6e0f2a4c8b19}",
    "{d4b2f610-3c8e-4a57-b1d9-6e0f2a4c8b20}",
};

TEST_F(MiniportListSample, TheSamplesMiniportsAndTheirPairing) {
  CMiniportList list;
  ASSERT_EQ(list.Build(), 0u);
  auto miniports = ByGuid(list);
  ASSERT_EQ(miniports.size(), 9u);
  // Together with the size of 9, this proves that the list holds exactly these miniports.
  for (const char* guid : kSampleGuids)
    EXPECT_EQ(miniports.count(guid), 1u) << guid;
  const CMiniport* team = miniports["{d4b2f610-3c8e-4a57-b1d9-6e0f2a4c8b19}"];
  const CMiniport* vlan = miniports["{d4b2f610-3c8e-4a57-b1d9-6e0f2a4c8b20}"];
  EXPECT_EQ(team->team_id(), 0);
  EXPECT_EQ(vlan->team_id(), 0);
  EXPECT_EQ(team->vlan_id(), 0xFFFD) << "the default interface has no VLAN";
  EXPECT_EQ(vlan->vlan_id(), 100);
  EXPECT_EQ(team->flags(), kMiniportTeam);
  // The name is kept as bytes that hold UTF-16 text, hence the cast. The expected value is the
  // word "empty", not an empty string.
  EXPECT_EQ(Narrow(reinterpret_cast<const WCHAR*>(team->vlan_name())), "empty");
  EXPECT_EQ(Narrow(vlan->connection_name()), "Team1 - VLAN 100");
  EXPECT_EQ(Narrow(vlan->ipv6_address()), "fe80::3ea8:2aff:fe4e:20c3");
  EXPECT_EQ(team->member_count(), 2);
  EXPECT_EQ(team->primary_index(), 0);
  for (const char* member :
       {"{a7c3e915-2b4d-4f60-8e1a-5c9d0b2f4e83}", "{a7c3e915-2b4d-4f60-8e1a-5c9d0b2f4e84}"}) {
    EXPECT_EQ(miniports[member]->team_id(), 0) << member;
    EXPECT_EQ(miniports[member]->flags(), kMiniportTeamMember) << member;
  }
  EXPECT_EQ(miniports["{8e41d2a3-6b7c-4c1d-a0e5-1f2b3c4d5e60}"]->flags(), 0);
  // A plain adapter keeps the constructor's flags of 0 and team id of -1.
  EXPECT_EQ(miniports["{8e41d2a3-6b7c-4c1d-a0e5-1f2b3c4d5e60}"]->team_id(), -1);
  EXPECT_TRUE(NativeTeamingInUse());

  CIFTable table;
  ASSERT_EQ(table.Init(), 0u);
  std::map<DWORD, std::string> paired;
  for (DWORD i = 0; i < table.RowCount(); ++i) {
    const MIB_IFROW& row = table.Row(i);
    // Unlisted rows and the loopback are left out of the map, so neither may appear in the
    // expected one.
    if (!table.IsListed(i) || row.dwType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    const CMiniport* miniport = list.AllocateMiniport(row, table.IpAddrTable());
    paired[row.dwIndex] = miniport == nullptr ? "none" : Narrow(miniport->instance_guid());
  }
  // 17 and 18 are team members and get nothing. 0xFFFD is not 0, so 19 goes through pass 1 just
  // like 20 with its VLAN 100, and the GUID decides which row gets which.
  EXPECT_EQ(paired, (std::map<DWORD, std::string>{{11, kSampleGuids[0]},
                                                  {12, kSampleGuids[1]},
                                                  {13, kSampleGuids[6]},
                                                  {14, kSampleGuids[2]},
                                                  {15, kSampleGuids[3]},
                                                  {17, "none"},
                                                  {18, "none"},
                                                  {19, kSampleGuids[7]},
                                                  {20, kSampleGuids[8]}}));
}

// The VLAN interface is not the team's primary one: the primary interface's GUID comes from its LAN
// interface under the composite bus.
TEST_F(MiniportListSample, TheParentOfTheTeamsVlanInterface) {
  std::vector<BYTE> info(lbfo_team_info::kSize, 0);
  // 40 characters hold the 38 of a GUID in braces and its terminator.
  WCHAR parent[40] = {};
  std::uint32_t vlan = 0;
  ASSERT_EQ(getTeamData("{d4b2f610-3c8e-4a57-b1d9-6e0f2a4c8b20}", info.data(), nullptr, nullptr, &vlan,
                        nullptr, parent, u"{d4b2f610-3c8e-4a57-b1d9-6e0f2a4c8b20}"),
            0u);
  EXPECT_EQ(vlan, 100u);
  // The GUID comes back in upper case here, while the list's own GUIDs are in lower case, and this
  // comparison is exact.
  EXPECT_EQ(std::u16string(parent), u"{D4B2F610-3C8E-4A57-B1D9-6E0F2A4C8B19}");
  // The preset text shows that a failed lookup leaves the buffer as it was.
  WCHAR guid[40] = u"untouched";
  CNetWMIClass session;
  getTeamMiniport(session, "{nothing}", guid);
  EXPECT_EQ(std::u16string(guid), u"untouched") << "no such team interface";
}

// One member's link goes: its connect status says so, WMI has it failed and the team degraded, the
// team's interface stays up; with both down the team's interface is down.
TEST_F(MiniportListSample, TheTeamFollowsItsMembersLinks) {
  CMiniportList list;
  ASSERT_EQ(list.Build(), 0u);
  auto miniports = ByGuid(list);
  // Both pointers are fetched once and used throughout: the connect status is queried from the
  // device at each call, so no new Build is needed after a link change.
  CMiniport* member = miniports["{a7c3e915-2b4d-4f60-8e1a-5c9d0b2f4e83}"];
  CMiniport* team = miniports["{d4b2f610-3c8e-4a57-b1d9-6e0f2a4c8b19}"];
  // Each call uses a new session and a zeroed buffer, so nothing carries over from an earlier
  // state. EXPECT is used because ASSERT can't stand in a lambda that returns a value.
  auto team_data = [] {
    std::vector<BYTE> data(lbfo_team_data::kSize, 0);
    CNetWMIClass session;
    EXPECT_EQ(
        CollectWmiTeamData(session, "{d4b2f610-3c8e-4a57-b1d9-6e0f2a4c8b19}", nullptr, data.data(), false),
        1);
    return data;
  };
  // Copies the four bytes, since a cast pointer into a byte buffer could break alignment and
  // aliasing rules.
  auto word = [](const std::vector<BYTE>& data, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, data.data() + at, 4);
    return value;
  };
  auto row_up = [](DWORD index) {
    // GetIfEntry finds the row by dwIndex, so it has to be set before the call.
    MIB_IFROW row{};
    row.dwIndex = index;
    return GetIfEntry(&row) == NO_ERROR && row.dwOperStatus == IF_OPER_STATUS_OPERATIONAL;
  };
  // The state with both links up, against which the later changes are measured.
  std::vector<BYTE> data = team_data();
  EXPECT_EQ(word(data, lbfo_team_data::kActiveCount), 2u);
  EXPECT_EQ(word(data, lbfo_team_data::kStatus), 2u) << "up";

  ASSERT_EQ(winhost::SetInterfaceLinkState(17, true, false), NO_ERROR);
  BYTE status[8] = {};
  DWORD returned = 0;
  // 0x00010114 is OID_GEN_MEDIA_CONNECT_STATUS, where 0 means connected and 1 disconnected. This
  // is the raw answer, not the condition code that GetConnectStatus gives.
  ASSERT_EQ(member->QueryOid(0x00010114, status, sizeof status, &returned), 0u);
  EXPECT_EQ(status[0], 1) << "disconnected";
  data = team_data();
  EXPECT_EQ(word(data, lbfo_team_data::kActiveCount), 1u);
  // The offset is the start of the member records plus the field's place within one, so it reads
  // the first member, 17.
  EXPECT_EQ(word(data, lbfo_team_data::kMembers + team_member_data::kOperational), kOperationalOther)
      << "the member failed";
  EXPECT_EQ(word(data, lbfo_team_data::kStatus), 6u) << "degraded";
  EXPECT_TRUE(row_up(19));
  // 0 is no link code, so the 2 expected below must have been written by the call.
  std::uint32_t condition = 0;
  team->GetConnectStatus(&condition);
  EXPECT_EQ(condition, 2u);

  ASSERT_EQ(winhost::SetInterfaceLinkState(18, true, false), NO_ERROR);
  // 19 and 20 are both interfaces of the one team, so both go down with its last member.
  EXPECT_FALSE(row_up(19));
  EXPECT_FALSE(row_up(20));
  team->GetConnectStatus(&condition);
  EXPECT_EQ(condition, 4u);
  // Read afresh; the team's status has gone from 2 through 6 to 5 as the two links went.
  EXPECT_EQ(word(team_data(), lbfo_team_data::kStatus), 5u) << "down";
}

}  // namespace
