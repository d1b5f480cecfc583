// Team data through WMI against WMI descriptions of the test's own: the codes the collector maps,
// members skipped and counted, VLAN ids, a member's state, team names that need escaping, the parent
// GUID, the firmware of a port found by its MAC address, and COM left as it was found.
#include "fenwick/net_wmi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/com/com.h"
#include "platform/testing/host_root.h"
#include "platform/wmi/repository.h"

namespace {

using nlohmann::json;
namespace wmi = winhost::wmi;

// Written in upper case; the first test asks for it in lower case.
constexpr const char* kNic = "{AAAAAAAA-0000-0000-0000-000000000001}";

// Builds the description the tests hand to WMI: one team, with any number of interfaces, members
// and ports, spread over the two namespaces the code connects to. Property names must match those
// the code reads, or it would see them as missing.
json Classes(const json& team, const json& nics, const json& members, const json& ports = json::array()) {
  return {{"namespaces",
           {{"root\\StandardCimv2",
             {{"classes",
               {{"MSFT_NetLbfoTeam",
                 {{"properties",
                   {{"Name", "string"},
                    {"Status", "uint32"},
                    {"TeamingMode", "uint32"},
                    {"LoadBalancingAlgorithm", "uint32"}}},
                  {"instances", json::array({team})}}},
                {"MSFT_NetLbfoTeamNic",
                 {{"properties",
                   {{"Name", "string"},
                    {"InstanceID", "string"},
                    {"Team", "string"},
                    {"VlanID", "uint32"},
                    {"Primary", "boolean"}}},
                  {"instances", nics}}},
                {"MSFT_NetLbfoTeamMember",
                 {{"properties",
                   {{"InstanceID", "string"},
                    {"Team", "string"},
                    {"AdministrativeMode", "uint32"},
                    {"OperationalMode", "uint32"},
                    {"FailureReason", "uint32"}}},
                  {"instances", members}}}}}}},
            {"root\\WMI",
             {{"classes",
               {{"EFX_Port",
                 {{"properties",
                   {{"externalport", "uint32"}, {"currentmacaddress", "uint8[]"}, {"mcfwversion", "string"}}},
                  {"instances", ports}}}}}}}}}};
}

// The interface takes its team's name, so both name fields of a record should hold the same text.
// A null vlan leaves VlanID without a value, which the collector stores as 0xFFFD.
json Nic(const char* id, const char* team, json vlan = nullptr,
         bool primary = true) {  // vlan: unsigned or null
  return {{"Name", team}, {"InstanceID", id}, {"Team", team}, {"VlanID", vlan}, {"Primary", primary}};
}

// Two digits of n complete the last group, so IDs keep the 38 characters of a braced GUID for n up
// to 99. The defaults describe an active member that is counted.
json Member(int n, const char* team, unsigned administrative = 0, unsigned operational = 0,
            unsigned failure = 0) {
  char id[64];
  std::snprintf(id, sizeof id, "{bbbbbbbb-0000-0000-0000-0000000000%02d}", n);
  return {{"InstanceID", id},
          {"Team", team},
          {"AdministrativeMode", administrative},
          {"OperationalMode", operational},
          {"FailureReason", failure}};
}

json Team(const char* name, unsigned status = 0, unsigned mode = 0, unsigned algorithm = 5) {
  return {{"Name", name}, {"Status", status}, {"TeamingMode", mode}, {"LoadBalancingAlgorithm", algorithm}};
}

// Copies the four bytes instead of casting the pointer, which has no alignment to rely on.
std::uint32_t Word(const std::vector<BYTE>& data, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, data.data() + at, 4);
  return value;
}

