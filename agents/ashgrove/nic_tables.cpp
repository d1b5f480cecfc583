// The NIC group's tables: the always empty stub table and the interface map, physical adapter and
// VLAN tables, each row built from one KPZNIC record through the shared loader and the engine's
// get_reginfo.
#include <cstddef>
#include <cstring>
#include <new>

#include "agents/ashgrove/ashgrove.h"
#include "agents/framework/answers.h"
#include "common/records/nic_records.h"
#include "common/records/record_bytes.h"
#include "platform/base/errors.h"

namespace {

using records::GetU32;

// The highest column of the widest table, the physical adapters. The arrays below have one element
// more, so that a column number is the index itself and element 0 stays unused.
constexpr UINT kMaxColumns = 43;

// A speed below this, times 100, still fits 32 bits.
constexpr DWORD kSpeedScaleLimit = 42949673;

// One row: per column its ASN type (0: not served) and either a number or an octet string. The
// strings come first, so that their buffers' pointers sit at 8-byte offsets where a leak checker
// sees them.
struct NicRow {
  AsnOctetString octets[kMaxColumns + 1];
  DWORD number[kMaxColumns + 1];
  BYTE type[kMaxColumns + 1];
};
// A size that is a multiple of 8 and an array at offset 0 keep every string on an 8-byte step from
// the start of the row.
static_assert(sizeof(AsnOctetString) % 8 == 0 && offsetof(NicRow, octets) == 0);

// Fills a row by column number and remembers in ok_ whether a string copy failed. The builders can
// therefore write all columns without checks and leave the single test to FinishRow.
class RowFiller {
 public:
  explicit RowFiller(NicRow* row) : row_(row) {}

  void Number(UINT column, BYTE type, DWORD value) {
    row_->type[column] = type;
    row_->number[column] = value;
  }
  void Integer(UINT column, DWORD value) { Number(column, ASN_INTEGER, value); }
  // `length` bytes of `bytes`, through the engine's StoreOctetString.
  void Octets(UINT column, const BYTE* bytes, UINT length) {
    // Set before the copy, so the column counts as a string even if the copy fails; ok_ then makes
    // the builder return false.
    row_->type[column] = ASN_OCTETSTRING;
    UINT status = 0;
    if (g_ashgrove.engine != nullptr) {
      status = g_ashgrove.engine->StoreOctetString(bytes, &row_->octets[column], length);
    } else {
      // The view only borrows the record's bytes, with dynamic FALSE; SnmpUtilOctetsCpy gives the
      // row a copy of its own, which ReleaseRow frees.
      const AsnOctetString view{const_cast<BYTE*>(bytes), length, FALSE};
      status = SnmpUtilOctetsCpy(&row_->octets[column], &view) == SNMPAPI_NOERROR ? 0 : 1;
    }
    if (status != 0) ok_ = false;
  }
  // The text of a field: the bytes before its first NUL, at most `served` of the field's `width`.
  void Text(UINT column, const BYTE* field, UINT width, UINT served) {
    UINT length = 0;
    // Both limits are tested before the byte is read, so a field without a NUL is not overrun.
    while (length < width && length < served && field[length] != 0)
      ++length;
    Octets(column, field, length);
  }
  void Text(UINT column, const BYTE* field, UINT width) { Text(column, field, width, width); }
  // A 6-byte address: empty when all six bytes are zero.
  void Mac(UINT column, const BYTE* address) { Octets(column, address, IsZeroMac(address) ? 0 : 6); }
  // A speed as hundreds (0 when that would not fit) and as ten-thousandths.
  void Speed(UINT scaled_column, UINT divided_column, DWORD value) {
    // 42949672 * 100 is 4294967200 and still fits, while 42949673 would wrap. A value of
    // 1000000000 therefore gives 0 here and 100000 in the divided column, which tells a fast link
    // from one without speed.
    Number(scaled_column, ASN_GAUGE32, value < kSpeedScaleLimit ? value * 100u : 0u);
    Number(divided_column, ASN_GAUGE32, value / 10000u);
  }

  bool ok() const { return ok_; }

