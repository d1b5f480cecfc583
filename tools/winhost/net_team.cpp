// winhost net team: the host's teams and their members' roles.
//   winhost net team list                             every team: its interfaces and members, their state
//   winhost net team member TEAM IFINDEX active|standby   a member's role, for every process of the host
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/iphlp/aggregates.h"
#include "platform/iphlp/iphlp.h"
#include "tools/winhost/command.h"
#include "tools/winhost/net_commands.h"

namespace winhost::tool {
namespace {

const char* StatusText(net::TeamStatus status) {
  switch (status) {
    case net::TeamStatus::kUp:
      return "up";
    case net::TeamStatus::kDown:
      return "down";
    case net::TeamStatus::kDegraded:
      return "degraded";
  }
  // Reached only by a value outside the cases above; without a default label the compiler can warn
  // when a new status has no text.
  return "?";
}

// A member's role and its link are separate answers: one whose link is down is still listed as
// active, but as failed.
int List() {
  for (const net::Team& team : net::DescribedAggregates().teams) {
    std::printf("%s  %s  %s  teaming mode %u  load balancing %u\n", team.name.c_str(),
                team.kind == net::TeamKind::kLbfo ? "lbfo" : "ntid", StatusText(net::StatusOf(team)),
                team.teaming_mode, team.load_balancing);
    for (const net::TeamNic& nic : team.nics) {
      // An interface without a VLAN shows as "default", one with VLAN 100 as "vlan 100".
      const std::string vlan = nic.vlan ? "vlan " + std::to_string(*nic.vlan) : std::string("default");
      std::printf("  interface %-5u %-9s %s\n", nic.interface_index, vlan.c_str(),
                  net::MemberUp(nic.interface_index) ? "up" : "down");
    }
    for (DWORD member : team.members)
      std::printf("  member    %-5u %-9s %s\n", member, net::IsStandby(team, member) ? "standby" : "active",
                  net::MemberUp(member) ? "up" : "failed");
  }
  return 0;
}

}  // namespace

int RunNetTeam(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) return List();
  if (argc == 5 && std::strcmp(argv[1], "member") == 0) {
    char* end = nullptr;
    const unsigned long index = std::strtoul(argv[3], &end, 10);
    const bool standby = std::strcmp(argv[4], "standby") == 0;
    // The range is checked before the cast to DWORD, which would drop the upper bits: 4294967313
    // would otherwise end up as interface 17. A role other than the two known words is refused
    // here too, so `standby` being false below means "active" and not a typing error.
    if (end == argv[3] || *end != '\0' || argv[3][0] == '-' || index == 0 || index > 0xFFFFFFFFul ||
        (!standby && std::strcmp(argv[4], "active") != 0)) {
      std::fprintf(stderr, "winhost net team member: usage: TEAM IFINDEX active|standby\n");
      return kUsageError;
    }
    const DWORD status = net::SetTeamMemberRole(argv[2], static_cast<DWORD>(index), standby);
    // Told apart from other failures because the arguments are at fault here, not the writing of
    // the host's state.
    if (status == ERROR_NOT_FOUND) {
      std::fprintf(stderr, "winhost net team member: interface %lu is not a member of a team '%s'\n", index,
                   argv[2]);
      return 1;
    }
    if (status != NO_ERROR) {
      std::fprintf(stderr, "winhost net team member: could not change the role (error %u)\n", status);
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr,
               "winhost net team: usage: net team list | net team member TEAM IFINDEX active|standby\n");
  return kUsageError;
}

}  // namespace winhost::tool
