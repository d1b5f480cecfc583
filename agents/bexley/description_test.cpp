// The server agent's description tables, the agent-revision table's handlers, and requests through
// the entry points' work with the real engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "agents/bexley/bexley.h"
#include "agents/bexley/health.h"
#include "agents/bexley/rack.h"
#include "agents/bexley/remote_board.h"
#include "agents/framework/testing/node_validator.h"
#include "agents/framework/trap_pipeline.h"
#include "common/mib_store.h"
#include "platform/base/object.h"
#include "platform/etw/etw_sink.h"
#include "platform/eventlog/eventlog.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

// The health group numbers its scalars from 6000 to 6119; the other groups from g x 100, a hundred each.
UINT ServerItemIdBase(UINT group) {
  // Group 9 starts at 900 and group 22 at 2200, while group 6 would start at 600 under the plain
  // rule and starts at 6000 instead.
  return group == kHealthArc ? 6000 : group * 100;
}
UINT ServerItemIdSpan(UINT group) {
  // With 120 ids the health range ends at 6119, which the entry of the last health table uses: its
  // table node is 6118.
  return group == kHealthArc ? 120 : 100;
}

// The groups are a parameter so that a test can pass an altered copy; the descriptors and the root
// are always the agent's own. Base and span default to the server numbering, and a test replaces
// one of them to see the ids rejected. The result holds one text per problem, so an empty vector
// means a valid description.
std::vector<std::string> Validate(const MibGroupRecord* groups, UINT count,
                                  agent_testing::ItemIdBase base = ServerItemIdBase,
                                  agent_testing::ItemIdSpan span = ServerItemIdSpan) {
  return agent_testing::ValidateDescription(groups, count, g_bexley_descriptors, kBexleyDescriptorCount,
                                            kTornelRoot, kTornelRootLength, base, span);
}

TEST(BexleyDescription, NodeArraysAreValid) {
  for (const auto& problem : Validate(g_bexley_groups, kBexleyGroupCount))
    ADD_FAILURE() << problem;
}

// The validator still finds what is wrong in the server groups: the health ids under the usual
// numbering or the usual span, a health scalar numbered from 600, a descriptor on an interior node that
// is no table node.
TEST(BexleyDescription, ValidatorFindsBrokenServerNodes) {
  // The broken nodes are made in a private copy, because the real arrays are shared by the other
  // tests in this process.
  constexpr UINT kNodes = kHealthNodeCount;
  std::vector<MibNode> nodes(kNodes);
  const MibNode* original = g_bexley_groups[kHealthArc].nodes;
  // The copy below takes kNodes records from the original array, so the two counts must agree
  // before it runs.
  ASSERT_EQ(g_bexley_groups[kHealthArc].node_count, kNodes);
  std::memcpy(nodes.data(), original, sizeof(MibNode) * kNodes);
  // The copied links still point into the original array. Each is turned into an index and
  // rebased: a link to original + 5 becomes &nodes[5], and a null link stays null. Without this,
  // following a link from the copy would lead back to the unaltered nodes.
  for (MibNode& node : nodes) {
    if (node.next != nullptr) node.next = &nodes[static_cast<std::size_t>(node.next - original)];
  }
  // Groups 0 to 6 are enough here, seven records in all. The copy is shallow: only the health
  // record is redirected to the copied nodes, and the other six keep pointing at the real ones.
  MibGroupRecord groups[kHealthArc + 1] = {};
  std::memcpy(groups, g_bexley_groups, sizeof(groups));
  groups[kHealthArc].nodes = nodes.data();
  // This pointer also leads into the original array and needs the same rebasing as the links.
  groups[kHealthArc].first_accessible =
      &nodes[static_cast<std::size_t>(g_bexley_groups[kHealthArc].first_accessible - original)];
  // The untouched copy has to validate first; otherwise a mistake in the rebasing would be counted
  // among the problems expected below.
  EXPECT_TRUE(Validate(groups, kHealthArc + 1).empty());

  // The count equals the number of health scalars, 64, which HealthTree counts independently.
  EXPECT_EQ(Validate(groups, kHealthArc + 1, agent_testing::HundredsItemIdBase).size(), 64u)
      << "6000 to 6119 are not 600 to 699";
  // A span of 100 ends at 6099. Id 6100 is already outside it but belongs to the entry of table
  // 6099, so it is no scalar. The eleven are 6101 to 6106, 6109, 6110, 6111, 6114 and 6117; the
  // ids between them belong to tables.
  EXPECT_EQ(Validate(groups, kHealthArc + 1, ServerItemIdBase, agent_testing::HundredItemIds).size(), 11u)
      << "the eleven scalars from 6101 on";
  // Two independent faults go into one copy, and the exact list of problems shows that neither
  // hides the other nor causes a further report. The interior node is expected first although node
  // 1 precedes node 6, so the order is the validator's and not the array's.
  nodes[1].item_id = 600;
  nodes[6].descriptor_index = kHealthRevisionDescriptor;  // 2.1.4, above the table node
  const auto problems = Validate(groups, kHealthArc + 1);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "group 6: node 2.1.4: interior node with a table or item id");
  EXPECT_EQ(problems[1], "group 6: node 1.1.0: item id 600");
}