 private:
  NicRow* row_;
  bool ok_ = true;
};

// Hangs the row on the entry before any column is filled, so a builder that fails later leaves it
// reachable there for release.
NicRow* NewRow(MibRowEntry* entry) {
  void* memory = AllocateRow(sizeof(NicRow));
  if (memory == nullptr) return nullptr;
  entry->row = memory;
  // The braces zero the whole row: each column starts with type 0, not served, until the filler
  // sets it.
  return new (memory) NicRow{};
}

// Frees the strings only, found by their type; the memory from AllocateRow is not freed here.
void ReleaseRow(void* row) {
  auto* nic_row = static_cast<NicRow*>(row);
  for (UINT column = 0; column <= kMaxColumns; ++column)
    if (nic_row->type[column] == ASN_OCTETSTRING) SnmpUtilOctetsFree(&nic_row->octets[column]);
}

// The row's index is the 32-bit number at the very start of the record, in all three tables. A
// failed string copy is reported here too.
bool FinishRow(const BYTE* record, MibRowEntry* entry, const RowFiller& fill) {
  return SetRowIndex(entry, {GetU32(record)}) && fill.ok();
}

bool BuildInterfaceMapRow(const BYTE* r, MibRowEntry* entry) {
  using M = InterfaceMap;
  NicRow* row = NewRow(entry);
  if (row == nullptr) return false;
  RowFiller fill(row);
  fill.Integer(1, GetU32(r + M::kIndex));
  // The count is clamped to the array's room.
  DWORD members = GetU32(r + M::kMemberCount);
  if (members > M::kMembersRoom) members = M::kMembersRoom;
  // Each member is served as four raw bytes: 3 members make a string of 12.
  fill.Octets(2, r + M::kMembers, members * 4u);
  fill.Text(3, r + M::kText264, M::kTextWidth);
  fill.Integer(4, r[M::kByte520]);
  fill.Integer(5, r[M::kField523Length]);
  fill.Integer(6, r[M::kByte522]);
  // The length byte comes from the record, so it is capped at the field's width before it is used;
  // column 5 shows it uncapped.
  fill.Octets(7, r + M::kField523,
              r[M::kField523Length] < M::kField523Width ? r[M::kField523Length] : M::kField523Width);
  fill.Mac(8, r + M::kMacAddress);
  fill.Integer(9, r[M::kByte545]);
  fill.Integer(10, r[M::kByte546]);
  fill.Integer(11, r[M::kByte547]);
  fill.Number(12, ASN_COUNTER32, GetU32(r + M::kU32At548));
  // A width of 1 gives a one-character text, or an empty one when the byte is zero.
  fill.Text(13, r + M::kText552, 1);
  fill.Speed(14, 19, GetU32(r + M::kSpeed));
  fill.Integer(15, r[M::kField562Length]);
  fill.Octets(16, r + M::kField562,
              r[M::kField562Length] < M::kField562Width ? r[M::kField562Length] : M::kField562Width);
  fill.Number(17, ASN_TIMETICKS, GetU32(r + M::kU32At626));
  fill.Integer(18, GetU32(r + M::kU32At630));
  fill.Text(20, r + M::kText634, M::kTextWidth);
  fill.Text(21, r + M::kText890, M::kTextWidth);
  fill.Integer(22, r[M::kByte1146]);
  fill.Text(23, r + M::kText1147, M::kTextWidth);
  return FinishRow(r, entry, fill);
}

bool BuildPhysAdapterRow(const BYTE* r, MibRowEntry* entry) {
  using P = PhysAdapter;
  NicRow* row = NewRow(entry);
  if (row == nullptr) return false;
  RowFiller fill(row);
  fill.Integer(1, GetU32(r + P::kIndex));
  // Four zero bytes count as no address and are served as an empty string.
  fill.Octets(2, r + P::kAddressBytes, GetU32(r + P::kAddressBytes) == 0 ? 0 : 4);
  fill.Integer(3, r[P::kByte8]);
  fill.Mac(4, r + P::kMacAddress);
  fill.Integer(5, GetU32(r + P::kU32At15));
  fill.Integer(6, GetU32(r + P::kU32At19));
  fill.Integer(7, GetU32(r + P::kU32At23));
  fill.Integer(8, GetU32(r + P::kU32At31));  // 8 and 9 take 31, then 27
  fill.Integer(9, GetU32(r + P::kU32At27));
  // Six consecutive bytes: column 12, for example, reads the byte at kBytes35 + 2.
  for (UINT column = 10; column <= 15; ++column)
    fill.Integer(column, r[P::kBytes35 + (column - 10)]);
  // Fifteen consecutive 32-bit counters: column 16 reads offset 0 of the block, column 18 offset 8
  // and column 30 offset 56.
  for (UINT column = 16; column <= 30; ++column)
    fill.Number(column, ASN_COUNTER32, GetU32(r + P::kCounters + 4 * (column - 16)));
  // The column still gets a type, so it is answered as an empty string and not as a column that
  // isn't served.
  fill.Octets(31, nullptr, 0);  // no record field feeds it
  fill.Text(32, r + P::kText357, P::kText357Width);
  fill.Speed(33, 36, GetU32(r + P::kSpeed));
  fill.Integer(34, GetU32(r + P::kU32At402));
  fill.Integer(35, GetU32(r + P::kU32At406));
  // 37 and 38 are not served.
  fill.Text(39, r + P::kName, P::kNameWidth, P::kNameWidth - 1);
  fill.Integer(40, GetU32(r + P::kU32At667));
  fill.Text(41, r + P::kText671, P::kText671Width);
  fill.Integer(42, GetU32(r + P::kU32At704));
  fill.Text(43, r + P::kText708, P::kText708Width);
  return FinishRow(r, entry, fill);
}

bool BuildVlanMapRow(const BYTE* r, MibRowEntry* entry) {
  using V = VlanMap;
  NicRow* row = NewRow(entry);
  if (row == nullptr) return false;
  RowFiller fill(row);
  fill.Integer(1, GetU32(r + V::kIndex));
  fill.Integer(2, GetU32(r + V::kU32At4));
  fill.Integer(3, GetU32(r + V::kU32At8));
  fill.Integer(4, GetU32(r + V::kU32At12));
  fill.Text(5, r + V::kText16, V::kText16Width);
  fill.Text(6, r + V::kText528, V::kTextWidth);
  fill.Text(7, r + V::kText784, V::kTextWidth);
  return FinishRow(r, entry, fill);
}

// The builder gives the record layout, but the table to fill comes from current_descriptor. The
// caller must have set it to the descriptor of the same table before the load.
UINT LoadCurrent(const RowBuilder& builder) {
  if (g_ashgrove.current_descriptor == nullptr || g_ashgrove.get_reginfo == nullptr)
    return ERROR_INVALID_PARAMETER;
  return LoadTableRowsThrough(g_ashgrove.current_descriptor, builder, g_ashgrove.get_reginfo);
}

UINT GetColumn(MibRowEntry* entry, UINT column, SnmpVarBind* varbind, UINT highest_column) {
  if (entry == nullptr || entry->row == nullptr || varbind == nullptr) return SNMP_ERRORSTATUS_GENERR;
  const auto* row = static_cast<const NicRow*>(entry->row);
  // The range test must come first, because the column then indexes the type array. Column 8 of
  // the VLAN table is refused by the range, column 37 of the adapter table by its type 0.
  if (column == 0 || column > highest_column || row->type[column] == 0) return AnswerColumnNotServed();
  const BYTE type = row->type[column];
  if (type == ASN_OCTETSTRING) {
    if (g_ashgrove.engine == nullptr)
      return AnswerOctets(varbind, row->octets[column].stream, row->octets[column].length);
    return g_ashgrove.engine->ReturnOctetString(varbind, row->octets[column]) == 0 ? SNMP_ERRORSTATUS_NOERROR
                                                                                   : SNMP_ERRORSTATUS_GENERR;
  }
  // Integers go out signed; the remaining types, counters, gauges and time ticks, keep their
  // stored type and go out unsigned.
  if (type == ASN_INTEGER) return AnswerInteger(varbind, static_cast<LONG>(row->number[column]));
  return AnswerUnsigned(varbind, type, row->number[column]);
}

}  // namespace

