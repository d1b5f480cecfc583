// The tables of the SCSI, storage-system and IDE groups as the engine finds them: their descriptors,
// filled from the groups' entry nodes, and their rows, freed when the library unloads.
#include "agents/drumlin/storage_groups.h"

namespace storage_groups {

void InstallTables(std::span<const MibNode> nodes, std::span<const StorageTableDef> tables) {
  for (const MibNode& node : nodes) {
    if (node.kind != kMibNodeTableEntry) continue;
    for (const StorageTableDef& def : tables) {
      if (def.table->columns->descriptor != node.descriptor_index) continue;
      InstallColumnTableDescriptor(node, *def.table, def.cache_mode,
                                   &g_drumlin_descriptors[node.descriptor_index]);
    }
  }
}

}  // namespace storage_groups

const ServedColumnTable* StorageGroupTable(UINT descriptor) {
  for (auto tables : {ScsiTables(), StorageSystemTables(), IdeTables()})
    for (const StorageTableDef& def : tables)
      if (def.table->columns->descriptor == descriptor) return def.table;
  return nullptr;
}

void FreeStorageGroupRows() {
  for (auto tables : {ScsiTables(), StorageSystemTables(), IdeTables()}) {
    for (const StorageTableDef& def : tables) {
      MibTableDescriptor& d = g_drumlin_descriptors[def.table->columns->descriptor];
      FreeColumnTableRows(&d);
      d.load_time = 0;  // loaded again at its next use
    }
  }
}

namespace {

// The loaded rows belong to the library: they are freed when it unloads (or the process ends).
struct RowsFreedAtUnload {
  ~RowsFreedAtUnload() { FreeStorageGroupRows(); }
} g_rows_freed_at_unload;

}  // namespace
