// The system-information group tornel.2: its node tree and scalar handlers. The security, system-board
// and rack-enclosure values come from the bridge service; the board date and hot-plug values have no
// writer in the system. Five board items are writable: their SETs go to fernlea as commands.
#include "agents/bexley/system_info.h"

#include "agents/bexley/scalar_values.h"
#include "agents/bexley/server_tables.h"
#include "agents/bexley/std_sysinfo_records.h"
#include "agents/framework/answers.h"
#include "agents/framework/set_sequence.h"
#include "common/records/system_info.h"

// Serves the group from a node tree that is built once, during static initialization, from the
// declarations below. A scalar node names a handler and an item id; the handler reads a value from
// a numbered store key, picks the field for that id and wraps it in a new record, or uses the
// item's default when the read failed. The security and board-date values are kept between calls
// in two globals, while the others are read afresh into a local buffer. Handlers return nullptr
// when they have no answer.
NodeTree<kSystemInfoNodeCount> g_system_info_nodes;

namespace {

// These numbers select the store key of each value and are passed on to Refresh or ReadGroupValue.
constexpr DWORD kSecurityKey = 1;
constexpr DWORD kSystemBoardKey = 2;
constexpr DWORD kRackEnclosureKey = 12;
constexpr DWORD kBoardKey = 50;
constexpr DWORD kHotPlugKey = 97;

using node_decl::Interior;
using node_decl::Scalar;
using node_decl::Table;
constexpr UINT kOctets = ASN_OCTETSTRING;
// Five scalars carry this flag: items 207, 224, 233, 234 and 248. SystemBoardSet accepts the same
// five, so the two lists must change together.
constexpr UINT kW = kMibAccessWritable;

// The number after each handler is the item id that its switch tests, so an id changed here must
// be changed there too. The ids do not follow the order of the nodes; only the paths have to be in
// order.
constexpr NodeDecl kDecls[] = {
    Interior({1}),
    Scalar({1, 1, 0}, GetServerMibRevision, 200),
    Scalar({1, 2, 0}, GetServerMibRevision, 201),
    Scalar({1, 3, 0}, GetServerMibStats, 202),
    Interior({2}),
    Interior({2, 1}),
    Interior({2, 1, 4}),
    Scalar({2, 1, 4, 1, 0}, GetServerMibStats, 203),
    Table({2, 1, 4, 2, 1}, 204, kSystemInfoRevisionDescriptor),
    Interior({2, 2}),
    Scalar({2, 2, 1, 0}, SecurityScalars, 206, kOctets),
    Scalar({2, 2, 2, 0}, SystemBoardScalars, 207, ASN_INTEGER, kW),
    Scalar({2, 2, 3, 0}, SecurityScalars, 237, kOctets),
    Scalar({2, 2, 5, 0}, SecurityScalars, 254, kOctets),
    Scalar({2, 2, 6, 0}, SecurityScalars, 258, kOctets),
    Table({2, 2, 8, 1}, 269, kVirSystemTable),
    Interior({2, 3}),
    Scalar({2, 3, 1, 0}, SecurityScalars, 208),
    Scalar({2, 3, 2, 0}, SecurityScalars, 209),
    Scalar({2, 3, 3, 0}, SecurityScalars, 210),
    Scalar({2, 3, 4, 0}, SecurityScalars, 211),
    Scalar({2, 3, 5, 0}, SecurityScalars, 212),
    Scalar({2, 3, 6, 0}, SecurityScalars, 213),
    Scalar({2, 3, 7, 0}, SecurityScalars, 214),
    Scalar({2, 3, 8, 0}, SecurityScalars, 215),
    Scalar({2, 3, 9, 0}, SecurityScalars, 216),
    Scalar({2, 3, 10, 0}, SecurityScalars, 217),
    Scalar({2, 3, 14, 0}, SecurityScalars, 259),
    Scalar({2, 3, 15, 0}, SecurityScalars, 273),
    Scalar({2, 3, 16, 0}, SecurityScalars, 274),
    Interior({2, 4}),
    Scalar({2, 4, 1, 0}, SystemBoardScalars, 218),
    Scalar({2, 4, 2, 0}, SystemBoardScalars, 219, kOctets),
    Scalar({2, 4, 4, 0}, SystemBoardScalars, 220),
    Scalar({2, 4, 6, 0}, SystemBoardScalars, 227),
    Scalar({2, 4, 7, 0}, SystemBoardScalars, 228),
    Scalar({2, 4, 8, 0}, SystemBoardScalars, 221),
    Scalar({2, 4, 9, 0}, SystemBoardScalars, 223, kOctets),
    Scalar({2, 4, 10, 0}, SystemBoardScalars, 224, ASN_INTEGER, kW),
    Table({2, 4, 11, 1}, 235, kCpuPatchTable),
    Scalar({2, 4, 12, 0}, SystemBoardScalars, 247),
    Scalar({2, 4, 13, 0}, SystemBoardScalars, 248, ASN_INTEGER, kW),
    Scalar({2, 4, 17, 0}, SystemBoardScalars, 255, kOctets),
    Scalar({2, 4, 24, 0}, SystemBoardScalars, 271),
    Scalar({2, 4, 25, 0}, SystemBoardScalars, 272),
    Interior({2, 5}),
    Scalar({2, 5, 1, 0}, CurRevDateScalars, 229, kOctets),
    Scalar({2, 5, 2, 0}, CurRevDateScalars, 230, kOctets),
    Table({2, 5, 3, 1}, 231, kBoardRevTable),
    Interior({2, 6}),
    Scalar({2, 6, 1, 0}, SystemBoardScalars, 233, ASN_INTEGER, kW),
    Scalar({2, 6, 2, 0}, SystemBoardScalars, 234, kOctets, kW),
    Interior({2, 9}),
    Scalar({2, 9, 1, 0}, HotPlugScalars, 249),
    Scalar({2, 9, 2, 0}, HotPlugScalars, 250),
    Scalar({2, 9, 3, 0}, HotPlugScalars, 251),
    Table({2, 9, 4, 1}, 252, kHotPlugSlotTable),
    Interior({2, 13}),
    Table({2, 13, 1, 1}, 256, kRackEnclosureTable),
    // The rack-enclosure scalars carry mark 0.
    Interior({2, 14}),
    Scalar({2, 14, 1, 0}, RackEnclosureScalars, 266, ASN_INTEGER, 0, 0),
    Scalar({2, 14, 2, 0}, RackEnclosureScalars, 267, ASN_INTEGER, 0, 0),
    Scalar({2, 14, 3, 0}, RackEnclosureScalars, 268, ASN_INTEGER, 0, 0),
    Interior({2, 15}),
    Scalar({2, 15, 1, 0}, RackEnclosureTextScalars, 264, kOctets, 0, 0),
    Scalar({2, 15, 2, 0}, RackEnclosureTextScalars, 265, kOctets, 0, 0),
};
// A node put in the wrong place stops the build here instead of giving a tree in the wrong order
// at run time.
static_assert(node_decl::InOrder(kDecls));
// The tree's array is sized by a constant from elsewhere, so adding or removing a declaration
// means adjusting that constant as well.
static_assert(node_decl::NodeCount(kDecls) == kSystemInfoNodeCount);

// The tree must be built first, because the tables are then installed into its nodes. The result
// is there only so that the call can initialize a constant.
bool Install() {
  BuildNodeTree(kDecls, &g_system_info_nodes);
  InstallServerTables(g_system_info_nodes.nodes, SystemInfoTables());
  return true;
}
// Defining this constant is what runs Install, before main begins. It comes after
// g_system_info_nodes in the file, so that object has been initialized by then.
const bool kInstalled = Install();

// Each holds the bytes last obtained and a flag that says whether the read succeeded. Their
// handlers refresh them, and ForgetSystemInfoValues resets them.
KeptGroupValue<security_record::kSize> g_security;
KeptGroupValue<cur_rev_date::kSize> g_cur_rev_date;

// A byte of a value, or the item's default when the value was not read.
MibValueRecord* ByteOr(bool read, const BYTE* value, std::size_t offset, LONG default_value) {
  // A BYTE is unsigned, so a stored 0xFF answers 255 and not -1. The default replaces a failed
  // read only; a stored 0 is still answered as 0.
  return NewIntegerValue(read ? value[offset] : default_value);
}
MibValueRecord* WordOr(bool read, const BYTE* value, std::size_t offset, LONG default_value) {
  return read ? NewWordAnswer(value + offset) : NewIntegerValue(default_value);
}
// After a failed read the width becomes 0, so the answer is an empty text and not a missing one.
// The pointer is passed on in both cases and must point to a real buffer.
MibValueRecord* TextOr(bool read, const BYTE* value, std::size_t offset, std::size_t width) {
  return NewTextAnswer(value + offset, read ? width : 0);
}

MibValueRecord* SystemBoardAnswer(UINT item_id) {
  namespace r = system_board;
  // The buffer starts zeroed because item 223 is answered from it even when the read fails.
  BYTE board[r::kSize] = {};
  // The value is read on each call, so a GET shows what the store holds at that moment.
  const bool read = ReadGroupValue(kSystemBoardKey, r::kValueName, board, sizeof(board));
  switch (item_id) {
    case 218:
      return WordOr(read, board, r::kWord4_1, 0);
    case 227:
      return WordOr(read, board, r::kWord4, 0);
    case 228:
      return WordOr(read, board, r::kWord8, 0);
    case 219:
      return TextOr(read, board, r::kText4_2, r::kText4_2Size);
    case 220:
      // The defaults are chosen per item: of the single-byte items, 248 and 271 fall back to 0 and
      // the others to 1.
      return ByteOr(read, board, r::kByte268, 1);
    case 221:
      return ByteOr(read, board, r::kByte269, 1);
    case 223:  // always 7 bytes, zero when not read
      return NewBytesAnswer(board + r::kBytes271, r::kBytes271Size);
    case 224:
      return ByteOr(read, board, r::kByte279, 1);
    case 207:
      return ByteOr(read, board, r::kByte2_2, 1);
    case 233:
      return ByteOr(read, board, r::kByte281, 1);
    case 234:
      return TextOr(read, board, r::kText282, r::kText282Size);
    case 247:
      return ByteOr(read, board, r::kByte4_12, 1);
    case 248:
      return ByteOr(read, board, r::kByte333, 0);
    case 255:
      return TextOr(read, board, r::kText334, r::kText334Size);
    case 271:
      return ByteOr(read, board, r::kByte4_24, 0);
    case 272:
      return ByteOr(read, board, r::kByte4_25, 1);
    // An id that does not belong to the board gets no answer.
    default:
      return nullptr;
  }
}

// The SET of a writable board item: the item is fernlea's command, the value of the item's type.
MibValueRecord* SystemBoardSet(UINT item_id, const AsnAny* value) {
  // Integer is the type for four of the five items; only 234 replaces it.
  BYTE type = ASN_INTEGER;
  switch (item_id) {
    case 207:
    case 224:
    case 233:
    case 248:
      break;
    case 234:
      type = ASN_OCTETSTRING;
      break;
    // Items that can only be read end here, before any command is sent.
    default:
      return nullptr;
  }
  // A failed command becomes nullptr, so the caller receives the done record only after the
  // command has succeeded.
  if (!RunScalarSetCommand(g_bexley.engine, &g_bexley_set_libraries[0], item_id, type, value)) return nullptr;
  return ScalarSetDone();
}

}  // namespace

