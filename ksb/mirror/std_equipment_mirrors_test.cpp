/*
 * Runs the standard-equipment mirrors against a scripted processor and compares the stored records
 * with what its MIB should give. One test covers the whole layout with marker values, one a walk
 * that breaks off, and one a scalar record of which only a part is answered.
 */
#include "ksb/mirror/std_equipment_mirrors.h"

#include <gtest/gtest.h>

#include "common/records/record_bytes.h"
#include "common/records/std_equipment.h"
#include "ksb/mirror/testing/mirrored_records.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

using namespace ksb_testing;

class StdEquipmentMirrorsTest : public ::testing::Test {
 protected:
  // A failed ASSERT_EQ leaves only this function, not the test that called it, and needs the
  // function to return void.
  static void RunAll(ScriptedBridge& bridge) {
    for (auto mirror : {MirrorCpuStatus, MirrorCpuTable, MirrorCacheTable, MirrorMemory, MirrorSysRom})
      ASSERT_EQ(mirror(bridge), 0u);
  }
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(StdEquipmentMirrorsTest, EveryObjectAndColumnLandsInItsField) {
  ScriptedBridge bridge(MarkerMib(Part::kStdEquipment));
  RunAll(bridge);
  EXPECT_EQ(MirrorDifferences(bridge.mib, Part::kStdEquipment), "");

  // Columns 6, 8 and 7 lie in that order; column 10 is stored converted; texts are cut at 255.
  const Bytes cpu = StoreValues(cpu_record::kSubKey).at(u"Cpu001");
  // One-byte fields keep the low byte of the marker: row 1, column 6 is 0x11223386, of which 0x86
  // is stored.
  EXPECT_EQ(cpu[272], 128 + 6);
  EXPECT_EQ(cpu[273], 128 + 8);
  EXPECT_EQ(records::GetU32(&cpu[274]), 0x11223300u + 128 + 7);
  // The marker 0x1122338A stored unconverted would leave 0x8A here.
  EXPECT_EQ(cpu[283], 3);
  EXPECT_EQ(records::GetText(&cpu[8], 256).size(), 255u);
  // The text starts at 8 and has 255 characters, so its NUL is byte 8 + 255 = 263.
  EXPECT_EQ(cpu[263], 0);
  EXPECT_EQ(StoreValues(cache_record::kSubKey).size(), 2u);
}

TEST_F(StdEquipmentMirrorsTest, AFailedCacheWalkKeepsItsRows) {
  ScriptedBridge bridge(MarkerMib(Part::kStdEquipment));
  RunAll(bridge);
  const auto rows = StoreValues(cache_record::kSubKey);
  ScriptedBridge failing(MarkerMib(Part::kStdEquipment));
  failing.mib.erase(Tornel({1, 2, 2, 3, 1, 1, 2, 5}));  // a row fewer, had the walk ended
  // Counted from zero: three requests are answered and the fourth fails, in the middle of the
  // walk.
  failing.fail_at = 3;
  EXPECT_EQ(MirrorCacheTable(failing), 5u);
  EXPECT_EQ(StoreValues(cache_record::kSubKey), rows);
}

TEST_F(StdEquipmentMirrorsTest, OnlyTheAnsweredMemoryObjectIsSet) {
  ScriptedBridge bridge;
  bridge.mib[Tornel({1, 2, 3, 2, 0})] = Cell{2, 262144};
  // The other two Gets come back without a binding.
  bridge.override_answer = [](const Oid& start, std::size_t) -> std::optional<Bytes> {
    if (start == Tornel({1, 2, 3, 2, 0})) return std::nullopt;
    return Response(std::nullopt);
  };
  EXPECT_EQ(MirrorMemory(bridge), kAgentxUnanswered);
  // The second object lies at byte 4; the words before and after it stay zero because their Gets
  // brought nothing.
  Bytes expected(12, 0);
  records::PutU32(&expected[4], 262144);
  EXPECT_EQ(StoreValues(memory_record::kSubKey).at(memory_record::kValueName), expected);
}

}  // namespace
