// The host's native teams as WMI shows them in root\StandardCimv2, computed from the description's
// "teams" of kind "lbfo" (aggregates.h) and the links now:
//   "network.lbfo.teams"         MSFT_NetLbfoTeam: Name, Members, TeamNics, TeamingMode,
//                                LoadBalancingAlgorithm, Status (0 up, 1 down, 2 degraded)
//   "network.lbfo.team_nics"     MSFT_NetLbfoTeamNic: Name ("Team1", "Team1 - VLAN 100"), InstanceID (the
//                                interface's GUID), Team, VlanID (null for the default interface), Primary
//                                and Default (the default interface), InterfaceDescription
//   "network.lbfo.team_members"  MSFT_NetLbfoTeamMember: Name (the connection name), InstanceID, Team,
//                                AdministrativeMode (0 active, 1 standby), OperationalMode (0 active,
//                                1 standby, 2 failed), FailureReason (0, or 2 while its link is down),
//                                InterfaceDescription
//
// And, from each interface of the description:
//   "network.adapter_configurations"  root\cimv2 Win32_NetworkAdapterConfiguration: InterfaceIndex,
//                                     IPEnabled (the interface has an address), Description, SettingID
//   "network.adapters"                root\cimv2 Win32_NetworkAdapter: InterfaceIndex, Name (the
//                                     description), NetConnectionID (the friendly name), GUID
//   "network.net_adapters"            root\StandardCimv2 MSFT_NetAdapter: InterfaceIndex, Name,
//                                     InterfaceDescription, InterfaceGuid
//   "network.duplex_status"           root\WMI IntlLan_DuplexStatus: InstanceName (the description) and
//                                     DuplexStatus of each interface with a "duplex_status"
//   "network.hyperv_switches"         root\virtualization\v2 Msvm_VirtualEthernetSwitch: Name and
//                                     ElementName of each "hyperv_switches" entry
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace winhost::wmi {

bool IsNetworkProvider(const std::string& name);
std::vector<nlohmann::json> NetworkInstances(const std::string& name);

}  // namespace winhost::wmi
