/*
 * Reads the network teams and the bridge from the machine description, checks them, and answers
 * which interfaces belong together. Parsing first collects the described interface indexes, then
 * validates each team and the bridge against them; the first fault abandons the whole result.
 * Lookups then search the parsed teams. Standby roles combine two sources: the description gives
 * the starting role, and a role written to the host state takes precedence over it.
 */
#include "platform/iphlp/aggregates.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/base/errors.h"
#include "platform/base/no_case.h"
#include "platform/base/no_destructor.h"
#include "platform/iphlp/iphlp.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost::net {
namespace {

using nlohmann::json;

constexpr char kRolesFile[] = "network/teams.json";
constexpr std::size_t kMaxTeamMembers = 32;
constexpr std::size_t kMaxTeamNics = 32;
constexpr std::size_t kMaxTeamName = 255;

// Carries a description error from any parsing depth up to ParseAggregates, which turns it into a
// false result and a message.
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw Fault(where + ": " + what);
}

// A whole number of JSON in [0, high]; nothing for anything else.
std::optional<std::uint64_t> WholeNumber(const json& value, std::uint64_t high) {
  // Floating-point values are refused, even 3.0. An unsigned value above the limit also reaches
  // the signed test below, which rejects it as negative or still too large.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= high) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(value.get<std::int64_t>()) <= high)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// Zero is refused because it stands for "no bridge" in Aggregates; other values must appear among
// the described interfaces.
DWORD Index(const json& value, const std::string& where, const std::set<DWORD>& known) {
  const std::optional<std::uint64_t> number = WholeNumber(value, 0xFFFFFFFFu);
  if (!number || *number == 0) Fail(where, "must be an interface index");
  const auto index = static_cast<DWORD>(*number);
  if (known.count(index) == 0) Fail(where, "interface " + std::to_string(index) + " is not described");
  return index;
}

// The fallback applies only when the key is absent; a present null or negative value is an error.
DWORD Number(const json& entry, const char* key, DWORD fallback, DWORD high, const std::string& where) {
  auto it = entry.find(key);
  if (it == entry.end()) return fallback;
  const std::optional<std::uint64_t> number = WholeNumber(*it, high);
  if (!number) Fail(where + "." + key, "must be a whole number from 0 to " + std::to_string(high));
  return static_cast<DWORD>(*number);
}

// A missing key gives an empty list, so a caller that needs at least one entry must check for it,
// as ParseTeam does for members.
std::vector<DWORD> Indexes(const json& entry, const char* key, const std::string& where,
                           const std::set<DWORD>& known, std::size_t most) {
  std::vector<DWORD> out;
  auto it = entry.find(key);
  if (it == entry.end()) return out;
  if (!it->is_array() || it->size() > most)
    Fail(where + "." + key, "must be an array of at most " + std::to_string(most) + " interface indexes");
  for (std::size_t i = 0; i < it->size(); ++i) {
    const DWORD index = Index((*it)[i], where + "." + key + "[" + std::to_string(i) + "]", known);
    if (std::find(out.begin(), out.end(), index) != out.end())
      Fail(where + "." + key, "interface " + std::to_string(index) + " is listed twice");
    out.push_back(index);
  }
  return out;
}

Team ParseTeam(const json& entry, const std::string& where, const std::set<DWORD>& known) {
  if (!entry.is_object()) Fail(where, "a team is an object");
  // Unknown keys are errors, so a misspelt optional key such as "stand_by" is reported instead of
  // being silently ignored.
  static const std::set<std::string> kMembers = {"name", "kind",         "members",       "standby",
                                                 "nics", "teaming_mode", "load_balancing"};
  for (const auto& [key, _] : entry.items())
    if (kMembers.count(key) == 0) Fail(where + "." + key, "is not a known member");
  Team team;
  auto name = entry.find("name");
  // The tests run in this order because reading the text is valid only once the entry exists and
  // is a string. The length is counted in bytes.
  if (name == entry.end() || !name->is_string() || name->get<std::string>().empty() ||
      name->get<std::string>().size() > kMaxTeamName ||
      name->get<std::string>().find('\0') != std::string::npos)
    Fail(where + ".name", "must be a text of 1 to 255 characters");
  team.name = name->get<std::string>();
  if (auto kind = entry.find("kind"); kind != entry.end()) {
    if (*kind == "lbfo")
      team.kind = TeamKind::kLbfo;
    else if (*kind == "ntid")
      team.kind = TeamKind::kNtid;
    else
      Fail(where + ".kind", "must be \"lbfo\" or \"ntid\"");
  }
  team.members = Indexes(entry, "members", where, known, kMaxTeamMembers);
  if (team.members.empty()) Fail(where + ".members", "a team has 1 to 32 members");
  // Standby interfaces must be a subset of the members, which is why the members are read first.
  team.standby = Indexes(entry, "standby", where, known, kMaxTeamMembers);
  for (DWORD index : team.standby)
    if (std::find(team.members.begin(), team.members.end(), index) == team.members.end())
      Fail(where + ".standby", "interface " + std::to_string(index) + " is not a member");
  auto nics = entry.find("nics");
  if (nics == entry.end() || !nics->is_array() || nics->empty() || nics->size() > kMaxTeamNics)
    Fail(where + ".nics", "a team has 1 to 32 interfaces");
  for (std::size_t i = 0; i < nics->size(); ++i) {
    const std::string at = where + ".nics[" + std::to_string(i) + "]";
    const json& nic = (*nics)[i];
    if (!nic.is_object()) Fail(at, "must be an object");
    for (const auto& [key, _] : nic.items())
      if (key != "interface" && key != "vlan") Fail(at + "." + key, "is not a known member");
    TeamNic out;
    // A missing "interface" becomes a JSON null, which Index refuses with the same message as a
    // bad number.
    out.interface_index = Index(nic.value("interface", json()), at + ".interface", known);
    if (nic.contains("vlan")) {
      // Number checks only the upper bound, so an explicit 0 passes it and is refused on the next
      // line. Without the key, out.vlan keeps its default.
      const DWORD vlan = Number(nic, "vlan", 0, 4094, at);
      if (vlan == 0) Fail(at + ".vlan", "must be a VLAN id from 1 to 4094");
      out.vlan = vlan;
    }
    team.nics.push_back(out);
  }
  team.teaming_mode = Number(entry, "teaming_mode", 0, 0xFFFFFFFFu, where);
  team.load_balancing = Number(entry, "load_balancing", 5, 0xFFFFFFFFu, where);
  return team;
}

// A section that is not an object leaves the result empty without an error.
void Parse(const json& section, Aggregates* out) {
  if (!section.is_object()) return;
  std::set<DWORD> known;
  // Entries without a usable index are skipped here rather than reported; a team that refers to
  // one then fails as not described.
  if (auto list = section.find("interfaces"); list != section.end() && list->is_array())
    for (const json& entry : *list)
      if (entry.is_object() && entry.contains("index"))
        if (const std::optional<std::uint64_t> index = WholeNumber(entry["index"], 0xFFFFFFFFu))
          known.insert(static_cast<DWORD>(*index));
  std::map<DWORD, std::string> used;  // interface -> where it was taken
  // Keeps every interface in one team at most, and in one role there, either member or team
  // interface. If interface 4 is a member of teams[0] and a NIC of teams[1], the error names
  // teams[0] as its owner. The bridge below does not go through this check.
  auto take = [&](DWORD index, const std::string& where) {
    auto [it, fresh] = used.emplace(index, where);
    if (!fresh) Fail(where, "interface " + std::to_string(index) + " already belongs to " + it->second);
  };
  if (auto teams = section.find("teams"); teams != section.end()) {
    if (!teams->is_array()) Fail("network.teams", "must be an array");
    for (std::size_t i = 0; i < teams->size(); ++i) {
      const std::string where = "network.teams[" + std::to_string(i) + "]";
      Team team = ParseTeam((*teams)[i], where, known);
      // Names must differ by more than case, because FindTeam ignores case and returns the first
      // match.
      for (const Team& other : out->teams)
        if (EqualNoCase(other.name, team.name)) Fail(where + ".name", "'" + team.name + "' is named twice");
      for (DWORD index : team.members)
        take(index, where);
      for (const TeamNic& nic : team.nics)
        take(nic.interface_index, where);
      out->teams.push_back(std::move(team));
    }
  }
  if (auto bridge = section.find("bridge"); bridge != section.end()) {
    if (!bridge->is_object()) Fail("network.bridge", "must be an object");
    out->bridge = Index(bridge->value("interface", json()), "network.bridge.interface", known);
    out->bridge_members = Indexes(*bridge, "members", "network.bridge", known, 0xFFFF);
  }
}

}  // namespace

