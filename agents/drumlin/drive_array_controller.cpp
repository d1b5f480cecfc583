// The drive-array controller-level tables: controllers (with the writable column 22), accelerators,
// managed cables and controller performance.
#include "agents/drumlin/drive_array_tables.h"
#include "common/records/drive_array.h"

namespace {

// Builds the controller descriptor at compile time: a column number is the slot in t.columns, and
// each slot gets the record offset, width and, where it is not the default INTEGER, the SNMP type.
// Slot 0 is left unset because columns count from 1.
constexpr ColumnTable ControllerColumns() {
  namespace r = controller_info;
  // The fields are, in order, the descriptor index, the registry key index (24), the record size,
  // the number of columns (43) and the index columns, here column 1 alone.
  ColumnTable t{kDaControllerTable, 24, r::kSize, 43, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Byte(r::kColumn2);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = Byte(r::kColumn4);
  t.columns[5] = Byte(r::kColumn5);
  t.columns[6] = Byte(r::kColumn6);
  t.columns[7] = Text(r::kText7, r::kText7Size);
  // With k255 a stored 255 is answered as -1, while 254 is still an ordinary number.
  t.columns[8] = Byte(r::kColumn8, ASN_INTEGER, k255);
  // Six consecutive bytes: column 9 reads offset 17 and column 14 reads 17 + 5 = 22.
  for (UINT c = 9; c <= 14; ++c)
    t.columns[c] = Byte(r::kBytes9To14 + (c - 9));
  t.columns[15] = Text(r::kText15, r::kText15Size);
  for (UINT c = 16; c <= 19; ++c)
    t.columns[c] = Byte(r::kBytes16To19 + (c - 16));
  t.columns[20] = Text(r::kText20, r::kText20Size);
  t.columns[21] = Byte(r::kColumn21, ASN_INTEGER, k255);
  // This slot is the one kDaControllerWritableColumn names, so renumbering it means changing that
  // constant too.
  t.columns[22] = Word(r::kColumn22, ASN_COUNTER32);
  t.columns[23] = Byte(r::kColumn23);
  t.columns[24] = Byte(r::kColumn24);
  t.columns[25] = Byte(r::kColumn25);
  t.columns[26] = Byte(r::kColumn26);
  t.columns[27] = Byte(r::kColumn27);
  t.columns[28] = Text(r::kText28, r::kText28Size);
  t.columns[29] = Text(r::kText29, r::kText29Size);
  t.columns[30] = Text(r::kText30, r::kText30Size);
  t.columns[31] = Text(r::kText31, r::kText31Size);
  t.columns[32] = Word(r::kColumn32);
  t.columns[33] = Word(r::kColumn33);
  // Ten consecutive bytes: column 34 reads offset 309 and column 43 reads 318.
  for (UINT c = 34; c <= 43; ++c)
    t.columns[c] = Byte(r::kBytes34To43 + (c - 34));
  return t;
}
// Ties the three byte runs to fixed record offsets, so a change of the record layout that shifts a
// run stops the build instead of serving neighbouring bytes.
static_assert(controller_info::kBytes9To14 == 9 + 8 && controller_info::kBytes16To19 == 16 + 39 &&
              controller_info::kBytes34To43 == 34 + 275);

constexpr ColumnTable AcceleratorColumns() {
  namespace r = accel_info;
  ColumnTable t{kDaAcceleratorTable, 25, r::kSize, 20, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Byte(r::kColumn2);
  t.columns[3] = Word(r::kColumn3);
  t.columns[4] = Byte(r::kColumn4);
  t.columns[5] = Byte(r::kColumn5);
  t.columns[6] = Byte(r::kColumn6);
  // k65535 is the half-word counterpart of k255: a stored 65535 is answered as -1, which a
  // COUNTER32 shows as 4294967295.
  t.columns[7] = Half(r::kColumn7, ASN_COUNTER32, k65535);
  t.columns[8] = Half(r::kColumn8, ASN_COUNTER32, k65535);
  t.columns[9] = Byte(r::kColumn9);
  t.columns[10] = Word(r::kColumn10);
  t.columns[11] = Text(r::kText11, r::kText11Size);
  t.columns[12] = Word(r::kColumn12);
  t.columns[13] = Byte(r::kColumn13, ASN_GAUGE32, k255);
  t.columns[14] = Byte(r::kColumn14, ASN_GAUGE32, k255);
  // The field at 232 holds a NUL-terminated text of at most 16 characters, as its writer stores it.
  t.columns[15] = Text(r::kText15, r::kText15Size);
  t.columns[16] = Byte(r::kColumn16);
  t.columns[17] = Word(r::kColumn17);
  t.columns[18] = Word(r::kColumn18);
  t.columns[19] = Word(r::kColumn19);
  t.columns[20] = Word(r::kColumn20);
  return t;
}

constexpr ColumnTable ManagedCableColumns() {
  namespace r = da_managed_cable;
  // Index: column 2, then column 1.
  ColumnTable t{kDaManagedCableTable, 9, r::kSize, 9, {2, 1}, {}};
  // The second part of the index is a single byte, and the first part is the word of column 2.
  t.columns[1] = Byte(r::kColumn1);
  t.columns[2] = Word(r::kColumn2);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = Byte(r::kColumn4);
  t.columns[5] = Byte(r::kColumn5);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  t.columns[7] = Text(r::kText7, r::kText7Size);
  t.columns[8] = Text(r::kText8, r::kText8Size);
  t.columns[9] = Half(r::kColumn9, ASN_INTEGER, k65535);
  return t;
}

constexpr ColumnTable ControllerPerfColumns() {
  namespace r = da_controller_perf;
  // The column count is the literal 7 while the loop below runs to r::kColumnCount, so the two
  // must be changed together.
  ColumnTable t{kDaControllerPerfTable, 85, r::kSize, 7, {1, 2}, {}};
  for (UINT c = 1; c <= r::kColumnCount; ++c)
    t.columns[c] = Word(static_cast<UINT>(r::ColumnOffset(c)));
  return t;
}

constexpr ColumnTable kController = ControllerColumns();
constexpr ColumnTable kAccelerator = AcceleratorColumns();
constexpr ColumnTable kManagedCable = ManagedCableColumns();
constexpr ColumnTable kControllerPerf = ControllerPerfColumns();
// The check runs during compilation, which is why the four tables must stay constexpr.
static_assert(column::IsSound(kController) && column::IsSound(kAccelerator) &&
              column::IsSound(kManagedCable) && column::IsSound(kControllerPerf));

}  // namespace

const ServedColumnTable kDaControllerTables[4] = {
    DaTable<kController>("Controller", SetDaController),
    DaTable<kAccelerator>("Accelerator"),
    DaTable<kManagedCable>("ManagedCable"),
    DaTable<kControllerPerf>("ControllerPerf"),
};

UINT SetDaController(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  // The row is tested before its record, and both before ColumnNumber reads the index from that
  // record.
  if (row == nullptr || row->row == nullptr) return SNMP_ERRORSTATUS_GENERR;
  // The key sent with the command is column 1 alone, matching the table's one-part index.
  return RunDriveArraySet(kDaControllerSetCommand, kDaControllerWritableColumn, column,
                          {ColumnNumber(*row, 1)}, varbind);
}
