/*
 * Describes each standard-equipment record as a constant list of fields, each tying an object or
 * column below tornel to an offset in the record, and passes these lists to the shared scalar and
 * table runners. The functions keep no state and add no steps of their own, so a change of layout
 * or source is made in the lists. The same layout is described a second time for the tests, and
 * the two must be changed together.
 */
#include "ksb/mirror/std_equipment_mirrors.h"

#include "common/records/std_equipment.h"
#include "ksb/mirror/record_fields.h"

namespace {

constexpr RecordField kCpuStatusFields[] = {
    U8Object(cpu_status::kStatus, kTornel<1, 2, 2, 4>),
};
constexpr ScalarMirror kCpuStatus = {cpu_status::kSubKey, cpu_status::kValueName, cpu_status::kSize,
                                     kCpuStatusFields, ScalarWrite::kDeleteFirst};

constexpr RecordField kMemoryFields[] = {
    U32Object(memory_record::kObject1, kTornel<1, 2, 3, 1>),
    U32Object(memory_record::kObject2, kTornel<1, 2, 3, 2>),
    U32Object(memory_record::kObject3, kTornel<1, 2, 3, 3>),
};
constexpr ScalarMirror kMemory = {memory_record::kSubKey, memory_record::kValueName, memory_record::kSize,
                                  kMemoryFields, ScalarWrite::kDeleteFirst};

constexpr RecordField kSysRomFields[] = {
    TextObject(sys_rom::kText1, sys_rom::kText1Size, kTornel<1, 2, 6, 1>),
    TextObject(sys_rom::kText4, sys_rom::kText4Size, kTornel<1, 2, 6, 4>),
};
constexpr ScalarMirror kSysRom = {sys_rom::kSubKey, sys_rom::kValueName, sys_rom::kSize, kSysRomFields,
                                  ScalarWrite::kDeleteFirst};

namespace cpu = cpu_record;
// Each entry carries its own offset, so the list need not follow the column numbers: 8 stands
// before 7, and 25, 24 and 21 come after 22. Columns 11 to 14 and 16 to 19 have no field. Column
// 10 passes through a conversion before its one byte is stored.
constexpr RecordField kCpuFields[] = {
    U32Column(cpu::kIndex, 1),
    U32Column(cpu::kColumn2, 2),
    TextColumn(cpu::kText3, cpu::kText3Size, 3),
    U32Column(cpu::kColumn4, 4),
    U32Column(cpu::kColumn5, 5),
    U8Column(cpu::kColumn6, 6),
    U8Column(cpu::kColumn8, 8),
    U32Column(cpu::kColumn7, 7),
    U32Column(cpu::kColumn9, 9),
    U8Column(cpu::kColumn10, 10, IntegerConversion::kProcessorState),
    U32Column(cpu::kColumn15, 15),
    U32Column(cpu::kColumn20, 20),
    U32Column(cpu::kColumn22, 22),
    U32Column(cpu::kColumn25, 25),
    U32Column(cpu::kColumn24, 24),
    U32Column(cpu::kColumn21, 21),
    TextColumn(cpu::kText23, cpu::kText23Size, 23),
    U8Column(cpu::kColumn26, 26),
    U8Column(cpu::kColumn27, 27),
};
// The 1 after the entry name is the number of index arcs that follow the column in a cell's name.
constexpr TableMirror kCpuTable = {cpu::kSubKey, cpu::kPrefix, kTornel<1, 2, 2, 1, 1>, 1,
                                   cpu::kSize,   kCpuFields};

namespace cache = cache_record;
constexpr RecordField kCacheFields[] = {
    U32Column(cache::kIndex1, 1),  U8Column(cache::kIndex2, 2),  U32Column(cache::kColumn3, 3),
    U32Column(cache::kColumn4, 4), U8Column(cache::kColumn5, 5), U8Column(cache::kColumn6, 6),
};
// Two index arcs here: column 3 of row 2.5 is tornel.1.2.2.3.1.3.2.5.
constexpr TableMirror kCacheTable = {cache::kSubKey, cache::kPrefix, kTornel<1, 2, 2, 3, 1>, 2,
                                     cache::kSize,   kCacheFields};

}  // namespace

DWORD MirrorCpuStatus(AgentxRequester& requester) {
  return RunScalarMirror(requester, kCpuStatus);
}

DWORD MirrorCpuTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kCpuTable);
}

DWORD MirrorCacheTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kCacheTable);
}

DWORD MirrorMemory(AgentxRequester& requester) {
  return RunScalarMirror(requester, kMemory);
}

DWORD MirrorSysRom(AgentxRequester& requester) {
  return RunScalarMirror(requester, kSysRom);
}