TEST(BexleyDescription, StatesDescriptorsAndLibraries) {
  // Group 0 counts as served and has a single node. The loops over the groups, here and in
  // RenameToFirstServedGroup, therefore start at 1 and leave it out.
  EXPECT_EQ(g_bexley_groups[0].state, kMibGroupServed);
  EXPECT_EQ(g_bexley_groups[0].node_count, 1u);
  // Zero stands for a group the agent does not have, which must then also be marked absent.
  const auto node_count = [](UINT g) {
    switch (g) {
      case 1:
        return 77u;
      case 2:
        return 72u;
      case 6:
        return 126u;
      case 9:
        return 66u;
      case 22:
        return 38u;
      default:
        return 0u;
    }
  };
  for (UINT g = 1; g < kBexleyGroupCount; ++g) {
    // The state is checked for absent groups alone. That of the five real groups changes when the
    // agent initializes, so this test does not depend on it.
    if (node_count(g) == 0) {
      EXPECT_EQ(g_bexley_groups[g].state, kMibGroupAbsent) << g;
    }
    EXPECT_EQ(g_bexley_groups[g].node_count, node_count(g)) << g;
  }
  // The agent-revision table of four groups. The item is the table node's id, the group's base
  // plus 4: 104, 204, 904, and 6004 for health.
  const struct {
    UINT group;
    UINT descriptor;
    UINT key_index;
    UINT item;
  } tables[] = {{1, 22, 59, 104}, {2, 24, 59, 204}, {6, 19, 59, 6004}, {9, 28, 31, 904}};
  for (const auto& t : tables) {
    SCOPED_TRACE(t.group);
    // In these four groups the table node is at index 8 and its entry at index 9. A node inserted
    // ahead of them shifts both and fails here.
    const MibNode& table = g_bexley_groups[t.group].nodes[8];
    const MibNode& entry = g_bexley_groups[t.group].nodes[9];
    EXPECT_EQ(agent_testing::OidText(table.oid), "2.1.4.2");
    EXPECT_EQ(table.kind, kMibNodeInterior);
    EXPECT_EQ(table.item_id, t.item);
    // The table node and its entry carry the same descriptor index. An interior node that is no
    // table node may not have one, which is what the validator test above provokes at 2.1.4.
    EXPECT_EQ(table.descriptor_index, t.descriptor);
    EXPECT_EQ(agent_testing::OidText(entry.oid), "2.1.4.2.1");
    EXPECT_EQ(entry.kind, kMibNodeTableEntry);
    EXPECT_EQ(entry.item_id, t.item + 1);
    EXPECT_EQ(entry.descriptor_index, t.descriptor);
    EXPECT_EQ(entry.access, 0u);
    const MibTableDescriptor& d = g_bexley_descriptors[t.descriptor];
    EXPECT_EQ(d.cache_mode, -1);
    EXPECT_EQ(agent_testing::OidText(d.entry_oid), "2.1.4.2.1");
    EXPECT_EQ(d.key_index, t.key_index);
    EXPECT_EQ(d.one, 1u);
    EXPECT_EQ(d.highest_column, 5u);
    // The length counts the whole name: 8 arcs for the root and the group, then the 5 arcs of
    // 2.1.4.2.1.
    EXPECT_EQ(d.full_entry_oid_length, 13u);
    // The table is read-only, so it has no set handler, in keeping with the entry's access of 0.
    EXPECT_EQ(d.set, nullptr);
    EXPECT_EQ(d.loader, &LoadAgentRevisionTable);
    EXPECT_EQ(d.get, &GetAgentRevisionColumn);
    // The descriptor is read as raw bytes, so this check holds the layout as well as the value: a
    // field added or resized ahead of offset 76 would move the byte.
    const auto* bytes = reinterpret_cast<const BYTE*>(&d);
    EXPECT_EQ(bytes[76], 1);
  }
  // A descriptor that no entry node names stays all zero (15 among them).
  std::vector<bool> named(kBexleyDescriptorCount, false);
  // Collects the descriptors in use from the entry nodes alone. The index goes straight into the
  // vector, so it has to be below kBexleyDescriptorCount.
  for (UINT g = 1; g < kBexleyGroupCount; ++g)
    for (UINT n = 0; n < g_bexley_groups[g].node_count; ++n)
      if (g_bexley_groups[g].nodes[n].kind == kMibNodeTableEntry)
        named[g_bexley_groups[g].nodes[n].descriptor_index] = true;
  EXPECT_FALSE(named[15]);
  for (UINT i = 0; i < kBexleyDescriptorCount; ++i) {
    if (named[i]) continue;
    // Comparing bytes instead of fields also covers fields added to the descriptor later.
    const auto* bytes = reinterpret_cast<const BYTE*>(&g_bexley_descriptors[i]);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(MibTableDescriptor), [](BYTE b) { return b == 0; })) << i;
  }
  EXPECT_STREQ(g_bexley_set_libraries[0].file_name, "fernlea.dll");
  EXPECT_STREQ(g_bexley_set_libraries[1].file_name, "morvane.dll");
  EXPECT_STREQ(g_bexley_set_libraries[2].file_name, "ockley.dll");
  // The record after the third library has to be zero in every byte, which pins the list at three
  // names.
  const auto* last = reinterpret_cast<const BYTE*>(&g_bexley_set_libraries[3]);
  EXPECT_TRUE(std::all_of(last, last + sizeof(MibSetLibrary), [](BYTE b) { return b == 0; }));
}