// The bridge is tried before the teams, and the test for 0 keeps index 0 from matching when there
// is no bridge. Null means the interface aggregates nothing. The pointer refers into this object
// and must not outlive it.
const std::vector<DWORD>* Aggregates::MembersOf(DWORD index) const {
  if (bridge != 0 && index == bridge) return &bridge_members;
  if (const Team* team = TeamOfNic(index)) return &team->members;
  return nullptr;
}

// The optional nic output is written only on a match, so callers must test the returned team
// before using it.
const Team* Aggregates::TeamOfNic(DWORD index, const TeamNic** nic) const {
  for (const Team& team : teams)
    for (const TeamNic& item : team.nics)
      if (item.interface_index == index) {
        if (nic != nullptr) *nic = &item;
        return &team;
      }
  return nullptr;
}

const Team* Aggregates::TeamOfMember(DWORD index) const {
  for (const Team& team : teams)
    if (std::find(team.members.begin(), team.members.end(), index) != team.members.end()) return &team;
  return nullptr;
}

const Team* Aggregates::FindTeam(std::string_view name) const {
  for (const Team& team : teams)
    if (EqualNoCase(team.name, name)) return &team;
  return nullptr;
}

// The output is cleared before parsing and again after a fault, so a caller never sees teams read
// before the error. The error text is optional.
bool ParseAggregates(const nlohmann::json& section, Aggregates* out, std::string* error) {
  *out = Aggregates{};
  try {
    Parse(section, out);
    return true;
  } catch (const Fault& fault) {
    if (error != nullptr) *error = fault.what();
    *out = Aggregates{};
    return false;
  }
}

