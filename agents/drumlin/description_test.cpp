// The storage agent's description tables hold together as the engine relies on them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "agents/drumlin/drive_array.h"
#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/fibre_array.h"
#include "agents/drumlin/storage_groups.h"
#include "agents/framework/testing/node_validator.h"
#include "common/mib_store_keys.h"

namespace {

// The validator gets the live group records, the descriptors and the root OID, and hands back one
// entry for each problem. Each entry becomes its own failure, so a single run lists all of them,
// and an empty list is a pass.
TEST(DrumlinDescription, NodeArraysAreValid) {
  const auto problems =
      agent_testing::ValidateDescription(g_drumlin_groups, kDrumlinGroupCount, g_drumlin_descriptors,
                                         kDrumlinDescriptorCount, kTornelRoot, kTornelRootLength);
  for (const auto& problem : problems)
    ADD_FAILURE() << problem;
}

// Shows that the validator can fail, so that an empty list in the test above means something. The
// damage is done to local copies, because the group records are globals that the other tests read
// too.
TEST(DrumlinDescription, ValidatorFindsBrokenTables) {
  // A copy of the fibre-array group with two scalars' OIDs swapped and a link broken.
  constexpr UINT kFibre = 16;
  constexpr UINT kCount = kFibreArrayNodeCount;
  MibNode nodes[kCount];
  // The copy below reads sizeof(nodes) bytes from the group's array, so the record's count must
  // match the compile-time count first; with a shorter array the copy would run past its end.
  ASSERT_EQ(g_drumlin_groups[kFibre].node_count, kCount);
  std::memcpy(nodes, g_drumlin_groups[kFibre].nodes, sizeof(nodes));
  for (UINT i = 0; i < kCount; ++i) {
    // The copied links still point into the live array. Subtracting the live base gives the
    // target's index, and the same index is taken in the copy: a link to live node 7 becomes
    // &nodes[7]. Without this, following a link would lead out of the copy and miss the damage.
    if (nodes[i].next != nullptr) nodes[i].next = &nodes[nodes[i].next - g_drumlin_groups[kFibre].nodes];
  }
  // Only the OID members change places; kinds, handlers and item ids stay where they were. This
  // puts the second scalar's OID ahead of the first's.
  std::swap(nodes[1].oid, nodes[2].oid);
  // Node 4 is the interior node 2, well inside the array, whereas a null link belongs on the
  // group's last node.
  nodes[4].next = nullptr;
  MibGroupRecord groups[kFibre + 1] = {};
  // Copies records 0 to 16 only, as the local array ends with the fibre-array group. The other
  // groups' records still point at their live nodes, so they should add no problems of their own.
  std::memcpy(groups, g_drumlin_groups, sizeof(groups));
  groups[kFibre].nodes = nodes;
  // This pointer has to move with the nodes pointer, or the record would name a first node outside
  // its own array.
  groups[kFibre].first_accessible = &nodes[1];
  const auto problems = agent_testing::ValidateDescription(
      groups, kFibre + 1, g_drumlin_descriptors, kDrumlinDescriptorCount, kTornelRoot, kTornelRootLength);
  // One problem for the swap and one for the broken link. A higher count would mean that one
  // defect is reported more than once, or that the copy or another group has a problem of its own.
  EXPECT_EQ(problems.size(), 2u);
}

TEST(DrumlinDescription, StatesAndConstants) {
  EXPECT_EQ(g_drumlin_groups[0].state, kMibGroupServed);
  for (UINT g = 1; g < kDrumlinGroupCount; ++g) {
    // These are the groups with nodes besides the root. Their state is not checked, because it
    // turns from not enabled to served once EnableMibGroups has run in the same process.
    const bool storage = g == 3 || g == 5 || g == 8 || g == 14 || g == 16;
    // Until enabling (Init raises them), the storage groups are not enabled; the rest are absent.
    if (!storage) {
      EXPECT_EQ(g_drumlin_groups[g].state, kMibGroupAbsent) << g;
    }
  }
  // Descriptors that no group's table fills stay zero.
  const std::set<UINT> filled = {0,  1,  2,  3,  4,  9,  13, 14, 37, 38, 39, 54, 56, 57,
                                 58, 59, 60,                                               // drive array
                                 5,  49, 6,  10, 30, 31, 11, 12, 16, 50, 51, 52, 53,       // SCSI
                                 8,  24, 25, 26, 27, 28, 29, 44, 45, 55, 36,               // storage system
                                 15, 40, 41, 42, 43,                                       // IDE
                                 17, 18, 19, 20, 21, 22, 23, 32, 33, 34, 35, 46, 47, 48};  // fibre array
  // A table installed under an index missing from the set fails here, so a new table's descriptor
  // index has to be added to the set above.
  for (UINT i = 0; i < kDrumlinDescriptorCount; ++i) {
    if (filled.count(i) != 0) continue;
    const MibTableDescriptor& d = g_drumlin_descriptors[i];
    // Comparing raw bytes covers every field, so a member added to the descriptor later is checked
    // without a change here.
    const auto* bytes = reinterpret_cast<const BYTE*>(&d);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(d), [](BYTE b) { return b == 0; }));
  }
  EXPECT_STREQ(g_drumlin_set_libraries[0].file_name, "halwick.dll");
  EXPECT_STREQ(g_drumlin_set_libraries[1].file_name, "brisco.dll");
  const auto* last = reinterpret_cast<const BYTE*>(&g_drumlin_set_libraries[2]);
  EXPECT_TRUE(std::all_of(last, last + sizeof(MibSetLibrary), [](BYTE b) { return b == 0; }));
  EXPECT_STREQ(kDrumlinKeyNames[54].data(), "TornelStorage\\DriveArray");
  EXPECT_STREQ(kDrumlinKeyNames[1].data(), "");
  // Key-name positions are the key indexes that descriptors carry: 154 is the one the SCSI test
  // below expects for descriptor 53.
  EXPECT_STREQ(kDrumlinKeyNames[154].data(), "TornelStorage\\SCSI\\SASTapeDrv");
}

}  // namespace

