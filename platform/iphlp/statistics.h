// The traffic figures of the network section: each interface's "counters" and the host's
// "ip_statistics", both optional (absent members are 0, and the IP statistics' settings take Windows'
// defaults). Every member is a count of at most 32 bits:
//   "counters": {"in_octets", "in_ucast_pkts", "in_nucast_pkts", "in_discards", "in_errors",
//                "in_unknown_protos", "out_octets", "out_ucast_pkts", "out_nucast_pkts", "out_discards",
//                "out_errors", "out_qlen", "last_change"}
//   "ip_statistics": {"forwarding" (1 forwarding, 2 not), "default_ttl", "in_receives", "in_hdr_errors",
//                "in_addr_errors", "forw_datagrams", "in_unknown_protos", "in_discards", "in_delivers",
//                "out_requests", "routing_discards", "out_discards", "out_no_routes", "reasm_timeout",
//                "reasm_reqds", "reasm_oks", "reasm_fails", "frag_oks", "frag_fails", "frag_creates"}
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/iphlp/iphlp.h"

namespace winhost::iphlp {

// "" when the section's counters and statistics are of the form above, else "position: what is wrong".
std::string ValidateTrafficMembers(const nlohmann::json& section);

// Copies an interface entry's counters into the row (the figures the entry leaves out stay as they are).
void FillInterfaceCounters(const nlohmann::json& counters, MIB_IFROW* row);

// The section's IP statistics; the table sizes (dwNumIf, dwNumAddr, dwNumRoutes) are the caller's.
MIB_IPSTATS IpStatisticsOf(const nlohmann::json& section);

}  // namespace winhost::iphlp