// A table as its Part gives it: its entry node, the table node's item id, and its descriptor.
struct TableNodes {
  UINT group;
  UINT descriptor;
  const char* entry;
  UINT item;  // the table node's
  // The tables in these tests use -1, 0 and 1.
  LONGLONG cache_mode;
  DWORD key_index;
  UINT highest;
  // Stands for two things that must agree: the entry node's access and the presence of a set
  // handler. Rows for read-only tables leave it out.
  bool writable = false;
};

// Checks one table from both sides, its nodes in the group and its descriptor. The entry is looked
// up by descriptor index and not by OID, so a wrong OID shows up as a readable mismatch instead of
// a missing node.
void ExpectTable(const TableNodes& t) {
  SCOPED_TRACE(t.descriptor);
  const MibGroupRecord& group = g_bexley_groups[t.group];
  const MibNode* entry = nullptr;
  // The search starts at 1 because the node before the entry is read below.
  for (UINT n = 1; n < group.node_count; ++n)
    if (group.nodes[n].kind == kMibNodeTableEntry && group.nodes[n].descriptor_index == t.descriptor)
      entry = &group.nodes[n];
  // A fatal failure leaves this function only; the caller's loop goes on to the next table.
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(agent_testing::OidText(entry->oid), t.entry);
  // The table node has to stand directly before its entry, with the id one lower: for descriptor
  // 17 the table node is 6009 and the entry 6010.
  EXPECT_EQ((entry - 1)->item_id, t.item);
  EXPECT_EQ(entry->item_id, t.item + 1);
  EXPECT_EQ(entry->access, t.writable ? kMibAccessWritable : 0u);
  const MibTableDescriptor& d = g_bexley_descriptors[t.descriptor];
  EXPECT_EQ(agent_testing::OidText(d.entry_oid), t.entry);
  EXPECT_EQ(d.cache_mode, t.cache_mode);
  EXPECT_EQ(d.key_index, t.key_index);
  EXPECT_EQ(d.highest_column, t.highest);
  EXPECT_EQ(d.full_entry_oid_length, 8u + entry->oid.idLength);
  EXPECT_EQ(d.one, 1u);
  // The descriptors are shared by the whole process and hold the loaded state, so a test that
  // loads rows must clean up before this one can pass.
  EXPECT_EQ(d.load_time, 0);
  EXPECT_NE(d.loader, nullptr);
  EXPECT_NE(d.get, nullptr);
  EXPECT_EQ(d.set != nullptr, t.writable);
}

// Every scalar of the groups: its type, access and mark; how many there are.
UINT ExpectScalars(std::initializer_list<UINT> groups, const std::set<UINT>& octets,
                   const std::set<UINT>& writable, const std::set<UINT>& unmarked) {
  // The sets name the exceptions. A scalar in none of them must be a read-only, marked integer, so
  // a new scalar is checked even if nobody lists it. The count goes back to the caller because a
  // scalar that has vanished from the array would raise no failure in the loop.
  UINT scalars = 0;
  for (UINT g : groups) {
    for (UINT n = 0; n < g_bexley_groups[g].node_count; ++n) {
      const MibNode& node = g_bexley_groups[g].nodes[n];
      if (node.kind == kMibNodeInterior || node.kind == kMibNodeTableEntry) continue;
      ++scalars;
      SCOPED_TRACE(node.item_id);
      EXPECT_EQ(node.kind, octets.count(node.item_id) != 0 ? ASN_OCTETSTRING : ASN_INTEGER);
      EXPECT_EQ(node.access, writable.count(node.item_id) != 0 ? kMibAccessWritable : 0u);
      EXPECT_EQ(node.scalar_mark, unmarked.count(node.item_id) != 0 ? 0u : 1u);
    }
  }
  return scalars;
}

// The standard-equipment and system-information trees as their Parts give them: every scalar's type,
// access and mark, and every table's descriptor.
TEST(BexleyDescription, StandardEquipmentAndSystemInformationTrees) {
  // One call can take both groups because their ids do not overlap: those of group 1 lie in 100 to
  // 199, those of group 2 in 200 to 299. Group 1 has 15 scalars and group 2 has 47.
  EXPECT_EQ(
      ExpectScalars(
          {1, 2}, {114, 131, 134, 151, 135, 136, 206, 237, 254, 258, 219, 223, 255, 229, 230, 234, 264, 265},
          {207, 224, 248, 233, 234}, {264, 265, 266, 267, 268}),
      15u + 47u);
  const TableNodes tables[] = {
      {1, 0, "2.2.1.1", 106, 1, 4, 27},     {1, 1, "2.2.2.1", 110, 1, 5, 6},
      {1, 23, "2.2.3.1", 108, -1, 11, 6},   {1, 2, "2.5.1.1", 115, -1, 9, 6},
      {1, 3, "2.5.2.1", 117, -1, 10, 7},    {1, 4, "2.5.3.1", 119, -1, 10, 11},
      {1, 5, "2.5.4.1", 121, -1, 10, 6},    {1, 6, "2.5.5.1", 123, -1, 10, 8},
      {1, 7, "2.5.6.1", 125, -1, 10, 6},    {1, 8, "2.5.7.1", 127, -1, 10, 3},
      {1, 9, "2.5.8.1", 129, -1, 10, 8},    {1, 10, "2.6.2.1", 132, -1, 17, 2},
      {1, 11, "2.9.1.1", 137, -1, 20, 3},   {1, 12, "2.10.1.1", 139, -1, 21, 3},
      {1, 13, "2.11.1.1", 141, -1, 22, 2},  {1, 14, "2.12.1.1", 143, -1, 23, 6},
      {1, 25, "2.13.1.1", 145, 1, 77, 13},  {1, 26, "2.13.2.1", 147, 1, 77, 10},
      {1, 27, "2.13.3.1", 149, 1, 77, 7},   {1, 41, "2.15.1.1", 152, 0, 130, 5},
      {1, 64, "2.23.1.1", 156, 1, 141, 15}, {2, 56, "2.2.8.1", 269, -1, 135, 3},
      {2, 31, "2.4.11.1", 235, -1, 87, 4},  {2, 16, "2.5.3.1", 231, -1, 51, 5},
      {2, 38, "2.9.4.1", 252, 1, 98, 6},    {2, 42, "2.13.1.1", 256, 1, 12, 13},
  };
  for (const TableNodes& t : tables)
    ExpectTable(t);
}