namespace {

// The expected rows are matched to the live entry nodes by position, so they must stand in node
// order, which is neither item-id nor descriptor order: item 344 with descriptor 60 comes third.
TEST(DrumlinDescription, DriveArrayNodesAndDescriptors) {
  struct Table {
    std::vector<UINT> entry;
    UINT item_id;  // of the table node
    UINT descriptor;
    // The access mark on the entry node. It is separate from having a set handler: the table with
    // item 336 is marked writable, yet its descriptor has no handler.
    bool writable;
    DWORD key_index;
    UINT highest_column;
    LONGLONG cache_mode;
    bool served;
    bool settable;
  };
  const Table tables[] = {
      {{2, 2, 1, 1}, 306, 0, true, 24, 43, 1, true, true},
      {{2, 2, 2, 1}, 308, 1, false, 25, 20, 1, true, false},
      {{2, 2, 3, 1}, 344, 60, false, 9, 9, 1, true, false},
      {{2, 3, 1, 1}, 310, 2, true, 26, 25, 1, true, true},
      {{2, 3, 2, 1}, 336, 56, true, 4, 4, 1, true, false},
      {{2, 3, 3, 1}, 338, 57, true, 5, 5, 1, true, false},
      {{2, 3, 4, 1}, 340, 58, true, 6, 4, 1, true, false},
      {{2, 3, 5, 1}, 342, 59, true, 7, 33, 1, true, false},
      {{2, 4, 1, 1}, 312, 3, false, 27, 12, 1, true, false},
      {{2, 5, 1, 1}, 314, 4, true, 28, 80, 1, true, true},
      {{2, 5, 3, 1}, 334, 54, true, 2, 8, 1, true, false},
      {{2, 6, 1, 1}, 318, 9, false, 60, 36, 0, true, false},
      {{2, 7, 1, 1}, 324, 13, false, 85, 7, 1, true, false},
      {{2, 8, 1, 1}, 326, 14, false, 86, 13, 1, true, false},
      {{2, 9, 1, 1}, 328, 37, false, 132, 22, 1, true, false},
      {{2, 10, 1, 1}, 330, 38, false, 133, 9, 1, true, false},
      {{2, 11, 1, 1}, 332, 39, false, 131, 20, 1, true, false},
  };
  const MibGroupRecord& group = g_drumlin_groups[3];
  // Eight nodes up to 2.1.4.1.0, ten interior nodes from 2.2 to 2.11, and a table node and an
  // entry node for each of 17 tables: 8 + 10 + 34 = 52.
  ASSERT_EQ(group.node_count, 52u);
  std::vector<UINT> entries;
  for (UINT i = 0; i < group.node_count; ++i)
    if (group.nodes[i].kind == kMibNodeTableEntry) entries.push_back(i);
  // Must stop the test on a mismatch, since the loop below indexes both lists up to 17.
  ASSERT_EQ(entries.size(), 17u);
  for (UINT t = 0; t < 17; ++t) {
    const Table& want = tables[t];
    const MibNode& entry = group.nodes[entries[t]];
    // A table node stands directly before its entry node. For the first table the entry is node 10
    // and the table node 9, with item ids 307 and 306.
    const MibNode& table = group.nodes[entries[t] - 1];
    SCOPED_TRACE(agent_testing::OidText(entry.oid));
    EXPECT_EQ(std::vector<UINT>(entry.oid.ids, entry.oid.ids + entry.oid.idLength), want.entry);
    EXPECT_EQ(table.item_id, want.item_id);
    EXPECT_EQ(entry.item_id, want.item_id + 1);
    EXPECT_EQ(table.descriptor_index, want.descriptor);
    EXPECT_EQ(entry.descriptor_index, want.descriptor);
    EXPECT_EQ(entry.access, want.writable ? kMibAccessWritable : 0u);
    const MibTableDescriptor& d = g_drumlin_descriptors[want.descriptor];
    EXPECT_EQ(d.cache_mode, want.cache_mode);
    EXPECT_EQ(std::vector<UINT>(d.entry_oid.ids, d.entry_oid.ids + d.entry_oid.idLength), want.entry);
    // The full OID is the root's 7 arcs, one arc for the group and the 4 arcs of the entry: 7 + 1
    // + 4 = 12.
    EXPECT_EQ(d.full_entry_oid_length, 12u);
    EXPECT_EQ(d.key_index, want.key_index);
    EXPECT_EQ(d.one, 1u);
    EXPECT_EQ(d.highest_column, want.highest_column);
    EXPECT_EQ(d.loader != nullptr, want.served);
    EXPECT_EQ(d.get != nullptr, want.served);
    EXPECT_EQ(d.set != nullptr, want.settable);
    // The table behind the descriptor is the one the node names.
    ASSERT_NE(DriveArrayTable(want.descriptor), nullptr);
    // Goes from the index to the table and back to the index in its column description, which
    // catches a table listed under another table's descriptor.
    EXPECT_EQ(DriveArrayTable(want.descriptor)->columns->descriptor, want.descriptor);
  }
  // The last entry node ends the group.
  EXPECT_EQ(group.nodes[51].next, nullptr);
  // Node 0 is an interior node with no value to serve, so access starts at node 1, the first
  // scalar.
  EXPECT_EQ(group.first_accessible, &group.nodes[1]);
}

}  // namespace

