// The SCSI, storage-system and IDE groups (tornel.5, .8 and .14): their node trees, the descriptors of
// their tables, and the tables themselves, each a read-only column table of one MIB-store key.
#pragma once

#include <initializer_list>
#include <span>

#include "agents/drumlin/drumlin.h"
#include "agents/framework/column_table.h"
#include "agents/framework/node_tree.h"

inline constexpr UINT kScsiNodeCount = 48;
inline constexpr UINT kStorageSystemNodeCount = 29;
inline constexpr UINT kIdeNodeCount = 23;
extern NodeTree<kScsiNodeCount> g_scsi_nodes;
extern NodeTree<kStorageSystemNodeCount> g_storage_system_nodes;
extern NodeTree<kIdeNodeCount> g_ide_nodes;

// Descriptor indexes in the agent's descriptor array.
// SCSI: controllers, logical and physical drives, devices; CD drives and libraries, tapes; SAS.
inline constexpr UINT kScsiControllerTable = 5;
inline constexpr UINT kScsiLogDrvTable = 49;
inline constexpr UINT kScsiPhyDrvTable = 6;
inline constexpr UINT kScsiDeviceTable = 10;
inline constexpr UINT kScsiCdDriveTable = 30;
inline constexpr UINT kScsiCdLibraryTable = 31;
inline constexpr UINT kScsiPhyTapeTable = 11;
inline constexpr UINT kScsiTapeCountersTable = 12;
inline constexpr UINT kScsiLibraryTable = 16;
inline constexpr UINT kSasHbaTable = 50;
inline constexpr UINT kSasPhyDrvTable = 51;
inline constexpr UINT kSasLogDrvTable = 52;
inline constexpr UINT kSasTapeDrvTable = 53;
// Storage system: boxes and what is in them, box paths, RAID systems.
inline constexpr UINT kBoxTable = 8;
inline constexpr UINT kChassisTable = 24;
inline constexpr UINT kIoSlotTable = 25;
inline constexpr UINT kPowerSupplyTable = 26;
inline constexpr UINT kFanTable = 27;
inline constexpr UINT kTempTable = 28;
inline constexpr UINT kBackplaneTable = 29;
inline constexpr UINT kFibreAttachmentTable = 44;
inline constexpr UINT kScsiAttachmentTable = 45;
inline constexpr UINT kBoxPathTable = 55;
inline constexpr UINT kRaidSystemTable = 36;
// IDE: devices, controllers, ATA disks, ATAPI devices, logical drives.
inline constexpr UINT kIdeDeviceTable = 15;
inline constexpr UINT kIdeControllerTable = 40;
inline constexpr UINT kAtaDiskTable = 41;
inline constexpr UINT kAtapiDeviceTable = 42;
inline constexpr UINT kIdeLogicalDriveTable = 43;

// A table of the three groups with the engine's cache mode for it.
struct StorageTableDef {
  const ServedColumnTable* table;
  LONGLONG cache_mode;
};

// Each group's tables in node order, and all 29 of them.
std::span<const StorageTableDef> ScsiTables();
std::span<const StorageTableDef> StorageSystemTables();
std::span<const StorageTableDef> IdeTables();
// One of the 29 by its descriptor index, or null.
const ServedColumnTable* StorageGroupTable(UINT descriptor);

// Frees the rows of every table of the three groups, which are then loaded again at their next use
// (tests and library unload).
void FreeStorageGroupRows();

// Inside the groups: the loader every table uses and the descriptors' installation.
namespace storage_groups {

// The loader of one table: the engine's current descriptor when the engine points at this table's
// descriptor, else the table's own (a call from outside a request); the key index is the descriptor's.
template <const ColumnTable& T>
UINT LoadTable() {
  MibTableDescriptor* descriptor = g_drumlin.current_descriptor;
  if (descriptor == nullptr || descriptor->loader != &LoadTable<T>)
    descriptor = &g_drumlin_descriptors[T.descriptor];
  return LoadColumnTable(T, descriptor, kDrumlinAgent.open_key);
}

// A table's description without its columns: its index is made of the listed columns in order.
constexpr ColumnTable Columns(UINT descriptor, DWORD key_index, UINT record_size, UINT highest_column,
                              std::initializer_list<UINT> index) {
  ColumnTable t{descriptor, key_index, record_size, highest_column, {}, {}};
  UINT part = 0;
  for (UINT c : index)
    t.index_columns[part++] = c;
  return t;
}

template <const ColumnTable& T>
constexpr ServedColumnTable Served(const char* name) {
  return {name, &T, LoadTable<T>, ColumnGetHandler<T>, nullptr};
}

// Fills the descriptor of every table among `tables` from its entry node in `nodes`.
void InstallTables(std::span<const MibNode> nodes, std::span<const StorageTableDef> tables);

}  // namespace storage_groups
