/*
 * Computes the iSCSI instances afresh on each request from the machine description and the host's
 * state file. A provider name loses its prefix, and the rest selects the shape that Build gives to
 * each initiator still in force. Small helpers copy the described members through, leaving out
 * those that need another form, and turn address texts into address objects. Nothing is cached, so
 * a change to the state file shows in the next query.
 */
#include "platform/wmi/iscsi_providers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost::wmi {
namespace {

using nlohmann::json;

constexpr char kStateFile[] = "storage/state.json";
constexpr char kPrefix[] = "storage.iscsi.";

// ISCSI_IP_Address from a text: IPv4 (type 1, the address's bytes in memory order), IPv6 (type 2, 16
// bytes), any other text (type 0), empty (type 3).
json Address(const json& text) {
  if (!text.is_string()) return text;  // given whole, or null
  const std::string value = text.get<std::string>();
  if (value.empty()) return {{"Type", 3u}};
  in_addr v4{};
  if (inet_pton(AF_INET, value.c_str(), &v4) == 1) {
    // Composing the number from single bytes gives the same value on any byte order. The bytes
    // 192, 0, 2, 10 give 0x0A0200C0, with the first byte of the address lowest.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v4.s_addr);
    const std::uint32_t in_memory_order =
        static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return {{"Type", 1u}, {"IpV4Address", in_memory_order}};
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, value.c_str(), &v6) == 1) {
    std::array<std::uint8_t, 16> bytes{};
    std::copy(v6.s6_addr, v6.s6_addr + 16, bytes.begin());
    return {{"Type", 2u}, {"IpV6Address", bytes}};
  }
  // Neither parser took the text, so it goes out unchanged, as a host name would.
  return {{"Type", 0u}, {"TextAddress", value}};
}

// The members of `from` except the listed ones (which the provider shapes itself).
json Without(const json& from, std::initializer_list<const char*> skipped) {
  json out = json::object();
  if (!from.is_object()) return out;
  for (auto it = from.begin(); it != from.end(); ++it) {
    const std::string& key = it.key();
    if (std::none_of(skipped.begin(), skipped.end(), [&](const char* s) { return key == s; })) out[key] = *it;
  }
  return out;
}

// Null when the section or its "iscsi" member is missing. The part is returned as a copy, which
// callers may keep.
json Part() {
  const json& section = MachineSection("storage");
  if (!section.is_object()) return nullptr;
  auto it = section.find("iscsi");
  return it == section.end() ? json() : *it;
}

// The initiators in force: the part's, less those the host's changes removed.
std::vector<json> Initiators() {
  std::vector<json> out;
  const json part = Part();
  if (!part.is_object() || !part.contains("initiators") || !part["initiators"].is_array()) return out;
  // The state is read once per call, so every initiator is judged by the same list of removals.
  const json state = ReadHostState(kStateFile);
  const json removed = state.is_object() && state.contains("removed") ? state["removed"] : json::array();
  for (const json& initiator : part["initiators"]) {
    if (!initiator.is_object()) continue;
    // The id is compared as a JSON value, so the text "1" in "removed" doesn't match a numeric id
    // 1. An initiator without an id compares as null and stays unless "removed" holds a null.
    const json id = initiator.value("id", json());
    if (removed.is_array() && std::find(removed.begin(), removed.end(), id) != removed.end()) continue;
    out.push_back(initiator);
  }
  return out;
}

// A missing name becomes an empty text, so each instance still carries an InstanceName.
json Name(const json& initiator) {
  return initiator.value("InstanceName", json(""));
}

// A missing member or one that isn't an array reads as an empty list, which lets callers loop
// without checking.
json List(const json& initiator, const char* name) {
  auto it = initiator.find(name);
  return it != initiator.end() && it->is_array() ? *it : json::array();
}

json Connection(const json& c) {
  json out = Without(c, {"LocalAddr", "RemoteAddr"});
  if (c.contains("LocalAddr")) out["LocalAddr"] = Address(c["LocalAddr"]);
  if (c.contains("RemoteAddr")) out["RemoteAddr"] = Address(c["RemoteAddr"]);
  return out;
}

// Statistics are left out because they form instances of their own under "session_statistics", and
// Connections come back reshaped as ConnectionsList.
json Session(const json& s) {
  json out = Without(s, {"Statistics", "Connections"});
  json connections = json::array();
  for (const json& c : List(s, "Connections"))
    connections.push_back(Connection(c));
  // A described count wins over the computed one: two connections give 2 only when the description
  // has no ConnectionCount.
  if (!out.contains("ConnectionCount")) out["ConnectionCount"] = connections.size();
  out["ConnectionsList"] = connections;
  return out;
}

// Gives the instances of one kind in the description's order. Most kinds yield one per initiator,
// but "session_statistics" yields one per session and "boot_configuration" skips initiators
// without LoginOptions. An unknown kind gives an empty list.
std::vector<json> Build(const std::string& kind) {
  std::vector<json> out;
  for (const json& initiator : Initiators()) {
    const json name = Name(initiator);
    if (kind == "hba_information") {
      json hba = Without(initiator, {"id", "Statistics", "Login", "LoginOptions", "Portals", "Sessions"});
      hba["InstanceName"] = name;
      out.push_back(hba);
    } else if (kind == "session_info") {
      json sessions = json::array();
      for (const json& s : List(initiator, "Sessions"))
        sessions.push_back(Session(s));
      out.push_back({{"InstanceName", name}, {"SessionCount", sessions.size()}, {"SessionsList", sessions}});
    } else if (kind == "instance_statistics") {
      // Nothing is skipped here; Without serves to get an object whatever the member holds.
      // InstanceName is set afterwards, so it replaces one that the statistics may carry.
      json statistics = Without(initiator.value("Statistics", json::object()), {});
      statistics["InstanceName"] = name;
      out.push_back(statistics);
    } else if (kind == "login_statistics") {
      json login = Without(initiator.value("Login", json::object()), {});
      login["InstanceName"] = name;
      out.push_back(login);
    } else if (kind == "portal_info") {
      json portals = json::array();
      for (const json& p : List(initiator, "Portals")) {
        json portal = Without(p, {"IPAddr"});
        if (p.contains("IPAddr")) portal["IPAddr"] = Address(p["IPAddr"]);
        portals.push_back(portal);
      }
      out.push_back(
          {{"InstanceName", name}, {"PortalInfoCount", portals.size()}, {"PortalInformation", portals}});
    } else if (kind == "session_statistics") {
      for (const json& s : List(initiator, "Sessions")) {
        json statistics = Without(s.value("Statistics", json::object()), {});
        statistics["InstanceName"] = s.value("TargetiSCSIName", json(""));
        out.push_back(statistics);
      }
    } else if (kind == "boot_configuration") {
      if (initiator.contains("LoginOptions"))
        out.push_back({{"InstanceName", name}, {"LoginOptions", initiator["LoginOptions"]}});
    }
  }
  return out;
}

}  // namespace

// Only the prefix is tested, so a name with an unknown ending is accepted too and then has no
// instances.
bool IsIscsiProvider(const std::string& name) {
  return name.rfind(kPrefix, 0) == 0;
}

// A part without initiators still counts as present: the class then exists with no instances.
bool IscsiClassPresent() {
  return Part().is_object();
}

std::vector<json> IscsiInstances(const std::string& name) {
  if (!IsIscsiProvider(name)) return {};
  // sizeof counts the terminating null, hence the 1 taken off: 14 characters go, and
  // "storage.iscsi.portal_info" becomes "portal_info".
  return Build(name.substr(sizeof kPrefix - 1));
}

}  // namespace winhost::wmi