// The health tree as its Parts give it: 126 nodes, the interior nodes, every scalar's type, access,
// mark and handler, and every table's nodes and descriptor.
TEST(BexleyDescription, HealthTree) {
  const MibGroupRecord& group = g_bexley_groups[kHealthArc];
  // The total is accounted for below: 64 scalars, 24 plain interior nodes, and 19 tables with two
  // nodes each, 64 + 24 + 38 = 126.
  ASSERT_EQ(group.node_count, 126u);
  EXPECT_EQ(ExpectScalars({kHealthArc}, {6008, 6052, 6082, 6110},
                          {6016, 6019, 6022, 6025, 6038, 6052, 6067, 6082, 6083}, {}),
            64u);
  const std::vector<std::string> interior = {"1",    "2",    "2.1",  "2.1.4", "2.2",  "2.3",  "2.5",  "2.6",
                                             "2.7",  "2.8",  "2.9",  "2.10",  "2.11", "2.12", "2.13", "2.14",
                                             "2.15", "2.16", "2.17", "2.18",  "2.19", "2.20", "2.21", "2.22"};
  const struct {
    const char* oid;
    UINT item;
    MibScalarHandler handler;
  } some_scalars[] = {
      {"2.2.1.0", 6006, LastCriticalErrScalars},
      {"2.5.9.0", 6024, CprScalars},
      {"2.6.2.0", 6038, ThermalStatusScalars},
      {"2.8.5.0", 6057, SysUtilScalars},
      {"2.9.2.0", 6059, FtpsScalars},
      {"2.10.1.0", 6063, IrcScalar},
      {"2.13.1.0", 6080, LastCriticalErrScalars},
      {"2.13.2.0", 6079, LastCriticalErrScalars},
      {"2.15.4.0", 6104, PwrMeterScalars},
      {"2.19.1.0", 6110, SysBoardFruScalar},
      {"2.20.1.0", 6111, PowerFailureSupportedScalar},
      {"2.21.1.0", 6114, InterlockFailureSupportedScalar},
      {"2.22.1.0", 6117, LastCriticalErrScalars},
  };
  std::vector<std::string> interior_found;
  UINT entries = 0;
  for (UINT n = 0; n < group.node_count; ++n) {
    const MibNode& node = group.nodes[n];
    const std::string oid = agent_testing::OidText(node.oid);
    // A table node is interior too and is told apart by the entry that directly follows it. These
    // are kept out of the interior list because ExpectTable checks them.
    const bool table_node = n + 1 < group.node_count && group.nodes[n + 1].kind == kMibNodeTableEntry;
    if (node.kind == kMibNodeInterior && !table_node) interior_found.push_back(oid);
    entries += node.kind == kMibNodeTableEntry ? 1 : 0;
    for (const auto& s : some_scalars) {
      if (oid != s.oid) continue;
      EXPECT_EQ(node.item_id, s.item) << oid;
      EXPECT_EQ(node.handler, s.handler) << oid;
    }
  }
  // The comparison includes the order, which goes by the arcs as numbers: 2.10 comes after 2.9 and
  // not after 2.1.
  EXPECT_EQ(interior_found, interior);
  const TableNodes tables[] = {
      {6, 17, "2.2.4.1", 6009, 0, 48, 6, true},  {6, 18, "2.3.4.1", 6014, 0, 49, 6, true},
      {6, 20, "2.6.6.1", 6047, 0, 40, 5},        {6, 36, "2.6.7.1", 6075, 1, 94, 10},
      {6, 37, "2.6.8.1", 6077, 1, 95, 7},        {6, 21, "2.7.2.1", 6050, 0, 30, 3},
      {6, 32, "2.8.6.1", 6061, 0, 88, 7},        {6, 34, "2.9.3.1", 6071, 0, 93, 18},
      {6, 33, "2.11.3.1", 6069, 0, 91, 9, true}, {6, 35, "2.13.3.1", 6073, 0, 96, 8},
      {6, 54, "2.14.10.1", 6093, 0, 45, 9},      {6, 55, "2.14.11.1", 6095, 0, 44, 6},
      {6, 57, "2.14.12.1", 6097, 0, 137, 14},    {6, 58, "2.14.13.1", 6099, 0, 136, 24},
      {6, 65, "2.17.2.1", 6107, 1, 143, 11},     {6, 66, "2.20.2.1", 6112, 1, 146, 8},
      {6, 67, "2.21.2.1", 6115, 1, 148, 6},      {6, 68, "2.22.2.1", 6118, 1, 149, 19},
  };
  // 18 rows and the agent-revision table make 19 entries. Since ExpectTable finds an entry for
  // each row, an equal count means that no health table is missing from the list.
  EXPECT_EQ(entries, std::size(tables) + 1) << "and the agent-revision table";
  for (const TableNodes& t : tables)
    ExpectTable(t);
  // ExpectTable only checks that a writable table has some set handler; these lines check that it
  // is the right one.
  EXPECT_EQ(g_bexley_descriptors[kCriticalErrTable].set, &SetCriticalErrColumn);
  EXPECT_EQ(g_bexley_descriptors[kCorrectedMemTable].set, &SetCorrectedMemColumn);
  EXPECT_EQ(g_bexley_descriptors[kEventLogTable].set, &SetEventLogColumn);
}