MibValueRecord* SecurityScalars(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  namespace r = security_record;
  // The refresh comes before the check of the request type, so a request other than GET also
  // brings the kept value up to date although it gets no answer.
  g_security.Refresh(kSecurityKey, r::kValueName);
  if (request_type != SNMP_PDU_GET) return nullptr;
  const bool read = g_security.read;
  const BYTE* security = g_security.bytes;
  switch (item_id) {
    case 206:
      return TextOr(read, security, r::kText2_1, r::kText2_1ReadSize);
    case 237:
      return TextOr(read, security, r::kText2_3, r::kText2_3Size);
    case 254:
      return TextOr(read, security, r::kText2_5, r::kText2_5Size);
    case 258:
      return TextOr(read, security, r::kText2_6, r::kText2_6Size);
    case 213:
    case 214:
    case 215:
    case 216:
      // Four consecutive ids map to four consecutive bytes: item 215 reads the byte at
      // kBytes23To26 + 2. Renumbering one of them would break this sum.
      return ByteOr(read, security, r::kBytes23To26 + (item_id - 213), 1);
    case 259:
      return ByteOr(read, security, r::kByte28, 1);
    case 273:
      return ByteOr(read, security, r::kByte98, 1);
    case 274:
      return ByteOr(read, security, r::kByte3_16, 1);
    // These answer 0 whether or not the value was read, so this handler gives any GET an answer,
    // even for an id it does not list.
    default:  // 208 to 212 and 217 among them
      return NewIntegerValue(0);
  }
}

