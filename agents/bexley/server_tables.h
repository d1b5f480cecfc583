// The server agent's tables of the standard-equipment and system-information groups: column tables of
// the framework, each served by the shared loader (the PCI slot tables by a loader of their own), and
// how their descriptors are filled from the groups' entry nodes.
#pragma once

#include <span>

#include "agents/bexley/bexley.h"
#include "agents/framework/column_table.h"
#include "common/records/record_bytes.h"

// The tables' descriptors.
inline constexpr UINT kCpuTable = 0;
inline constexpr UINT kFpuTable = 1;
inline constexpr UINT kEisaSlotTable = 2;  // 2.5.1.1; the function tables 2.5.2.1 to 2.5.8.1 follow
inline constexpr UINT kEisaLastFunctionTable = 9;
inline constexpr UINT kOptRomTable = 10;
inline constexpr UINT kSerialTable = 11;
inline constexpr UINT kParallelTable = 12;
inline constexpr UINT kFloppyTable = 13;
inline constexpr UINT kFixedDiskTable = 14;
inline constexpr UINT kBoardRevTable = 16;
inline constexpr UINT kCacheTable = 23;
inline constexpr UINT kPciSlotTable = 25;      // 2.13.1.1
inline constexpr UINT kPciFunctionTable = 26;  // 2.13.2.1
inline constexpr UINT kPciEntryTable = 27;     // 2.13.3.1
inline constexpr UINT kCpuPatchTable = 31;
inline constexpr UINT kHotPlugSlotTable = 38;
inline constexpr UINT kStdEquip2151Table = 41;
inline constexpr UINT kRackEnclosureTable = 42;
inline constexpr UINT kVirSystemTable = 56;
inline constexpr UINT kPcieDiskTable = 64;

// The column descriptions the tables are written with.
using column::Byte;
using column::Bytes;
using column::Half;
using column::Text;
using column::Word;

// Columns `first` to `last` as the u32 numbers of a record of words: column c at 4 x (c - 1).
constexpr void WordColumns(ColumnTable& t, UINT first, UINT last) {
  for (UINT c = first; c <= last; ++c)
    t.columns[c] = Word(static_cast<UINT>(records::word_record::ColumnOffset(c)));
}

// The loader of one table: its descriptor of the server agent, read through the agent's key opener.
template <const ColumnTable& T>
UINT LoadServerTable() {
  return LoadColumnTable(T, &g_bexley_descriptors[T.descriptor], kBexleyAgent.open_key);
}

// A served table of the agent.
template <const ColumnTable& T>
constexpr ServedColumnTable ServerTable(const char* name, MibTableLoader load = LoadServerTable<T>) {
  return {name, &T, load, ColumnGetHandler<T>, nullptr};
}

// A table with its engine cache mode.
struct ServerTableDef {
  const ServedColumnTable* table;
  LONGLONG cache_mode;
};

// Fills the descriptor of every table among `tables` from its entry node in `nodes` (entry OID and its
// full length) and from the table (key, highest column, handlers).
void InstallServerTables(std::span<const MibNode> nodes, std::span<const ServerTableDef> tables);

// Frees the rows of the tables and makes them stale.
void FreeServerTableRows(std::span<const ServerTableDef> tables);

// The tables, by Part of the groups.
extern const ServedColumnTable kProcessorTables[3];     // Cpu, Fpu, Cache
extern const ServedColumnTable kEisaTables[8];          // 2.5.1.1 to 2.5.8.1
extern const ServedColumnTable kPortAndDriveTables[5];  // Serial, Parallel, Floppy, FixedDisk, 2.15.1.1
extern const ServedColumnTable kPciTables[4];           // 2.13.1.1, 2.13.2.1, 2.13.3.1, PCIe disks
extern const ServedColumnTable kSystemInfoTables[3];    // BoardRev, HotPlugSlot, RackEnclosure
extern const ServedColumnTable kStdSysInfoTables[3];    // OptRom, CpuPatch, VirSystem

// Every table of the two groups with its cache mode, in descriptor order.
std::span<const ServerTableDef> StdEquipmentTables();
std::span<const ServerTableDef> SystemInfoTables();
// The served table whose descriptor is `descriptor`, or null.
const ServedColumnTable* ServerTableOf(UINT descriptor);
