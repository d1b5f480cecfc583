// The memory tables of the health group: tornel.6.2.14.10.1 and 14.11.1 (no writer in the package),
// the memory boards 14.12.1 and modules 14.13.1, and the NVDIMMs 6.2.22.2.1. All read-only. The
// strings of 14.11.1 and of the modules are stored and answered through the engine; the NVDIMM texts
// are the rows' own, answered as fresh copies.
#include <cstring>

#include "agents/bexley/health.h"
#include "agents/bexley/health_records.h"
#include "common/records/health.h"

namespace {

constexpr DWORD kHealth21410Key = 45;
constexpr DWORD kHealth21411Key = 44;
constexpr DWORD kMemBoardKey = 137;
constexpr DWORD kMemModuleKey = 136;
constexpr DWORD kNvDimmKey = 149;

// A flagged field: a flag byte, then 256 bytes of data.
constexpr UINT kFlaggedDataSize = 256;
constexpr UINT kFlaggedFieldSize = 1 + kFlaggedDataSize;
static_assert(kFlaggedDataSize <= kRuleTextRoom);

// The data whole while the flag is set, else nothing.
UINT FlaggedData(const BYTE* field, UINT /*width*/, BYTE* text) {
  if (field[0] == 0) return 0;
  std::memcpy(text, field + 1, kFlaggedDataSize);
  return kFlaggedDataSize;
}

// The module's column 21 as its writer lays it out: the data whole while the flag is set; with the flag
// clear (the bridge service never sets it) the text the bridge service writes there, up to its NUL.
UINT FlaggedDataOrText(const BYTE* field, UINT width, BYTE* text) {
  if (field[0] != 0) return FlaggedData(field, width, text);
  const BYTE* data = field + 1;
  const void* nul = std::memchr(data, 0, kFlaggedDataSize);
  const UINT length =
      nul == nullptr ? kFlaggedDataSize : static_cast<UINT>(static_cast<const BYTE*>(nul) - data);
  if (length != 0) std::memcpy(text, data, length);
  return length;
}

constexpr ColumnTable Health21410Columns() {
  ColumnTable t{kHealth21410Table, kHealth21410Key, health_21410::kSize, health_21410::kColumns, {1}, {}};
  WordColumns(t, 1, health_21410::kColumns);
  return t;
}

constexpr ColumnTable Health21411Columns() {
  namespace r = health_21411;
  ColumnTable t{kHealth21411Table, kHealth21411Key, r::kSize, 6, {1, 2}, {}};
  t.columns[1] = Word(r::kIndex1);
  t.columns[2] = Word(r::kIndex2);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.columns[4] = Word(r::kColumn4);
  t.columns[5] = Word(r::kColumn5);
  t.columns[6] = column::TextRule(r::kFlag6, kFlaggedFieldSize, FlaggedData);
  t.strings = ColumnStrings::kEngineStored;
  t.engine = &g_bexley.engine;
  return t;
}

constexpr ColumnTable MemBoardColumns() {
  ColumnTable t{kMemBoardTable, kMemBoardKey, mem_board::kSize, mem_board::kColumns, {1}, {}};
  WordColumns(t, 1, mem_board::kColumns);
  return t;
}

constexpr ColumnTable MemModuleColumns() {
  namespace r = mem_module;
  ColumnTable t{kMemModuleTable, kMemModuleKey, r::kSize, 24, {1}, {}};
  WordColumns(t, 1, 8);
  t.columns[9] = Text(r::kText9, r::kTextSize);
  t.columns[10] = Text(r::kText10, r::kTextSize);
  t.columns[11] = Bytes(r::kBytes11, r::kBytes11Size);
  t.columns[12] = Text(r::kText12, r::kTextSize);
  t.columns[13] = Text(r::kText13, r::kTextSize);
  t.columns[14] = Word(r::kColumn14);
  t.columns[15] = Word(r::kColumn15);
  t.columns[16] = Word(r::kColumn16);
  t.columns[17] = Text(r::kText17, r::kTextSize);
  t.columns[18] = Text(r::kText18, r::kTextSize);
  t.columns[19] = Word(r::kColumn19);
  t.columns[20] = Word(r::kColumn20);
  t.columns[21] = column::TextRule(r::kReaderFlag21, kFlaggedFieldSize, FlaggedDataOrText);
  t.columns[22] = Word(r::kColumn22);
  t.columns[23] = Word(r::kColumn23);
  t.columns[24] = Word(r::kColumn24);
  t.strings = ColumnStrings::kEngineStored;
  t.engine = &g_bexley.engine;
  return t;
}

// The index is the number at 4, then the number at 0 (columns 2 and 1).
constexpr ColumnTable NvDimmColumns() {
  namespace r = nvdimm_info;
  ColumnTable t{kNvDimmTable, kNvDimmKey, r::kSize, 19, {2, 1}, {}};
  WordColumns(t, 1, 12);
  for (UINT c = 13; c <= 19; ++c)
    t.columns[c] = Text(static_cast<UINT>(r::TextOffset(c)), r::kTextSize);
  return t;
}

constexpr ColumnTable kHealth21410 = Health21410Columns();
constexpr ColumnTable kHealth21411 = Health21411Columns();
constexpr ColumnTable kMemBoard = MemBoardColumns();
constexpr ColumnTable kMemModule = MemModuleColumns();
constexpr ColumnTable kNvDimm = NvDimmColumns();
static_assert(column::IsSound(kHealth21410) && column::IsSound(kHealth21411) && column::IsSound(kMemBoard) &&
              column::IsSound(kMemModule) && column::IsSound(kNvDimm));

}  // namespace

const ServedColumnTable kHealthMemoryTables[5] = {
    ServerTable<kHealth21410>("Health21410"), ServerTable<kHealth21411>("Health21411"),
    ServerTable<kMemBoard>("MemBoard"),       ServerTable<kMemModule>("MemModule"),
    ServerTable<kNvDimm>("NvDimm"),
};
