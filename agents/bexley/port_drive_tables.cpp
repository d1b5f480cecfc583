// The EISA, port, drive and 2.15 tables of the standard-equipment group: the eight EISA tables
// (tornel.1.2.5.1.1 to 5.8.1), which hold no rows whatever the store holds, and the serial-port,
// parallel-port, floppy, fixed-disk and 2.15.1.1 tables, read from keys that nothing in the system
// writes.
#include "agents/bexley/server_tables.h"
#include "agents/bexley/std_sysinfo_records.h"

namespace {

// An EISA table: INTEGER 0 in the columns listed, the empty OCTET STRING in the others. No row ever
// reaches its get handler; it answers a column all the same, and a column it does not have with the
// stdout line.
constexpr ColumnTable EisaColumns(UINT descriptor, DWORD key_index, UINT highest,
                                  std::initializer_list<UINT> empty_octets = {}) {
  ColumnTable t{descriptor, key_index, 1, highest, {1}, {}};
  for (UINT c = 1; c <= highest; ++c)
    t.columns[c] = column::Constant(0);
  for (UINT c : empty_octets)
    t.columns[c] = column::EmptyOctets();
  return t;
}

constexpr ColumnTable kEisa251 = EisaColumns(kEisaSlotTable, 9, 6, {2, 3, 4, 5});
constexpr ColumnTable kEisa252 = EisaColumns(3, 10, 7, {4, 5, 6});
constexpr ColumnTable kEisa253 = EisaColumns(4, 10, 11);
constexpr ColumnTable kEisa254 = EisaColumns(5, 10, 6);
constexpr ColumnTable kEisa255 = EisaColumns(6, 10, 8);
constexpr ColumnTable kEisa256 = EisaColumns(7, 10, 6);
constexpr ColumnTable kEisa257 = EisaColumns(8, 10, 3, {3});
constexpr ColumnTable kEisa258 = EisaColumns(kEisaLastFunctionTable, 10, 8);
static_assert(column::IsSound(kEisa251) && column::IsSound(kEisa252) && column::IsSound(kEisa253) &&
              column::IsSound(kEisa254) && column::IsSound(kEisa255) && column::IsSound(kEisa256) &&
              column::IsSound(kEisa257) && column::IsSound(kEisa258));

// The EISA loaders read no key and stamp no load time: the slot table's clears the slot table, the
// function tables' clears all seven function tables.
UINT ClearEisaSlotTable() {
  FreeColumnTableRows(&g_bexley_descriptors[kEisaSlotTable]);
  return 0;
}

UINT ClearEisaFunctionTables() {
  for (UINT d = kEisaSlotTable + 1; d <= kEisaLastFunctionTable; ++d)
    FreeColumnTableRows(&g_bexley_descriptors[d]);
  return 0;
}

// A port: the index, a number and a text (serial and parallel alike).
constexpr ColumnTable PortColumns(UINT descriptor, DWORD key_index) {
  namespace r = port_record;
  ColumnTable t{descriptor, key_index, r::kSize, 3, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Word(r::kColumn2);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.silent_unserved = true;
  return t;
}

// A record of `count` numbers, the first the index.
constexpr ColumnTable NumberColumns(UINT descriptor, DWORD key_index, UINT record_size, UINT count) {
  ColumnTable t{descriptor, key_index, record_size, count, {1}, {}};
  for (UINT c = 1; c <= count; ++c)
    t.columns[c] = Word(4 * (c - 1));
  t.silent_unserved = true;
  return t;
}

constexpr ColumnTable StdEquip2151Columns() {
  namespace r = std_equip_2151;
  ColumnTable t{kStdEquip2151Table, 130, r::kSize, 5, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Word(r::kColumn2);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = Byte(r::kColumn4);
  t.columns[5] = Text(r::kText5, r::kText5Size);
  t.silent_unserved = true;
  return t;
}

constexpr ColumnTable kSerial = PortColumns(kSerialTable, 20);
constexpr ColumnTable kParallel = PortColumns(kParallelTable, 21);
constexpr ColumnTable kFloppy = NumberColumns(kFloppyTable, 22, floppy_record::kSize, 2);
constexpr ColumnTable kFixedDisk = NumberColumns(kFixedDiskTable, 23, fixed_disk_record::kSize, 6);
constexpr ColumnTable kStdEquip2151 = StdEquip2151Columns();
static_assert(column::IsSound(kSerial) && column::IsSound(kParallel) && column::IsSound(kFloppy) &&
              column::IsSound(kFixedDisk) && column::IsSound(kStdEquip2151));

}  // namespace

const ServedColumnTable kEisaTables[8] = {
    ServerTable<kEisa251>("EisaSlot", ClearEisaSlotTable),
    ServerTable<kEisa252>("Eisa252", ClearEisaFunctionTables),
    ServerTable<kEisa253>("Eisa253", ClearEisaFunctionTables),
    ServerTable<kEisa254>("Eisa254", ClearEisaFunctionTables),
    ServerTable<kEisa255>("Eisa255", ClearEisaFunctionTables),
    ServerTable<kEisa256>("Eisa256", ClearEisaFunctionTables),
    ServerTable<kEisa257>("Eisa257", ClearEisaFunctionTables),
    ServerTable<kEisa258>("Eisa258", ClearEisaFunctionTables),
};

const ServedColumnTable kPortAndDriveTables[5] = {
    ServerTable<kSerial>("Serial"),         ServerTable<kParallel>("Parallel"),
    ServerTable<kFloppy>("Floppy"),         ServerTable<kFixedDisk>("FixedDisk"),
    ServerTable<kStdEquip2151>("2.15.1.1"),
};
