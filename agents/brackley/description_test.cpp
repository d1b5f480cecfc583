// The iSCSI agent's description: the three group records, the 36 nodes in order with their links, and
// the twelve descriptors against the group's table of tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/brackley/brackley.h"
#include "agents/framework/testing/node_validator.h"
#include "tornel_config.h"

namespace {

using agent_testing::OidText;

// The group's full OID as text: the seven arcs of tornel, then 169, eight in all. The group
// records carry it whole, while their nodes hold OIDs relative to it.
const std::string kGroupOid = "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".169";

// The item base handed to the validator: 0 for whichever group it asks about, as the item ids in
// the node table below are written without an offset.
UINT NoItemBase(UINT /*group*/) {
  return 0;
}

TEST(IscsiDescription, TheGroupRecords) {
  for (UINT g = 0; g < kBrackleyGroupCount; ++g) {
    EXPECT_EQ(OidText(g_brackley_groups[g].oid), kGroupOid) << g;
  }
  // The placeholders: one interior node with an empty relative OID, served.
  for (UINT g : {0u, 1u}) {
    const MibGroupRecord& group = g_brackley_groups[g];
    // An ASSERT, because the next lines read nodes[0] and must not run on a record without nodes.
    ASSERT_EQ(group.node_count, 1u) << g;
    EXPECT_EQ(group.nodes[0].kind, kMibNodeInterior) << g;
    EXPECT_EQ(group.nodes[0].oid.idLength, 0u) << g;
    // An interior node holds no value, so a record made only of one has no first accessible node;
    // the iSCSI record points at node 1, the first scalar.
    EXPECT_EQ(group.first_accessible, nullptr) << g;
    EXPECT_EQ(group.state, kMibGroupServed) << g;
  }
  // The state is left out here: this record starts as not enabled and EnableIscsiGroup changes it
  // at run time.
  EXPECT_EQ(g_brackley_groups[kIscsiGroup].node_count, kIscsiNodeCount);
  EXPECT_EQ(g_brackley_groups[kIscsiGroup].nodes, kIscsiNodes);
}

TEST(IscsiDescription, NodesInOrderWithTheirLinks) {
  // The group on its own, tornel.169 as its root: strictly increasing OIDs, links to the next
  // accessible node, table nodes carrying their entry's descriptor and item id - 1, scalars .0.
  const UINT root[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 169};
  // Only record 2 is passed, as a group array of length 1, since the placeholders have the same
  // OID. The 8 is the number of arcs in root.
  const auto problems = agent_testing::ValidateDescription(
      &g_brackley_groups[kIscsiGroup], 1, g_brackley_descriptors, kIscsiTableCount, root, 8, NoItemBase);
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);