const Aggregates& DescribedAggregates() {
  static NoDestructor<PerDescription<Aggregates>> cache;
  return cache->Get([] {
    Aggregates parsed;
    std::string error;
    // Throwing instead of returning keeps an invalid description from passing as one without
    // teams.
    if (!ParseAggregates(MachineSection("network"), &parsed, &error)) throw MachineError(error);
    return parsed;
  });
}

// A stored role wins over the description in both directions: with "7" stored as "active", member
// 7 is not standby even if the description lists it. Without a stored text for the member, the
// described standby list decides.
bool IsStandby(const Team& team, DWORD member) {
  const json state = ReadHostState(kRolesFile);
  if (state.is_object()) {
    for (const auto& [name, roles] : state.items()) {
      if (!EqualNoCase(name, team.name) || !roles.is_object()) continue;
      auto role = roles.find(std::to_string(member));
      if (role != roles.end() && role->is_string()) return *role == "standby";
    }
  }
  return std::find(team.standby.begin(), team.standby.end(), member) != team.standby.end();
}

// An interface whose entry cannot be read counts as down.
bool MemberUp(DWORD member) {
  MIB_IFROW row{};
  row.dwIndex = member;
  return GetIfEntry(&row) == NO_ERROR && row.dwAdminStatus == MIB_IF_ADMIN_STATUS_UP &&
         row.dwOperStatus == IF_OPER_STATUS_OPERATIONAL;
}

TeamStatus StatusOf(const Team& team) {
  const auto up = static_cast<std::size_t>(std::count_if(team.members.begin(), team.members.end(), MemberUp));
  // Parsed teams have at least one member, so a full count means a working link. With two members,
  // one up gives kDegraded and none gives kDown.
  if (up == team.members.size()) return TeamStatus::kUp;
  return up == 0 ? TeamStatus::kDown : TeamStatus::kDegraded;
}

DWORD SetTeamMemberRole(std::string_view team_name, DWORD member, bool standby) {
  const Team* team = DescribedAggregates().FindTeam(team_name);
  if (team == nullptr || std::find(team->members.begin(), team->members.end(), member) == team->members.end())
    return ERROR_NOT_FOUND;
  // The key takes the description's spelling, so callers using different case update the same
  // entry.
  const std::string name = team->name;
  // State or team entries of the wrong type are replaced by empty objects; the roles of other
  // teams and members are kept.
  const bool written = UpdateHostState(kRolesFile, [&](json& state) {
    if (!state.is_object()) state = json::object();
    json& roles = state[name];
    if (!roles.is_object()) roles = json::object();
    // Member indexes are stored as decimal text, the same form IsStandby looks up.
    roles[std::to_string(member)] = standby ? "standby" : "active";
  });
  return written ? NO_ERROR : ERROR_CANTWRITE;
}

}  // namespace winhost::net
