// The option-ROM table of the standard-equipment group (tornel.1.2.6.2.1) and the processor-patch and
// virtual-system tables of the system-information group (tornel.2.2.4.11.1, 2.2.8.1).
#include "agents/bexley/server_tables.h"
#include "agents/bexley/std_sysinfo_records.h"
#include "common/records/system_info.h"

namespace {

constexpr ColumnTable OptRomColumns() {
  namespace r = opt_rom;
  ColumnTable t{kOptRomTable, 17, r::kSize, 2, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Word(r::kColumn2);
  t.silent_unserved = true;
  return t;
}

// The two byte fields are stored through the engine, whole.
constexpr ColumnTable CpuPatchColumns() {
  namespace r = cpu_patch;
  ColumnTable t{kCpuPatchTable, 87, r::kSize, 4, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Word(r::kColumn2, ASN_COUNTER32);
  t.columns[3] = Bytes(r::kBytes3, r::kBytes3Size);
  t.columns[4] = Bytes(r::kBytes4, r::kBytes4Size);
  t.strings = ColumnStrings::kEngineStored;
  t.engine = &g_bexley.engine;
  t.silent_unserved = true;
  return t;
}

// Column 2 is the text at 44, column 3 the text at 4; each ends at its field. A column the table does
// not have is told to the debugger too.
constexpr ColumnTable VirSystemColumns() {
  namespace r = vir_system;
  ColumnTable t{kVirSystemTable, 135, r::kSize, 3, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Text(r::kText2, r::kText2Size);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.strings = ColumnStrings::kEngineAnswered;
  t.engine = &g_bexley.engine;
  t.unserved_debug_text = "default from getdfata code ";
  return t;
}

constexpr ColumnTable kOptRom = OptRomColumns();
constexpr ColumnTable kCpuPatch = CpuPatchColumns();
constexpr ColumnTable kVirSystem = VirSystemColumns();
static_assert(column::IsSound(kOptRom) && column::IsSound(kCpuPatch) && column::IsSound(kVirSystem));

}  // namespace

const ServedColumnTable kStdSysInfoTables[3] = {
    ServerTable<kOptRom>("OptRom"),
    ServerTable<kCpuPatch>("CpuPatch"),
    ServerTable<kVirSystem>("VirSystem"),
};
