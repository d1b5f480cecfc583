// Interfaces that stand on other interfaces: the host's teams and its bridge, from the machine
// description's network section.
//
//   "teams": [{"name": "Team1",                  unique without case, 1 to 255 characters
//              "kind": "lbfo",                   "lbfo" (the host's own teaming, default) or "ntid" (a
//                                                teaming intermediate driver's team)
//              "members": [17, 18],              1 to 32 interfaces of the description, in team order
//              "standby": [18],                  members that start in the standby role (default none)
//              "nics": [{"interface": 19},       the team's own interfaces, 1 to 32; "vlan" 1 to 4094
//                       {"interface": 20, "vlan": 100}],
//              "teaming_mode": 0,                lbfo: 0 switch independent, 1 static, 2 LACP
//              "load_balancing": 5}]             lbfo: 0, 2 to 5 as WMI numbers them (default 5)
//   "bridge": {"interface": 13, "members": [14, 15]}
//
// An interface belongs to at most one team, as a member or as a team interface. A description that
// breaks these rules is a fatal configuration error (exit 78, the position named).
//
// A team interface or the bridge is operationally up while its own link is up and one of its members
// is present and up (iphlp.h). A member's role (active or standby) can change at run time
// (SetTeamMemberRole, `winhost net team member`) for every process of the host: the host state file
// network/teams.json keeps the roles that differ from the description.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/types.h"

namespace winhost::net {

enum class TeamKind { kLbfo, kNtid };

struct TeamNic {
  DWORD interface_index = 0;
  std::optional<DWORD> vlan;  // none: the team's default interface
};

struct Team {
  std::string name;
  TeamKind kind = TeamKind::kLbfo;
  std::vector<DWORD> members;
  std::vector<DWORD> standby;  // as described
  std::vector<TeamNic> nics;
  DWORD teaming_mode = 0;
  DWORD load_balancing = 5;
};

struct Aggregates {
  std::vector<Team> teams;
  DWORD bridge = 0;  // 0: no bridge
  std::vector<DWORD> bridge_members;

  // The members an interface stands on (a team interface's team members, the bridge's members); null
  // for an interface that stands on nothing.
  const std::vector<DWORD>* MembersOf(DWORD index) const;
  // The team whose interface (with `nic` set to it) or member that is; null for none.
  const Team* TeamOfNic(DWORD index, const TeamNic** nic = nullptr) const;
  const Team* TeamOfMember(DWORD index) const;
  // By name, without case.
  const Team* FindTeam(std::string_view name) const;
};

// The teams and bridge of a network section; the first fault, with its position, in *error.
bool ParseAggregates(const nlohmann::json& section, Aggregates* out, std::string* error);

// The current description's teams and bridge (parsed once per description).
const Aggregates& DescribedAggregates();

// Whether a member is in the standby role now: the host's change, else the description.
bool IsStandby(const Team& team, DWORD member);

// Whether a member is present and operationally up now.
bool MemberUp(DWORD member);

// A team's status as the host's teaming reports it (WMI's numbers): up while every member is up, down
// while none is, degraded between.
enum class TeamStatus : DWORD { kUp = 0, kDown = 1, kDegraded = 2 };
TeamStatus StatusOf(const Team& team);

// Sets a member's role for the whole host. ERROR_NOT_FOUND for an unknown team or an interface that is
// not its member; ERROR_CANTWRITE when the state can't be written.
DWORD SetTeamMemberRole(std::string_view team, DWORD member, bool standby);

}  // namespace winhost::net
