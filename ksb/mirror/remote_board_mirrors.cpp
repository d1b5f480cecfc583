/*
 * Copies the remote board's objects under tornel.9.2 into the MIB store. The descriptor tables are
 * built at compile time and tie each object or column to an offset in a record; most functions
 * just hand one of them to the mirror engine, which does the Gets or the walk and the writing. The
 * IPv6 gateway is handled here instead, because it is stored as a REG_SZ text and not as a binary
 * record. Each function returns the status of its last request or walk.
 */
#include "ksb/mirror/remote_board_mirrors.h"

#include <string>
#include <string_view>

#include "common/mib_store.h"
#include "common/records/remote_board.h"
#include "common/regkey.h"
#include "ksb/mirror/record_fields.h"
#include "platform/base/text.h"

namespace {

// In the order the processor is asked: tornel.9.2.2.1 to .32, without .11.
namespace ctl = rs_controller;
// The last entry's Get decides the status that the run returns. Offsets come from the record's own
// constants, so the order of requests does not depend on the order of the bytes.
constexpr RecordField kControllerFields[] = {
    TextObject(ctl::kText1, ctl::kText1Size, kTornel<9, 2, 2, 1>),
    TextObject(ctl::kText2, ctl::kText2Size, kTornel<9, 2, 2, 2>),
    U32Object(ctl::WordOffset3To10(3), kTornel<9, 2, 2, 3>),
    U32Object(ctl::WordOffset3To10(4), kTornel<9, 2, 2, 4>),
    U32Object(ctl::WordOffset3To10(5), kTornel<9, 2, 2, 5>),
    U32Object(ctl::WordOffset3To10(6), kTornel<9, 2, 2, 6>),
    U32Object(ctl::WordOffset3To10(7), kTornel<9, 2, 2, 7>),
    U32Object(ctl::WordOffset3To10(8), kTornel<9, 2, 2, 8>),
    U32Object(ctl::WordOffset3To10(9), kTornel<9, 2, 2, 9>),
    U32Object(ctl::WordOffset3To10(10), kTornel<9, 2, 2, 10>),
    U32Object(ctl::kWord12, kTornel<9, 2, 2, 12>),
    U32Object(ctl::kWord13, kTornel<9, 2, 2, 13>),
    U32Object(ctl::kWord14, kTornel<9, 2, 2, 14>),
    TextObject(ctl::kText15, ctl::kText15Size, kTornel<9, 2, 2, 15>),
    U32Object(ctl::kWord16, kTornel<9, 2, 2, 16>),
    U32Object(ctl::kWord17, kTornel<9, 2, 2, 17>),
    TextObject(ctl::kText18, ctl::kText18Size, kTornel<9, 2, 2, 18>),
    U32Object(ctl::kWord19, kTornel<9, 2, 2, 19>),
    BytesObject(ctl::kAddress20, ctl::kAddress20Size, kTornel<9, 2, 2, 20>),
    U32Object(ctl::kWord21, kTornel<9, 2, 2, 21>),
    U32Object(ctl::kWord22, kTornel<9, 2, 2, 22>),
    U32Object(ctl::kWord23, kTornel<9, 2, 2, 23>),
    U32Object(ctl::kWord24, kTornel<9, 2, 2, 24>),
    U32Object(ctl::kWord25, kTornel<9, 2, 2, 25>),
    TextObject(ctl::kText26, ctl::kText26Size, kTornel<9, 2, 2, 26>),
    U32Object(ctl::WordOffset27To30(27), kTornel<9, 2, 2, 27>),
    U32Object(ctl::WordOffset27To30(28), kTornel<9, 2, 2, 28>),
    U32Object(ctl::WordOffset27To30(29), kTornel<9, 2, 2, 29>),
    U32Object(ctl::WordOffset27To30(30), kTornel<9, 2, 2, 30>),
    BytesObject(ctl::kBytes31, ctl::kBytes31Size, kTornel<9, 2, 2, 31>),
    U32Object(ctl::kWord32, kTornel<9, 2, 2, 32>),
};
// Objects 1 to 32 without 11 make 31, so an entry dropped or added by mistake stops the build.
static_assert(std::size(kControllerFields) == 31);
// kOverwrite starts from zeros, not from the stored record: an object left unanswered reads 0
// afterwards and does not keep its last value.
constexpr ScalarMirror kController = {ctl::kSubKey, ctl::kValueName, ctl::kSize, kControllerFields,
                                      ScalarWrite::kOverwrite};

namespace event = rs_event;
// Column 3 is taken whole or not at all: fewer than kBytes3Size octets leave the field unwritten,
// where BytesColumn would store a part.
constexpr RecordField kEventFields[] = {
    U32Column(event::kIndex, 1),
    U32Column(event::kColumn2, 2),
    AtLeastBytesColumn(event::kBytes3, event::kBytes3Size, 3),
    TextColumn(event::kText4, event::kText4Size, 4),
};
// The entry has one index sub-identifier, but rows are named by position: an event with index 7
// that comes first in the walk is stored as the prefix and 000.
constexpr TableMirror kEventLog = {event::kSubKey, event::kPrefix, kTornel<9, 2, 3, 2, 1>, 1,
                                   event::kSize,   kEventFields};

// The hardware address as octets, zeros kept (a text would end at its first zero octet).
namespace nic = nic_config;
// Joins three runs into one table for columns 1 to 14. The middle run covers columns 7 to 12 with
// four bytes each, and its offset function is given the column number, not the position in the
// run.
constexpr auto kNicConfigFields = Fields(
    std::array{
        U32Column(nic::kIndex, 1),
        TextColumn(nic::kText2, nic::kText2Size, 2),
        U32Column(nic::kColumn3, 3),
        BytesColumn(nic::kHardwareAddress4, nic::kHardwareAddressSize, 4),
        BytesColumn(nic::kAddress5, nic::kAddressSize, 5),
        BytesColumn(nic::kAddress6, nic::kAddressSize, 6),
    },
    IntegerColumns<6>(7, 4, nic::ColumnOffset7To12),
    std::array{
        BytesColumn(nic::kAddress13, nic::kAddressSize, 13),
        TextColumn(nic::kText14, nic::kText14Size, 14),
    });
constexpr TableMirror kNicConfig = {nic::kSubKey, nic::kPrefix,    kTornel<9, 2, 5, 1, 1>, 1,
                                    nic::kSize,   kNicConfigFields};

namespace stat = nic_stat;
// Covers columns 1 to kColumns, four bytes each, so the record's layout rests entirely on
// stat::ColumnOffset.
constexpr auto kNicStatFields = IntegerColumns<stat::kColumns>(1, 4, stat::ColumnOffset);
constexpr TableMirror kNicStats = {stat::kSubKey, stat::kPrefix, kTornel<9, 2, 5, 2, 1>, 1,
                                   stat::kSize,   kNicStatFields};

namespace v6 = ipv6_address;
// Shared by the address, DHCP and SLAAC tables, which differ in key, prefix and entry. A change
// here alters the records of all three.
constexpr RecordField kIpv6AddressFields[] = {
    U32Column(v6::kIndex, 1),
    TextColumn(v6::kText2, v6::kTextSize, 2),
    TextColumn(v6::kText3, v6::kTextSize, 3),
    U32Column(v6::kColumn4, 4),
};
constexpr TableMirror kIpv6Address = {v6::kAddressSubKey, v6::kAddressPrefix, kTornel<9, 2, 5, 3, 2, 1>, 1,
                                      v6::kSize,          kIpv6AddressFields};
constexpr TableMirror kIpv6Dhcp = {v6::kDhcpSubKey, v6::kDhcpPrefix,   kTornel<9, 2, 5, 3, 3, 1>, 1,
                                   v6::kSize,       kIpv6AddressFields};
constexpr TableMirror kIpv6Slaac = {v6::kSlaacSubKey, v6::kSlaacPrefix,  kTornel<9, 2, 5, 3, 4, 1>, 1,
                                    v6::kSize,        kIpv6AddressFields};

namespace route = ipv6_route;
// Begins with the same four columns as the address records and adds two texts. route::kSize has to
// reach the end of kText6, as PutField drops a field that does not fit.
constexpr RecordField kIpv6RouteFields[] = {
    U32Column(v6::kIndex, 1),
    TextColumn(v6::kText2, v6::kTextSize, 2),
    TextColumn(v6::kText3, v6::kTextSize, 3),
    U32Column(v6::kColumn4, 4),
    TextColumn(route::kText5, v6::kTextSize, 5),
    TextColumn(route::kText6, v6::kTextSize, 6),
};
constexpr TableMirror kIpv6Route = {route::kSubKey, route::kPrefix,  kTornel<9, 2, 5, 3, 5, 1>, 1,
                                    route::kSize,   kIpv6RouteFields};

// The board's IPv6 gateway, as the server agent serves it.
constexpr auto& kIpv6GatewayObject = kTornel<9, 2, 5, 3, 1>;

}  // namespace