// Each builder is paired with its own record size, since the build functions read at fixed offsets
// and do no length check themselves.
const RowBuilder kInterfaceMapRows{InterfaceMap::kSize, BuildInterfaceMapRow, ReleaseRow};
const RowBuilder kPhysAdapterRows{PhysAdapter::kSize, BuildPhysAdapterRow, ReleaseRow};
const RowBuilder kVlanMapRows{VlanMap::kSize, BuildVlanMapRow, ReleaseRow};

bool IsZeroMac(const BYTE* address) {
  for (int i = 0; i < 6; ++i)
    if (address[i] != 0) return false;
  return true;
}

// Reports success without loading a row, which is what keeps this table empty.
UINT LoadNicStubTable() {
  return 0;
}
UINT GetNicStubColumn(MibRowEntry* /*row*/, UINT /*column*/, SnmpVarBind* /*varbind*/) {
  return 0;
}

UINT LoadInterfaceMapTable() {
  return LoadCurrent(kInterfaceMapRows);
}
UINT GetInterfaceMapColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  return GetColumn(row, column, varbind, 23);
}

UINT LoadPhysAdapterTable() {
  return LoadCurrent(kPhysAdapterRows);
}
UINT GetPhysAdapterColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  return GetColumn(row, column, varbind, 43);
}

UINT LoadVlanMapTable() {
  return LoadCurrent(kVlanMapRows);
}
UINT GetVlanMapColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  return GetColumn(row, column, varbind, 7);
}

// Each descriptor must be freed with the builder that loaded it, so the indexes 1 to 3 follow the
// order of the tables in g_ashgrove_descriptors.
void ReleaseNicTables() {
  FreeTableRows(&g_ashgrove_descriptors[1], kInterfaceMapRows);
  FreeTableRows(&g_ashgrove_descriptors[2], kPhysAdapterRows);
  FreeTableRows(&g_ashgrove_descriptors[3], kVlanMapRows);
}
