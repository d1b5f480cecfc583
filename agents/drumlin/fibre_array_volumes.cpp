// The fibre-array resource-volume, snapshot and switch tables. The resource volumes' two 33-byte
// fields and the snapshots' 7-byte field go whole, NUL bytes included, to the engine, which keeps
// them for the row (released at the next load) and returns a copy for each answer. Nothing in the
// package writes these keys; their layouts are the agent's.
#include "agents/drumlin/fibre_array_tables.h"
#include "common/records/fca_records.h"

namespace fibre_array {
namespace {

// A table whose byte fields the engine keeps.
constexpr ColumnTable EngineStoredColumns(UINT descriptor, DWORD key_index, UINT record_size,
                                          UINT highest_column, std::initializer_list<UINT> index) {
  ColumnTable t = Columns(descriptor, key_index, record_size, highest_column, index);
  t.strings = ColumnStrings::kEngineStored;
  t.engine = &g_drumlin.engine;
  return t;
}

constexpr ColumnTable ResourceVolumeColumns() {
  namespace r = fca_resource_volume_record;
  ColumnTable t = EngineStoredColumns(kFcaResourceVolumeTable, 141, r::kSize, 11, {1, 2});
  t.columns[1] = Half(r::kIndex1);
  t.columns[2] = Half(r::kIndex2);
  t.columns[3] = Byte(3);
  t.columns[4] = Byte(4);
  t.columns[5] = Byte(5);
  t.columns[6] = column::Bytes(r::kBytes6, r::kBytesSize);
  t.columns[7] = column::Bytes(r::kBytes7, r::kBytesSize);
  for (UINT c = 8; c <= 10; ++c)
    t.columns[c] = Word(static_cast<UINT>(r::kCounters8To10) + 4 * (c - 8), kCounter);
  t.columns[11] = Byte(r::kColumn11);
  return t;
}

constexpr ColumnTable SnapshotColumns() {
  namespace r = fca_snapshot_record;
  ColumnTable t = EngineStoredColumns(kFcaSnapshotTable, 142, r::kSize, 9, {1, 2, 3});
  t.columns[1] = Half(r::kIndex1);
  t.columns[2] = Half(r::kIndex2);
  t.columns[3] = Word(r::kIndex3);
  t.columns[4] = Byte(3);
  t.columns[5] = Word(r::kColumn5, kCounter);
  t.columns[6] = column::Bytes(r::kBytes6, r::kBytes6Size);
  t.columns[7] = Byte(19);
  t.columns[8] = Byte(20);
  t.columns[9] = Byte(21);
  return t;
}

constexpr ColumnTable SwitchColumns() {
  namespace r = fca_switch_record;
  ColumnTable t = Columns(kFcaSwitchTable, 140, r::kSize, 13, {1});
  t.columns[1] = Half(r::kIndex);
  t.columns[2] = Byte(5);
  t.columns[3] = Half(2);
  t.columns[4] = Byte(4);
  t.columns[5] = Text(r::kText5, r::kText5Size);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  for (UINT c = 7; c <= 9; ++c)
    t.columns[c] = Text(static_cast<UINT>(r::kText7 + r::kText7To9Size * (c - 7)), r::kText7To9Size);
  t.columns[10] = Text(r::kText10, r::kText10Size);
  t.columns[11] = Byte(344);
  t.columns[12] = Byte(345);
  t.columns[13] = Text(r::kText13, r::kText13Size);
  return t;
}

constexpr ColumnTable kResourceVolume = ResourceVolumeColumns();
constexpr ColumnTable kSnapshot = SnapshotColumns();
constexpr ColumnTable kSwitch = SwitchColumns();
static_assert(column::IsSound(kResourceVolume) && column::IsSound(kSnapshot) && column::IsSound(kSwitch));

}  // namespace

const ServedColumnTable kVolumeTables[3] = {
    Served<kResourceVolume>("ResourceVolume"),
    Served<kSnapshot>("Snapshot"),
    Served<kSwitch>("Switch"),
};

}  // namespace fibre_array