// Stops at a null or at the field's end. A 512-byte field without a terminator would therefore
// read as 256 characters, which the test of long names tells apart from the expected 255.
std::u16string Field(const std::vector<BYTE>& data, std::size_t at, std::size_t bytes) {
  std::u16string text;
  for (std::size_t i = at; i + 1 < at + bytes; i += 2) {
    const auto c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

class NetWmiTest : public ::testing::Test {
 protected:
  // Each query sleeps 120 ms, so the tests run on a scaled clock. The teaming flag is process-wide
  // and would otherwise carry over from an earlier test.
  void SetUp() override {
    winhost::clock::UseScaledClock(1000);
    ResetNativeTeamingForTesting();
  }
  // The description, the injected failures and the clock are set through free functions and not
  // held by the fixture, so they have to be undone here.
  void TearDown() override {
    wmi::ResetDescriptionForTesting();
    wmi::ClearInjectedFailures();
    winhost::clock::UseRealClock();
  }
  void Describe(const json& description) { ASSERT_EQ(wmi::SetDescriptionForTesting(description), ""); }
  // Gives each call a zeroed record and a new session, as CollectWmiTeamData expects. The record
  // is returned even when nothing was found; pass found to learn the result.
  std::vector<BYTE> Collect(const char* id, const WCHAR* team_miniport = nullptr, bool parent = false,
                            int* found = nullptr) {
    std::vector<BYTE> data(lbfo_team_data::kSize, 0);
    CNetWMIClass session;
    const int result = CollectWmiTeamData(session, id, team_miniport, data.data(), parent);
    if (found != nullptr) *found = result;
    return data;
  }

  winhost::testing::TempHostRoot root_;
};

TEST_F(NetWmiTest, TheCodesOfStatusModeAlgorithmAndMembers) {
  namespace d = lbfo_team_data;
  namespace m = team_member_data;
  // The first three numbers are what WMI reports and the last three the codes expected. In {7, 9,
  // 5, 5, 0, 5} an unlisted status becomes 5 and an unlisted mode 0, while algorithm 5 passes
  // through.
  const struct {
    unsigned status, mode, algorithm;
    std::uint32_t status_code, mode_code, algorithm_code;
  } cases[] = {
      {0, 0, 2, 2, 18, 2}, {2, 1, 3, 6, 17, 3}, {1, 2, 4, 5, 19, 4},
      {7, 9, 5, 5, 0, 5},  {0, 0, 0, 2, 18, 0}, {0, 0, 1, 2, 18, 0},
  };
  for (const auto& c : cases) {
    // Of the four members, the first two are active, the third has OperationalMode 2 and the
    // fourth is dropped for its FailureReason. That makes three counted and two active.
    Describe(Classes(Team("T", c.status, c.mode, c.algorithm), json::array({Nic(kNic, "T")}),
                     json::array({Member(1, "T", 0, 0), Member(2, "T", 1, 1), Member(3, "T", 0, 2),
                                  Member(4, "T", 0, 0, 6)})));
    int found = 0;
    const std::vector<BYTE> data = Collect("{aaaaaaaa-0000-0000-0000-000000000001}", nullptr, false, &found);
    ASSERT_EQ(found, 1) << "the instance id compares without case";
    EXPECT_EQ(Word(data, d::kStatus), c.status_code);
    EXPECT_EQ(Word(data, d::kTeamingMode), c.mode_code);
    EXPECT_EQ(Word(data, d::kLoadBalancing), c.algorithm_code);
    EXPECT_EQ(Word(data, d::kMemberCount), 3u) << "FailureReason 6 is not counted";
    EXPECT_EQ(Word(data, d::kActiveCount), 2u);
    EXPECT_EQ(Field(data, d::kTeamName, d::kTextBytes), u"T");
    EXPECT_EQ(data[d::kPrimary], 1);
    // No miniport GUID was given, so the identity is a device path in lower case.
    EXPECT_EQ(Field(data, d::kMembers, m::kIdentityBytes), u"\\\\.\\{bbbbbbbb-0000-0000-0000-000000000001}");
    EXPECT_EQ(data[d::kMembers + m::kAdministrative], 1);
    EXPECT_EQ(data[d::kMembers + m::kSize + m::kAdministrative], 0);
    EXPECT_EQ(Word(data, d::kMembers + 2 * m::kSize + m::kOperational), kOperationalOther);
    EXPECT_EQ(Word(data, d::kMembers + m::kSize + m::kOperational), kOperationalActive);
  }
  EXPECT_TRUE(NativeTeamingInUse());
}

TEST_F(NetWmiTest, VlanIdsMembersBeyondThirtyTwoAndTheParentGuid) {
  json members = json::array();
  // One member more than the record can hold.
  for (int n = 1; n <= 33; ++n)
    members.push_back(Member(n, "T"));
  // Three interfaces of one team: a primary one without a VLAN, and two others with VLAN 0 and
  // VLAN 42.
  Describe(Classes(Team("T"),
                   {Nic(kNic, "T"), Nic("{AAAAAAAA-0000-0000-0000-000000000002}", "T", 0u, false),
                    Nic("{AAAAAAAA-0000-0000-0000-000000000003}", "T", 42u, false)},
                   members));
  EXPECT_EQ(GetTeamVlanId(kNic), 0xFFFD) << "no VLAN";
  EXPECT_EQ(GetTeamVlanId("{AAAAAAAA-0000-0000-0000-000000000002}"), 0xFFFE) << "VLAN 0";
  EXPECT_EQ(GetTeamVlanId("{AAAAAAAA-0000-0000-0000-000000000003}"), 42);
  EXPECT_EQ(GetTeamVlanId("{AAAAAAAA-0000-0000-0000-000000000009}"), -1);
  EXPECT_EQ(GetTeamVlanId(nullptr), -1);

  std::vector<BYTE> info(lbfo_team_info::kSize, 0);
  std::uint32_t mode = 0, algorithm = 0, vlan = 0;
  WCHAR name[256] = {}, parent[40] = {};
  // This interface isn't primary and the team has many members, so the collector searches for the
  // primary one. It finds kNic but no composite bus path for it, falls back to the given GUID, and
  // getTeamData puts that in upper case.
  ASSERT_EQ(getTeamData("{AAAAAAAA-0000-0000-0000-000000000002}", info.data(), &mode, &algorithm, &vlan, name,
                        parent, u"{cccccccc-0000-0000-0000-000000000000}"),
            0u);
  EXPECT_EQ(Word(info, lbfo_team_info::kMemberCount), 32u) << "the first 32";
  // Entry 31 is the last slot, and it holds member 32 because none was skipped.
  EXPECT_EQ(Field(info, lbfo_team_info::kMembers + 31 * team_member_data::kSize, 256),
            u"{BBBBBBBB-0000-0000-0000-000000000032}")
      << "with a team miniport GUID: the id in upper case";
  EXPECT_EQ(mode, 18u);
  EXPECT_EQ(algorithm, 5u);
  EXPECT_EQ(vlan, 0xFFFEu);
  EXPECT_EQ(std::u16string(name), u"T");
  EXPECT_EQ(std::u16string(parent), u"{CCCCCCCC-0000-0000-0000-000000000000}")
      << "not primary, and no primary interface under the composite bus: the team miniport's own";
  // The values that may be left out are all null here, so only the ID and the record are required.
  EXPECT_EQ(getTeamData("{AAAAAAAA-0000-0000-0000-000000000009}", info.data(), nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr),
            55u);
  EXPECT_EQ(getTeamData(kNic, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 55u);

  // A team of one takes its member as the parent.
  Describe(
      Classes(Team("One"), json::array({Nic(kNic, "One", nullptr, false)}), json::array({Member(7, "One")})));
  // With a single member neither the given miniport GUID nor the primary interface matters: the
  // member's upper-case ID is the parent.
  const std::vector<BYTE> one = Collect(kNic, u"{cccccccc-0000-0000-0000-000000000000}", true);
  EXPECT_EQ(Field(one, lbfo_team_data::kParentGuid, 80), u"{BBBBBBBB-0000-0000-0000-000000000007}");
}

TEST_F(NetWmiTest, TeamNamesThatNeedEscapingAndTheTypeQuery) {
  // Holds both characters that WqlText escapes. The name goes into the team query and the member
  // query, so the mode of 17 and the two members below show that each found its match.
  const char* kOdd = "a\"b\\c";
  Describe(Classes(Team(kOdd, 0, 1, 4), json::array({Nic(kNic, kOdd)}),
                   json::array({Member(1, kOdd), Member(2, kOdd, 1, 1)})));
  std::uint32_t algorithm = 0;
  char name[8] = {};
  EXPECT_EQ(getTeamType(kNic, &algorithm, name, sizeof name), 17u) << "the team is found by its odd name";
  EXPECT_EQ(algorithm, 4u);
  EXPECT_STREQ(name, kOdd);
  // Three bytes take two characters and leave the last zero in place as the terminator.
  char short_name[3] = {};
  EXPECT_EQ(getTeamType(kNic, nullptr, short_name, sizeof short_name), 17u);
  EXPECT_STREQ(short_name, "a\"") << "cut to the buffer, its terminator kept";
  EXPECT_EQ(Word(Collect(kNic), lbfo_team_data::kMemberCount), 2u);
  EXPECT_EQ(getTeamType("{AAAAAAAA-0000-0000-0000-000000000009}", nullptr, nullptr, 0), 0u);
  EXPECT_EQ(WqlText(u"a\"b\\c"), u"a\\\"b\\\\c");

  // A name longer than its field: cut to 255 characters and terminated.
  const std::string long_name(300, 'L');
  Describe(Classes(Team(long_name.c_str()), json::array({Nic(kNic, long_name.c_str())}), json::array()));
  const std::vector<BYTE> data = Collect(kNic);
  EXPECT_EQ(Field(data, lbfo_team_data::kTeamName, lbfo_team_data::kTextBytes), std::u16string(255, u'L'));
  EXPECT_EQ(Field(data, lbfo_team_data::kNicName, lbfo_team_data::kTextBytes), std::u16string(255, u'L'));
}

TEST_F(NetWmiTest, MemberStates) {
  // Member 3 has an administrative mode outside 0 and 1. Member 4 is administratively standby, but
  // its operational mode decides.
  Describe(Classes(Team("T"), json::array({Nic(kNic, "T")}),
                   json::array({Member(1, "T", 0, 0), Member(2, "T", 1, 1), Member(3, "T", 7, 0),
                                Member(4, "T", 1, 4096)})));
  EXPECT_EQ(GetTeamMemberState("{bbbbbbbb-0000-0000-0000-000000000001}"), 0);
  EXPECT_EQ(GetTeamMemberState("{bbbbbbbb-0000-0000-0000-000000000002}"), 1);
  EXPECT_EQ(GetTeamMemberState("{bbbbbbbb-0000-0000-0000-000000000003}"), -1);
  EXPECT_EQ(GetTeamMemberState("{bbbbbbbb-0000-0000-0000-000000000004}"), 4096)
      << "whatever its administrative mode";
  EXPECT_EQ(GetTeamMemberState("{bbbbbbbb-0000-0000-0000-000000000009}"), -1);
  // 58 characters of fixed text, 100 of ID and the terminator make 159 bytes.
  EXPECT_EQ(GetTeamMemberState(std::string(100, 'x').c_str()), -1)
      << "a statement over 128 bytes is not asked";
  WCHAR vlan_name[8] = {};
  EXPECT_EQ(GetWmiVlanName(nullptr, vlan_name), 0u);
  EXPECT_EQ(std::u16string(vlan_name), u"empty");
}

TEST_F(NetWmiTest, PortFirmwareByMacAddress) {
  const BYTE mac[6] = {0x00, 0x0F, 0x53, 0x01, 0x02, 0x03};
  // The MAC above in decimal: 0x0F is 15 and 0x53 is 83. The other address differs only in its
  // last byte, so a comparison that stopped early would take it for a match.
  const json near = json::array({0u, 15u, 83u, 1u, 2u, 3u});
  const json far = json::array({0u, 15u, 83u, 1u, 2u, 4u});
  // The matching port comes first because the last match wins: if any of the later three were
  // accepted, its version would replace "4.0.571". The fourth has the right address but is left
  // out by the query's externalport condition.
  Describe(Classes(
      Team("T"), json::array(), json::array(),
      json::array({{{"externalport", 1u}, {"currentmacaddress", near}, {"mcfwversion", "4.0.571"}},
                   {{"externalport", 1u}, {"currentmacaddress", far}, {"mcfwversion", "wrong"}},
                   {{"externalport", 1u}, {"mcfwversion", "no address"}},
                   {{"externalport", 0u}, {"currentmacaddress", near}, {"mcfwversion", "internal"}}})));
  // Clears the process's security setting so that the first call below sets it itself and the
  // second one meets RPC_E_TOO_LATE.
  winhost::com::ResetProcessSecurityForTesting();
  WCHAR text[32] = {};
  EXPECT_EQ(GetEfxPortFirmware(text, 32, mac), 1);
  EXPECT_EQ(std::u16string(text), u"4.0.571") << "neither a port without its address nor an internal one";
  std::memset(text, 0, sizeof text);
  // A capacity of 4 leaves three characters and the terminator, hence "4.0".
  EXPECT_EQ(GetEfxPortFirmware(text, 4, mac), 1) << "security is set: RPC_E_TOO_LATE is no failure";
  EXPECT_EQ(std::u16string(text), u"4.0");
  // The connection fails after COM was initialised, so the count below also checks that the
  // destructor balances a session given up halfway.
  wmi::InjectFailure(u"root\\WMI", u"", wmi::Operation::kConnect, WBEM_E_ACCESS_DENIED);
  EXPECT_EQ(GetEfxPortFirmware(text, 32, mac), 0);
  EXPECT_EQ(winhost::com::ThreadInitCount(), 0) << "COM as it was";
}

// A thread in a single-threaded apartment: the session's CoInitializeEx fails and its end must not
// uninitialise the caller's COM.
TEST_F(NetWmiTest, ComIsUninitialisedOnlyAfterItWasInitialised) {
  Describe(Classes(Team("T"), json::array({Nic(kNic, "T")}), json::array({Member(1, "T")})));
  // The session asks for the multithreaded apartment, which COM refuses on a thread that has
  // already chosen this one.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(GetTeamVlanId(kNic), -1);
  // The one initialisation left is the test's own; a destructor that always called CoUninitialize
  // would have brought it to 0.
  EXPECT_EQ(winhost::com::ThreadInitCount(), 1);
  CoUninitialize();
  // With the apartment closed the same call works on the same thread, so the -1 came from COM and
  // not from the description.
  EXPECT_EQ(GetTeamVlanId(kNic), 0xFFFD);
  EXPECT_EQ(winhost::com::ThreadInitCount(), 0);
}

}  // namespace
