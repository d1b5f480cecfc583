// For tests: checks an agent's description tables as the engine relies on them. Every problem found
// is one line of the result; an empty result means the tables hold together.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "agents/framework/mib_tables.h"

namespace agent_testing {

inline std::string OidText(const AsnObjectIdentifier& oid) {
  std::string out;
  for (UINT i = 0; i < oid.idLength; ++i)
    out += (i != 0 ? "." : "") + std::to_string(oid.ids[i]);
  return out;
}

// Where the scalar item ids of group g start: g x 100 for most groups; an agent may number a group
// from elsewhere (the server agent's health group from 6000).
using ItemIdBase = UINT (*)(UINT group);
inline UINT HundredsItemIdBase(UINT group) {
  return group * 100;
}
// How many item ids a group has from its base: 100 for most groups (the health group runs to 6119).
using ItemIdSpan = UINT (*)(UINT group);
inline UINT HundredItemIds(UINT /*group*/) {
  return 100;
}

// Group records: state, OID (root.g for record g), nodes in strictly increasing OID order, the
// next-accessible links and the first accessible node, scalars (mark 0 or 1, handler, .0, item ids of
// base(g) + n with n < span(g), unique within the agent), table entry nodes (descriptor in range and
// describing the entry, the table node before it carrying the entry's item id - 1 and its
// descriptor), interior nodes (no handler; above a table no descriptor or item id).
inline std::vector<std::string> ValidateDescription(const MibGroupRecord* groups, UINT group_count,
                                                    const MibTableDescriptor* descriptors,
                                                    UINT descriptor_count, const UINT* root, UINT root_length,
                                                    ItemIdBase item_id_base = HundredsItemIdBase,
                                                    ItemIdSpan item_id_span = HundredItemIds) {
  std::vector<std::string> problems;
  auto problem = [&](UINT g, const std::string& text) {
    problems.push_back("group " + std::to_string(g) + ": " + text);
  };
  std::vector<UINT> item_ids;
  for (UINT g = 0; g < group_count; ++g) {
    const MibGroupRecord& group = groups[g];
    if (group.state < kMibGroupServed || group.state > kMibGroupAbsent) problem(g, "bad state");
    const UINT want_length = g == 0 ? root_length : root_length + 1;
    bool oid_ok = group.oid.idLength == want_length && group.oid.ids != nullptr;
    for (UINT i = 0; oid_ok && i < root_length; ++i)
      oid_ok = group.oid.ids[i] == root[i];
    if (oid_ok && g != 0) oid_ok = group.oid.ids[root_length] == g;
    if (!oid_ok) problem(g, "OID " + OidText(group.oid));
    if (group.state == kMibGroupAbsent) {
      if (group.nodes != nullptr || group.node_count != 0 || group.first_accessible != nullptr)
        problem(g, "absent group with nodes");
      continue;
    }
    if (group.nodes == nullptr || group.node_count == 0) {
      problem(g, "no nodes");
      continue;
    }
    const MibNode* expected_next = nullptr;  // walking backwards: the next accessible node after i
    for (UINT back = group.node_count; back > 0; --back) {
      const UINT i = back - 1;
      const MibNode& node = group.nodes[i];
      const std::string where = "node " + OidText(node.oid);
      if (i + 1 < group.node_count) {
        AsnObjectIdentifier a = node.oid;
        AsnObjectIdentifier b = group.nodes[i + 1].oid;
        if (SnmpUtilOidCmp(&a, &b) >= 0) problem(g, where + " not before " + OidText(b));
      }
      if (node.next != expected_next) problem(g, where + ": wrong next link");
      const bool interior = node.kind == kMibNodeInterior;
      const bool entry = node.kind == kMibNodeTableEntry;
      // A table node is the interior node right before an entry node; it carries the entry's
      // descriptor and the item id before the entry's.
      const bool table_node =
          interior && i + 1 < group.node_count && group.nodes[i + 1].kind == kMibNodeTableEntry;
      if (interior) {
        if (node.handler != nullptr || node.scalar_mark != 0)
          problem(g, where + ": interior node with a handler or mark");
        if (table_node && node.descriptor_index != group.nodes[i + 1].descriptor_index)
          problem(g, where + ": table node without its entry's descriptor");
        if (!table_node && (node.descriptor_index != 0 || node.item_id != 0))
          problem(g, where + ": interior node with a table or item id");
      } else if (entry) {
        if (node.handler != nullptr) problem(g, where + ": entry node with a scalar handler");
        // Descriptor 0 is a table like any other: an entry node always names one.
        if (node.descriptor_index >= descriptor_count) {
          problem(g, where + ": descriptor index " + std::to_string(node.descriptor_index));
        } else {
          const MibTableDescriptor& d = descriptors[node.descriptor_index];
          AsnObjectIdentifier a = d.entry_oid;
          AsnObjectIdentifier b = node.oid;
          if (SnmpUtilOidCmp(&a, &b) != 0)
            problem(g, where + ": descriptor describes " + OidText(d.entry_oid));
          if (d.full_entry_oid_length != group.oid.idLength + node.oid.idLength)
            problem(g, where + ": descriptor's full entry length");
          if (d.one != 1) problem(g, where + ": descriptor's constant 1");
          // A table not yet served has neither (the engine answers it empty); a served one both.
          if ((d.loader == nullptr) != (d.get == nullptr))
            problem(g, where + ": descriptor with a loader but no get handler, or the reverse");
          if (d.set != nullptr && (node.access != kMibAccessWritable || d.get == nullptr))
            problem(g, where + ": set handler on a table not marked writable");
        }
        if (i == 0 || group.nodes[i - 1].kind != kMibNodeInterior ||
            group.nodes[i - 1].item_id + 1 != node.item_id)
          problem(g, where + ": the table node before it does not carry item id - 1");
        item_ids.push_back(node.item_id);
      } else {
        // The server agent marks a few scalars 0; the engine answers them alike.
        if (node.scalar_mark > 1 || node.handler == nullptr)
          problem(g, where + ": scalar with a wrong mark or without handler");
        if (node.oid.idLength == 0 || node.oid.ids[node.oid.idLength - 1] != 0)
          problem(g, where + ": scalar not .0");
        const UINT base = item_id_base(g);
        if (node.item_id < base || node.item_id - base >= item_id_span(g))
          problem(g, where + ": item id " + std::to_string(node.item_id));
        item_ids.push_back(node.item_id);
      }
      if (!interior) expected_next = &node;
    }
    if (group.first_accessible != expected_next) problem(g, "wrong first accessible node");
  }
  std::vector<UINT> sorted = item_ids;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    problems.push_back("duplicate item ids");
  return problems;
}

}  // namespace agent_testing