MibValueRecord* SystemBoardScalars(UINT request_type, UINT item_id, const AsnAny* value) {
  // SET is handed over first, since the next line turns away whatever is not a GET. This is the
  // one handler here that uses its value argument.
  if (request_type == SNMP_PDU_SET) return SystemBoardSet(item_id, value);
  if (request_type != SNMP_PDU_GET) return nullptr;
  return SystemBoardAnswer(item_id);
}

MibValueRecord* CurRevDateScalars(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  namespace r = cur_rev_date;
  // As with the security value, the refresh happens for each request type, before the type is
  // looked at.
  g_cur_rev_date.Refresh(kBoardKey, r::kValueName);
  if (request_type != SNMP_PDU_GET) return nullptr;
  // The choice below treats whatever is not 229 as the second text, so other ids have to be turned
  // away first.
  if (item_id != 229 && item_id != 230) return nullptr;
  return TextOr(g_cur_rev_date.read, g_cur_rev_date.bytes, item_id == 229 ? r::kText1 : r::kText2,
                r::kTextSize);
}

MibValueRecord* HotPlugScalars(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  namespace r = hot_plug;
  // Here the type is checked before the read, so a request other than GET does not touch the
  // store.
  if (request_type != SNMP_PDU_GET) return nullptr;
  BYTE hot_plug[r::kSize] = {};
  const bool read = ReadGroupValue(kHotPlugKey, r::kValueName, hot_plug, sizeof(hot_plug));
  switch (item_id) {
    case 249:
      return ByteOr(read, hot_plug, r::kByte1, 1);
    case 250:
      return ByteOr(read, hot_plug, r::kByte2, 1);
    case 251:
      return WordOr(read, hot_plug, r::kWord3, 0);
    default:
      return nullptr;
  }
}

