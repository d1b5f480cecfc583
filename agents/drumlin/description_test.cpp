// The storage agent's description tables hold together as the engine relies on them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "agents/drumlin/drive_array.h"
#include "agents/drumlin/drumlin.h"
#include "agents/framework/testing/node_validator.h"
#include "common/mib_store_keys.h"

namespace {

TEST(DrumlinDescription, NodeArraysAreValid) {
  const auto problems =
      agent_testing::ValidateDescription(g_drumlin_groups, kDrumlinGroupCount, g_drumlin_descriptors,
                                         kDrumlinDescriptorCount, kTornelRoot, kTornelRootLength);
  for (const auto& problem : problems)
    ADD_FAILURE() << problem;
}

TEST(DrumlinDescription, ValidatorFindsBrokenTables) {
  // A copy of the SCSI group with its nodes swapped and a link broken.
  MibNode nodes[8];
  std::memcpy(nodes, g_drumlin_groups[5].nodes, sizeof(nodes));
  for (UINT i = 0; i < 8; ++i) {
    if (nodes[i].next != nullptr) nodes[i].next = &nodes[nodes[i].next - g_drumlin_groups[5].nodes];
  }
  std::swap(nodes[1].oid, nodes[2].oid);
  nodes[4].next = nullptr;
  MibGroupRecord groups[6] = {};
  std::memcpy(groups, g_drumlin_groups, sizeof(groups));
  groups[5].nodes = nodes;
  groups[5].first_accessible = &nodes[1];
  const auto problems = agent_testing::ValidateDescription(
      groups, 6, g_drumlin_descriptors, kDrumlinDescriptorCount, kTornelRoot, kTornelRootLength);
  EXPECT_EQ(problems.size(), 2u);
}

TEST(DrumlinDescription, StatesAndConstants) {
  EXPECT_EQ(g_drumlin_groups[0].state, kMibGroupServed);
  for (UINT g = 1; g < kDrumlinGroupCount; ++g) {
    const bool storage = g == 3 || g == 5 || g == 8 || g == 14 || g == 16;
    // Until enabling (Init raises them), the storage groups are not enabled; the rest are absent.
    if (!storage) {
      EXPECT_EQ(g_drumlin_groups[g].state, kMibGroupAbsent) << g;
    }
  }
  // Descriptors that no group's table fills stay zero.
  const std::set<UINT> drive_array = {0, 1, 2, 3, 4, 9, 13, 14, 37, 38, 39, 54, 56, 57, 58, 59, 60};
  for (UINT i = 0; i < kDrumlinDescriptorCount; ++i) {
    if (drive_array.count(i) != 0) continue;
    const MibTableDescriptor& d = g_drumlin_descriptors[i];
    const auto* bytes = reinterpret_cast<const BYTE*>(&d);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(d), [](BYTE b) { return b == 0; }));
  }
  EXPECT_STREQ(g_drumlin_set_libraries[0].file_name, "halwick.dll");
  EXPECT_STREQ(g_drumlin_set_libraries[1].file_name, "brisco.dll");
  const auto* last = reinterpret_cast<const BYTE*>(&g_drumlin_set_libraries[2]);
  EXPECT_TRUE(std::all_of(last, last + sizeof(MibSetLibrary), [](BYTE b) { return b == 0; }));
  EXPECT_STREQ(kDrumlinKeyNames[54].data(), "TornelStorage\\DriveArray");
  EXPECT_STREQ(kDrumlinKeyNames[1].data(), "");
  EXPECT_STREQ(kDrumlinKeyNames[154].data(), "TornelStorage\\SCSI\\SASTapeDrv");
}

}  // namespace

namespace {

TEST(DrumlinDescription, DriveArrayNodesAndDescriptors) {
  struct Table {
    std::vector<UINT> entry;
    UINT item_id;  // of the table node
    UINT descriptor;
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
  ASSERT_EQ(group.node_count, 52u);
  std::vector<UINT> entries;
  for (UINT i = 0; i < group.node_count; ++i)
    if (group.nodes[i].kind == kMibNodeTableEntry) entries.push_back(i);
  ASSERT_EQ(entries.size(), 17u);
  for (UINT t = 0; t < 17; ++t) {
    const Table& want = tables[t];
    const MibNode& entry = group.nodes[entries[t]];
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
    EXPECT_EQ(d.full_entry_oid_length, 12u);
    EXPECT_EQ(d.key_index, want.key_index);
    EXPECT_EQ(d.one, 1u);
    EXPECT_EQ(d.highest_column, want.highest_column);
    EXPECT_EQ(d.loader != nullptr, want.served);
    EXPECT_EQ(d.get != nullptr, want.served);
    EXPECT_EQ(d.set != nullptr, want.settable);
    // The table behind the descriptor is the one the node names.
    ASSERT_NE(DriveArrayTable(want.descriptor), nullptr);
    EXPECT_EQ(DriveArrayTable(want.descriptor)->columns->descriptor, want.descriptor);
  }
  // The last entry node ends the group.
  EXPECT_EQ(group.nodes[51].next, nullptr);
  EXPECT_EQ(group.first_accessible, &group.nodes[1]);
}

}  // namespace