  struct Node {
    const char* oid;
    UINT kind;
    MibScalarHandler handler;
    UINT item;
    UINT table;
    const char* next;  // "" for none
  };
  const UINT e = kMibNodeTableEntry;
  const UINT i = kMibNodeInterior;
  // Written out as literals, so that a slip in the formulas that build the nodes shows up. Table t
  // has item 2t + 5 on its table node and 2t + 6 on its entry: table 3 (2.5.1) has 11 and 12.
  // Interior nodes link past other interior nodes straight to an entry, as 2.9 does to 2.9.1.1.
  const Node expected[kIscsiNodeCount] = {
      {"1", i, nullptr, 0, 0, "1.1.0"},
      {"1.1.0", ASN_INTEGER, GetIscsiRevision, 1, 0, "1.2.0"},
      {"1.2.0", ASN_INTEGER, GetIscsiRevision, 2, 0, "1.3.0"},
      {"1.3.0", ASN_INTEGER, GetIscsiStatsScalar, 3, 0, "2.2.1.1"},
      {"2", i, nullptr, 0, 0, "2.2.1.1"},
      {"2.2", i, nullptr, 0, 0, "2.2.1.1"},
      {"2.2.1", i, nullptr, 5, 0, "2.2.1.1"},
      {"2.2.1.1", e, nullptr, 6, 0, "2.2.2.1"},
      {"2.2.2", i, nullptr, 7, 1, "2.2.2.1"},
      {"2.2.2.1", e, nullptr, 8, 1, "2.3.1.1"},
      {"2.3", i, nullptr, 0, 0, "2.3.1.1"},
      {"2.3.1", i, nullptr, 9, 2, "2.3.1.1"},
      {"2.3.1.1", e, nullptr, 10, 2, "2.5.1.1"},
      {"2.5", i, nullptr, 0, 0, "2.5.1.1"},
      {"2.5.1", i, nullptr, 11, 3, "2.5.1.1"},
      {"2.5.1.1", e, nullptr, 12, 3, "2.6.1.1"},
      {"2.6", i, nullptr, 0, 0, "2.6.1.1"},
      {"2.6.1", i, nullptr, 13, 4, "2.6.1.1"},
      {"2.6.1.1", e, nullptr, 14, 4, "2.9.1.1"},
      {"2.9", i, nullptr, 0, 0, "2.9.1.1"},
      {"2.9.1", i, nullptr, 15, 5, "2.9.1.1"},
      {"2.9.1.1", e, nullptr, 16, 5, "2.9.2.1"},
      {"2.9.2", i, nullptr, 17, 6, "2.9.2.1"},
      {"2.9.2.1", e, nullptr, 18, 6, "2.9.3.1"},
      {"2.9.3", i, nullptr, 19, 7, "2.9.3.1"},
      {"2.9.3.1", e, nullptr, 20, 7, "2.11.1.1"},
      {"2.11", i, nullptr, 0, 0, "2.11.1.1"},
      {"2.11.1", i, nullptr, 21, 8, "2.11.1.1"},
      {"2.11.1.1", e, nullptr, 22, 8, "2.11.2.1"},
      {"2.11.2", i, nullptr, 23, 9, "2.11.2.1"},
      {"2.11.2.1", e, nullptr, 24, 9, "2.11.3.1"},
      {"2.11.3", i, nullptr, 25, 10, "2.11.3.1"},
      {"2.11.3.1", e, nullptr, 26, 10, "2.12.1.1"},
      {"2.12", i, nullptr, 0, 0, "2.12.1.1"},
      {"2.12.1", i, nullptr, 27, 11, "2.12.1.1"},
      {"2.12.1.1", e, nullptr, 28, 11, ""},
  };
  for (UINT n = 0; n < kIscsiNodeCount; ++n) {
    const MibNode& node = kIscsiNodes[n];
    // Compared by position, because the links are built from fixed places in the array
    // (kEntryPosition): a node inserted or moved shifts them.
    const Node& want = expected[n];
    SCOPED_TRACE(want.oid);
    EXPECT_EQ(OidText(node.oid), want.oid);
    EXPECT_EQ(node.kind, want.kind);
    EXPECT_EQ(node.handler, want.handler);
    // Only scalars carry a handler and the mark; a table entry is answered through its
    // descriptor's get handler.
    EXPECT_EQ(node.scalar_mark, want.handler != nullptr ? 1u : 0u);
    // The OR is 0 only when all three fields are 0.
    EXPECT_EQ(node.access | node.zero1 | node.zero2, 0u);
    EXPECT_EQ(node.item_id, want.item);
    // 0 is also the first table's index, so on nodes outside the tables it means nothing by
    // itself; the kind and item id tell them apart.
    EXPECT_EQ(node.descriptor_index, want.table);
    EXPECT_EQ(node.next != nullptr ? OidText(node.next->oid) : "", want.next);
  }
}

TEST(IscsiDescription, DescriptorsAsTheTablesAre) {
  struct Descriptor {
    const char* entry;
    DWORD key_index;
    UINT highest_column;
  };
  // Tables may share a store key: the twelve read six keys, 144 to 149, with 147 and 148 serving
  // three tables each.
  const Descriptor expected[kIscsiTableCount] = {
      {"2.2.1.1", 144, 12},  {"2.2.2.1", 144, 4},  {"2.3.1.1", 145, 13}, {"2.5.1.1", 145, 3},
      {"2.6.1.1", 146, 17},  {"2.9.1.1", 147, 8},  {"2.9.2.1", 147, 8},  {"2.9.3.1", 147, 4},
      {"2.11.1.1", 148, 21}, {"2.11.2.1", 148, 9}, {"2.11.3.1", 148, 5}, {"2.12.1.1", 149, 20},
  };
  for (UINT t = 0; t < kIscsiTableCount; ++t) {
    const MibTableDescriptor& d = g_brackley_descriptors[t];
    SCOPED_TRACE(expected[t].entry);
    EXPECT_EQ(OidText(d.entry_oid), expected[t].entry);
    EXPECT_EQ(d.key_index, expected[t].key_index);
    EXPECT_EQ(d.highest_column, expected[t].highest_column);
    EXPECT_EQ(d.cache_mode, 1);
    EXPECT_EQ(d.one, 1u);
    // Eight arcs of the group and four of the entry, such as 2.2.1.1.
    EXPECT_EQ(d.full_entry_oid_length, 12u);
    EXPECT_EQ(d.loader, kIscsiTables[t].load);
    EXPECT_EQ(d.get, kIscsiTables[t].get);
    // Two null pointers would pass the comparison above, so the loader must also be set.
    EXPECT_NE(d.loader, nullptr);
    EXPECT_EQ(d.set, nullptr);
    // The table's columns describe the same key and width, and this descriptor.
    EXPECT_EQ(kIscsiTables[t].columns->descriptor, t);
    EXPECT_EQ(kIscsiTables[t].columns->key_index, d.key_index);
    EXPECT_EQ(kIscsiTables[t].columns->highest_column, d.highest_column);
  }
}

}  // namespace