MibValueRecord* RackEnclosureScalars(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  namespace r = rack_enclosure;
  BYTE rack[r::kSize] = {};
  // Nothing is kept between calls: the value is read into the local buffer each time, even for a
  // request that the next line turns away.
  const bool read = ReadGroupValue(kRackEnclosureKey, r::kValueName, rack, sizeof(rack));
  if (request_type != SNMP_PDU_GET) return nullptr;
  switch (item_id) {
    case 266:
      // When the read fails, this word answers 0 and the other two answer 1.
      return WordOr(read, rack, r::kWord14_1, 0);
    case 267:
      return WordOr(read, rack, r::kWord14_2, 1);
    case 268:
      return WordOr(read, rack, r::kWord14_3, 1);
    default:
      return nullptr;
  }
}

MibValueRecord* RackEnclosureTextScalars(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  namespace r = rack_enclosure;
  BYTE rack[r::kSize] = {};
  // The texts come from the same stored value as the words of RackEnclosureScalars, but each
  // handler reads its own copy.
  const bool read = ReadGroupValue(kRackEnclosureKey, r::kValueName, rack, sizeof(rack));
  if (request_type != SNMP_PDU_GET) return nullptr;
  switch (item_id) {
    case 264:
      // The width is the read size, a constant separate from the field size that a writer uses. A
      // failed read answers an empty text.
      return TextOr(read, rack, r::kText15_1, r::kText15_1ReadSize);
    case 265:
      return TextOr(read, rack, r::kText15_2, r::kText15_2ReadSize);
    default:
      return nullptr;
  }
}

// Puts both kept values back to their initial state, bytes and read flag together. A further kept
// value in this group would have to be reset here too, or it would outlive the others.
void ForgetSystemInfoValues() {
  g_security = {};
  g_cur_rev_date = {};
}
