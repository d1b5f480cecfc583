// The three PCI slot tables from one read of the PciSlot records: the rows of each (runs of a slot's
// functions, functions with a board id, listed entries), their columns, one load time for all three,
// the entry count cut to the record's six, and a failed read or build that leaves all three as they
// were.
#include <string>
#include <vector>

#include "agents/bexley/testing/server_tables_fixture.h"
#include "common/records/pci_slot.h"

namespace {

using namespace server_tables_testing;  // NOLINT(google-build-using-namespace)

namespace r = pci_slot;

// A function record as the system collector writes it, with the fields only the agent reads poked in.
Record Function(DWORD bus, DWORD device, DWORD function, std::vector<Poke> pokes = {}) {
  r::Fields f;
  f.bus = bus;
  f.device = device;
  f.function = function;
  f.slot_number = 1;
  f.width_code = 9;
  f.slot_kind = 8;
  f.board_id = {0x10, 0, 0x20, 0, 0, 0, 0, 0x30};
  f.description = "Tornel SA-3408";
  f.function_condition = 2;
  f.base_class = 1;
  f.subclass = 4;
  f.class_name = "Mass storage controller";
  f.device_id = 0x1234;
  f.vendor_id = 0xABCD;
  f.revision = 3;
  f.function_marker = 0xFF;
  const r::Record built = r::Build(f);
  Record record(built.begin(), built.end());
  for (const Poke& poke : pokes)
    std::copy(poke.bytes.begin(), poke.bytes.end(), record.begin() + static_cast<long>(poke.offset));
  return record;
}

// A record whose list holds `count` entries, entry k being (k, 10 k, 100 k) + `base`.
std::vector<Poke> Entries(BYTE count, DWORD base = 0) {
  std::vector<Poke> pokes = {{r::kEntryCount, {count}}};
  for (DWORD k = 0; k < r::kMaxEntries; ++k)
    for (DWORD n = 0; n < 3; ++n)
      pokes.push_back({r::kEntries + r::kEntrySize * k + 4 * n, Le32(base + k * (n == 0   ? 1
                                                                                 : n == 1 ? 10
                                                                                          : 100))});
  return pokes;
}

class ServerPciTables : public ServerTables {
 protected:
  static std::vector<std::vector<UINT>> Indexes(UINT descriptor) {
    std::vector<std::vector<UINT>> indexes;
    for (UINT row = 0; row < Descriptor(descriptor).row_count; ++row)
      indexes.push_back(IndexOf(descriptor, row));
    return indexes;
  }
  static bool Load(const std::vector<Record>& records) {
    return WriteRecords(KeyPath(77), records) && Table(kPciEntryTable).load() == 0;
  }
};

TEST_F(ServerPciTables, RowsOfTheThreeTables) {
  ASSERT_TRUE(Load({
      Function(0xFF, 0xFF, 0),                       // the pair the run starts from: no slot row
      Function(0x17, 0, 0, Entries(2)),              // one slot, three functions
      Function(0x17, 0, 1, {{r::kBoardId, {255}}}),  // no function row, its entries still count
      Function(0x17, 0, 2, Entries(9, 7)),           // nine entries: six
      Function(0x18, 0, 0),                          //
      Function(0x17, 0, 3),                          // the slot again, apart: a second row
  }));
  using Index = std::vector<UINT>;
  EXPECT_EQ(Indexes(kPciSlotTable), (std::vector<Index>{{0x17, 0}, {0x18, 0}, {0x17, 0}}));
  EXPECT_EQ(Indexes(kPciFunctionTable),
            (std::vector<Index>{{0xFF, 0xFF, 0}, {0x17, 0, 0}, {0x17, 0, 2}, {0x18, 0, 0}, {0x17, 0, 3}}));
  EXPECT_EQ(Indexes(kPciEntryTable), (std::vector<Index>{{0x17, 0, 0, 0},
                                                         {0x17, 0, 0, 1},
                                                         {0x17, 0, 2, 0},
                                                         {0x17, 0, 2, 1},
                                                         {0x17, 0, 2, 2},
                                                         {0x17, 0, 2, 3},
                                                         {0x17, 0, 2, 4},
                                                         {0x17, 0, 2, 5}}));
  // One read, one load time, whichever table asked.
  const LONGLONG loaded = Descriptor(kPciSlotTable).load_time;
  EXPECT_NE(loaded, 0);
  EXPECT_EQ(Descriptor(kPciFunctionTable).load_time, loaded);
  EXPECT_EQ(Descriptor(kPciEntryTable).load_time, loaded);
  // Entry 3 of the third record: k, then its three numbers.
  EXPECT_EQ(Answer(kPciEntryTable, 5, 4), "3");
  EXPECT_EQ(Answer(kPciEntryTable, 5, 5), "10");
  EXPECT_EQ(Answer(kPciEntryTable, 5, 6), "37");
  EXPECT_EQ(Answer(kPciEntryTable, 5, 7), "307");
}

TEST_F(ServerPciTables, Columns) {
  ASSERT_TRUE(Load({Function(0x17, 2, 1,
                             {{r::kSlotColumn7, {7}},
                              {r::kSlotColumn8, Le32(8)},
                              {r::kSlotHalves, Le16(65535)},
                              {r::kSlotHalves + 2, Le16(65534)},
                              {r::kClassName, Fill(81, 'c')}}),
                    Function(0x18, 0, 0, Entries(1, 40))}));
  const struct {
    UINT descriptor;
    UINT column;
    std::string answer;
  } cases[] = {
      {kPciSlotTable, 1, "23"},
      {kPciSlotTable, 2, "2"},
      {kPciSlotTable, 3, "1"},
      {kPciSlotTable, 4, std::string("\x10\x00\x20\x00\x00\x00\x00\x30", 8)},
      {kPciSlotTable, 5, "Tornel SA-3408"},
      {kPciSlotTable, 6, "9"},
      {kPciSlotTable, 7, "7"},
      {kPciSlotTable, 8, "8"},
      {kPciSlotTable, 9, "8"},
      {kPciSlotTable, 10, "2"},
      {kPciSlotTable, 11, std::to_string(kMinusOne)},
      {kPciSlotTable, 12, "65534"},
      {kPciSlotTable, 13, "0"},
      {kPciFunctionTable, 3, "1"},
      {kPciFunctionTable, 4, std::string("\x01\x04\x00", 3)},
      // The text runs to the device id when it has no NUL.
      {kPciFunctionTable, 5, std::string(81, 'c')},
      {kPciFunctionTable, 6, std::to_string(0x1234)},
      {kPciFunctionTable, 7, std::to_string(0xABCD)},
      {kPciFunctionTable, 8, "3"},
      {kPciFunctionTable, 9, "255"},
      {kPciFunctionTable, 10, "2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Answer(c.descriptor, 0, c.column), c.answer) << c.descriptor << " column " << c.column;
  EXPECT_EQ(Answer(kPciEntryTable, 0, 1), "24");
  EXPECT_EQ(Answer(kPciEntryTable, 0, 5), "40");
  for (UINT descriptor : {kPciSlotTable, kPciFunctionTable, kPciEntryTable}) {
    const UINT beyond = Descriptor(descriptor).highest_column + 1;
    for (UINT column : {0u, beyond}) {
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(Answer(descriptor, 0, column), "<status 2>");
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Internal Error Services Table\n");
    }
  }
}

TEST_F(ServerPciTables, AFailedReadOrBuildLeavesAllThreeAsTheyWere) {
  ASSERT_TRUE(Load({Function(1, 0, 0, Entries(1)), Function(2, 0, 0, Entries(1))}));
  const LONGLONG loaded = Descriptor(kPciSlotTable).load_time;
  const MibRowEntry* rows = Descriptor(kPciFunctionTable).rows;
  winhost::clock::Advance(5000);
  // Rows that cannot all be built: every allocation of the build in turn fails.
  for (unsigned n = 1; n <= 12; ++n) {
    winhost::snmpapi::FailNthAllocation(n);
    EXPECT_EQ(Table(kPciSlotTable).load(), static_cast<UINT>(ERROR_NOT_ENOUGH_MEMORY)) << n;
    winhost::snmpapi::FailNthAllocation(0);
    for (UINT descriptor : {kPciSlotTable, kPciFunctionTable, kPciEntryTable}) {
      EXPECT_EQ(Descriptor(descriptor).row_count, 2u) << n;
      EXPECT_EQ(Descriptor(descriptor).load_time, loaded) << n;
    }
    EXPECT_EQ(Descriptor(kPciFunctionTable).rows, rows);
  }
  // A key that cannot be read.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyPath(77).c_str());
  EXPECT_EQ(Table(kPciFunctionTable).load(), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
  for (UINT descriptor : {kPciSlotTable, kPciFunctionTable, kPciEntryTable}) {
    EXPECT_EQ(Descriptor(descriptor).row_count, 2u);
    EXPECT_EQ(Descriptor(descriptor).load_time, loaded);
  }
  // The next good read replaces all three.
  ASSERT_TRUE(Load({Function(3, 0, 0)}));
  EXPECT_EQ(Descriptor(kPciSlotTable).row_count, 1u);
  EXPECT_EQ(Descriptor(kPciFunctionTable).row_count, 1u);
  EXPECT_EQ(Descriptor(kPciEntryTable).row_count, 0u);
  EXPECT_GT(Descriptor(kPciEntryTable).load_time, loaded);
}

}  // namespace
