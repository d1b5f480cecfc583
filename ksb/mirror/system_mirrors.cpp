/*
 * Describes the system-information records as constant lists of fields and runs them through the
 * shared scalar and table runners. Each scalar field names an object below tornel and the place
 * its value takes in the record, each table field a column. One function fills two records in turn
 * and decides between them whether to go on; the others run a single description.
 */
#include "ksb/mirror/system_mirrors.h"

#include "common/records/system_info.h"
#include "ksb/mirror/record_fields.h"

namespace {

namespace sec = security_record;
constexpr RecordField kSecurityFields[] = {
    TextObject(sec::kText2_1, sec::kText2_1Size, kTornel<2, 2, 2, 1>),
    TextObject(sec::kText2_3, sec::kText2_3Size, kTornel<2, 2, 2, 3>),
    TextObject(sec::kText2_5, sec::kText2_5Size, kTornel<2, 2, 2, 5>),
    TextObject(sec::kText2_6, sec::kText2_6Size, kTornel<2, 2, 2, 6>),
    U8Object(sec::kByte3_16, kTornel<2, 2, 3, 16>),
};
constexpr ScalarMirror kSecurity = {sec::kSubKey, sec::kValueName, sec::kSize, kSecurityFields,
                                    ScalarWrite::kDeleteFirst};

// In the order the processor is asked.
namespace board = system_board;
constexpr RecordField kBoardFields[] = {
    U8Object(board::kByte2_2, kTornel<2, 2, 2, 2>),
    U32Object(board::kWord4_1, kTornel<2, 2, 4, 1>),
    TextObject(board::kText4_2, board::kText4_2Size, kTornel<2, 2, 4, 2>),
    U8Object(board::kByte4_12, kTornel<2, 2, 4, 12>),
    U8Object(board::kByte4_24, kTornel<2, 2, 4, 24>),
    U8Object(board::kByte4_25, kTornel<2, 2, 4, 25>),
};
constexpr ScalarMirror kBoard = {board::kSubKey, board::kValueName, board::kSize, kBoardFields,
                                 ScalarWrite::kDeleteFirst};

namespace rack = rack_enclosure;
// Offsets are independent of this order: 15.2 lies before 15.1 in the record, though it is asked
// after it.
constexpr RecordField kRackFields[] = {
    U32Object(rack::kWord14_1, kTornel<2, 2, 14, 1>),
    U32Object(rack::kWord14_2, kTornel<2, 2, 14, 2>),
    U32Object(rack::kWord14_3, kTornel<2, 2, 14, 3>),
    TextObject(rack::kText15_1, rack::kText15_1Size, kTornel<2, 2, 15, 1>),
    TextObject(rack::kText15_2, rack::kText15_2Size, kTornel<2, 2, 15, 2>),
};
constexpr ScalarMirror kRack = {rack::kSubKey, rack::kValueName, rack::kSize, kRackFields,
                                ScalarWrite::kDeleteFirst};

namespace vir = vir_system;
constexpr RecordField kVirSystemFields[] = {
    U32Column(vir::kIndex, 1),
    TextColumn(vir::kText2, vir::kText2Size, 2),
    TextColumn(vir::kText3, vir::kText3Size, 3),
};
// One index arc names a row, so column 2 of row 3 is tornel.2.2.2.8.1.2.3.
constexpr TableMirror kVirSystem = {vir::kSubKey, vir::kPrefix,    kTornel<2, 2, 2, 8, 1>, 1,
                                    vir::kSize,   kVirSystemFields};

}  // namespace

DWORD MirrorSecurityAndBoard(AgentxRequester& requester) {
  // A transport failure ends the call before the board is asked, and its status is returned. After
  // a Get that merely went unanswered the board is still mirrored; the board's status is then
  // returned and this one is dropped.
  const DWORD status = RunScalarMirror(requester, kSecurity);
  if (IsTransportFailure(status)) return status;
  return RunScalarMirror(requester, kBoard);
}

DWORD MirrorVirSystemTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kVirSystem);
}

DWORD MirrorRackEnclosure(AgentxRequester& requester) {
  return RunScalarMirror(requester, kRack);
}
