// The drive-array tape tables: tape drives, tape counters and tape libraries. Their get handlers answer
// a column they do not serve (the library's column 15 among them) without the stdout line.
#include "agents/drumlin/drive_array_tables.h"
#include "common/records/drive_array.h"

namespace {

// The shared index: column 1 a word near the end of the record, columns 2 to 4 the bytes at 1, 2, 3.
constexpr ColumnTable TapeTable(UINT descriptor, DWORD key_index, std::size_t record_size,
                                UINT highest_column, std::size_t index_word) {
  ColumnTable t{descriptor, key_index, static_cast<UINT>(record_size), highest_column, {1, 2, 3, 4}, {}};
  t.silent_unserved = true;
  t.columns[1] = Word(static_cast<UINT>(index_word));
  for (UINT c = 2; c <= 4; ++c)
    t.columns[c] = Byte(static_cast<UINT>(kDaTapeIndexBytes + (c - 2)));
  return t;
}

constexpr ColumnTable TapeDriveColumns() {
  namespace r = da_tape_drive;
  ColumnTable t = TapeTable(kDaTapeDriveTable, 132, r::kSize, 22, r::kIndex1);
  t.columns[5] = Text(r::kText5, r::kText5Size);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  t.columns[7] = Text(r::kText7, r::kText7Size);
  t.columns[8] = Byte(r::kColumn8);
  for (UINT c = 9; c <= 12; ++c)
    t.columns[c] = Byte(static_cast<UINT>(r::kBytes9To12 + (c - 9)));
  t.columns[13] = Byte(r::kColumn13);
  t.columns[14] = Word(r::kColumn14);
  t.columns[15] = Byte(r::kColumn15);
  t.columns[16] = Word(r::kColumn16);
  t.columns[17] = Byte(r::kColumn17);
  t.columns[18] = Byte(r::kColumn18);
  t.columns[19] = Byte(r::kColumn19);
  t.columns[20] = Byte(r::kColumn20);
  t.columns[21] = Byte(r::kColumn21);
  t.columns[22] = Byte(r::kColumn22);
  return t;
}

constexpr ColumnTable TapeCountersColumns() {
  namespace r = da_tape_counters;
  ColumnTable t = TapeTable(kDaTapeCountersTable, 133, r::kSize, 9, r::kIndex1);
  for (UINT c = 5; c <= 9; ++c)
    t.columns[c] = Word(static_cast<UINT>(r::CounterOffset(c)), ASN_COUNTER32);
  return t;
}

// Column 15 is not served.
constexpr ColumnTable TapeLibraryColumns() {
  namespace r = da_tape_library;
  ColumnTable t = TapeTable(kDaTapeLibraryTable, 131, r::kSize, 20, r::kIndex1);
  t.columns[5] = Text(r::kText5, r::kText5Size);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  t.columns[7] = Text(r::kText7, r::kText7Size);
  t.columns[8] = Byte(r::kColumn8);
  t.columns[9] = Byte(r::kColumn9);
  t.columns[10] = Byte(r::kColumn10);
  t.columns[11] = Byte(r::kColumn11);
  t.columns[12] = Half(r::kColumn12);
  t.columns[13] = Word(r::kColumn13, ASN_COUNTER32);
  t.columns[14] = Word(r::kColumn14, ASN_COUNTER32);
  t.columns[16] = Byte(r::kColumn16, ASN_COUNTER32);
  t.columns[17] = Byte(r::kColumn17, ASN_COUNTER32);
  t.columns[18] = column::Counted(r::kCount18, 1, r::kEntry18Size, r::kEntries18Room);
  t.columns[19] = Byte(r::kColumn19, ASN_COUNTER32);
  t.columns[20] = Byte(r::kColumn20, ASN_COUNTER32);
  return t;
}
static_assert(da_tape_library::kCount18 + 1 == da_tape_library::kEntries18);

constexpr ColumnTable kTapeDrive = TapeDriveColumns();
constexpr ColumnTable kTapeCounters = TapeCountersColumns();
constexpr ColumnTable kTapeLibrary = TapeLibraryColumns();
static_assert(column::IsSound(kTapeDrive) && column::IsSound(kTapeCounters) && column::IsSound(kTapeLibrary));

}  // namespace

const ServedColumnTable kDaTapeTables[3] = {
    DaTable<kTapeDrive>("TapeDrive"),
    DaTable<kTapeCounters>("TapeCounters"),
    DaTable<kTapeLibrary>("TapeLibrary"),
};
