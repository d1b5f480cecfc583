// The thermal, power and utilisation tables of the health group: fans (tornel.6.2.6.6.1), redundant
// fans (6.2.6.7.1), temperature sensors (6.2.6.8.1), PCI utilisation (6.2.8.6.1), power supplies
// (6.2.9.3.1), power converters (6.2.13.3.1), backup batteries (6.2.17.2.1), power failures
// (6.2.20.2.1) and interlock failures (6.2.21.2.1). All read-only. The power supplies' strings are
// stored and answered through the engine; the texts of the battery and failure tables are the rows'
// own, answered as fresh copies.
#include "agents/bexley/health.h"
#include "agents/bexley/health_records.h"
#include "common/records/health.h"

namespace {

// Builds, at compile time, the maps from column numbers to fields of a stored row for the thermal,
// power and utilisation tables. Each builder starts a ColumnTable with its descriptor, key number,
// record size, highest column and index columns, then assigns a reader to each column it serves.
// The finished maps are checked by a static_assert and passed as template arguments to
// ServerTable, which yields the entries of kHealthPowerTables. health_group.cpp picks those
// entries by position.
constexpr DWORD kFanKey = 40;
// Key numbers are a numbering apart from the descriptors: this table has key 94 but descriptor 36.
// Both go into the same ColumnTable, the descriptor first.
constexpr DWORD kRedundantFanKey = 94;
constexpr DWORD kTemperatureKey = 95;
constexpr DWORD kPciUtilKey = 88;
constexpr DWORD kPowerSupplyKey = 93;
constexpr DWORD kPowerConverterKey = 96;
constexpr DWORD kSysBatteryKey = 143;
constexpr DWORD kPowerFailKey = 146;
constexpr DWORD kInterlockFailKey = 148;

constexpr ColumnTable FanColumns() {
  namespace r = fan_table;
  ColumnTable t{kFanTable, kFanKey, r::kSize, 5, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  // Column 1 takes four bytes, so the single bytes start at 4: column 2 is at 4 and column 5 at 4
  // + 3 = 7, the last byte of the 8-byte row.
  for (UINT c = 2; c <= 5; ++c)
    t.columns[c] = Byte(static_cast<UINT>(r::kBytes2To5 + (c - 2)));
  return t;
}

// Columns 1 to 9 the bytes at 0 to 8, column 10 the byte at 10; byte 9 is read by no column.
constexpr ColumnTable RedundantFanColumns() {
  namespace r = fan_info;
  ColumnTable t{kRedundantFanTable, kRedundantFanKey, r::kSize, 10, {1, 2}, {}};
  for (UINT c = 1; c <= 9; ++c)
    t.columns[c] = Byte(static_cast<UINT>(r::ByteColumnOffset(c)));
  // Set apart from the loop because the run of bytes breaks here: continuing it would put column
  // 10 on byte 9 instead of byte 10.
  t.columns[10] = Byte(r::kColumn10);
  return t;
}

// Widths are mixed, four-byte numbers at columns 4 and 5 among single bytes, so each column names
// its own offset. A row is identified by its first two columns together.
constexpr ColumnTable TemperatureColumns() {
  namespace r = temp_sensor_info;
  ColumnTable t{kTemperatureTable, kTemperatureKey, r::kSize, 7, {1, 2}, {}};
  t.columns[1] = Byte(r::kIndex1);
  t.columns[2] = Byte(r::kIndex2);
  t.columns[3] = Byte(r::kColumn3);
  t.columns[4] = Word(r::kColumn4);
  t.columns[5] = Word(r::kColumn5);
  t.columns[6] = Byte(r::kColumn6);
  t.columns[7] = Byte(r::kColumn7);
  return t;
}

constexpr ColumnTable PciUtilColumns() {
  ColumnTable t{kPciUtilTable, kPciUtilKey, pci_util::kSize, pci_util::kColumns, {1}, {}};
  // The same constant gives the table's highest column and the end of this run, so they cannot
  // drift apart. Seven four-byte columns fill the 28-byte row exactly.
  WordColumns(t, 1, pci_util::kColumns);
  return t;
}

// Columns 15 and 17 are not served. Column 16 is the writer's 33-byte text at 108.
constexpr ColumnTable PowerSupplyColumns() {
  namespace r = ps_info;
  // The 18 is the highest column number, not the number of columns served, which is 16.
  ColumnTable t{kPowerSupplyTable, kPowerSupplyKey, r::kSize, 18, {1, 2}, {}};
  t.columns[1] = Byte(r::kIndex1);
  t.columns[2] = Byte(r::kIndex2);
  t.columns[3] = Byte(r::kColumn3);
  t.columns[4] = Word(r::kColumn4);
  t.columns[5] = Word(r::kColumn5);
  t.columns[6] = Word(r::kColumn6);
  t.columns[7] = Word(r::kColumn7);
  t.columns[8] = Word(r::kColumn8);
  t.columns[9] = Byte(r::kColumn9);
  t.columns[10] = Text(r::kText10, r::kText10Size);
  t.columns[11] = Text(r::kText11, r::kText11Size);
  // A fixed run of bytes, in which a zero is data; the text columns around it end at their first
  // NUL.
  t.columns[12] = Bytes(r::kBytes12, r::kBytes12Size);
  t.columns[13] = Byte(r::kColumn13);
  t.columns[14] = Text(r::kText14, r::kText14Size);
  t.columns[16] = Text(r::kText16, r::kText16Size);
  t.columns[18] = Word(r::kColumn18);
  // Engine-stored strings need the engine named on the next line, so the two settings belong
  // together. The other tables in this file set neither.
  t.strings = ColumnStrings::kEngineStored;
  t.engine = &g_bexley.engine;
  return t;
}

constexpr ColumnTable PowerConverterColumns() {
  ColumnTable t{kPowerConverterTable,
                kPowerConverterKey,
                power_converter::kSize,
                power_converter::kColumns,
                {1, 2},
                {}};
  // One byte per column with no gaps: column 1 is byte 0 and column 8 is byte 7, the end of the
  // 8-byte row.
  for (UINT c = 1; c <= power_converter::kColumns; ++c)
    t.columns[c] = Byte(c - 1);
  return t;
}

constexpr ColumnTable SysBatteryColumns() {
  namespace r = sys_battery;
  ColumnTable t{kSysBatteryTable, kSysBatteryKey, r::kSize, 11, {1, 2}, {}};
  WordColumns(t, 1, 6);
  // The five texts share one width, so only the offset changes with the column.
  for (UINT c = 7; c <= 11; ++c)
    t.columns[c] = Text(static_cast<UINT>(r::TextOffset(c)), r::kTextSize);
  return t;
}

constexpr ColumnTable PowerFailColumns() {
  namespace r = power_fail;
  ColumnTable t{kPowerFailTable, kPowerFailKey, r::kSize, 8, {1}, {}};
  WordColumns(t, 1, 5);
  // This text interrupts the run of numbers, so columns 7 and 8 are placed by their own offsets
  // instead of by WordColumns.
  t.columns[6] = Text(r::kText6, r::kText6Size);
  t.columns[7] = Word(r::kColumn7);
  t.columns[8] = Word(r::kColumn8);
  return t;
}

constexpr ColumnTable InterlockFailColumns() {
  namespace r = interlock_fail;
  ColumnTable t{kInterlockFailTable, kInterlockFailKey, r::kSize, 6, {1}, {}};
  WordColumns(t, 1, 4);
  t.columns[5] = Text(r::kText5, r::kText5Size);
  t.columns[6] = Word(r::kColumn6);
  return t;
}

constexpr ColumnTable kFan = FanColumns();
constexpr ColumnTable kRedundantFan = RedundantFanColumns();
constexpr ColumnTable kTemperature = TemperatureColumns();
constexpr ColumnTable kPciUtil = PciUtilColumns();
constexpr ColumnTable kPowerSupply = PowerSupplyColumns();
constexpr ColumnTable kPowerConverter = PowerConverterColumns();
constexpr ColumnTable kSysBattery = SysBatteryColumns();
constexpr ColumnTable kPowerFail = PowerFailColumns();
constexpr ColumnTable kInterlockFail = InterlockFailColumns();
// A map that fails the check stops the build, so a wrong entry is not left to show up at run time.
static_assert(column::IsSound(kFan) && column::IsSound(kRedundantFan) && column::IsSound(kTemperature) &&
              column::IsSound(kPciUtil) && column::IsSound(kPowerSupply) &&
              column::IsSound(kPowerConverter) && column::IsSound(kSysBattery) &&
              column::IsSound(kPowerFail) && column::IsSound(kInterlockFail));

}  // namespace

// The order is relied on by kHealthDefs, which refers to these elements by index; add new tables
// at the end or adjust the indexes there.
const ServedColumnTable kHealthPowerTables[9] = {
    ServerTable<kFan>("Fan"),
    ServerTable<kRedundantFan>("RedundantFan"),
    ServerTable<kTemperature>("Temperature"),
    ServerTable<kPciUtil>("PciUtil"),
    ServerTable<kPowerSupply>("PowerSupply"),
    ServerTable<kPowerConverter>("PowerConverter"),
    ServerTable<kSysBattery>("SysBattery"),
    ServerTable<kPowerFail>("PowerFail"),
    ServerTable<kInterlockFail>("InterlockFail"),
};
