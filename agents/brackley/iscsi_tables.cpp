// The iSCSI group's twelve tables: column tables over the Instance, Portal, Node, Initiator, Session
// and Connection records. Tables that share a key (Instance 0-1, Portal 2-3, Initiator 5-7, Session
// 8-10) each load it for themselves. Every index column answers Gauge32; a column a table does not
// have answers 2 without a line on stdout.
#include "agents/brackley/brackley.h"
#include "common/records/iscsi_records.h"

namespace {

using column::Bytes;
using column::Oid;
using column::Text;
using column::Word;

constexpr UINT kOidRoom = static_cast<UINT>(iscsi::kOidRoom);
constexpr UINT kTextWidth = static_cast<UINT>(iscsi::kTextWidth);
constexpr UINT kAddressWidth = static_cast<UINT>(iscsi::kAddressWidth);

// Narrows the std::size_t offsets and sizes of the record structs to UINT. The offsets used here
// go up to 1452, in the Instance record, so the cast cuts nothing off.
constexpr UINT At(std::size_t offset) {
  return static_cast<UINT>(offset);
}

// A table of `record_size` records whose first `index_parts` columns are the index: Gauge32 words at
// `first_index`, 4 apart.
constexpr ColumnTable IndexedTable(UINT descriptor, DWORD key_index, std::size_t record_size,
                                   UINT highest_column, UINT index_parts, std::size_t first_index) {
  // The empty braces clear the index list and the columns, so a column that no builder fills stays
  // empty. Columns count from 1 and slot 0 is left unfilled.
  ColumnTable t{descriptor, key_index, At(record_size), highest_column, {}, {}};
  t.silent_unserved = true;
  // Index parts and columns are numbered alike. A Connection, with first_index 0 and 4 parts, gets
  // columns 1 to 4 at offsets 0, 4, 8 and 12; an Initiator starts at 4, so its columns 1 and 2 are
  // at 4 and 8. The row's index is made from these columns in this order.
  for (UINT part = 0; part < index_parts; ++part) {
    t.index_columns[part] = part + 1;
    t.columns[part + 1] = Word(At(first_index + 4 * part), ASN_GAUGE32);
  }
  return t;
}

// Columns first..last: the words from `offset` on, 4 apart.
constexpr void Words(ColumnTable& t, UINT first, UINT last, std::size_t offset, BYTE type = ASN_INTEGER) {
  // The offset moves with the distance from `first`: columns 7 to 13 from 60 on end at 60 + 4 * 6
  // = 84. `last` is included, and since the tables are constexpr, a column past the end of the
  // array stops the build.
  for (UINT c = first; c <= last; ++c)
    t.columns[c] = Word(At(offset + 4 * (c - first)), type);
}

// The columns do not follow the record's order: the words of 3 and 4 are at 776 and 780, behind
// the text of column 5 at 516. Columns 7 to 9 are three words from 1040; column 10 follows at 1052
// but is set apart because it is a Counter32.
constexpr ColumnTable InstanceColumns() {
  using r = iscsi::Instance;
  ColumnTable t = IndexedTable(kIscsiInstanceTable, kIscsiInstanceKeyIndex, r::kSize, 12, 1, r::kIndex);
  t.columns[2] = Text(At(r::kDescription), kTextWidth);
  t.columns[3] = Word(At(r::kVersionMin));
  t.columns[4] = Word(At(r::kVersionMax));
  t.columns[5] = Text(At(r::kVendorId), kTextWidth);
  t.columns[6] = Text(At(r::kVendorVersion), kTextWidth);
  Words(t, 7, 9, r::kPortalCount, ASN_GAUGE32);
  t.columns[10] = Word(At(r::kSessionFailures), ASN_COUNTER32);
  t.columns[11] = Oid(At(r::kOidCount), kOidRoom);
  t.columns[12] = Text(At(r::kText1188), kTextWidth);
  return t;
}
// Oid() is given only the count's offset, so the sub-identifiers have to begin in the word right
// after it. A record layout that parts the two fails the build here.
static_assert(iscsi::Instance::kOidCount + 4 == iscsi::Instance::kOid);

constexpr ColumnTable InstanceCounterColumns() {
  using r = iscsi::Instance;
  ColumnTable t = IndexedTable(kIscsiInstanceCounterTable, kIscsiInstanceKeyIndex, r::kSize, 4, 1, r::kIndex);
  Words(t, 2, 4, r::kDigestErrors, ASN_COUNTER32);
  return t;
}

constexpr ColumnTable PortalColumns() {
  using r = iscsi::Portal;
  ColumnTable t = IndexedTable(kIscsiPortalTable, kIscsiPortalKeyIndex, r::kSize, 13, 2, r::kInstanceIndex);
  t.columns[3] = Word(At(r::kU32At8));
  t.columns[4] = Bytes(At(r::kRoles), At(r::kRolesSize));
  // The roles are raw bytes, two at offset 12, answered as an octet string that may hold a zero
  // byte.
  t.columns[5] = Word(At(r::kAddressType));
  t.columns[6] = Text(At(r::kAddress), kAddressWidth);
  Words(t, 7, 13, r::kProtocol);
  return t;
}

constexpr ColumnTable Portal2Columns() {
  using r = iscsi::Portal;
  ColumnTable t = IndexedTable(kIscsiPortal2Table, kIscsiPortalKeyIndex, r::kSize, 3, 2, r::kInstanceIndex);
  t.columns[3] = Word(At(r::kPortalTag));
  return t;
}

constexpr ColumnTable NodeColumns() {
  using r = iscsi::Node;
  ColumnTable t = IndexedTable(kIscsiNodeTable, kIscsiNodeKeyIndex, r::kSize, 17, 2, r::kInstanceIndex);
  t.columns[3] = Text(At(r::kText8), kTextWidth);
  t.columns[4] = Text(At(r::kText264), kTextWidth);
  t.columns[5] = Bytes(At(r::kBytes520), At(r::kBytes520Size));
  t.columns[6] = Oid(At(r::kOidCount), kOidRoom);
  // The OID has room for 32 sub-identifiers of 4 bytes from 528, so it ends at 656, where these
  // eleven words begin.
  Words(t, 7, 17, r::kNumbers);
  return t;
}
static_assert(iscsi::Node::kOidCount + 4 == iscsi::Node::kOid);

constexpr ColumnTable InitiatorColumns() {
  using r = iscsi::Initiator;
  ColumnTable t =
      IndexedTable(kIscsiInitiatorTable, kIscsiInitiatorKeyIndex, r::kSize, 8, 2, r::kInstanceIndex);
  t.columns[3] = Word(At(r::kLoginFailures), ASN_COUNTER32);
  t.columns[4] = Word(At(r::kU32At276), ASN_TIMETICKS);
  t.columns[5] = Oid(At(r::kOidCount), kOidRoom);
  t.columns[6] = Text(At(r::kText412), kTextWidth);
  t.columns[7] = Word(At(r::kU32At668));
  // This text has its own width of 40. With kTextWidth, 256, a text without a NUL would run on
  // from 672 into the counters at 712.
  t.columns[8] = Text(At(r::kText672), At(r::kText672Width));
  return t;
}
static_assert(iscsi::Initiator::kOidCount + 4 == iscsi::Initiator::kOid);

constexpr ColumnTable InitiatorCounterColumns() {
  using r = iscsi::Initiator;
  ColumnTable t =
      IndexedTable(kIscsiInitiatorCounterTable, kIscsiInitiatorKeyIndex, r::kSize, 8, 2, r::kInstanceIndex);
  // Six words, 712 to 732; the two counters after them, at 736 and 740, are served by
  // InitiatorCounter2Columns.
  Words(t, 3, 8, r::kU32At712, ASN_COUNTER32);
  return t;
}

constexpr ColumnTable InitiatorCounter2Columns() {
  using r = iscsi::Initiator;
  ColumnTable t =
      IndexedTable(kIscsiInitiatorCounter2Table, kIscsiInitiatorKeyIndex, r::kSize, 4, 2, r::kInstanceIndex);
  Words(t, 3, 4, r::kNormalLogouts, ASN_COUNTER32);
  return t;
}

constexpr ColumnTable SessionColumns() {
  using r = iscsi::Session;
  ColumnTable t = IndexedTable(kIscsiSessionTable, kIscsiSessionKeyIndex, r::kSize, 21, 3, r::kInstanceIndex);
  t.columns[4] = Word(At(r::kU32At24));
  t.columns[5] = Text(At(r::kInitiatorName), kTextWidth);
  t.columns[6] = Text(At(r::kTargetName), kTextWidth);
  t.columns[7] = Word(At(r::kTsid));
  // Six raw bytes from 544. The text of column 9 begins right behind them at 550, which is no
  // multiple of 4, so its offset must not be rounded to a word.
  t.columns[8] = Bytes(At(r::kIsid), At(r::kIsidSize));
  t.columns[9] = Text(At(r::kText550), kTextWidth);
  t.columns[10] = Text(At(r::kText806), kTextWidth);
  Words(t, 11, 16, r::kInitialR2t);
  t.columns[17] = Word(At(r::kConnectionCount), ASN_GAUGE32);
  t.columns[18] = Oid(At(r::kOidCount), kOidRoom);
  Words(t, 19, 21, r::kDataSequenceInOrder);
  return t;
}
static_assert(iscsi::Session::kOidCount + 4 == iscsi::Session::kOid);

// Columns 7 and 8 take the received bytes' high word, then the sent bytes' low word.
constexpr ColumnTable SessionCounterColumns() {
  using r = iscsi::Session;
  ColumnTable t =
      IndexedTable(kIscsiSessionCounterTable, kIscsiSessionKeyIndex, r::kSize, 9, 3, r::kInstanceIndex);
  Words(t, 4, 6, r::kPduCommandsSent, ASN_COUNTER32);
  t.columns[7] = Word(At(r::kBytesReceivedHigh), ASN_COUNTER32);
  t.columns[8] = Word(At(r::kBytesSentLow), ASN_COUNTER32);
  t.columns[9] = Word(At(r::kBytesReceivedLow), ASN_COUNTER32);
  return t;
}

constexpr ColumnTable SessionCounter2Columns() {
  using r = iscsi::Session;
  ColumnTable t =
      IndexedTable(kIscsiSessionCounter2Table, kIscsiSessionKeyIndex, r::kSize, 5, 3, r::kInstanceIndex);
  Words(t, 4, 5, r::kDigestErrors, ASN_COUNTER32);
  return t;
}

constexpr ColumnTable ConnectionColumns() {
  using r = iscsi::Connection;
  ColumnTable t =
      IndexedTable(kIscsiConnectionTable, kIscsiConnectionKeyIndex, r::kSize, 20, 4, r::kInstanceIndex);
  // Four index parts fill columns 1 to 4, so the record's other values start at column 5, offset
  // 16.
  Words(t, 5, 7, r::kCid);
  t.columns[8] = Text(At(r::kLocalAddress), kAddressWidth);
  t.columns[9] = Word(At(r::kProtocol));
  t.columns[10] = Word(At(r::kLocalPort), ASN_GAUGE32);
  t.columns[11] = Word(At(r::kRemoteAddressType));
  t.columns[12] = Text(At(r::kRemoteAddress), kAddressWidth);
  t.columns[13] = Word(At(r::kRemotePort), ASN_GAUGE32);
  Words(t, 14, 20, r::kMaxRecvDataSegmentLength);
  return t;
}

// The tables have to be constants at namespace scope, as they are passed by reference as template
// arguments below.
constexpr ColumnTable kInstance = InstanceColumns();
constexpr ColumnTable kInstanceCounter = InstanceCounterColumns();
constexpr ColumnTable kPortal = PortalColumns();
constexpr ColumnTable kPortal2 = Portal2Columns();
constexpr ColumnTable kNode = NodeColumns();
constexpr ColumnTable kInitiator = InitiatorColumns();
constexpr ColumnTable kInitiatorCounter = InitiatorCounterColumns();
constexpr ColumnTable kInitiatorCounter2 = InitiatorCounter2Columns();
constexpr ColumnTable kSession = SessionColumns();
constexpr ColumnTable kSessionCounter = SessionCounterColumns();
constexpr ColumnTable kSessionCounter2 = SessionCounter2Columns();
constexpr ColumnTable kConnection = ConnectionColumns();
static_assert(column::IsSound(kInstance) && column::IsSound(kInstanceCounter) && column::IsSound(kPortal) &&
              column::IsSound(kPortal2) && column::IsSound(kNode) && column::IsSound(kInitiator) &&
              column::IsSound(kInitiatorCounter) && column::IsSound(kInitiatorCounter2) &&
              column::IsSound(kSession) && column::IsSound(kSessionCounter) &&
              column::IsSound(kSessionCounter2) && column::IsSound(kConnection));

// The loader of one table: its descriptor of the agent, its key opened through quenby's openKey.
template <const ColumnTable& T>
UINT LoadIscsiTable() {
  // Returns 0 once the key was read, even if some of its values were skipped, and the registry's
  // error when the key is missing. T.descriptor picks the descriptor that takes the rows, so a
  // wrong one in a builder would fill another table.
  return LoadColumnTable(T, &g_brackley_descriptors[T.descriptor], kBrackleyAgent.open_key);
}

// The load and get entries are plain function pointers that are given no table, so each
// instantiation carries its table as the template argument.
template <const ColumnTable& T>
constexpr ServedColumnTable IscsiTable(const char* name) {
  return {name, &T, LoadIscsiTable<T>, ColumnGetHandler<T>, nullptr};
}

}  // namespace