// The board's 66 nodes and the rack's 38: scalars (the address 930 an IpAddress, the gateway unmarked
// and behind its entry), the writable ones, and every table's descriptor as its node gives it.
TEST(BexleyDescription, RemoteBoardAndRackTrees) {
  const MibGroupRecord& board = g_bexley_groups[kRemoteBoardArc];
  ASSERT_EQ(board.node_count, kRemoteBoardNodeCount);
  const std::set<UINT> octets = {906, 907, 916, 920, 923, 940, 945, 949};
  const std::set<UINT> writable = {909, 912, 913, 918, 923, 925, 943};
  // The board has its own loop because ExpectScalars knows just two types and this group has an
  // IpAddress as a third.
  UINT scalars = 0;
  for (UINT n = 0; n < board.node_count; ++n) {
    const MibNode& node = board.nodes[n];
    if (node.kind == kMibNodeInterior || node.kind == kMibNodeTableEntry) continue;
    ++scalars;
    SCOPED_TRACE(node.item_id);
    const UINT type = node.item_id == 930          ? ASN_IPADDRESS
                      : octets.count(node.item_id) ? ASN_OCTETSTRING
                                                   : ASN_INTEGER;
    EXPECT_EQ(node.kind, type);
    EXPECT_EQ(node.access, writable.count(node.item_id) != 0 ? kMibAccessWritable : 0u);
    EXPECT_EQ(node.scalar_mark, node.item_id == 949 ? 0u : 1u);
    if (node.item_id == 949) {
      EXPECT_EQ(agent_testing::OidText(node.oid), "2.5.3.1.0");
      EXPECT_EQ(agent_testing::OidText(board.nodes[n - 1].oid), "2.5.3.1");
      EXPECT_EQ(node.handler, &HandleRsIpv6Gateway);
    }
    // Item 925 lies inside the range 906 to 946, so it has to be picked out first; the range
    // branch would expect the controller handler for it.
    if (node.item_id == 925) {
      EXPECT_EQ(node.handler, &HandleRsEventLogCount);
    } else if (node.item_id >= 906 && node.item_id <= 946) {
      EXPECT_EQ(node.handler, &HandleRsControllerScalar);
    }
  }
  // The 38 scalars here are among the board's 66 nodes; the rack's 38 is a count of nodes.
  EXPECT_EQ(scalars, 4u + 32u + 2u);
  const TableNodes tables[] = {
      {9, 29, "2.3.2.1", 926, 1, 34, 4},
      {9, 30, "2.4.1.1", 928, 1, 35, 20},
      {9, 39, "2.5.1.1", 931, 1, 122, 14},
      {9, 40, "2.5.2.1", 933, 1, 123, 15},
      {9, 59, "2.5.3.1", 947, 0, 140, 2},
      {9, 60, "2.5.3.2.1", 950, 1, 150, 4},
      {9, 61, "2.5.3.3.1", 952, 1, 151, 4},
      {9, 62, "2.5.3.4.1", 954, 1, 152, 4},
      {9, 63, "2.5.3.5.1", 956, 1, 153, 6},
      {22, 43, "2.2.1.1", 2204, 1, 25, 8},
      {22, 44, "2.3.1.1.1", 2206, 1, 26, 32, true},
      {22, 45, "2.3.1.2.1", 2208, 1, 27, 10},
      {22, 46, "2.3.1.3.1", 2210, 1, 28, 12},
      {22, 47, "2.3.1.4.1", 2212, 1, 29, 7},
      {22, 53, "2.3.1.5.1", 2224, 1, 131, 10},
      {22, 48, "2.3.2.1.1", 2214, 1, 36, 6},
      {22, 49, "2.3.3.1.1", 2216, 1, 37, 9},
      {22, 50, "2.4.1.1.1", 2218, 1, 41, 20},
      {22, 51, "2.5.1.1.1", 2220, 1, 42, 18},
      {22, 52, "2.6.1.1.1", 2222, 1, 43, 15},
  };
  for (const TableNodes& t : tables)
    ExpectTable(t);
  EXPECT_EQ(g_bexley_descriptors[kRsEventLogTable].loader, &LoadRsEventLogTable);
  EXPECT_EQ(g_bexley_descriptors[kRack2311Table].set, &SetRack2311Column);
  // No node for 2.4, 2.5 or 2.6 of the rack group itself.
  const MibGroupRecord& rack = g_bexley_groups[kRackArc];
  // The rack's tables are checked in the list above; its node count and the OIDs it must not
  // contain are checked here.
  ASSERT_EQ(rack.node_count, kRackNodeCount);
  for (UINT n = 0; n < rack.node_count; ++n) {
    const std::string oid = agent_testing::OidText(rack.nodes[n].oid);
    EXPECT_TRUE(oid != "2.4" && oid != "2.5" && oid != "2.6") << oid;
  }
}

