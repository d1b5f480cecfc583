// The processor, floating-point-unit and cache tables of the standard-equipment group
// (tornel.1.2.2.1.1, 2.2.1, 2.3.1).
#include "agents/bexley/server_tables.h"
#include "agents/bexley/std_sysinfo_records.h"
#include "common/records/std_equipment.h"

namespace {

// Column 10 from the signed byte its writer stores: -1 answers 1, 0 answers 2, anything else 3 (the
// processor's own value, which the bridge service stored as 255, 0 or 3).
ULONG ProcessorState(const BYTE* field, UINT /*width*/) {
  const auto stored = static_cast<signed char>(field[0]);
  if (stored == -1) return 1;
  if (stored == 0) return 2;
  return 3;
}

constexpr ColumnTable CpuColumns() {
  namespace r = cpu_record;
  ColumnTable t{kCpuTable, 4, r::kSize, 27, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Word(r::kColumn2);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = Word(r::kColumn4);
  t.columns[5] = Word(r::kColumn5);
  t.columns[6] = Byte(r::kColumn6);
  t.columns[7] = Word(r::kColumn7);
  t.columns[8] = Byte(r::kColumn8);
  t.columns[9] = Word(r::kColumn9);
  t.columns[10] = column::NumberRule(r::kColumn10, 1, ProcessorState);
  // Columns 11 to 14 and 16 to 19 are neither stored nor answered.
  t.columns[15] = Word(r::kColumn15);
  t.columns[20] = Word(r::kColumn20);
  t.columns[21] = Word(r::kColumn21);
  t.columns[22] = Word(r::kColumn22);
  t.columns[23] = Text(r::kText23, r::kText23Size);
  t.columns[24] = Word(r::kColumn24);
  t.columns[25] = Word(r::kColumn25);
  t.columns[26] = Byte(r::kColumn26);
  t.columns[27] = Byte(r::kColumn27);
  t.silent_unserved = true;
  return t;
}

constexpr ColumnTable FpuColumns() {
  namespace r = fpu_record;
  ColumnTable t{kFpuTable, 5, r::kSize, 6, {1, 2}, {}};
  t.columns[1] = Word(r::kIndex1);
  t.columns[2] = Word(r::kIndex2);
  t.columns[3] = Word(r::kColumn3);
  t.columns[4] = Text(r::kText4, r::kText4Size);
  t.columns[5] = Word(r::kColumn5);
  t.columns[6] = Byte(r::kColumn6);
  // The text is the row's own, answered through the engine.
  t.strings = ColumnStrings::kEngineAnswered;
  t.engine = &g_bexley.engine;
  return t;
}

constexpr ColumnTable CacheColumns() {
  namespace r = cache_record;
  ColumnTable t{kCacheTable, 11, r::kSize, 6, {1, 2}, {}};
  t.columns[1] = Word(r::kIndex1);
  t.columns[2] = Byte(r::kIndex2);
  t.columns[3] = Word(r::kColumn3);
  t.columns[4] = Word(r::kColumn4);
  t.columns[5] = Byte(r::kColumn5);
  t.columns[6] = Byte(r::kColumn6);
  return t;
}

constexpr ColumnTable kCpu = CpuColumns();
constexpr ColumnTable kFpu = FpuColumns();
constexpr ColumnTable kCache = CacheColumns();
static_assert(column::IsSound(kCpu) && column::IsSound(kFpu) && column::IsSound(kCache));

}  // namespace

const ServedColumnTable kProcessorTables[3] = {
    ServerTable<kCpu>("Cpu"),
    ServerTable<kFpu>("Fpu"),
    ServerTable<kCache>("Cache"),
};
