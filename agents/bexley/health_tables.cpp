// The four log tables of the health group: the critical-error log tornel.6.2.2.4.1, the corrected-memory
// log 6.2.3.4.1, the POST messages 6.2.7.2.1 and the server event log 6.2.11.3.1. Their strings are
// stored and answered through the engine. The first, second and fourth take a SET of column 2, which
// goes to fernlea as the table's command with the instance (2, the row's index).
#include "agents/bexley/health.h"
#include "agents/bexley/health_records.h"
#include "agents/framework/set_sequence.h"
#include "common/records/health.h"

namespace {

constexpr DWORD kCriticalErrKey = 48;
constexpr DWORD kCorrectedMemKey = 49;
constexpr DWORD kPostMsgKey = 30;
constexpr DWORD kEventLogKey = 91;

constexpr ColumnTable CriticalErrColumns() {
  namespace r = critical_err;
  ColumnTable t{kCriticalErrTable, kCriticalErrKey, r::kSize, 6, {1}, {}};
  t.columns[1] = Byte(r::kIndex);
  t.columns[2] = Byte(r::kColumn2);
  t.columns[3] = Byte(r::kColumn3);
  t.columns[4] = Bytes(r::kBytes4, r::kBytes4Size);
  t.columns[5] = Bytes(r::kBytes5, r::kBytes5Size);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  t.strings = ColumnStrings::kEngineStored;
  t.engine = &g_bexley.engine;
  return t;
}

constexpr ColumnTable CorrectedMemColumns() {
  namespace r = corrected_mem;
  ColumnTable t{kCorrectedMemTable, kCorrectedMemKey, r::kSize, 6, {1}, {}};
  t.columns[1] = Byte(r::kIndex);
  t.columns[2] = Byte(r::kColumn2);
  t.columns[3] = Bytes(r::kBytes3, r::kBytes3Size);
  t.columns[4] = Bytes(r::kBytes4, r::kPairSize);
  t.columns[5] = Bytes(r::kBytes5, r::kPairSize);
  t.columns[6] = Text(r::kText6, r::kText6Size);
  t.strings = ColumnStrings::kEngineStored;
  t.engine = &g_bexley.engine;
  return t;
}

constexpr ColumnTable PostMsgColumns() {
  namespace r = post_msg;
  ColumnTable t{kPostMsgTable, kPostMsgKey, r::kSize, 3, {1}, {}};
  t.columns[1] = Byte(r::kIndex);
  t.columns[2] = Byte(r::kColumn2);
  t.columns[3] = Text(r::kText3, r::kText3Size);
  t.strings = ColumnStrings::kEngineStored;
  t.engine = &g_bexley.engine;
  return t;
}

// Column 9: as many bytes as the count at 288 says, never more than the 128 the field holds (the bridge
// service stores the length of the processor's data while it copies at most 128 bytes of it).
constexpr ColumnTable EventLogColumns() {
  namespace r = system_event;
  ColumnTable t{kEventLogTable, kEventLogKey, r::kSize, 9, {1}, {}};
  t.columns[1] = Word(r::kIndex);
  t.columns[2] = Word(r::kColumn2);
  t.columns[3] = Word(r::kColumn3);
  t.columns[4] = Word(r::kColumn4);
  t.columns[5] = Word(r::kColumn5);
  t.columns[6] = Bytes(r::kBytes6, r::kDateSize);
  t.columns[7] = Bytes(r::kBytes7, r::kDateSize);
  t.columns[8] = Text(r::kText8, r::kText8Size);
  t.columns[9] = column::Counted(r::kDataCount, 4, 1, r::kDataSize);
  t.strings = ColumnStrings::kEngineStored;
  t.engine = &g_bexley.engine;
  return t;
}

constexpr ColumnTable kCriticalErr = CriticalErrColumns();
constexpr ColumnTable kCorrectedMem = CorrectedMemColumns();
constexpr ColumnTable kPostMsg = PostMsgColumns();
constexpr ColumnTable kEventLog = EventLogColumns();
static_assert(column::IsSound(kCriticalErr) && column::IsSound(kCorrectedMem) && column::IsSound(kPostMsg) &&
              column::IsSound(kEventLog));

// Column 2 of a row to fernlea as `command`, with the instance (column, first index arc).
UINT SetLogColumn(UINT command, MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  if (row == nullptr || row->index.ids == nullptr || row->index.idLength == 0 || varbind == nullptr)
    return SNMP_ERRORSTATUS_GENERR;
  const SetCommand set{&g_bexley_set_libraries[0], command, 2, {}, 2};
  return RunSetCommand(g_bexley.engine, set, column, {row->index.ids[0]}, varbind);
}

}  // namespace

UINT SetCriticalErrColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  return SetLogColumn(6009, row, column, varbind);
}

UINT SetCorrectedMemColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  return SetLogColumn(6014, row, column, varbind);
}

UINT SetEventLogColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  return SetLogColumn(6069, row, column, varbind);
}

const ServedColumnTable kHealthLogTables[4] = {
    {"CriticalErr", &kCriticalErr, LoadServerTable<kCriticalErr>, ColumnGetHandler<kCriticalErr>,
     SetCriticalErrColumn},
    {"CorrectedMem", &kCorrectedMem, LoadServerTable<kCorrectedMem>, ColumnGetHandler<kCorrectedMem>,
     SetCorrectedMemColumn},
    ServerTable<kPostMsg>("PostMsg"),
    {"EventLog", &kEventLog, LoadServerTable<kEventLog>, ColumnGetHandler<kEventLog>, SetEventLogColumn},
};