// The engine's function table, from the real engine library.
class AgentRevisionTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The function table lies inside this library, so the module stays loaded for the whole test.
    engine_ = LoadLibraryA("corrow.dll");
    ASSERT_NE(engine_, nullptr);
    g_bexley.engine = reinterpret_cast<const EngineFunctionTable*>(GetProcAddress(engine_, "Function_Table"));
    ASSERT_NE(g_bexley.engine, nullptr);
  }
  void TearDown() override {
    // Cleared before the library is freed, so that the shared state never points into an unloaded
    // module.
    g_bexley.engine = nullptr;
    FreeLibrary(engine_);
  }
  HMODULE engine_ = nullptr;
};

TEST_F(AgentRevisionTable, LoadsTouchNothing) {
  winhost::testing::TempHostRoot root;
  MibTableDescriptor& d = g_bexley_descriptors[kHealthRevisionDescriptor];
  for (int i = 0; i < 3; ++i) {
    // The loader takes no argument and works on the descriptor named in the shared state, which
    // must be set before the call.
    g_bexley.current_descriptor = &d;
    EXPECT_EQ(LoadAgentRevisionTable(), 0u);
    // A load without rows reports success, 0, and leaves load_time at 0. Repeating it shows that
    // no trace builds up in the shared descriptor.
    EXPECT_EQ(d.load_time, 0);
    EXPECT_EQ(d.row_count, 0u);
    EXPECT_EQ(d.rows, nullptr);
  }
  g_bexley.current_descriptor = nullptr;
}

TEST_F(AgentRevisionTable, GetHandlerOnAHandMadeRow) {
  // Four strings share this buffer, which has no terminating zero, and differ in length alone:
  // column 2 is "r" and column 5 is "rev7". A handler that ignored the length would fail. They are
  // marked as not dynamic because the buffer is on the stack and must not be freed.
  BYTE text[] = {'r', 'e', 'v', '7'};
  AgentRevisionRow fields{};
  fields.number = 7;
  for (UINT i = 0; i < 4; ++i)
    fields.strings[i] = AsnOctetString{text, i + 1, FALSE};
  MibRowEntry row{};
  row.row = &fields;
  SnmpVarBind varbind{};
  EXPECT_EQ(GetAgentRevisionColumn(&row, 1, &varbind), 0u);
  EXPECT_EQ(varbind.value.asnType, ASN_INTEGER);
  EXPECT_EQ(varbind.value.asnValue.number, 7);
  for (UINT column = 2; column <= 5; ++column) {
    EXPECT_EQ(GetAgentRevisionColumn(&row, column, &varbind), 0u);
    EXPECT_EQ(varbind.value.asnType, ASN_OCTETSTRING);
    // Column 1 is the number, so the strings start at column 2: column 4 has length 3 and reads
    // "rev".
    EXPECT_EQ(varbind.value.asnValue.string.length, column - 1);
    EXPECT_EQ(std::memcmp(varbind.value.asnValue.string.stream, text, column - 1), 0);
    // Releases what the answer owns before the next column overwrites the value.
    SnmpUtilVarBindFree(&varbind);
  }
  // The columns just outside the valid range of 1 to 5. The handler returns 2 and prints a
  // message, which is captured to check its exact text.
  for (UINT column : {0u, 6u}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetAgentRevisionColumn(&row, column, &varbind), 2u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Internal Error Services Table\n");
  }
  SnmpUtilVarBindFree(&varbind);
}

// Requests through Init and the dispatch, with the real engine.
class BexleyRequests : public ::testing::Test {
 protected:
  // Group states live in the process-wide table and not in AgentState, so clearing g_bexley alone
  // would leave groups served from an earlier test.
  void SetUp() override {
    for (UINT g : {1u, 2u, 6u, 9u, 22u})
      g_bexley_groups[g].state = kMibGroupNotEnabled;
    g_bexley = AgentState{};
  }
  void TearDown() override {
    // The pipeline stops first, while the engine library and the trap event still exist. The state
    // is wiped last because it holds the handles released in between; they can be null when a test
    // ended before Init.
    StopTrapPipeline();  // Init started it
    if (g_bexley.engine_module != nullptr) FreeLibrary(g_bexley.engine_module);
    if (g_bexley.trap_event != nullptr) CloseHandle(g_bexley.trap_event);
    g_bexley = AgentState{};
    for (UINT g : {1u, 2u, 6u, 9u, 22u})
      g_bexley_groups[g].state = kMibGroupNotEnabled;
  }

