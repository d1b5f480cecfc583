/*
 * Builds the network classes' instances from the machine description, with one function per
 * provider name and a dispatcher at the end. The teaming classes start from the described
 * aggregates and look up interface names by index, while the adapter classes walk the interface
 * entries directly. Both ways skip an entry without an unsigned index, so they agree on which
 * interfaces exist. Nothing is kept between calls.
 */
#include "platform/wmi/network_providers.h"

#include <map>

#include "platform/iphlp/aggregates.h"
#include "platform/machine/machine.h"

namespace winhost::wmi {
namespace {

using nlohmann::json;

// An interface's texts under the names used here: `guid` comes from "adapter_name", `friendly`
// from "friendly_name". A text that the description lacks is empty.
struct Names {
  std::string guid;
  std::string friendly;
  std::string description;
};

// The description's names of every interface, by index.
std::map<DWORD, Names> InterfaceNames() {
  std::map<DWORD, Names> names;
  const json& section = MachineSection("network");
  if (!section.is_object() || !section.contains("interfaces") || !section["interfaces"].is_array())
    return names;
  for (const json& entry : section["interfaces"]) {
    // A negative, fractional or textual index fails is_number_unsigned, and the entry is passed
    // over.
    if (!entry.is_object() || !entry.contains("index") || !entry["index"].is_number_unsigned()) continue;
    auto text = [&](const char* key) {
      auto it = entry.find(key);
      return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // When two entries share an index, the later one's names replace the earlier one's.
    names[static_cast<DWORD>(entry["index"].get<std::uint64_t>())] = {
        text("adapter_name"), text("friendly_name"), text("description")};
  }
  return names;
}

// A team "Team1" gives "Team1" for its interface without a VLAN and "Team1 - VLAN 20" for VLAN 20.
// Teams and TeamNics both name interfaces through this, so TeamNics in the one matches Name in the
// other.
std::string NicName(const net::Team& team, const net::TeamNic& nic) {
  return nic.vlan ? team.name + " - VLAN " + std::to_string(*nic.vlan) : team.name;
}

// The team's native interfaces and members in WMI's form.
template <class Each>
void ForEachLbfoTeam(Each each) {
  // The name table is built once per walk and handed to each callback, rather than once per team.
  // Teams of another kind are left out.
  const std::map<DWORD, Names> names = InterfaceNames();
  for (const net::Team& team : net::DescribedAggregates().teams)
    if (team.kind == net::TeamKind::kLbfo) each(team, names);
}

std::vector<json> Teams() {
  std::vector<json> out;
  ForEachLbfoTeam([&](const net::Team& team, const std::map<DWORD, Names>& names) {
    json members = json::array();
    // A member with no described interface keeps its place as an empty text, so Members has as
    // many items as the team.
    for (DWORD member : team.members)
      members.push_back(names.count(member) != 0 ? names.at(member).friendly : std::string());
    json nics = json::array();
    for (const net::TeamNic& nic : team.nics)
      nics.push_back(NicName(team, nic));
    out.push_back({{"Name", team.name},
                   {"Members", members},
                   {"TeamNics", nics},
                   {"TeamingMode", team.teaming_mode},
                   {"LoadBalancingAlgorithm", team.load_balancing},
                   {"Status", static_cast<DWORD>(net::StatusOf(team))}});
  });
  return out;
}

std::vector<json> TeamNics() {
  std::vector<json> out;
  ForEachLbfoTeam([&](const net::Team& team, const std::map<DWORD, Names>& names) {
    for (const net::TeamNic& nic : team.nics) {
      // The two branches differ in value category, so the result is a temporary copy, and binding
      // it to a const reference keeps it alive to the end of the loop body. names.at can't throw
      // here, since count was asked first.
      const Names& of = names.count(nic.interface_index) != 0 ? names.at(nic.interface_index) : Names{};
      json entry = {{"Name", NicName(team, nic)},
                    {"InstanceID", of.guid},
                    {"Team", team.name},
                    {"VlanID", nic.vlan ? json(*nic.vlan) : json()},
                    {"Primary", !nic.vlan},
                    {"Default", !nic.vlan},
                    {"InterfaceDescription", of.description}};
      out.push_back(std::move(entry));
    }
  });
  return out;
}

std::vector<json> TeamMembers() {
  std::vector<json> out;
  ForEachLbfoTeam([&](const net::Team& team, const std::map<DWORD, Names>& names) {
    for (DWORD member : team.members) {
      const Names& of = names.count(member) != 0 ? names.at(member) : Names{};
      const bool standby = net::IsStandby(team, member);
      const bool up = net::MemberUp(member);
      out.push_back({{"Name", of.friendly},
                     {"InstanceID", of.guid},
                     {"Team", team.name},
                     {"AdministrativeMode", standby ? 1u : 0u},
                     {"OperationalMode", !up       ? 2u
                                         : standby ? 1u
                                                   : 0u},
                     {"FailureReason", up ? 0u : 2u},
                     {"InterfaceDescription", of.description}});
    }
  });
  return out;
}

// Every described interface entry, in the description's order.
template <class Each>
void ForEachInterface(Each each) {
  const json& section = MachineSection("network");
  if (!section.is_object() || !section.contains("interfaces") || !section["interfaces"].is_array()) return;
  for (const json& entry : section["interfaces"]) {
    if (!entry.is_object() || !entry.contains("index") || !entry["index"].is_number_unsigned()) continue;
    each(entry, static_cast<DWORD>(entry["index"].get<std::uint64_t>()));
  }
}

// A missing member and one of another type both read as an empty text, so a flawed entry still
// yields an instance.
std::string TextOf(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One non-empty list of either family is enough; the addresses in it are not examined.
bool HasAddresses(const json& entry) {
  for (const char* family : {"ipv4", "ipv6"}) {
    auto it = entry.find(family);
    if (it != entry.end() && it->is_array() && !it->empty()) return true;
  }
  return false;
}

std::vector<json> AdapterConfigurations() {
  std::vector<json> out;
  ForEachInterface([&](const json& entry, DWORD index) {
    out.push_back({{"InterfaceIndex", index},
                   {"IPEnabled", HasAddresses(entry)},
                   {"Description", TextOf(entry, "description")},
                   {"SettingID", TextOf(entry, "adapter_name")}});
  });
  return out;
}

std::vector<json> Adapters() {
  std::vector<json> out;
  ForEachInterface([&](const json& entry, DWORD index) {
    out.push_back({{"InterfaceIndex", index},
                   {"Name", TextOf(entry, "description")},
                   {"NetConnectionID", TextOf(entry, "friendly_name")},
                   {"GUID", TextOf(entry, "adapter_name")}});
  });
  return out;
}

std::vector<json> NetAdapters() {
  std::vector<json> out;
  ForEachInterface([&](const json& entry, DWORD index) {
    out.push_back({{"InterfaceIndex", index},
                   {"Name", TextOf(entry, "friendly_name")},
                   {"InterfaceDescription", TextOf(entry, "description")},
                   {"InterfaceGuid", TextOf(entry, "adapter_name")}});
  });
  return out;
}

// The vendor's duplex class: one instance per interface with a "duplex_status" number.
std::vector<json> DuplexStatus() {
  std::vector<json> out;
  ForEachInterface([&](const json& entry, DWORD) {
    auto it = entry.find("duplex_status");
    // The return leaves only the callback: this interface gets no instance and the walk goes on
    // with the next. A negative or textual status is skipped like a missing one.
    if (it == entry.end() || !it->is_number_unsigned()) return;
    out.push_back(
        {{"InstanceName", TextOf(entry, "description")}, {"DuplexStatus", it->get<std::uint64_t>()}});
  });
  return out;
}

// The Hyper-V switches of the description's "hyperv_switches": [{"name", "element_name"}, ...].
std::vector<json> VirtualSwitches() {
  std::vector<json> out;
  const json& section = MachineSection("network");
  if (!section.is_object() || !section.contains("hyperv_switches") || !section["hyperv_switches"].is_array())
    return out;
  // Switches need no index, unlike interfaces: any object yields an instance, with empty texts for
  // what it lacks.
  for (const json& entry : section["hyperv_switches"]) {
    if (!entry.is_object()) continue;
    out.push_back({{"Name", TextOf(entry, "name")}, {"ElementName", TextOf(entry, "element_name")}});
  }
  return out;
}

}  // namespace

// The names here and in NetworkInstances must be kept the same. One added only here would be
// accepted as a provider but would have no instances.
bool IsNetworkProvider(const std::string& name) {
  return name == "network.lbfo.teams" || name == "network.lbfo.team_nics" ||
         name == "network.lbfo.team_members" || name == "network.adapter_configurations" ||
         name == "network.adapters" || name == "network.net_adapters" || name == "network.duplex_status" ||
         name == "network.hyperv_switches";
}

std::vector<json> NetworkInstances(const std::string& name) {
  if (name == "network.lbfo.teams") return Teams();
  if (name == "network.lbfo.team_nics") return TeamNics();
  if (name == "network.lbfo.team_members") return TeamMembers();
  if (name == "network.adapter_configurations") return AdapterConfigurations();
  if (name == "network.adapters") return Adapters();
  if (name == "network.net_adapters") return NetAdapters();
  if (name == "network.duplex_status") return DuplexStatus();
  if (name == "network.hyperv_switches") return VirtualSwitches();
  // An unknown name gives the same empty list as a class without instances; IsNetworkProvider
  // tells the two apart.
  return {};
}

}  // namespace winhost::wmi
