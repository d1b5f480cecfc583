/*
 * Describes the processor's single health values as constant field lists and runs them as registry
 * records. Unlike a table walk, each field names its own object and is asked for separately. The
 * write mode carries the main decision: five records are rebuilt whole, one record shared by three
 * mirrors is changed in place, and three small records are written only after an answer. The
 * exported functions choose a descriptor and pass it on, keeping nothing between calls.
 */
#include "ksb/mirror/health_scalar_mirrors.h"

#include "common/records/health.h"
#include "ksb/mirror/record_fields.h"

namespace {

namespace cpr = cpr_record;
// The object numbers jump from 4 to 7 and from 10 to 17. Record bytes that no entry names, such as
// those readers use for 5.5, 5.6 and 5.16, are therefore written as zeros. An 8-bit field keeps
// the low byte, so 300 is stored as 44.
constexpr RecordField kCprFields[] = {
    U8Object(cpr::kByte5_1, kTornel<6, 2, 5, 1>),    U32Object(cpr::kWord5_2, kTornel<6, 2, 5, 2>),
    U32Object(cpr::kWord5_3, kTornel<6, 2, 5, 3>),   U32Object(cpr::kWord5_4, kTornel<6, 2, 5, 4>),
    U8Object(cpr::kByte5_7, kTornel<6, 2, 5, 7>),    U8Object(cpr::kByte5_8, kTornel<6, 2, 5, 8>),
    U8Object(cpr::kByte5_9, kTornel<6, 2, 5, 9>),    U32Object(cpr::kWord5_10, kTornel<6, 2, 5, 10>),
    U32Object(cpr::kWord5_17, kTornel<6, 2, 5, 17>),
};
// Overwriting starts from zeros and not from the stored record, so an unanswered object leaves 0
// in its field, while a transport failure leaves the old record untouched.
constexpr ScalarMirror kCpr = {cpr::kSubKey, cpr::kValueName, cpr::kSize, kCprFields,
                               ScalarWrite::kOverwrite};

namespace thermal = thermal_status;
// The argument of ByteOffset and the last number of the object must agree in each entry.
constexpr RecordField kThermalFields[] = {
    U8Object(thermal::ByteOffset(1), kTornel<6, 2, 6, 1>),
    U8Object(thermal::ByteOffset(2), kTornel<6, 2, 6, 2>),
    U8Object(thermal::ByteOffset(3), kTornel<6, 2, 6, 3>),
    U8Object(thermal::ByteOffset(4), kTornel<6, 2, 6, 4>),
    U8Object(thermal::ByteOffset(5), kTornel<6, 2, 6, 5>),
};
constexpr ScalarMirror kThermal = {thermal::kSubKey, thermal::kValueName, thermal::kSize, kThermalFields,
                                   ScalarWrite::kOverwrite};

constexpr RecordField kSysUtilFields[] = {
    U32Object(sys_util::ColumnOffset(1), kTornel<6, 2, 8, 1>),
    U32Object(sys_util::ColumnOffset(2), kTornel<6, 2, 8, 2>),
    U32Object(sys_util::ColumnOffset(3), kTornel<6, 2, 8, 3>),
    U32Object(sys_util::ColumnOffset(4), kTornel<6, 2, 8, 4>),
    U32Object(sys_util::ColumnOffset(5), kTornel<6, 2, 8, 5>),
};
constexpr ScalarMirror kSysUtil = {sys_util::kSubKey, sys_util::kValueName, sys_util::kSize, kSysUtilFields,
                                   ScalarWrite::kOverwrite};

// Two objects feed a record of three bytes; the remaining byte is always written as 0.
constexpr RecordField kFtpsFields[] = {
    U8Object(ftps_record::kByte9_1, kTornel<6, 2, 9, 1>),
    U8Object(ftps_record::kByte9_2, kTornel<6, 2, 9, 2>),
};
constexpr ScalarMirror kFtps = {ftps_record::kSubKey, ftps_record::kValueName, ftps_record::kSize,
                                kFtpsFields, ScalarWrite::kOverwrite};

constexpr RecordField kPowerMeterFields[] = {
    U8Object(pwr_meter::kByte15_1, kTornel<6, 2, 15, 1>),
    U8Object(pwr_meter::kByte15_2, kTornel<6, 2, 15, 2>),
    U32Object(pwr_meter::kWord15_3, kTornel<6, 2, 15, 3>),
    U32Object(pwr_meter::kWord15_4, kTornel<6, 2, 15, 4>),
};
constexpr ScalarMirror kPowerMeter = {pwr_meter::kSubKey, pwr_meter::kValueName, pwr_meter::kSize,
                                      kPowerMeterFields, ScalarWrite::kOverwrite};

// "LastCriticalErr", one descriptor per owner: each starts from the stored record and sets only its
// own fields.
namespace lce = last_critical_err;
// Nine words, the largest share of the record. An object without an answer keeps its earlier word,
// so old and new values can stand side by side after one run.
constexpr RecordField kMemoryCriticalErrFields[] = {
    U32Object(lce::MemoryWordOffset(1), kTornel<6, 2, 14, 1>),
    U32Object(lce::MemoryWordOffset(2), kTornel<6, 2, 14, 2>),
    U32Object(lce::MemoryWordOffset(3), kTornel<6, 2, 14, 3>),
    U32Object(lce::MemoryWordOffset(4), kTornel<6, 2, 14, 4>),
    U32Object(lce::MemoryWordOffset(5), kTornel<6, 2, 14, 5>),
    U32Object(lce::MemoryWordOffset(6), kTornel<6, 2, 14, 6>),
    U32Object(lce::MemoryWordOffset(7), kTornel<6, 2, 14, 7>),
    U32Object(lce::MemoryWordOffset(8), kTornel<6, 2, 14, 8>),
    U32Object(lce::MemoryWordOffset(9), kTornel<6, 2, 14, 9>),
};
constexpr RecordField kNvdimmCriticalErrFields[] = {
    U32Object(lce::kWord22_1, kTornel<6, 2, 22, 1>),
};
// Five words from four groups of objects, asked in this order before anything is stored.
constexpr RecordField kHealthFailureFields[] = {
    U32Object(lce::kWord11_1, kTornel<6, 2, 11, 1>), U32Object(lce::kWord11_2, kTornel<6, 2, 11, 2>),
    U32Object(lce::kWord16_1, kTornel<6, 2, 16, 1>), U32Object(lce::kWord17_1, kTornel<6, 2, 17, 1>),
    U32Object(lce::kWord18_1, kTornel<6, 2, 18, 1>),
};
// Overwriting here would zero the fields of the other two owners. A stored binary value of 100
// bytes supplies the first 100 and zeros follow; a longer one is cut, and a value of another type
// counts as all zeros. The span does not copy the entries, so pass an array that outlives the
// descriptor, as the constants above do.
constexpr ScalarMirror CriticalErr(std::span<const RecordField> fields) {
  return {lce::kSubKey, lce::kValueName, lce::kSize, fields, ScalarWrite::kReadModifyWrite};
}

// The rest of the health failures, each written only when answered.
constexpr RecordField kFruStatusFields[] = {
    BytesObject(0, sys_board_fru_status::kSize, kTornel<6, 2, 19, 1>),
};
// The single word at offset 0 is the whole four-byte record.
constexpr RecordField kPowerFailureSupportedFields[] = {U32Object(0, kTornel<6, 2, 20, 1>)};
constexpr RecordField kInterlockFailureSupportedFields[] = {U32Object(0, kTornel<6, 2, 21, 1>)};
// The order matters: the shared record takes the first five Gets and is stored before the next
// object is asked. If the sixth Get fails in transport, that record is already new while the three
// below keep their old values. An absent object still counts as an answer and stores zeros,
// whereas a response without a binding leaves the value alone.
constexpr ScalarMirror kHealthFailures[] = {
    CriticalErr(kHealthFailureFields),
    {sys_board_fru_status::kSubKey, sys_board_fru_status::kValueName, sys_board_fru_status::kSize,
     kFruStatusFields, ScalarWrite::kOnSuccess},
    {power_failure_supported::kSubKey, power_failure_supported::kValueName, power_failure_supported::kSize,
     kPowerFailureSupportedFields, ScalarWrite::kOnSuccess},
    {interlock_failure_supported::kSubKey, interlock_failure_supported::kValueName,
     interlock_failure_supported::kSize, kInterlockFailureSupportedFields, ScalarWrite::kOnSuccess},
};

}  // namespace