  static void CreateStoreKey(const char16_t* path) {
    HKEY key = nullptr;
    // RegCreateKeyExW also creates missing parents, so a deep path such as the IPv6 keys takes one
    // call.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kMibStoreKey) + u"\\" + path).c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // One varbind: the status, and the name afterwards.
  std::pair<AsnInteger32, std::string> Ask(BYTE type, std::vector<UINT> arcs, LONG* number = nullptr) {
    // The first arc is the group, so {1, 1, 2, 0} asks for 1.2.0 in group 1, and an empty list
    // asks for the root itself.
    std::vector<UINT> full(kTornelRoot, kTornelRoot + kTornelRootLength);
    full.insert(full.end(), arcs.begin(), arcs.end());
    // The lone value ~0u is a marker for a name ahead of the root and not an arc.
    if (arcs.size() == 1 && arcs[0] == ~0u) full.assign({1, 3, 6, 1, 4, 1});
    // List and name come from the SNMP allocator because the query may replace the name and
    // SnmpUtilVarBindListFree releases both at the end; the arcs in the local vector could not be
    // handed over.
    SnmpVarBind* list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
    AsnObjectIdentifier name{static_cast<UINT>(full.size()), full.data()};
    SnmpUtilOidCpy(&list[0].name, &name);
    SnmpVarBindList varbinds{list, 1};
    // Starting at -1 makes a status that the query never wrote differ from success, 0.
    AsnInteger32 status = -1;
    AsnInteger32 index = -1;
    EXPECT_TRUE(BexleyQuery(type, &varbinds, &status, &index));
    std::string text = agent_testing::OidText(varbinds.list[0].name);
    const std::string root = agent_testing::OidText({kTornelRootLength, const_cast<UINT*>(kTornelRoot)});
    // Shortens the name for comparison, so the root followed by .1.1.2.0 reads "tornel.1.1.2.0". A
    // name outside the root stays as it is.
    if (text.starts_with(root)) text = "tornel" + text.substr(root.size());
    // Read before the list is freed. It means something for integer answers only, since the value
    // is a union.
    if (number != nullptr) *number = varbinds.list[0].value.asnValue.number;
    SnmpUtilVarBindListFree(&varbinds);
    return {status, text};
  }

  winhost::testing::TempHostRoot root_;
};

TEST_F(BexleyRequests, InitRegionsAndWalks) {
  for (const char16_t* key : {u"TornelServer\\Std_Equip", u"TornelServer\\System",
                              u"TornelServer\\RemoteSeerwell", u"TornelServer\\Rack"})
    CreateStoreKey(key);  // no health key
  HANDLE trap_event = nullptr;
  AsnObjectIdentifier region{};
  // The keys have to exist by now: Init decides which groups are served, and a key created later
  // does not change that.
  ASSERT_TRUE(AgentInit(kBexleyAgent, g_bexley, 100, &trap_event, &region));
  std::vector<std::string> regions = {agent_testing::OidText(region)};
  SnmpUtilOidFree(&region);
  // Init hands out the first region and InitEx one more per call until it returns false. Each
  // region is an OID the caller has to free.
  while (AgentInitEx(kBexleyAgent, g_bexley, &region)) {
    regions.push_back(agent_testing::OidText(region));
    SnmpUtilOidFree(&region);
  }
  const std::string root = agent_testing::OidText({kTornelRootLength, const_cast<UINT*>(kTornelRoot)});
  // Region .6 is announced although the health key is missing, so the regions do not depend on
  // which groups are served.
  EXPECT_EQ(regions,
            (std::vector<std::string>{root + ".1", root + ".2", root + ".6", root + ".9", root + ".22"}));
  // "SetsEnabled" missing: reported; no other report.
  const auto lines = winhost::etw::ReadJsonLines(winhost::eventlog::SinkPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event_id"], 0x84350708u);
  EXPECT_EQ(g_bexley_groups[6].state, kMibGroupNotEnabled);
  CreateStoreKey(u"TornelServer\\Health");  // too late: the group stays as it was at start

  LONG number = 0;
  EXPECT_EQ(Ask(SNMP_PDU_GET, {1, 1, 2, 0}, &number), std::make_pair(0, std::string("tornel.1.1.2.0")));
  // The same 31 stands in the standard-equipment row of kRevisionItems.
  EXPECT_EQ(number, 31);
  EXPECT_EQ(Ask(SNMP_PDU_GET, {6, 1, 1, 0}).first, 2);
  // When a group has nothing more to give, GETNEXT succeeds with the bare OID of the next arc, so
  // group 6 leads to 7. The same rule gives 23 after the rack and 10 after the board.
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {6}), std::make_pair(0, std::string("tornel.7")));
  // Names at or before the root go to the first served group.
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {~0u}), std::make_pair(0, std::string("tornel.1.1.1.0")));
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {}), std::make_pair(0, std::string("tornel.1.1.1.0")));
  // The agent-revision table has no rows: GET finds no instance, GETNEXT goes past it.
  EXPECT_EQ(Ask(SNMP_PDU_GET, {1, 2, 1, 4, 2, 1, 1, 1}).first, 2);
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {2, 2, 1, 4, 1, 0}), std::make_pair(0, std::string("tornel.2.2.2.1.0")));
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {1, 2, 1, 4, 1, 0}), std::make_pair(0, std::string("tornel.1.2.2.4.0")))
      << "the empty processor tables are passed over";
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {9, 1, 3, 0}), std::make_pair(0, std::string("tornel.9.2.2.1.0")))
      << "the condition scalar without a value is passed over; the controller answers its defaults";
  HKEY board = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          (std::u16string(kMibStoreKey) + u"\\TornelServer\\RemoteSeerwell").c_str(), 0,
                          KEY_ALL_ACCESS, &board),
            ERROR_SUCCESS);
  // Byte 1 is the condition, here 2, and bytes 2 to 5 are the number with the lowest byte first,
  // here 5. The next request returns that number without another Init, because GetServerMibStats
  // goes back to the group's key for each GET.
  const BYTE stats[6] = {9, 2, 5, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(board, kMibStatsValue, 0, REG_BINARY, stats, sizeof(stats)), ERROR_SUCCESS);
  RegCloseKey(board);
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {9, 1, 3, 0}, &number),
            std::make_pair(0, std::string("tornel.9.2.1.4.1.0")));
  EXPECT_EQ(number, 5);
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {9, 2, 1, 4, 1, 0}), std::make_pair(0, std::string("tornel.9.2.2.1.0")));
  // The rack's tables have no rows here, so the walk runs through them and leaves the group.
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {22, 2, 1, 4, 1, 0}), std::make_pair(0, std::string("tornel.23")));
}