// Entries are looked up by the table constants, such as kIscsiPortalTable, so their order has to
// be that of the constants. constinit makes the compiler fill the array, so it is ready before any
// dynamic initialiser runs.
constinit const ServedColumnTable kIscsiTables[kIscsiTableCount] = {
    IscsiTable<kInstance>("IscsiInstance"),
    IscsiTable<kInstanceCounter>("IscsiInstanceCounter"),
    IscsiTable<kPortal>("IscsiPortal"),
    IscsiTable<kPortal2>("IscsiPortal2"),
    IscsiTable<kNode>("IscsiNode"),
    IscsiTable<kInitiator>("IscsiInitiator"),
    IscsiTable<kInitiatorCounter>("IscsiInitiatorCounter"),
    IscsiTable<kInitiatorCounter2>("IscsiInitiatorCounter2"),
    IscsiTable<kSession>("IscsiSession"),
    IscsiTable<kSessionCounter>("IscsiSessionCounter"),
    IscsiTable<kSessionCounter2>("IscsiSessionCounter2"),
    IscsiTable<kConnection>("IscsiConnection"),
};

// Goes through all the agent's descriptors, including those of tables that were never loaded.
// DllMain calls it on detach.
void FreeIscsiRows() {
  for (MibTableDescriptor& descriptor : g_brackley_descriptors)
    FreeColumnTableRows(&descriptor);
}