DWORD MirrorCpr(AgentxRequester& requester) {
  return RunScalarMirror(requester, kCpr);
}

DWORD MirrorThermalStatus(AgentxRequester& requester) {
  return RunScalarMirror(requester, kThermal);
}

DWORD MirrorSysUtil(AgentxRequester& requester) {
  return RunScalarMirror(requester, kSysUtil);
}

DWORD MirrorFtps(AgentxRequester& requester) {
  return RunScalarMirror(requester, kFtps);
}

DWORD MirrorPowerMeter(AgentxRequester& requester) {
  return RunScalarMirror(requester, kPowerMeter);
}

// The descriptor is built for this call and lives until it returns; its field list is a constant,
// so nothing dangles.
DWORD MirrorMemoryCriticalErr(AgentxRequester& requester) {
  return RunScalarMirror(requester, CriticalErr(kMemoryCriticalErrFields));
}

DWORD MirrorNvdimmCriticalErr(AgentxRequester& requester) {
  return RunScalarMirror(requester, CriticalErr(kNvdimmCriticalErrFields));
}

// Uses the plural runner because four records are written in one pass. The status belongs to the
// last request, so 0 does not prove that the earlier objects were answered.
DWORD MirrorHealthFailures(AgentxRequester& requester) {
  return RunScalarMirrors(requester, kHealthFailures);
}
