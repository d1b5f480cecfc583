// Fuzzes the storage agent's tables with random MIB-store values: byte 0 picks one of the seventeen
// drive-array tables, one of the 29 SCSI, storage-system and IDE tables or one of the fourteen
// fibre-array tables, the rest are values under its key (and, for the two threshold tables, under their
// paired physical-drive keys too), through the table's loader and every column's get handler
// (fuzz/column_table_fuzz.h and fuzz/column_checks.h say what is checked). The SCSI tables' texts and
// the fibre-array resource-volume and snapshot fields go through the engine, loaded for the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "agents/drumlin/drive_array.h"
#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/fibre_array.h"
#include "agents/drumlin/storage_groups.h"
#include "fuzz/column_checks.h"
#include "fuzz/column_table_fuzz.h"

// The varbind records use 4-byte packing, so an identifier's ids pointer sits at offset 4 of its
// record (a table's row index): the leak checker must look for pointers at every 4-byte offset.
extern "C" const char* __lsan_default_options() {
  return "use_unaligned=1";
}

namespace {

const EngineFunctionTable* g_engine = nullptr;

std::vector<const ServedColumnTable*> StorageGroupTables() {
  std::vector<const ServedColumnTable*> tables;
  for (const auto& group : {ScsiTables(), StorageSystemTables(), IdeTables()})
    for (const StorageTableDef& def : group)
      tables.push_back(def.table);
  return tables;
}

// Values of any type and size under the table's key: exactly the REG_BINARY values of the record size
// become rows, in the key's order, each column answering from its own field.
void FuzzStorageTable(const std::uint8_t* data, std::size_t size, const ServedColumnTable& table) {
  const ColumnTable& columns = *table.columns;
  std::vector<std::vector<BYTE>> stored;
  const auto values = column_checks::Values(data, size, 0, columns.record_size, 48, nullptr, &stored);
  column_checks::Check(agent_testing::WriteTable(columns.key_index, values));
  column_checks::Check(table.load() == 0);
  std::vector<const BYTE*> records;
  for (const std::vector<BYTE>& record : stored)
    records.push_back(record.data());
  column_checks::CheckRows(table, g_drumlin_descriptors[columns.descriptor], records);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_engine = column_checks::StartRun("drive-array-rows-fuzz", "pelham.dll");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || g_engine == nullptr) return 0;
  g_drumlin.engine = g_engine;
  static const std::vector<const ServedColumnTable*> storage = StorageGroupTables();
  const auto drive_array = DriveArrayTables();
  const auto fibre_array = FibreArrayTables();
  const std::size_t pick = data[0] % (drive_array.size() + storage.size() + fibre_array.size());
  if (pick < drive_array.size()) {
    const ServedColumnTable& table = drive_array[pick];
    column_fuzz::FuzzColumnTable(data + 1, size - 1, table, g_drumlin_descriptors[table.columns->descriptor]);
    FreeDriveArrayRows();
  } else if (pick < drive_array.size() + storage.size()) {
    FuzzStorageTable(data + 1, size - 1, *storage[pick - drive_array.size()]);
    FreeStorageGroupRows();
  } else {
    const ServedColumnTable& table = *fibre_array[pick - drive_array.size() - storage.size()].table;
    column_fuzz::FuzzColumnTable(data + 1, size - 1, table, g_drumlin_descriptors[table.columns->descriptor]);
    FreeFibreArrayRows();
  }
  return 0;
}