// The board group around the IPv6 configuration entry, whose subtree holds the gateway scalar
// 2.5.3.1.0: GET reaches the scalar and the table's cells alike, and GETNEXT goes entry -> scalar ->
// cells -> the next table, in OID order.
TEST_F(BexleyRequests, TheGatewayInsideTheIpv6ConfigurationEntry) {
  CreateStoreKey(u"TornelServer\\RemoteSeerwell");
  // One stored row: byte 0 is the number 3, which comes back both as column 1 and as the row's
  // instance, and the text starts at offset 4. Six characters are copied without the terminator;
  // the zero fill ends the text.
  std::vector<BYTE> row(43, 0);
  row[0] = 3;
  const char kText[] = "static";
  std::copy(kText, kText + 6, row.begin() + 4);
  CreateStoreKey(u"TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Config");
  CreateStoreKey(u"TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Gateway");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(
                HKEY_LOCAL_MACHINE,
                (std::u16string(kMibStoreKey) + u"\\TornelServer\\RemoteSeerwell\\Component\\Nic").c_str(), 0,
                KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  HKEY config = nullptr;
  ASSERT_EQ(RegOpenKeyExW(key, u"Ipv6Config", 0, KEY_ALL_ACCESS, &config), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(config, u"Ipv6Config000", 0, REG_BINARY, row.data(), 43), ERROR_SUCCESS);
  RegCloseKey(config);
  HKEY gateway = nullptr;
  ASSERT_EQ(RegOpenKeyExW(key, u"Ipv6Gateway", 0, KEY_ALL_ACCESS, &gateway), ERROR_SUCCESS);
  const char16_t kGateway[] = u"fe80::1";
  // The size is in bytes and includes the terminating zero: eight UTF-16 units, 16 bytes.
  ASSERT_EQ(RegSetValueExW(gateway, u"Ipv6Gateway", 0, REG_SZ, reinterpret_cast<const BYTE*>(kGateway),
                           sizeof(kGateway)),
            ERROR_SUCCESS);
  RegCloseKey(gateway);
  RegCloseKey(key);
  HANDLE trap_event = nullptr;
  AsnObjectIdentifier region{};
  ASSERT_TRUE(AgentInit(kBexleyAgent, g_bexley, 100, &trap_event, &region));
  SnmpUtilOidFree(&region);

  const auto ok = [](const char* name) { return std::make_pair(0, std::string(name)); };
  // Beneath an entry the first arc is normally a column, so 0 must be recognized as the scalar
  // before the name is read as a cell.
  EXPECT_EQ(Ask(SNMP_PDU_GET, {9, 2, 5, 3, 1, 0}), ok("tornel.9.2.5.3.1.0"));
  LONG number = 0;
  EXPECT_EQ(Ask(SNMP_PDU_GET, {9, 2, 5, 3, 1, 1, 3}, &number), ok("tornel.9.2.5.3.1.1.3"));
  EXPECT_EQ(number, 3);
  EXPECT_EQ(Ask(SNMP_PDU_GET, {9, 2, 5, 3, 1, 2, 3}), ok("tornel.9.2.5.3.1.2.3"));
  EXPECT_EQ(Ask(SNMP_PDU_GET, {9, 2, 5, 3, 1, 2, 4}).first, 2) << "no such row";
  EXPECT_EQ(Ask(SNMP_PDU_GET, {9, 2, 5, 3, 1, 0, 1}).first, 2) << "below the scalar";
  // Only a refusal is required here; the error code is left open.
  EXPECT_NE(Ask(SNMP_PDU_SET, {9, 2, 5, 3, 1, 0}).first, 0) << "the gateway takes no SET";
  // The scalar comes before column 1 because 0 sorts first, and a name below it, such as 1.0.7,
  // goes on to the first cell. The last row starts past the final column, 15, of the table before,
  // so the walk enters this subtree from outside and must meet the scalar first.
  const std::vector<std::pair<std::vector<UINT>, const char*>> walk = {
      {{9, 2, 5, 3}, "tornel.9.2.5.3.1.0"},
      {{9, 2, 5, 3, 1}, "tornel.9.2.5.3.1.0"},
      {{9, 2, 5, 3, 1, 0}, "tornel.9.2.5.3.1.1.3"},
      {{9, 2, 5, 3, 1, 0, 7}, "tornel.9.2.5.3.1.1.3"},
      {{9, 2, 5, 3, 1, 1}, "tornel.9.2.5.3.1.1.3"},
      {{9, 2, 5, 3, 1, 1, 3}, "tornel.9.2.5.3.1.2.3"},
      {{9, 2, 5, 2, 1, 15, 99}, "tornel.9.2.5.3.1.0"},
  };
  for (const auto& [from, to] : walk)
    EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, from), ok(to))
        << agent_testing::OidText({static_cast<UINT>(from.size()), const_cast<UINT*>(from.data())});
  // After the configuration's last cell: the empty IPv6 tables, then the next group.
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {9, 2, 5, 3, 1, 2, 3}), ok("tornel.10"));
  // The requests loaded rows into the process-wide descriptors, which TearDown does not touch, so
  // they are freed here.
  FreeServerTableRows(RemoteBoardTables());
}

}  // namespace