namespace {

// The tables of the SCSI, storage-system and IDE groups: their nodes and descriptors.
struct StorageTable {
  std::vector<UINT> entry;
  UINT item_id;  // of the table node
  UINT descriptor;
  DWORD key_index;
  UINT highest_column;
  LONGLONG cache_mode;
  bool writable_mark;
  // The default lets rows for tables without a set handler leave this value out.
  bool settable = false;  // a set handler
};

using TableLookup = const ServedColumnTable* (*)(UINT descriptor);

// A failed ASSERT returns from this function only, so the caller still goes on to its next group.
// The default lookup serves the SCSI, storage-system and IDE tables; the fibre-array test passes
// its own.
void CheckGroup(UINT arc, UINT node_count, UINT first_item, const std::vector<StorageTable>& tables,
                TableLookup lookup = StorageGroupTable) {
  const MibGroupRecord& group = g_drumlin_groups[arc];
  SCOPED_TRACE(arc);
  ASSERT_EQ(group.node_count, node_count);
  EXPECT_EQ(group.first_accessible, &group.nodes[1]);
  EXPECT_EQ(group.nodes[1].item_id, first_item);
  EXPECT_EQ(group.nodes[node_count - 1].next, nullptr);
  std::vector<UINT> entries;
  for (UINT i = 0; i < group.node_count; ++i)
    if (group.nodes[i].kind == kMibNodeTableEntry) entries.push_back(i);
  ASSERT_EQ(entries.size(), tables.size());
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const StorageTable& want = tables[t];
    const MibNode& entry = group.nodes[entries[t]];
    const MibNode& table = group.nodes[entries[t] - 1];
    SCOPED_TRACE(agent_testing::OidText(entry.oid));
    EXPECT_EQ(std::vector<UINT>(entry.oid.ids, entry.oid.ids + entry.oid.idLength), want.entry);
    EXPECT_EQ(table.item_id, want.item_id);
    EXPECT_EQ(entry.item_id, want.item_id + 1);
    EXPECT_EQ(table.descriptor_index, want.descriptor);
    EXPECT_EQ(entry.descriptor_index, want.descriptor);
    EXPECT_EQ(entry.access, want.writable_mark ? kMibAccessWritable : 0u);
    const MibTableDescriptor& d = g_drumlin_descriptors[want.descriptor];
    EXPECT_EQ(std::vector<UINT>(d.entry_oid.ids, d.entry_oid.ids + d.entry_oid.idLength), want.entry);
    // Computed from the row because entry OIDs differ in length: a storage-system entry such as
    // 2.1.1 gives 7 + 1 + 3 = 11, a four-arc entry 12.
    EXPECT_EQ(d.full_entry_oid_length, kTornelRootLength + 1 + want.entry.size());
    EXPECT_EQ(d.key_index, want.key_index);
    EXPECT_EQ(d.highest_column, want.highest_column);
    EXPECT_EQ(d.cache_mode, want.cache_mode);
    EXPECT_EQ(d.one, 1u);
    EXPECT_NE(d.loader, nullptr);
    EXPECT_NE(d.get, nullptr);
    EXPECT_EQ(d.set != nullptr, want.settable);
    ASSERT_NE(lookup(want.descriptor), nullptr);
    EXPECT_EQ(lookup(want.descriptor)->columns->key_index, want.key_index);
    EXPECT_EQ(lookup(want.descriptor)->columns->descriptor, want.descriptor);
  }
}

