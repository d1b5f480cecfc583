// `winhost net team`, `winhost net oid` and `winhost wmi query` on the sample: the native team as WMI
// shows it, following the members' links and roles that other invocations change.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/host_root.h"
#include "tools/winhost/run_winhost.h"

namespace {

// The single quotes keep the shell from touching the backslash in the namespace.
const char kTeamQuery[] = R"(wmi query 'root\StandardCimv2' "SELECT Name, Status FROM MSFT_NetLbfoTeam")";

// The InstanceID value needs double quotes inside the query, so here the query as a whole stands
// in single quotes. Any index but 17 gets the second GUID, so only 17 and 18 make sense as
// arguments.
std::string MemberQuery(int index) {
  const char* guid =
      index == 17 ? "{A7C3E915-2B4D-4F60-8E1A-5C9D0B2F4E83}" : "{A7C3E915-2B4D-4F60-8E1A-5C9D0B2F4E84}";
  return std::string(
             R"(wmi query 'root\StandardCimv2' 'SELECT AdministrativeMode, OperationalMode, FailureReason )"
             R"(FROM MSFT_NetLbfoTeamMember WHERE InstanceID = ")") +
         guid + "\"'";
}

// Each RunWinhost is a process of its own, so a change is seen later only through the host state
// under `root`. The steps build on each other: with 17 down the team is degraded, and when 18 goes
// down as well no member is left and the team is down.
TEST(WinhostNetTeam, TheTeamFollowsItsMembersLinksAndRoles) {
  winhost::testing::TempHostRoot root;
  WinhostResult team = RunWinhost(kTeamQuery);
  ASSERT_EQ(team.exit_code, 0) << team.output;
  EXPECT_EQ(team.output, "Name=Team1\nStatus=0\n");
  const WinhostResult nics =
      RunWinhost(R"(wmi query 'root\StandardCimv2' "SELECT Name, VlanID, Primary FROM MSFT_NetLbfoTeamNic")");
  EXPECT_EQ(nics.output,
            "Name=Team1\nVlanID=(null)\nPrimary=TRUE\n\nName=Team1 - VLAN 100\nVlanID=100\nPrimary=FALSE\n");

  ASSERT_EQ(RunWinhost("net link 17 down").exit_code, 0);
  EXPECT_EQ(RunWinhost(kTeamQuery).output, "Name=Team1\nStatus=2\n") << "degraded";
  EXPECT_EQ(RunWinhost(MemberQuery(17)).output, "AdministrativeMode=0\nOperationalMode=2\nFailureReason=2\n");
  const WinhostResult list = RunWinhost("net team list");
  // The gaps come from the padded columns of List: the index fills 5 characters and the VLAN or
  // role 9.
  EXPECT_EQ(list.output,
            "Team1  lbfo  degraded  teaming mode 0  load balancing 5\n"
            "  interface 19    default   up\n"
            "  interface 20    vlan 100  up\n"
            "  member    17    active    failed\n"
            "  member    18    active    up\n");

  // The team is named Team1; the lower-case spelling checks that the name is matched without
  // regard to case.
  ASSERT_EQ(RunWinhost("net team member team1 18 standby").exit_code, 0);
  EXPECT_EQ(RunWinhost(MemberQuery(18)).output, "AdministrativeMode=1\nOperationalMode=1\nFailureReason=0\n");
  ASSERT_EQ(RunWinhost("net link 18 down").exit_code, 0);
  EXPECT_EQ(RunWinhost(kTeamQuery).output, "Name=Team1\nStatus=1\n") << "down";
  EXPECT_NE(RunWinhost("net team list").output.find("interface 19    default   down"), std::string::npos);

  EXPECT_NE(RunWinhost("net team member Team1 11 standby").exit_code, 0) << "not a member";
  EXPECT_NE(RunWinhost("net team member Team1 17 asleep").exit_code, 0);
}

TEST(WinhostNetTeam, OidAnswersAndQueriesThatFail) {
  winhost::testing::TempHostRoot root;
  EXPECT_EQ(RunWinhost("net oid 17 0x00010104").output, "interface 17 OID 0x00010104: 4 bytes 00000000\n");
  // The failure is set by one process and must show in the next one, until it is healed.
  ASSERT_EQ(RunWinhost("net oid 17 0x00010104 fail 31").exit_code, 0);
  const WinhostResult failed = RunWinhost("net oid 17 0x00010104");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.output, "interface 17 OID 0x00010104: error 31\n");
  EXPECT_NE(RunWinhost("net oid 1 0x00010104").exit_code, 0) << "the loopback has no miniport";
  // Without its CODE, fail is a usage error and leaves the state alone.
  EXPECT_NE(RunWinhost("net oid 17 0x00010104 fail").exit_code, 0);

  // A known class without instances is a success with no output, whereas an unknown class or
  // namespace fails.
  const WinhostResult none = RunWinhost(R"(wmi query 'root\WMI' "SELECT * FROM EFX_Port")");
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.output, "");
  EXPECT_EQ(RunWinhost(R"(wmi query 'root\WMI' "SELECT * FROM Nothing")").exit_code, 1);
  EXPECT_EQ(RunWinhost(R"(wmi query 'root\nowhere' "SELECT * FROM EFX_Port")").exit_code, 1);
}

}  // namespace