// A nonzero status does not mean that nothing was stored: an unanswered last Get is reported too,
// and only a transport failure leaves the record as it was.
DWORD MirrorRsController(AgentxRequester& requester) {
  return RunScalarMirror(requester, kController);
}

// The walk is completed before the key is touched, so a failed one leaves the previous rows in
// place.
DWORD MirrorRsEventLogTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kEventLog);
}

DWORD MirrorRsNicConfigTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kNicConfig);
}

DWORD MirrorRsNicStatsTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kNicStats);
}

// Asks for the gateway text and stores it as a string value. A transport failure returns before
// the store is opened, so the last known gateway remains.
DWORD MirrorRsIpv6Gateway(AgentxRequester& requester) {
  AgentxValue value;
  const DWORD status = AgentxGetScalar(requester, kIpv6GatewayObject, std::size(kIpv6GatewayObject), value);
  if (IsTransportFailure(status)) return status;
  // An unanswered Get becomes an empty text, which then replaces the stored gateway. The view
  // points into `value`, which outlives it, and substr shortens a long text but accepts a short
  // one.
  const std::string_view text =
      status == 0 ? std::string_view(value.text).substr(0, ipv6_gateway::kMaxCharacters) : std::string_view();
  const std::u16string gateway = winhost::AnsiToWide(text);
  RegKey key(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + ipv6_gateway::kSubKey);
  // The same text stays as it is: readers never find it missing then.
  DWORD type = 0;
  DWORD size = 0;
  std::u16string stored;
  // The checks run from cheap to costly, and the text is read only when type and size fit. The
  // size includes the terminator: seven characters need (7 + 1) x 2 = 16 bytes.
  if (key.GetValueInfo(ipv6_gateway::kValueName, type, size) && type == REG_SZ &&
      size == (gateway.size() + 1) * sizeof(WCHAR) && key.GetValue(ipv6_gateway::kValueName, stored) &&
      stored == gateway)
    return status;
  // Reached when the text, the type or the size differs, so a value of another type is replaced as
  // well.
  key.DeleteValue(ipv6_gateway::kValueName);
  key.SetValue(ipv6_gateway::kValueName, gateway, REG_SZ);
  // The status of the Get is passed on even after a write, so the caller can tell an empty answer
  // from an unanswered request.
  return status;
}

DWORD MirrorRsIpv6AddressTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kIpv6Address);
}

DWORD MirrorRsIpv6DhcpTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kIpv6Dhcp);
}

DWORD MirrorRsIpv6SlaacTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kIpv6Slaac);
}

// Uses the wider route record; the three address tables above share the shorter one.
DWORD MirrorRsIpv6RouteTable(AgentxRequester& requester) {
  return RunTableMirror(requester, kIpv6Route);
}
