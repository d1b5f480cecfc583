/*
 * Checks and reads traffic figures from JSON through tables that pair each member name with the
 * Windows record field it fills. Validation and copying walk the same tables, so a name accepted
 * by one is stored by the other. ValidateTrafficMembers reports the first fault as text, while the
 * two filling functions report nothing and skip what they can't use, so a caller that wants errors
 * must validate first.
 */
#include "platform/iphlp/statistics.h"

#include <array>
#include <cstdint>
#include <utility>

namespace winhost::iphlp {
namespace {

using nlohmann::json;

template <typename Record>
using Member = std::pair<const char*, DWORD Record::*>;

// The size must match the rows: a surplus row does not compile, but a missing one leaves a null
// name that the string comparison in CheckCounts must not meet.
constexpr std::array<Member<MIB_IFROW>, 13> kCounters = {{
    {"in_octets", &MIB_IFROW::dwInOctets},
    {"in_ucast_pkts", &MIB_IFROW::dwInUcastPkts},
    {"in_nucast_pkts", &MIB_IFROW::dwInNUcastPkts},
    {"in_discards", &MIB_IFROW::dwInDiscards},
    {"in_errors", &MIB_IFROW::dwInErrors},
    {"in_unknown_protos", &MIB_IFROW::dwInUnknownProtos},
    {"out_octets", &MIB_IFROW::dwOutOctets},
    {"out_ucast_pkts", &MIB_IFROW::dwOutUcastPkts},
    {"out_nucast_pkts", &MIB_IFROW::dwOutNUcastPkts},
    {"out_discards", &MIB_IFROW::dwOutDiscards},
    {"out_errors", &MIB_IFROW::dwOutErrors},
    {"out_qlen", &MIB_IFROW::dwOutQLen},
    {"last_change", &MIB_IFROW::dwLastChange},
}};

// The record's table sizes have no row here, so a section that names one is refused as "not a
// member".
constexpr std::array<Member<MIB_IPSTATS>, 20> kIpStatistics = {{
    {"forwarding", &MIB_IPSTATS::dwForwarding},
    {"default_ttl", &MIB_IPSTATS::dwDefaultTTL},
    {"in_receives", &MIB_IPSTATS::dwInReceives},
    {"in_hdr_errors", &MIB_IPSTATS::dwInHdrErrors},
    {"in_addr_errors", &MIB_IPSTATS::dwInAddrErrors},
    {"forw_datagrams", &MIB_IPSTATS::dwForwDatagrams},
    {"in_unknown_protos", &MIB_IPSTATS::dwInUnknownProtos},
    {"in_discards", &MIB_IPSTATS::dwInDiscards},
    {"in_delivers", &MIB_IPSTATS::dwInDelivers},
    {"out_requests", &MIB_IPSTATS::dwOutRequests},
    {"routing_discards", &MIB_IPSTATS::dwRoutingDiscards},
    {"out_discards", &MIB_IPSTATS::dwOutDiscards},
    {"out_no_routes", &MIB_IPSTATS::dwOutNoRoutes},
    {"reasm_timeout", &MIB_IPSTATS::dwReasmTimeout},
    {"reasm_reqds", &MIB_IPSTATS::dwReasmReqds},
    {"reasm_oks", &MIB_IPSTATS::dwReasmOks},
    {"reasm_fails", &MIB_IPSTATS::dwReasmFails},
    {"frag_oks", &MIB_IPSTATS::dwFragOks},
    {"frag_fails", &MIB_IPSTATS::dwFragFails},
    {"frag_creates", &MIB_IPSTATS::dwFragCreates},
}};

// The type test comes first because get would convert a negative or fractional number instead of
// refusing it. Parsed 4294967295 passes; 4294967296, -1 and 1.0 do not.
bool IsCount(const json& value) {
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu;
}

// Every member of `object` is one of `members` and a 32-bit count.
template <typename Record, std::size_t N>
std::string CheckCounts(const json& object, const std::string& where,
                        const std::array<Member<Record>, N>& members) {
  if (!object.is_object()) return where + ": must be an object";
  for (const auto& [name, value] : object.items()) {
    bool known = false;
    for (const Member<Record>& member : members)
      known = known || name == member.first;
    if (!known) return where + "." + name + ": not a member";
    if (!IsCount(value)) return where + "." + name + ": expected a count of at most 32 bits";
  }
  return {};
}

template <typename Record, std::size_t N>
void CopyCounts(const json& object, const std::array<Member<Record>, N>& members, Record* record) {
  if (!object.is_object()) return;
  for (const Member<Record>& member : members) {
    // An absent or unusable member leaves the field as it was, which lets callers set defaults
    // beforehand.
    auto it = object.find(member.first);
    if (it != object.end() && IsCount(*it))
      record->*member.second = static_cast<DWORD>(it->template get<std::uint64_t>());
  }
}

}  // namespace

std::string ValidateTrafficMembers(const json& section) {
  if (!section.is_object()) return {};
  if (auto it = section.find("ip_statistics"); it != section.end()) {
    if (std::string error = CheckCounts(*it, "ip_statistics", kIpStatistics); !error.empty()) return error;
    // CheckCounts has already established an object holding counts, so only the range is left to
    // test: 0 and 3 pass there and are refused here.
    if (auto forwarding = it->find("forwarding");
        forwarding != it->end() && *forwarding != 1 && *forwarding != 2)
      return "ip_statistics.forwarding: 1 (forwarding) or 2 (not forwarding)";
  }
  // A missing or non-array list counts as valid here, as does an entry that is no object or has no
  // counters.
  auto list = section.find("interfaces");
  if (list == section.end() || !list->is_array()) return {};
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& entry = (*list)[i];
    if (!entry.is_object() || !entry.contains("counters")) continue;
    // The index is zero-based: a negative in_octets in the third entry is reported at
    // "interfaces[2].counters.in_octets".
    const std::string where = "interfaces[" + std::to_string(i) + "].counters";
    if (std::string error = CheckCounts(entry["counters"], where, kCounters); !error.empty()) return error;
  }
  return {};
}

void FillInterfaceCounters(const json& counters, MIB_IFROW* row) {
  CopyCounts(counters, kCounters, row);
}

MIB_IPSTATS IpStatisticsOf(const json& section) {
  MIB_IPSTATS statistics{};
  // These settings must precede CopyCounts, which overwrites just the members given:
  // {"default_ttl": 64} yields 64, keeps the timeout of 60 and leaves the counters 0.
  statistics.dwForwarding = MIB_IP_NOT_FORWARDING;
  statistics.dwDefaultTTL = 128;
  statistics.dwReasmTimeout = 60;
  if (section.is_object())
    if (auto it = section.find("ip_statistics"); it != section.end())
      CopyCounts(*it, kIpStatistics, &statistics);
  return statistics;
}

}  // namespace winhost::iphlp