TEST(DrumlinDescription, ScsiStorageSystemAndIdeNodesAndDescriptors) {
  // In the last four rows the closing true is the writable mark. The set handler keeps its default
  // of false, so these descriptors must have a null set function although their entries are marked
  // writable.
  CheckGroup(5, 48, 500,
             {{{2, 2, 1, 1}, 506, 5, 41, 16, 1, false},
              {{2, 3, 1, 1}, 508, 49, 43, 12, 1, false},
              {{2, 4, 1, 1}, 510, 6, 44, 39, 1, false},
              {{2, 5, 1, 1}, 512, 10, 42, 18, 1, false},
              {{2, 6, 1, 1}, 524, 30, 120, 7, 0, false},
              {{2, 6, 2, 1}, 526, 31, 121, 12, 0, false},
              {{4, 1, 1, 1}, 518, 11, 79, 21, 1, false},
              {{4, 2, 1, 1}, 520, 12, 80, 9, 1, false},
              {{4, 3, 1, 1}, 522, 16, 92, 18, 1, false},
              {{5, 1, 1, 1}, 530, 50, 151, 10, 1, true},
              {{5, 2, 1, 1}, 534, 51, 153, 31, 1, true},
              {{5, 3, 1, 1}, 532, 52, 152, 12, 1, true},
              {{5, 4, 1, 1}, 536, 53, 154, 9, 1, true}});
  // The only one of these groups with three-arc entries (2.1.1, 2.3.1 and 4.1.1), whose table
  // nodes have two arcs.
  CheckGroup(8, 29, 800,
             {{{2, 1, 1}, 802, 8, 46, 29, 1, false},
              {{2, 2, 1, 1}, 809, 24, 112, 26, 1, false},
              {{2, 2, 2, 1}, 811, 25, 113, 3, 1, false},
              {{2, 2, 3, 1}, 813, 26, 114, 9, 1, false},
              {{2, 2, 4, 1}, 815, 27, 115, 7, 1, false},
              {{2, 2, 5, 1}, 817, 28, 116, 8, 1, false},
              {{2, 2, 6, 1}, 819, 29, 55, 20, 1, false},
              {{2, 2, 7, 1}, 823, 44, 138, 6, 1, false},
              {{2, 2, 8, 1}, 825, 45, 139, 9, 1, false},
              {{2, 3, 1}, 827, 55, 3, 8, 1, false},
              {{4, 1, 1}, 821, 36, 130, 6, 1, false}});
  CheckGroup(14, 23, 1400,
             {{{2, 2, 1, 1}, 1406, 15, 37, 11, 1, false},
              {{2, 3, 1, 1}, 1408, 40, 134, 10, 1, false},
              {{2, 4, 1, 1}, 1410, 41, 135, 26, 1, false},
              {{2, 5, 1, 1}, 1412, 42, 136, 8, 1, false},
              {{2, 6, 1, 1}, 1414, 43, 137, 11, 1, false}});
  // The storage-system scalars: 800, 801 and 808.
  const MibGroupRecord& storage_system = g_drumlin_groups[8];
  EXPECT_EQ(storage_system.nodes[2].item_id, 801u);
  // Item ids jump from 801 to 808 between neighbouring nodes, because 802 and 803 belong to the
  // first table, which comes later in the array.
  EXPECT_EQ(storage_system.nodes[3].item_id, 808u);
  EXPECT_EQ(storage_system.nodes[3].handler, &GetMibStats);
}

