// The teams and the bridge of a network section: the rules a description must keep, the sample's
// team, and the members' roles changed for the whole host.
#include "platform/iphlp/aggregates.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/errors.h"
#include "platform/testing/host_root.h"

namespace {

namespace net = winhost::net;
using nlohmann::json;

// Builds a network section with interfaces 11 to 15 described. A null bridge leaves the key out
// altogether, so the parser sees a section without a bridge and not one whose bridge is null.
json Section(const json& teams, const json& bridge = nullptr) {
  json section = {{"interfaces", json::array()}};
  for (int index : {11, 12, 13, 14, 15})
    section["interfaces"].push_back({{"index", index}});
  section["teams"] = teams;
  if (!bridge.is_null()) section["bridge"] = bridge;
  return section;
}

// An empty result stands for an accepted section, so one string comparison can check both
// outcomes.
std::string ErrorOf(const json& section) {
  net::Aggregates parsed;
  std::string error;
  return net::ParseAggregates(section, &parsed, &error) ? std::string() : error;
}

TEST(Aggregates, TheDescriptionsRulesNameThePositionOfTheFault) {
  const json team = {{"name", "T"}, {"members", {11, 12}}, {"nics", {{{"interface", 13}}}}};
  // Copies the valid team and replaces or adds a single key, so each case built with it differs
  // from a good description in that key alone.
  auto with = [&](const char* key, const json& value) {
    json changed = team;
    changed[key] = value;
    return json::array({changed});
  };
  const struct {
    json section;
    const char* expected;
  } cases[] = {
      {Section(with("members", {11, 99})), "network.teams[0].members[1]: interface 99 is not described"},
      {Section(with("members", json::array())), "network.teams[0].members: a team has 1 to 32 members"},
      {Section(with("members", {11, 11})), "interface 11 is listed twice"},
      {Section(with("kind", "bond")), "network.teams[0].kind: must be \"lbfo\" or \"ntid\""},
      {Section(with("standby", {13})), "network.teams[0].standby: interface 13 is not a member"},
      {Section(with("nics", {{{"interface", 13}, {"vlan", 4095}}})), "network.teams[0].nics[0].vlan"},
      {Section(with("nics", {{{"interface", 11}}})), "interface 11 already belongs to network.teams[0]"},
      {Section(with("name", "")), "network.teams[0].name: must be a text of 1 to 255 characters"},
      {Section(with("colour", "red")), "network.teams[0].colour: is not a known member"},
      {Section({team, team}), "network.teams[1].name: 'T' is named twice"},
      {Section(json::array(), {{"interface", 13}, {"members", {14, 98}}}), "network.bridge.members[1]"},
  };
  // The expected text only has to occur somewhere in the message, so a case may leave out the
  // position or the end of the sentence, as "interface 11 is listed twice" does.
  for (const auto& c : cases) {
    EXPECT_NE(ErrorOf(c.section).find(c.expected), std::string::npos)
        << c.section.dump() << " -> " << ErrorOf(c.section);
  }
  // The counterpart of the faults: 13 is the team's interface, 14 the bridge and 15 its member, so
  // no interface has two roles and the section passes.
  EXPECT_EQ(ErrorOf(Section(json::array({team}), {{"interface", 14}, {"members", {15}}})), "");
}

TEST(Aggregates, TheSamplesTeamAndBridgeAndTheMembersRoles) {
  winhost::testing::TempHostRoot root;
  const net::Aggregates& aggregates = net::DescribedAggregates();
  ASSERT_EQ(aggregates.teams.size(), 1u);
  const net::Team& team = aggregates.teams[0];
  EXPECT_EQ(team.name, "Team1");
  EXPECT_EQ(team.kind, net::TeamKind::kLbfo);
  EXPECT_EQ(team.members, (std::vector<DWORD>{17, 18}));
  const net::TeamNic* nic = nullptr;
  // Comparing addresses shows that the lookups return pointers into the described teams and not
  // copies.
  EXPECT_EQ(aggregates.TeamOfNic(20, &nic), &team);
  EXPECT_EQ(nic->vlan, 100u);
  EXPECT_EQ(aggregates.TeamOfMember(18), &team);
  EXPECT_EQ(aggregates.FindTeam("team1"), &team);
  EXPECT_EQ(*aggregates.MembersOf(13), (std::vector<DWORD>{14, 15}));
  // 17 is itself a team member, but it stands on no other interface, so there is no member list
  // for it.
  EXPECT_EQ(aggregates.MembersOf(17), nullptr);

  // No role has been changed yet, so this is the description's answer.
  EXPECT_FALSE(net::IsStandby(team, 18));
  ASSERT_EQ(net::SetTeamMemberRole("TEAM1", 18, true), NO_ERROR);
  EXPECT_TRUE(net::IsStandby(team, 18));
  // The change is kept per member: making 18 standby leaves 17 active.
  EXPECT_FALSE(net::IsStandby(team, 17));
  ASSERT_EQ(net::SetTeamMemberRole("Team1", 18, false), NO_ERROR);
  EXPECT_FALSE(net::IsStandby(team, 18));
  EXPECT_EQ(net::SetTeamMemberRole("Team1", 19, true), ERROR_NOT_FOUND) << "a team interface is no member";
  EXPECT_EQ(net::SetTeamMemberRole("Team2", 17, true), ERROR_NOT_FOUND);
}

}  // namespace
