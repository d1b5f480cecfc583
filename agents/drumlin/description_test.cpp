// The storage agent's description tables hold together as the engine relies on them.
#include <gtest/gtest.h>

#include <cstring>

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
  // A copy of the drive-array group with its nodes swapped and a link broken.
  MibNode nodes[8];
  std::memcpy(nodes, g_drumlin_groups[3].nodes, sizeof(nodes));
  for (UINT i = 0; i < 8; ++i) {
    if (nodes[i].next != nullptr) nodes[i].next = &nodes[nodes[i].next - g_drumlin_groups[3].nodes];
  }
  std::swap(nodes[1].oid, nodes[2].oid);
  nodes[4].next = nullptr;
  MibGroupRecord groups[4] = {};
  std::memcpy(groups, g_drumlin_groups, sizeof(groups));
  groups[3].nodes = nodes;
  groups[3].first_accessible = &nodes[1];
  const auto problems = agent_testing::ValidateDescription(
      groups, 4, g_drumlin_descriptors, kDrumlinDescriptorCount, kTornelRoot, kTornelRootLength);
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
  for (const MibTableDescriptor& d : g_drumlin_descriptors) {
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
