/*
 * Runs the mirrors against a scripted bridge that answers from an in-memory table, then reads the
 * stored registry values back and compares bytes. The first test fills the whole health part with
 * marker values; the other two set single cells by hand to reach the edge cases of one table. In
 * the hand-made cells, type 2 carries an integer and type 4 carries octets.
 */
#include "ksb/mirror/health_table_mirrors.h"

#include <gtest/gtest.h>

#include "common/records/health.h"
#include "common/records/record_bytes.h"
#include "ksb/mirror/testing/mirrored_records.h"
#include "platform/testing/host_root.h"

namespace {

using namespace ksb_testing;

class HealthTableMirrorsTest : public ::testing::Test {
 protected:
  // Lives as long as one test, because gtest builds a new fixture object for each. It has to exist
  // before the first mirror call, which opens keys under HKEY_LOCAL_MACHINE.
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(HealthTableMirrorsTest, EveryObjectAndColumnLandsInItsField) {
  ScriptedBridge bridge(MarkerMib(Part::kHealth));
  // ASSERT stops at the first mirror that fails; comparing the records after that would only
  // report follow-up differences.
  for (auto mirror : PartMirrors(Part::kHealth))
    ASSERT_EQ(mirror(bridge), 0u);
  EXPECT_EQ(MirrorDifferences(bridge.mib, Part::kHealth), "");

  // Backup battery columns 2 and 3 at 4 and 8 (second row: 128 + column).
  const Bytes battery = StoreValues(sys_battery::kSubKey).at(u"SysBattery001");
  // The marker is 0x11223300 plus 128 for the second row plus the column number, so column 2 reads
  // 0x11223382.
  EXPECT_EQ(records::GetU32(&battery[4]), 0x11223300u + 128 + 2);
  EXPECT_EQ(records::GetU32(&battery[8]), 0x11223300u + 128 + 3);
  // NVDIMM texts at 48 + 256 x (column - 13), each cut at 255 characters.
  const Bytes nvdimm = StoreValues(nvdimm_info::kSubKey).at(u"NvDimmInfo000");
  for (unsigned column = 13; column <= 19; ++column) {
    const std::string text = records::GetText(&nvdimm[nvdimm_info::TextOffset(column)], 256);
    // rfind with position 0 is a prefix test: the text must begin with the marker of its own
    // column and of row 0, which shows that no two columns were swapped.
    EXPECT_EQ(text.rfind("c" + std::to_string(column) + "r0-", 0), 0u) << column;
    EXPECT_EQ(text.size(), 255u);
  }
  // Power supply: column 12 keeps its first 4 octets; columns 15 and 17 have no field; column 16 is
  // a text of 33 with 8 zero bytes behind.
  const Bytes supply = StoreValues(ps_info::kSubKey).at(u"PSInfo000");
  Bytes column12 = MibOctets(bridge.mib, Tornel({6, 2, 9, 3, 1, 12, 2, 5}));
  // The source must be longer than the field, otherwise the cut to four octets would not be
  // exercised.
  ASSERT_GT(column12.size(), 4u);
  column12.resize(4);
  EXPECT_EQ(Bytes(supply.begin() + ps_info::kBytes12, supply.begin() + ps_info::kBytes12 + 4), column12);
  EXPECT_EQ(Bytes(supply.begin() + 141, supply.begin() + 149), Bytes(8, 0));
  // Memory module: 1595 and the flag byte 1596 stay zero, column 21 is a text at 1597.
  const Bytes module = StoreValues(mem_module::kSubKey).at(u"MemModule000");
  EXPECT_EQ(module[1595], 0);
  EXPECT_EQ(module[mem_module::kReaderFlag21], 0);
  EXPECT_EQ(records::GetText(&module[mem_module::kText21], 256).rfind("c21r0-", 0), 0u);
  // Event data of 136 octets: 128 of them and the count 128.
  const Bytes event = StoreValues(system_event::kSubKey).at(u"Event001");
  EXPECT_EQ(records::GetU32(&event[system_event::kDataCount]), 128u);
}

TEST_F(HealthTableMirrorsTest, EventDataCountsTheOctetsStored) {
  // The sizes stand for no data, a partly filled field, an exactly full one and one that has to be
  // cut.
  for (std::size_t n : {0u, 10u, 128u, 200u}) {
    SCOPED_TRACE(n);
    ScriptedBridge bridge;
    Bytes data(n);
    // Since 7 is odd, no byte value repeats within 256 octets, so a shifted or doubled copy cannot
    // compare equal.
    for (std::size_t i = 0; i < n; ++i)
      data[i] = static_cast<BYTE>(i * 7 + 1);
    bridge.mib[Tornel({6, 2, 11, 3, 1, 1, 4})] = Cell{2, 4};
    bridge.mib[Tornel({6, 2, 11, 3, 1, 6, 4})] = Cell{4, 0, {0x07, 0xE8, 10, 5}};  // short: no date
    bridge.mib[Tornel({6, 2, 11, 3, 1, 7, 4})] = Cell{4, 0, {0x07, 0xE8, 10, 5, 8, 0, 0}};
    bridge.mib[Tornel({6, 2, 11, 3, 1, 9, 4})] = Cell{4, 0, data};
    ASSERT_EQ(MirrorEventLogTable(bridge), 0u);
    // Each size writes Event000 again, so the record must also replace what the previous size left
    // there.
    const Bytes event = StoreValues(system_event::kSubKey).at(u"Event000");
    const std::size_t kept = std::min<std::size_t>(n, 128);
    EXPECT_EQ(records::GetU32(&event[system_event::kDataCount]), kept);
    Bytes expected(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept));
    expected.resize(128, 0);
    EXPECT_EQ(Bytes(event.begin() + system_event::kData, event.end()), expected);
    EXPECT_EQ(Bytes(event.begin() + system_event::kBytes6, event.begin() + system_event::kBytes7),
              Bytes(6, 0));
    // Seven octets satisfy the required six, and the seventh is dropped.
    EXPECT_EQ(Bytes(event.begin() + system_event::kBytes7, event.begin() + system_event::kText8),
              (Bytes{0x07, 0xE8, 10, 5, 8, 0}));
  }
}

TEST_F(HealthTableMirrorsTest, NvdimmRowsFollowTheProcessorsIndex) {
  // Indexed by column 2, then column 1: the row 1.3 comes before the row 2.1.
  ScriptedBridge bridge;
  // The row 2.1 is inserted first, so the order expected below cannot come from the order of
  // insertion.
  for (const auto& [second, first] : {std::pair{2u, 1u}, std::pair{1u, 3u}}) {
    bridge.mib[Tornel({6, 2, 22, 2, 1, 1, second, first})] = Cell{2, first};
    bridge.mib[Tornel({6, 2, 22, 2, 1, 2, second, first})] = Cell{2, second};
    bridge.mib[Tornel({6, 2, 22, 2, 1, 13, second, first})] =
        Cell{4, 0, Text("NVDIMM " + std::to_string(first))};
  }
  ASSERT_EQ(MirrorNvdimmTable(bridge), 0u);
  const auto rows = StoreValues(nvdimm_info::kSubKey);
  ASSERT_EQ(rows.size(), 2u);
  const Bytes& first = rows.at(u"NvDimmInfo000");
  EXPECT_EQ(records::GetU32(&first[nvdimm_info::ColumnOffset(1)]), 3u);
  EXPECT_EQ(records::GetU32(&first[nvdimm_info::ColumnOffset(2)]), 1u);
  EXPECT_EQ(records::GetText(&first[nvdimm_info::TextOffset(13)], 256), "NVDIMM 3");
  EXPECT_EQ(records::GetU32(&rows.at(u"NvDimmInfo001")[nvdimm_info::ColumnOffset(1)]), 1u);

  // A failed walk leaves the rows; a walk without rows empties the key.
  ScriptedBridge gone;
  // This step relies on the two rows stored above and must come before the empty walk, which
  // removes them.
  gone.fail_at = 0;
  EXPECT_EQ(MirrorNvdimmTable(gone), 5u);
  EXPECT_EQ(StoreValues(nvdimm_info::kSubKey).size(), 2u);
  ScriptedBridge none;
  EXPECT_EQ(MirrorNvdimmTable(none), 0u);
  EXPECT_EQ(StoreValues(nvdimm_info::kSubKey).size(), 0u);
}

}  // namespace