// The fibre-array group: 49 nodes, its fourteen tables with item ids out of OID order, three of them
// writable with a set handler, every one cached (mode 1) under a four-arc entry OID.
TEST(DrumlinDescription, FibreArrayNodesAndDescriptors) {
  // The 49 nodes are 17 interior nodes, 4 scalars and 28 nodes for the 14 tables.
  CheckGroup(16, 49, 1600,
             {{{2, 2, 1, 1}, 1606, 17, 105, 16, 1, true, true},
              {{2, 2, 2, 1}, 1608, 18, 106, 14, 1, false},
              {{2, 3, 1, 1}, 1610, 19, 107, 20, 1, true, true},
              {{2, 4, 1, 1}, 1612, 20, 108, 9, 1, false},
              {{2, 5, 1, 1}, 1614, 21, 109, 58, 1, true, true},
              {{2, 6, 1, 1}, 1616, 22, 110, 12, 1, false},
              {{2, 7, 1, 1}, 1618, 23, 111, 15, 1, false},
              {{2, 8, 1, 1}, 1630, 47, 141, 11, 1, false},
              {{2, 9, 1, 1}, 1632, 48, 142, 9, 1, false},
              {{3, 1, 1, 1}, 1620, 32, 126, 9, 1, false},
              {{3, 2, 1, 1}, 1622, 33, 127, 19, 1, false},
              {{3, 3, 1, 1}, 1624, 34, 128, 20, 1, false},
              {{3, 4, 1, 1}, 1626, 35, 129, 9, 1, false},
              {{4, 1, 1, 1}, 1628, 46, 140, 13, 1, false}},
             FibreArrayTable);
  const MibGroupRecord& group = g_drumlin_groups[16];
  // The interior nodes, in order: none for 3 or 4 themselves.
  std::vector<std::string> interior;
  for (UINT i = 0; i < group.node_count; ++i) {
    const MibNode& node = group.nodes[i];
    // A table node has the interior kind too, so it is told apart by the entry node that follows
    // it. The bound keeps the last node from looking past the array.
    const bool table_node = i + 1 < group.node_count && group.nodes[i + 1].kind == kMibNodeTableEntry;
    if (node.kind == kMibNodeInterior && !table_node) interior.push_back(agent_testing::OidText(node.oid));
  }
  EXPECT_EQ(interior, (std::vector<std::string>{"1", "2", "2.1", "2.1.4", "2.2", "2.3", "2.4", "2.5", "2.6",
                                                "2.7", "2.8", "2.9", "3.1", "3.2", "3.3", "3.4", "4.1"}));
  // The scalars 1600 to 1603.
  EXPECT_EQ(agent_testing::OidText(group.nodes[3].oid), "1.3.0");
  EXPECT_EQ(group.nodes[3].item_id, 1602u);
  EXPECT_EQ(group.nodes[3].handler, &GetMibStats);
  EXPECT_EQ(agent_testing::OidText(group.nodes[7].oid), "2.1.4.1.0");
  // Scalar 1603 is at position 7, since the interior nodes 2, 2.1 and 2.1.4 take positions 4 to 6.
  EXPECT_EQ(group.nodes[7].item_id, 1603u);
  EXPECT_EQ(group.nodes[7].handler, &GetMibStats);
  EXPECT_EQ(group.nodes[2].handler, &GetMibRevision);
}

}  // namespace
