// The server groups' tables as the engine finds them (standard equipment, system information, health,
// remote-management board, rack): their descriptors, filled from the groups' entry nodes, and their
// rows, freed when the library unloads.
#include "agents/bexley/server_tables.h"

#include <array>

#include "agents/bexley/health.h"
#include "agents/bexley/rack.h"
#include "agents/bexley/remote_board.h"

namespace {

constexpr LONGLONG kAllOnes = -1;

constexpr ServerTableDef kStdEquipmentDefs[] = {
    {&kProcessorTables[0], 1},            // 0 Cpu
    {&kProcessorTables[1], 1},            // 1 Fpu
    {&kEisaTables[0], kAllOnes},          // 2 .. 9 EISA
    {&kEisaTables[1], kAllOnes},          //
    {&kEisaTables[2], kAllOnes},          //
    {&kEisaTables[3], kAllOnes},          //
    {&kEisaTables[4], kAllOnes},          //
    {&kEisaTables[5], kAllOnes},          //
    {&kEisaTables[6], kAllOnes},          //
    {&kEisaTables[7], kAllOnes},          //
    {&kStdSysInfoTables[0], kAllOnes},    // 10 OptRom
    {&kPortAndDriveTables[0], kAllOnes},  // 11 Serial
    {&kPortAndDriveTables[1], kAllOnes},  // 12 Parallel
    {&kPortAndDriveTables[2], kAllOnes},  // 13 Floppy
    {&kPortAndDriveTables[3], kAllOnes},  // 14 FixedDisk
    {&kProcessorTables[2], kAllOnes},     // 23 Cache
    {&kPciTables[0], 1},                  // 25 .. 27 PCI
    {&kPciTables[1], 1},                  //
    {&kPciTables[2], 1},                  //
    {&kPortAndDriveTables[4], 0},         // 41 2.15.1.1
    {&kPciTables[3], 1},                  // 64 PCIe disks
};

constexpr ServerTableDef kSystemInfoDefs[] = {
    {&kSystemInfoTables[0], kAllOnes},  // 16 BoardRev
    {&kStdSysInfoTables[1], kAllOnes},  // 31 CpuPatch
    {&kSystemInfoTables[1], 1},         // 38 HotPlugSlot
    {&kSystemInfoTables[2], 1},         // 42 RackEnclosure
    {&kStdSysInfoTables[2], kAllOnes},  // 56 VirSystem
};

const ServerTableDef* FindDef(std::span<const ServerTableDef> tables, UINT descriptor) {
  for (const ServerTableDef& def : tables)
    if (def.table->columns->descriptor == descriptor) return &def;
  return nullptr;
}

}  // namespace

void InstallServerTables(std::span<const MibNode> nodes, std::span<const ServerTableDef> tables) {
  for (const MibNode& node : nodes) {
    if (node.kind != kMibNodeTableEntry) continue;
    const ServerTableDef* def = FindDef(tables, node.descriptor_index);
    if (def == nullptr) continue;  // a table of another Part (the agent revisions)
    InstallColumnTableDescriptor(node, *def->table, def->cache_mode,
                                 &g_bexley_descriptors[node.descriptor_index]);
  }
}

void FreeServerTableRows(std::span<const ServerTableDef> tables) {
  for (const ServerTableDef& def : tables) {
    MibTableDescriptor& d = g_bexley_descriptors[def.table->columns->descriptor];
    FreeColumnTableRows(&d);
    d.load_time = 0;  // loaded again at its next use
  }
}

std::span<const ServerTableDef> StdEquipmentTables() {
  return kStdEquipmentDefs;
}

std::span<const ServerTableDef> SystemInfoTables() {
  return kSystemInfoDefs;
}

const ServedColumnTable* ServerTableOf(UINT descriptor) {
  if (const ServerTableDef* def = FindDef(kStdEquipmentDefs, descriptor)) return def->table;
  if (const ServerTableDef* def = FindDef(kSystemInfoDefs, descriptor)) return def->table;
  if (const ServerTableDef* def = FindDef(HealthTables(), descriptor)) return def->table;
  if (const ServerTableDef* def = FindDef(RemoteBoardTables(), descriptor)) return def->table;
  if (const ServerTableDef* def = FindDef(RackTables(), descriptor)) return def->table;
  return nullptr;
}

namespace {

// The loaded rows belong to the library: they are freed when it unloads (or the process ends).
struct RowsFreedAtUnload {
  ~RowsFreedAtUnload() {
    FreeServerTableRows(kStdEquipmentDefs);
    FreeServerTableRows(kSystemInfoDefs);
    FreeServerTableRows(HealthTables());
    FreeServerTableRows(RemoteBoardTables());
    FreeServerTableRows(RackTables());
  }
} g_rows_freed_at_unload;

}  // namespace
