// The fibre-array tape tables: tape controllers, libraries, drives and drive counters. Nothing in the
// package writes these keys; their layouts are the agent's. The library, drive and counter rows share
// a four-part index (the half-word at 0, the bytes at 2, 3 and 4).
#include "agents/drumlin/fibre_array_tables.h"
#include "common/records/fca_records.h"

namespace fibre_array {
namespace {

namespace ix = fca_tape_index;

constexpr ColumnTable TapeColumns(UINT descriptor, DWORD key_index, UINT record_size, UINT highest_column) {
  ColumnTable t = Columns(descriptor, key_index, record_size, highest_column, {1, 2, 3, 4});
  t.columns[1] = Half(ix::kIndex1);
  t.columns[2] = Byte(ix::kIndex2);
  t.columns[3] = Byte(ix::kIndex3);
  t.columns[4] = Byte(ix::kIndex4);
  return t;
}

constexpr ColumnTable TapeControllerColumns() {
  namespace r = fca_tape_controller_record;
  ColumnTable t = Columns(kFcaTapeControllerTable, 126, r::kSize, 9, {1});
  t.columns[1] = Half(r::kIndex);
  t.columns[2] = Byte(3);
  t.columns[3] = Byte(5);
  t.columns[4] = Byte(6);
  t.columns[5] = Text(r::kText5, r::kText5Size);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  t.columns[7] = Byte(33);
  t.columns[8] = Text(r::kText8, r::kText8Size);
  t.columns[9] = Text(r::kText9, r::kText9Size);
  return t;
}

constexpr ColumnTable TapeLibraryColumns() {
  namespace r = fca_tape_library_record;
  ColumnTable t = TapeColumns(kFcaTapeLibraryTable, 127, r::kSize, 19);
  t.columns[5] = Text(r::kText5, r::kText5Size);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  t.columns[7] = Text(r::kText7, r::kText7Size);
  t.columns[8] = Byte(209);
  t.columns[9] = Byte(212);
  t.columns[10] = Byte(214);
  t.columns[11] = Byte(215);
  t.columns[12] = Half(216);
  t.columns[13] = Word(218, kCounter);
  t.columns[14] = Word(222, kCounter);
  t.columns[15] = column::Counted(r::kEntries15Count, 1, r::kEntrySize, r::kEntries15Room);
  t.columns[16] = Text(r::kText16, r::kText16Size);
  for (UINT c = 17; c <= 19; ++c)
    t.columns[c] = Byte(static_cast<UINT>(r::kCounters17To19) + (c - 17), kCounter);
  return t;
}

constexpr ColumnTable TapeDriveColumns() {
  namespace r = fca_tape_drive_record;
  ColumnTable t = TapeColumns(kFcaTapeDriveTable, 128, r::kSize, 20);
  t.columns[5] = Text(r::kText5, r::kText5Size);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  t.columns[7] = Text(r::kText7, r::kText7Size);
  t.columns[8] = Byte(208);
  t.columns[9] = Byte(209);
  t.columns[10] = Byte(211);
  t.columns[11] = Byte(213);
  t.columns[12] = Byte(220);
  t.columns[13] = Byte(215);
  t.columns[14] = Word(216);
  t.columns[15] = Byte(239);
  t.columns[16] = Text(r::kText16, r::kText16Size);
  t.columns[17] = Byte(369);
  t.columns[18] = Byte(370, ASN_INTEGER, k255);
  t.columns[19] = Byte(371, ASN_INTEGER, k255);
  t.columns[20] = Byte(372, ASN_INTEGER, k255);
  return t;
}

// The five words are served as INTEGER, not as counters.
constexpr ColumnTable TapeCountersColumns() {
  namespace r = fca_tape_counters_record;
  ColumnTable t = TapeColumns(kFcaTapeCountersTable, 129, r::kSize, 9);
  for (UINT c = 5; c <= 9; ++c)
    t.columns[c] = Word(static_cast<UINT>(r::kWords5To9) + 4 * (c - 5));
  return t;
}

constexpr ColumnTable kTapeController = TapeControllerColumns();
constexpr ColumnTable kTapeLibrary = TapeLibraryColumns();
constexpr ColumnTable kTapeDrive = TapeDriveColumns();
constexpr ColumnTable kTapeCounters = TapeCountersColumns();
static_assert(column::IsSound(kTapeController) && column::IsSound(kTapeLibrary) &&
              column::IsSound(kTapeDrive) && column::IsSound(kTapeCounters));

}  // namespace

const ServedColumnTable kTapeTables[4] = {
    Served<kTapeController>("TapeController"),
    Served<kTapeLibrary>("TapeLibrary"),
    Served<kTapeDrive>("TapeDrive"),
    Served<kTapeCounters>("TapeCounters"),
};

}  // namespace fibre_array
