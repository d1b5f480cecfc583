/*
 * Checks that the drive-array mirrors put each column at its place in the record and convert
 * special values only where they should. The first test runs all five mirrors over marker cells,
 * compares the whole result, and then pins chosen offsets by hand. The second builds a one-row
 * table for each case, runs a single mirror and compares only the bytes of the converted field; it
 * also takes in the processor table's mirror, which has a conversion of its own.
 */
#include "ksb/mirror/drive_array_mirrors.h"

#include <gtest/gtest.h>

#include "common/records/drive_array.h"
#include "common/records/record_bytes.h"
#include "common/records/std_equipment.h"
#include "ksb/mirror/std_equipment_mirrors.h"
#include "ksb/mirror/testing/mirrored_records.h"
#include "platform/testing/host_root.h"

namespace {

using namespace ksb_testing;

class DriveArrayMirrorsTest : public ::testing::Test {
 protected:
  // Each test gets a new fixture, and with it a registry without the rows of the test before.
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(DriveArrayMirrorsTest, EveryColumnLandsInItsField) {
  ScriptedBridge bridge(MarkerMib(Part::kDriveArray));
  for (auto mirror : {MirrorDaControllerTable, MirrorDaAcceleratorTable, MirrorDaLogicalDriveTable,
                      MirrorDaSpareDriveTable, MirrorDaPhysicalDriveTable})
    ASSERT_EQ(mirror(bridge), 0u);
  // An empty string means no difference. The checks below repeat some places with literal offsets,
  // so that a wrong offset shared by the mirror and the comparison would still be noticed.
  EXPECT_EQ(MirrorDifferences(bridge.mib, Part::kDriveArray), "");

  // Cuts: controller column 15 keeps 31 characters and column 7 one; the logical drive's column 14
  // eleven, column 8 128 (at 252), column 10 32 (at 50), with 106 to 234 and column 16's count zero.
  const Bytes controller = StoreValues(controller_info::kSubKey).at(u"ControllerInfo000");
  EXPECT_EQ(records::GetText(&controller[23], 32).size(), 31u);
  // The text starts at 23 and its 31 characters end at 53, so the terminator must be at 54, the
  // last of the 32 bytes.
  EXPECT_EQ(controller[54], 0);
  EXPECT_EQ(records::GetText(&controller[14], 2), "c");
  const Bytes logical = StoreValues(log_drv_info::kSubKey).at(u"LogDrvInfo001");
  EXPECT_EQ(records::GetText(&logical[235], 12), "c14r1-ghijk");
  EXPECT_EQ(records::GetText(&logical[252], 129).size(), 128u);
  EXPECT_EQ(records::GetText(&logical[50], 33).size(), 32u);
  EXPECT_EQ(Bytes(logical.begin() + 106, logical.begin() + 235), Bytes(129, 0));
  EXPECT_EQ(records::GetU16(&logical[383]), 0);
  // Columns stored out of their order.
  const Bytes spare = StoreValues(spare_drv_info::kSubKey).at(u"SpareDrvInfo000");
  // Markers in the first row are the bare column number, so offset 10 holding 8 and offset 11
  // holding 7 prove the swapped order.
  EXPECT_EQ(spare[10], 8);
  EXPECT_EQ(spare[11], 7);
  const Bytes physical = StoreValues(phy_drv_info::kSubKey).at(u"PhyDrvInfo001");
  // A 16-bit field keeps the low half of the marker: 0x11223382 for column 2 in the second row
  // becomes 0x3382.
  EXPECT_EQ(records::GetU16(&physical[489]), 0x3300 + 128 + 2);
  EXPECT_EQ(physical[523], 128 + 44);
  EXPECT_EQ(records::GetU32(&physical[180]), 0x11223300u + 128 + 47);
}

// Conversions apply to a found cell of an integer type only: {value or absent -> stored}.
TEST_F(DriveArrayMirrorsTest, ConversionsTouchFoundCellsOnly) {
  struct Case {
    const char* name;
    DWORD (*mirror)(AgentxRequester&);
    const char16_t* key;
    const char16_t* row;
    std::vector<DWORD> cell;  // entry and column below tornel
    // The number of index parts in the table's row names, 1 or 2; it decides the index built
    // below.
    std::size_t index_length;
    // nullopt leaves the converted column out of the row altogether.
    std::optional<Cell> value;
    std::size_t offset;
    // Its length also says how many bytes are compared from the offset: four for a 32-bit field,
    // one for a byte.
    Bytes stored;
  };
  const std::vector<DWORD> controller = {3, 2, 2, 1, 1, 22};
  const std::vector<DWORD> logical = {3, 2, 3, 1, 1, 12};
  const std::vector<DWORD> physical = {3, 2, 5, 1, 1, 74};
  // Column 10 of this table maps 1 to 255, 2 to 0 and any other number tried here, 0 and 7, to 3.
  // An absent cell gives 0, the same as a 2.
  const std::vector<DWORD> cpu = {1, 2, 2, 1, 1, 10};
  const Bytes all_ones = {0xFF, 0xFF, 0xFF, 0xFF};
  // The first number of a Cell is its type tag: 2 is an integer, 4 an octet string, 65 a 32-bit
  // counter and 66 a 32-bit gauge. The text "0" must not be taken for the number 0.
  const std::vector<Case> cases = {
      {"controller 22: 0", MirrorDaControllerTable, controller_info::kSubKey, u"ControllerInfo000",
       controller, 1, Cell{65, 0}, 64, all_ones},
      {"controller 22: 5",
       MirrorDaControllerTable,
       controller_info::kSubKey,
       u"ControllerInfo000",
       controller,
       1,
       Cell{65, 5},
       64,
       {5, 0, 0, 0}},
      {"controller 22: absent",
       MirrorDaControllerTable,
       controller_info::kSubKey,
       u"ControllerInfo000",
       controller,
       1,
       std::nullopt,
       64,
       {0, 0, 0, 0}},
      {"controller 22: a text",
       MirrorDaControllerTable,
       controller_info::kSubKey,
       u"ControllerInfo000",
       controller,
       1,
       Cell{4, 0, Text("0")},
       64,
       {0, 0, 0, 0}},
      {"physical 74: absent",
       MirrorDaPhysicalDriveTable,
       phy_drv_info::kSubKey,
       u"PhyDrvInfo000",
       physical,
       2,
       std::nullopt,
       504,
       {0, 0, 0, 0}},
      {"physical 74: 0", MirrorDaPhysicalDriveTable, phy_drv_info::kSubKey, u"PhyDrvInfo000", physical, 2,
       Cell{65, 0}, 504, all_ones},
      {"logical 12: 0",
       MirrorDaLogicalDriveTable,
       log_drv_info::kSubKey,
       u"LogDrvInfo000",
       logical,
       2,
       Cell{66, 0},
       93,
       {255}},
      {"logical 12: 3",
       MirrorDaLogicalDriveTable,
       log_drv_info::kSubKey,
       u"LogDrvInfo000",
       logical,
       2,
       Cell{66, 3},
       93,
       {3}},
      {"cpu 10: 1", MirrorCpuTable, cpu_record::kSubKey, u"Cpu000", cpu, 1, Cell{2, 1}, 283, {255}},
      {"cpu 10: 2", MirrorCpuTable, cpu_record::kSubKey, u"Cpu000", cpu, 1, Cell{2, 2}, 283, {0}},
      {"cpu 10: 0", MirrorCpuTable, cpu_record::kSubKey, u"Cpu000", cpu, 1, Cell{2, 0}, 283, {3}},
      {"cpu 10: 7", MirrorCpuTable, cpu_record::kSubKey, u"Cpu000", cpu, 1, Cell{2, 7}, 283, {3}},
      {"cpu 10: absent", MirrorCpuTable, cpu_record::kSubKey, u"Cpu000", cpu, 1, std::nullopt, 283, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBridge bridge;
    // One row: its column 1 always, the converted column when the case has it.
    std::vector<DWORD> first = c.cell;
    // Replaces the column, the last number of the name, by 1. Without this cell the absent cases
    // would have no row at all, and nothing could be stored to compare.
    first.back() = 1;
    // The two parts differ, 1 and 4, yet the row is still expected under number 000.
    const Oid index = c.index_length == 1 ? Oid{1} : Oid{1, 4};
    Oid name = Tornel(first);
    name.insert(name.end(), index.begin(), index.end());
    bridge.mib[name] = Cell{2, 1};
    if (c.value) {
      name = Tornel(c.cell);
      name.insert(name.end(), index.begin(), index.end());
      bridge.mib[name] = *c.value;
    }
    ASSERT_EQ(c.mirror(bridge), 0u);
    // at() throws when the row is missing, so a mirror that stored nothing fails the test instead
    // of comparing empty data.
    const Bytes row = StoreValues(c.key).at(c.row);
    EXPECT_EQ(Bytes(row.begin() + static_cast<std::ptrdiff_t>(c.offset),
                    row.begin() + static_cast<std::ptrdiff_t>(c.offset + c.stored.size())),
              c.stored);
  }
}

}  // namespace
