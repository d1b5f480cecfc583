/*
 * Describes ten tables as constexpr data and hands each description to one shared table walk. A
 * field array says which column goes to which record offset and in which form. A TableMirror joins
 * that array with the registry key, the value name prefix, the table's entry OID, the index length
 * and the record size. The public functions at the end pass their own description to
 * RunTableMirror, which builds one zero-filled record per row and stores it as a binary value. The
 * descriptions are constant, so no call leaves state here for the next one.
 */
#include "ksb/mirror/health_table_mirrors.h"

#include "common/records/health.h"
#include "ksb/mirror/record_fields.h"

namespace {

// Columns 15 and 17 are not mirrored.
namespace ps = ps_info;
// The order of this list does not matter: an entry carries its own offset and column number, so
// column 9 can stand before column 4. The sixteen entries cover columns 1 to 14, 16 and 18. A text
// is cut one byte short of its width to leave room for the closing zero. Column 12 is stored only
// if at least kBytes12Size octets arrive; a shorter value leaves zeros.
constexpr RecordField kPowerSupplyFields[] = {
    U8Column(ps::kIndex1, 1),
    U8Column(ps::kIndex2, 2),
    U8Column(ps::kColumn3, 3),
    U8Column(ps::kColumn9, 9),
    U32Column(ps::kColumn4, 4),
    U32Column(ps::kColumn5, 5),
    U32Column(ps::kColumn6, 6),
    U32Column(ps::kColumn7, 7),
    U32Column(ps::kColumn8, 8),
    TextColumn(ps::kText10, ps::kText10Size, 10),
    TextColumn(ps::kText11, ps::kText11Size, 11),
    AtLeastBytesColumn(ps::kBytes12, ps::kBytes12Size, 12),
    U8Column(ps::kColumn13, 13),
    TextColumn(ps::kText14, ps::kText14Size, 14),
    TextColumn(ps::kText16, ps::kText16Size, 16),
    U32Column(ps::kColumn18, 18),
};
// The index length 2 means that an instance ends in two numbers: column 12 of the row 2.5 is
// tornel.6.2.9.3.1.12.2.5. kSize must reach the end of the last field, because PutField drops a
// field that runs past the record without reporting it.
constexpr TableMirror kPowerSupply = {ps::kSubKey, ps::kPrefix, kTornel<6, 2, 9, 3, 1>,
                                      2,           ps::kSize,   kPowerSupplyFields};

namespace fan = fan_info;
// Columns 1 to 9 are one byte wide and take their offsets from ByteColumnOffset. Column 10 has an
// offset of its own, so it joins as a one-element array.
constexpr auto kFanFields =
    Fields(IntegerColumns<9>(1, 1, fan::ByteColumnOffset), std::array{U8Column(fan::kColumn10, 10)});
constexpr TableMirror kFan = {fan::kSubKey, fan::kPrefix, kTornel<6, 2, 6, 7, 1>, 2, fan::kSize, kFanFields};

namespace temp = temp_sensor_info;
// Columns 4 and 5 take four bytes. The others keep a single byte of the integer, so only values
// from 0 to 255 fit there.
constexpr RecordField kTemperatureFields[] = {
    U8Column(temp::kIndex1, 1),   U8Column(temp::kIndex2, 2),   U8Column(temp::kColumn3, 3),
    U32Column(temp::kColumn4, 4), U32Column(temp::kColumn5, 5), U8Column(temp::kColumn6, 6),
    U8Column(temp::kColumn7, 7),
};
constexpr TableMirror kTemperature = {temp::kSubKey, temp::kPrefix,     kTornel<6, 2, 6, 8, 1>, 2,
                                      temp::kSize,   kTemperatureFields};

namespace event = system_event;
// Columns 6 and 7 are stored whole or not at all: fewer than kDateSize octets leave the field
// zero, more are cut. Column 9 becomes a count followed by the octets, and the count tells how
// many were stored, not how many arrived: 200 octets give 128.
constexpr RecordField kEventFields[] = {
    U32Column(event::kIndex, 1),
    U32Column(event::kColumn2, 2),
    U32Column(event::kColumn3, 3),
    U32Column(event::kColumn4, 4),
    U32Column(event::kColumn5, 5),
    AtLeastBytesColumn(event::kBytes6, event::kDateSize, 6),
    AtLeastBytesColumn(event::kBytes7, event::kDateSize, 7),
    TextColumn(event::kText8, event::kText8Size, 8),
    CountedBytesColumn(event::kDataCount, event::kDataSize, 9),
};
constexpr TableMirror kEventLog = {event::kSubKey, event::kPrefix, kTornel<6, 2, 11, 3, 1>, 1,
                                   event::kSize,   kEventFields};

namespace board = mem_board;
constexpr auto kMemBoardFields = IntegerColumns<board::kColumns>(1, 4, board::ColumnOffset);
constexpr TableMirror kMemBoard = {board::kSubKey, board::kPrefix, kTornel<6, 2, 14, 12, 1>, 1,
                                   board::kSize,   kMemBoardFields};

// Column 21 is a text at 1597; the agent's flag byte before it stays zero.
namespace module = mem_module;
// Columns 1 to 8 form a regular run. From column 9 on, texts, bytes and integers alternate, so the
// remaining sixteen are listed singly.
constexpr auto kMemModuleFields = Fields(IntegerColumns<8>(1, 4, module::ColumnOffset),
                                         std::array{
                                             TextColumn(module::kText9, module::kTextSize, 9),
                                             TextColumn(module::kText10, module::kTextSize, 10),
                                             AtLeastBytesColumn(module::kBytes11, module::kBytes11Size, 11),
                                             TextColumn(module::kText12, module::kTextSize, 12),
                                             TextColumn(module::kText13, module::kTextSize, 13),
                                             U32Column(module::kColumn14, 14),
                                             U32Column(module::kColumn15, 15),
                                             U32Column(module::kColumn16, 16),
                                             TextColumn(module::kText17, module::kTextSize, 17),
                                             TextColumn(module::kText18, module::kTextSize, 18),
                                             U32Column(module::kColumn19, 19),
                                             U32Column(module::kColumn20, 20),
                                             TextColumn(module::kText21, module::kTextSize, 21),
                                             U32Column(module::kColumn22, 22),
                                             U32Column(module::kColumn23, 23),
                                             U32Column(module::kColumn24, 24),
                                         });
constexpr TableMirror kMemModule = {module::kSubKey, module::kPrefix, kTornel<6, 2, 14, 13, 1>, 1,
                                    module::kSize,   kMemModuleFields};

namespace battery = sys_battery;
// The second run starts at column 7 because the first covers 1 to 6. A wrong start column would
// still give eleven entries and pass the size check below, but fill the texts from other columns.
constexpr auto kSysBatteryFields = Fields(IntegerColumns<6>(1, 4, battery::ColumnOffset),
                                          TextColumns<5>(7, battery::kTextSize, battery::TextOffset));
constexpr TableMirror kSysBattery = {battery::kSubKey, battery::kPrefix, kTornel<6, 2, 17, 2, 1>, 2,
                                     battery::kSize,   kSysBatteryFields};

namespace power = power_fail;
// The run of integers has to stop at column 5, since column 6 is a text; columns 7 and 8 are
// integers again.
constexpr auto kPowerFailureFields =
    Fields(IntegerColumns<5>(1, 4, power::ColumnOffset),
           std::array{TextColumn(power::kText6, power::kText6Size, 6), U32Column(power::kColumn7, 7),
                      U32Column(power::kColumn8, 8)});
constexpr TableMirror kPowerFailure = {power::kSubKey, power::kPrefix,     kTornel<6, 2, 20, 2, 1>, 1,
                                       power::kSize,   kPowerFailureFields};

namespace interlock = interlock_fail;
constexpr auto kInterlockFailureFields = Fields(
    IntegerColumns<4>(1, 4, interlock::ColumnOffset),
    std::array{TextColumn(interlock::kText5, interlock::kText5Size, 5), U32Column(interlock::kColumn6, 6)});
constexpr TableMirror kInterlockFailure = {interlock::kSubKey,      interlock::kPrefix,
                                           kTornel<6, 2, 21, 2, 1>, 1,
                                           interlock::kSize,        kInterlockFailureFields};

namespace nvdimm = nvdimm_info;
// Twelve integers of four bytes take 48 bytes, and the texts follow at 48 in steps of 256: column
// 14 starts at 304.
constexpr auto kNvdimmFields = Fields(IntegerColumns<12>(1, 4, nvdimm::ColumnOffset),
                                      TextColumns<7>(13, nvdimm::kTextSize, nvdimm::TextOffset));
constexpr TableMirror kNvdimm = {nvdimm::kSubKey, nvdimm::kPrefix, kTornel<6, 2, 22, 2, 1>, 2,
                                 nvdimm::kSize,   kNvdimmFields};

// Catches an entry lost or added in an edit; a lost column would otherwise just read as zero at
// run time. Only the number of entries is checked, not their offsets or column numbers.
static_assert(std::size(kPowerSupplyFields) == 16 && std::size(kFanFields) == 10);
static_assert(std::size(kTemperatureFields) == 7 && std::size(kEventFields) == 9);
static_assert(std::size(kMemBoardFields) == 14 && std::size(kMemModuleFields) == 24);
static_assert(std::size(kSysBatteryFields) == 11 && std::size(kPowerFailureFields) == 8);
static_assert(std::size(kInterlockFailureFields) == 6 && std::size(kNvdimmFields) == 19);

}  // namespace

DWORD MirrorPowerSupplyTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kPowerSupply);
}

DWORD MirrorRedundantFanTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kFan);
}

DWORD MirrorTemperatureTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kTemperature);
}

// Values are named by position in the walk, not by the event's index: a single event with index 4
// is stored as Event000.
DWORD MirrorEventLogTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kEventLog);
}

DWORD MirrorMemBoardTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kMemBoard);
}

// When the table shrinks from three rows to two, MemModule002 is deleted after the two remaining
// rows are written.
DWORD MirrorMemModuleTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kMemModule);
}

DWORD MirrorSysBatteryTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kSysBattery);
}

DWORD MirrorPowerFailureTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kPowerFailure);
}

DWORD MirrorInterlockFailureTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kInterlockFailure);
}

// A row's number follows the index order, column 2 before column 1, so a new row can shift the
// names of those behind it.
DWORD MirrorNvdimmTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kNvdimm);
}
