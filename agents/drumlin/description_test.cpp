// The storage agent's description tables hold together as the engine relies on them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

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
