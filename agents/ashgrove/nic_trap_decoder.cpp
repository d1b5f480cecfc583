// The NIC trap decoder and builder: a trap-store record of the NIC traps 18011 to 18016 is accepted
// only when its head and every expected varbind match, in order, with every read inside the record;
// its values go into a DecodedNicTrap record, from which the trap is built with each column's instance.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "agents/ashgrove/nic_traps.h"
#include "agents/framework/trap_record_reader.h"
#include "agentx/trap_record.h"
#include "common/records/record_bytes.h"
#include "platform/base/system.h"
#include "tornel_config.h"

namespace {

using records::GetU32;
using records::PutU32;

// Both failures are 1, so a caller of DecodeNicTrap can't tell a record that did not match from a
// trap that could not be built.
constexpr LONG kNotMatched = 1;
constexpr LONG kNotBuilt = 1;

// The varbinds a NIC trap may carry, in the order they are stored and sent.
enum class Slot {
  kSysName,
  kTrapHost,
  kPortStatus,
  kCol10,
  kText17,
  kCol14,
  kSlotText,
  kCol32,
  kIpAddress,
  kCol20,
  kCol6
};

// How a slot's object name looks in a stored record. ParseNicTrap compares type, prefix and arcs;
// Names joins prefix and arcs into the full name for sending.
struct SlotName {
  BYTE type;       // stored type
  BYTE prefix;     // 2: after 1.3.6.1.2, 4: after 1.3.6.1.4
  BYTE arc_count;  // compared sub-ids
  // Only the first arc_count elements count; shorter names leave the rest zero.
  UINT arcs[8];
  BYTE index_count;  // instance sub-ids, not compared
};

constexpr UINT kN = TORNEL_ENTERPRISE;
// Indexed by the value of Slot, so the entries must stay in the order of the enumerators.
constexpr SlotName kSlotNames[] = {
    {ASN_OCTETSTRING, 2, 4, {1, 1, 5, 0}, 0},                 // sysName.0
    {ASN_INTEGER, 4, 6, {1, kN, 11, 2, 11, 1}, 1},            // tornel.11.2.11.1
    {ASN_INTEGER, 4, 8, {1, kN, 18, 2, 3, 1, 1, 5}, 1},       // tornel.18.2.3.1.1.5
    {ASN_INTEGER, 4, 8, {1, kN, 18, 2, 3, 1, 1, 10}, 1},      // tornel.18.2.3.1.1.10
    {ASN_OCTETSTRING, 4, 6, {1, kN, 2, 2, 4, 17}, 1},         // tornel.2.2.4.17
    {ASN_INTEGER, 4, 8, {1, kN, 18, 2, 3, 1, 1, 14}, 1},      // tornel.18.2.3.1.1.14
    {ASN_OCTETSTRING, 4, 8, {1, kN, 1, 2, 13, 1, 1, 5}, 2},   // tornel.1.2.13.1.1.5
    {ASN_OCTETSTRING, 4, 8, {1, kN, 18, 2, 3, 1, 1, 32}, 1},  // tornel.18.2.3.1.1.32
    {ASN_IPADDRESS, 2, 5, {1, 4, 20, 1, 1}, 4},               // ipAdEntAddr
    {ASN_OCTETSTRING, 4, 8, {1, kN, 18, 2, 2, 1, 1, 20}, 1},  // tornel.18.2.2.1.1.20
    {ASN_INTEGER, 4, 8, {1, kN, 18, 2, 2, 1, 1, 6}, 1},       // tornel.18.2.2.1.1.6
};

// The last entry, kCol6, is used only by rows with a count of 11; 18011 and 18012 take the first
// ten.
constexpr Slot kSlotsA[] = {Slot::kSysName,   Slot::kTrapHost, Slot::kPortStatus, Slot::kCol10,
                            Slot::kText17,    Slot::kCol14,    Slot::kSlotText,   Slot::kCol32,
                            Slot::kIpAddress, Slot::kCol20,    Slot::kCol6};
constexpr Slot kSlotsB[] = {Slot::kSysName, Slot::kTrapHost, Slot::kPortStatus,
                            Slot::kText17,  Slot::kSlotText, Slot::kCol32};

// Links the event id, which DecodedNicTrap carries, to the trap number, which the stored record
// carries. count must not exceed the length of the array behind slots.
struct NicTrapRow {
  DWORD event_id;
  DWORD trap_number;
  const Slot* slots;
  UINT count;
};
// The event ids don't follow the trap numbers: 18011 is event 12 and 18012 is event 11. Code must
// therefore look the row up and not compute one from the other.
constexpr NicTrapRow kRows[] = {
    {12, 18011, kSlotsA, 10}, {11, 18012, kSlotsA, 10}, {13, 18013, kSlotsA, 11},
    {14, 18014, kSlotsA, 11}, {15, 18015, kSlotsB, 6},  {16, 18016, kSlotsB, 6},
};

const NicTrapRow* RowByNumber(DWORD number) {
  for (const NicTrapRow& row : kRows)
    if (row.trap_number == number) return &row;
  return nullptr;
}
const NicTrapRow* RowByEvent(DWORD event_id) {
  for (const NicTrapRow& row : kRows)
    if (row.event_id == event_id) return &row;
  return nullptr;
}

// The full names (without instance) of the slots.
struct Names {
  // KnownTable keeps pointers into these vectors, so they must not change once they are built.
  std::array<std::vector<UINT>, 11> arcs;
  Names() {
    for (std::size_t i = 0; i < arcs.size(); ++i) {
      const SlotName& s = kSlotNames[i];
      // With prefix 2 and the arcs 1, 1, 5, 0 this gives 1.3.6.1.2.1.1.5.0, the full name of
      // sysName.0.
      arcs[i] = {1, 3, 6, 1, s.prefix};
      arcs[i].insert(arcs[i].end(), s.arcs, s.arcs + s.arc_count);
    }
    // The two scalars are sent with their instance 0.
    arcs[static_cast<std::size_t>(Slot::kTrapHost)].push_back(0);
    // sysName needs no such step, as its arcs already end in 0.
    arcs[static_cast<std::size_t>(Slot::kText17)].push_back(0);
  }
};
// Built on first use and kept for the life of the process, as the pointers in KnownTable require.
const Names& SlotArcs() {
  static const Names names;
  return names;
}

// The pipeline's view of kRows: entry r describes row r. The entries point into names and
// enterprise of this same object, so a copy would still refer to the original's arrays; it lives
// only as the static in Known().
struct KnownTable {
  std::array<std::array<AsnObjectIdentifier, 11>, 6> names{};
  std::array<KnownTrapTable, 6> entries{};
  UINT enterprise[7] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  KnownTable() {
    const Names& arcs = SlotArcs();
    for (std::size_t r = 0; r < entries.size(); ++r) {
      for (UINT i = 0; i < kRows[r].count; ++i) {
        const auto& a = arcs.arcs[static_cast<std::size_t>(kRows[r].slots[i])];
        // The identifier borrows the vector's storage; const_cast is there because
        // AsnObjectIdentifier has no const form, and SnmpUtilOidCpy only reads from it.
        names[r][i] = {static_cast<UINT>(a.size()), const_cast<UINT*>(a.data())};
      }
      entries[r] = {
          kRows[r].event_id, kRows[r].trap_number, {7, enterprise}, kRows[r].count, names[r].data()};
    }
  }
};
// A function-local static, because kNicTrapPipeline calls this during its own initialisation; the
// table is then complete whatever the order of initialisation.
const KnownTable& Known() {
  static const KnownTable table;
  return table;
}

// Matches the varbind at `p` against the slot's type and name; on success `p` moves past the name and
// `instance` holds the instance sub-ids.
bool MatchName(const TrapRecordView& view, std::uint64_t& p, const SlotName& s, DWORD* instance) {
  // The name is 8 bytes of head and 4 bytes for each sub-id. kPortStatus has 8 compared sub-ids
  // and 1 for the instance, so it takes 8 + 4 * 9 = 44 bytes.
  const std::uint64_t n_subid = std::uint64_t{s.arc_count} + s.index_count;
  // Checked for the whole name at once, so the reads below need no checks of their own.
  if (!view.Has(p, 8 + 4 * n_subid)) return false;
  const BYTE* head = view.At(p);
  if (head[0] != s.type || head[1] != 0 || head[2] != 0 || head[3] != 0) return false;
  // The count must match exactly, instance included; a name with a longer or shorter instance is
  // refused.
  if (head[4] != n_subid || head[5] != s.prefix || head[6] != 0 || head[7] != 0) return false;
  for (UINT i = 0; i < s.arc_count; ++i)
    if (view.U32(p + 8 + 4 * i) != s.arcs[i]) return false;
  // The caller's array must hold index_count elements. The largest is 4, for the IP address.
  for (UINT i = 0; i < s.index_count; ++i)
    instance[i] = view.U32(p + 8 + 4 * (s.arc_count + std::uint64_t{i}));
  p += 8 + 4 * n_subid;
  return true;
}

// An INTEGER value at `p`.
bool ReadNumber(const TrapRecordView& view, std::uint64_t& p, DWORD* value) {
  if (!view.Has(p, 4)) return false;
  *value = view.U32(p);
  // The position moves only after a successful read, past the four bytes of the number.
  p += 4;
  return true;
}

// An octet string (or IpAddress) value at `p`, copied into `field` cut at `width`, zeros after.
bool ReadOctets(const TrapRecordView& view, std::uint64_t& p, BYTE* field, std::size_t width) {
  // The value is a 32-bit length, the bytes, and padding up to a multiple of four.
  if (!view.Has(p, 4)) return false;
  const std::uint64_t length = view.U32(p);
  // The padding must lie inside the record as well, since p moves past it. The length is widened
  // to 64 bits, so rounding up a value near the 32-bit limit can't wrap.
  if (!view.Has(p + 4, length) || !view.Has(p + 4, RoundUpToWord(length))) return false;
  // A text as long as the field or longer fills it without a NUL; TextLength copes with that when
  // the trap is built.
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(length, width));
  std::memcpy(field, view.At(p + 4), kept);
  std::memset(field + kept, 0, width - kept);
  // Moves by the stored length, not by what was kept: 5 bytes of text take 4 + 8 = 12 bytes even
  // if the field holds fewer.
  p += 4 + RoundUpToWord(length);
  return true;
}

// The text of a field: the bytes before its first NUL, never more than the field.
std::size_t TextLength(const BYTE* field, std::size_t width) {
  const void* nul = std::memchr(field, 0, width);
  return nul == nullptr ? width : static_cast<std::size_t>(static_cast<const BYTE*>(nul) - field);
}

// This computer's name, fetched once per process: null when the first fetch failed (that trap is not
// built; later traps carry an empty name).
struct ComputerName {
  std::once_flag once;
  bool fetched = false;
  // Room for the 15 characters of a NetBIOS computer name and its NUL.
  char name[16] = {};
};
ComputerName& Host() {
  static ComputerName host;
  return host;
}

// One varbind's value. Integers use number, strings and addresses use bytes and length. The bytes
// are borrowed and must stay valid until BuildNicTrapVarBinds has copied them.
struct Value {
  BYTE type;
  DWORD number;
  const BYTE* bytes;
  UINT length;
};

// Makes the varbind list for one trap and queues it. values runs parallel to row.slots, and each
// name is the known name plus the instance that belongs to its column.
LONG BuildNicTrapVarBinds(const NicTrapRow& row, const AsnObjectIdentifier* physical,
                          const AsnObjectIdentifier* logical, const AsnObjectIdentifier* two_part,
                          const AsnObjectIdentifier* link, const Value* values) {
  const KnownTable& known = Known();
  // The row's position is found from its address, so row must refer to an element of kRows itself;
  // a copy of one would give a meaningless index.
  const std::size_t r = static_cast<std::size_t>(&row - kRows);
  const KnownTrapTable& entry = known.entries[r];
  // Taken from the SNMP allocator because SnmpUtilVarBindListFree later releases the array as well
  // as its contents.
  auto* list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind) * row.count));
  if (list == nullptr) return kNotBuilt;
  // The zeros let a half-filled list be freed: if entry 3 fails, the later ones hold no name and
  // no string.
  std::memset(list, 0, sizeof(SnmpVarBind) * row.count);
  SnmpVarBindList working{list, row.count};
  for (UINT i = 0; i < row.count; ++i) {
    const AsnObjectIdentifier* suffix = nullptr;
    switch (row.slots[i]) {
      case Slot::kPortStatus:
      case Slot::kCol10:
      case Slot::kCol14:
      case Slot::kCol32:
        // These columns belong to one adapter and share its index, the one stored with
        // kPortStatus.
        suffix = physical;
        break;
      case Slot::kSlotText:
        suffix = two_part;
        break;
      case Slot::kCol20:
        suffix = logical;
        break;
      case Slot::kCol6:
        suffix = link;
        break;
      default:
        break;
    }
    bool ok = SnmpUtilOidCpy(&list[i].name, &entry.names[i]) == SNMPAPI_NOERROR;
    if (ok && suffix != nullptr) ok = SnmpUtilOidAppend(&list[i].name, suffix) == SNMPAPI_NOERROR;
    const Value& v = values[i];
    if (ok && v.type == ASN_INTEGER) {
      list[i].value.asnType = ASN_INTEGER;
      list[i].value.asnValue.number = static_cast<AsnInteger32>(v.number);
    } else if (ok && (v.type == ASN_OCTETSTRING || v.type == ASN_IPADDRESS)) {
      const AsnOctetString view{const_cast<BYTE*>(v.bytes), v.length, FALSE};
      ok = SnmpUtilOctetsCpy(&list[i].value.asnValue.string, &view) == SNMPAPI_NOERROR;
      // Set only after the copy succeeded, so that freeing the list never takes a failed entry for
      // a string.
      if (ok) list[i].value.asnType = v.type;
    } else {
      ok = false;
    }
    if (!ok) {
      // Releases the names and values copied so far together with the array.
      SnmpUtilVarBindListFree(&working);
      return kNotBuilt;
    }
  }
  TrapQueueEntry trap{};
  trap.varbinds = working;
  trap.specific_trap = static_cast<AsnInteger32>(row.trap_number);
  if (SnmpUtilOidCpy(&trap.enterprise, &entry.enterprise) != SNMPAPI_NOERROR) {
    // The list has no other owner yet, so it is released here.
    SnmpUtilVarBindListFree(&trap.varbinds);
    return kNotBuilt;
  }
  // From here on the list and the enterprise name are left to QueueBuiltTrap, and its result is
  // the result of the build.
  return QueueBuiltTrap(trap);
}

}  // namespace

// The span refers to the static table and stays valid for the life of the process.
std::span<const KnownTrapTable> KnownNicTrapTable() {
  return Known().entries;
}

const DialOutNames kNicDialOut = {"hNicRasConn", u"SYSTEM\\CurrentControlSet\\Services\\KPZMgmt\\Parameters",
                                  ReportNicAgentError};

const TrapPipelineDescription kNicTrapPipeline = {
    /*event_source=*/nullptr,
    /*first_wait=*/false,
    /*report_poll_failure=*/nullptr,
    /*report_forward_failure=*/nullptr,
    /*forwarder_path=*/nullptr,
    Known().entries.data(),
    static_cast<UINT>(Known().entries.size()),
    DecodeNicTrap,
    kNicTrapsPerPass,
    &kNicDialOut,
};

// Walks the record once, with p moving over name and value of each expected varbind. On false,
// data may already be partly filled and must not be used.
bool ParseNicTrap(const BYTE* record, LONG length, DecodedNicTrap* data) {
  // The signed length is tested before the cast below, which would turn a negative one into a huge
  // size.
  if (record == nullptr || data == nullptr || length < static_cast<LONG>(kTrapRecordBindings)) return false;
  const TrapRecordView view(record, static_cast<std::uint64_t>(length));
  if (!TrapRecordHeadMatches(view)) return false;
  const NicTrapRow* row = RowByNumber(view.U32(kTrapRecordTrapNumber));
  if (row == nullptr) return false;
  *data = DecodedNicTrap{};
  BYTE* d = data->bytes.data();
  // The event id is stored, not the trap number; BuildNicTrap finds the row again by it.
  PutU32(d + DecodedNicTrap::kKind, row->event_id);
  std::uint64_t p = kTrapRecordBindings;
  for (UINT i = 0; i < row->count; ++i) {
    const Slot slot = row->slots[i];
    const SlotName& name = kSlotNames[static_cast<std::size_t>(slot)];
    // Four is the largest index_count in kSlotNames.
    DWORD instance[4] = {};
    if (!MatchName(view, p, name, instance)) return false;
    DWORD number = 0;
    bool ok = true;
    switch (slot) {
      case Slot::kSysName: {
        BYTE ignored[1];
        // A width of 0 checks the value and steps over it without keeping a byte: the trap is sent
        // with this computer's name instead.
        ok = ReadOctets(view, p, ignored, 0);
        break;
      }
      case Slot::kTrapHost:
        ok = ReadNumber(view, p, &number);
        PutU32(d + DecodedNicTrap::kTrapHost, number);
        break;
      case Slot::kPortStatus:
        ok = ReadNumber(view, p, &number);
        // The whole stored value, not its low byte sign-extended: the same object in the adapter
        // table (tornel.18.2.3.1.1.5, PhysAdapter offset 15) is a 32-bit value served as stored, so
        // a trap names the port status the table shows, also beyond 127.
        PutU32(d + DecodedNicTrap::kPortStatus, number);
        // Also serves as the instance of kCol10, kCol14 and kCol32 when the trap is built; the
        // instances stored with those are not kept.
        PutU32(d + DecodedNicTrap::kPhysicalIndex, instance[0]);
        break;
      case Slot::kCol10:
        ok = ReadNumber(view, p, &number);
        // The field is one byte wide, so values from 0 to 255 come through unchanged.
        d[DecodedNicTrap::kByte20] = static_cast<BYTE>(number);
        break;
      case Slot::kText17:
        ok = ReadOctets(view, p, d + DecodedNicTrap::kText23, DecodedNicTrap::kText23Width);
        break;
      case Slot::kCol14:
        ok = ReadNumber(view, p, &number);
        d[DecodedNicTrap::kByte32] = static_cast<BYTE>(number);
        break;
      case Slot::kSlotText:
        ok = ReadOctets(view, p, d + DecodedNicTrap::kText33, DecodedNicTrap::kText33Width);
        // This table has a two-part index, and both parts are needed to build the name again.
        PutU32(d + DecodedNicTrap::kSlotIndex1, instance[0]);
        PutU32(d + DecodedNicTrap::kSlotIndex2, instance[1]);
        break;
      case Slot::kCol32:
        ok = ReadOctets(view, p, d + DecodedNicTrap::kText290, DecodedNicTrap::kText290Width);
        break;
      case Slot::kIpAddress:
        // A shorter address is filled up with zeros, a longer one cut, so the field always holds
        // four bytes.
        ok = ReadOctets(view, p, d + DecodedNicTrap::kIpAddress, 4);
        break;
      case Slot::kCol20:
        ok = ReadOctets(view, p, d + DecodedNicTrap::kText326, DecodedNicTrap::kText326Width);
        PutU32(d + DecodedNicTrap::kLogicalIndex, instance[0]);
        break;
      case Slot::kCol6:
        ok = ReadNumber(view, p, &number);
        d[DecodedNicTrap::kByte21] = static_cast<BYTE>(number);
        PutU32(d + DecodedNicTrap::kLinkInstance, instance[0]);
        break;
    }
    // Tested after the switch, so a failed read may have put a zero into the field, but the record
    // is refused.
    if (!ok) return false;
  }
  return true;
}

// The reverse of ParseNicTrap: takes the fields out of the record again, in the row's slot order,
// and hands them on as values with their instances.
LONG BuildNicTrap(const DecodedNicTrap& data) {
  const BYTE* d = data.bytes.data();
  ComputerName& host = Host();
  bool first_fetch_failed = false;
  // The lambda runs in one caller only, so first_fetch_failed, a local, is set just for the call
  // whose fetch failed. Concurrent callers wait until the name is ready.
  std::call_once(host.once, [&host, &first_fetch_failed] {
    DWORD size = sizeof(host.name);
    host.fetched = GetComputerNameA(host.name, &size) != FALSE;
    if (!host.fetched) {
      std::memset(host.name, 0, sizeof(host.name));
      first_fetch_failed = true;
    }
  });
  if (first_fetch_failed) return kNotBuilt;
  const NicTrapRow* row = RowByEvent(GetU32(d + DecodedNicTrap::kKind));
  if (row == nullptr) return kNotBuilt;

  // The identifiers below point at these local arrays. That is enough, because SnmpUtilOidAppend
  // copies the sub-ids into the varbind's name before this function returns.
  UINT physical_arc[] = {GetU32(d + DecodedNicTrap::kPhysicalIndex)};
  UINT logical_arc[] = {GetU32(d + DecodedNicTrap::kLogicalIndex)};
  UINT two_part_arcs[] = {GetU32(d + DecodedNicTrap::kSlotIndex1), GetU32(d + DecodedNicTrap::kSlotIndex2)};
  UINT link_arc[] = {GetU32(d + DecodedNicTrap::kLinkInstance)};
  const AsnObjectIdentifier physical{1, physical_arc};
  const AsnObjectIdentifier logical{1, logical_arc};
  const AsnObjectIdentifier two_part{2, two_part_arcs};
  const AsnObjectIdentifier link{1, link_arc};

  // The record keeps no text lengths, so the length is found again from the first NUL or, without
  // one, from the field's width.
  auto text = [d](std::size_t at, std::size_t width) {
    return Value{ASN_OCTETSTRING, 0, d + at, static_cast<UINT>(TextLength(d + at, width))};
  };
  // Eleven is the largest count in kRows.
  Value values[11] = {};
  for (UINT i = 0; i < row->count; ++i) {
    switch (row->slots[i]) {
      case Slot::kSysName:
        values[i] =
            Value{ASN_OCTETSTRING, 0, reinterpret_cast<const BYTE*>(host.name),
                  static_cast<UINT>(TextLength(reinterpret_cast<const BYTE*>(host.name), sizeof(host.name)))};
        break;
      case Slot::kTrapHost:
        values[i] = Value{ASN_INTEGER, GetU32(d + DecodedNicTrap::kTrapHost), nullptr, 0};
        break;
      case Slot::kPortStatus:
        values[i] = Value{ASN_INTEGER, GetU32(d + DecodedNicTrap::kPortStatus), nullptr, 0};
        break;
      case Slot::kCol10:
        // The byte is unsigned and is widened with zeros: 0xFF is sent as 255, not as -1.
        values[i] = Value{ASN_INTEGER, d[DecodedNicTrap::kByte20], nullptr, 0};
        break;
      case Slot::kText17:
        values[i] = text(DecodedNicTrap::kText23, DecodedNicTrap::kText23Width);
        break;
      case Slot::kCol14:
        values[i] = Value{ASN_INTEGER, d[DecodedNicTrap::kByte32], nullptr, 0};
        break;
      case Slot::kSlotText:
        values[i] = text(DecodedNicTrap::kText33, DecodedNicTrap::kText33Width);
        break;
      case Slot::kCol32:
        values[i] = text(DecodedNicTrap::kText290, DecodedNicTrap::kText290Width);
        break;
      case Slot::kIpAddress:
        values[i] = Value{ASN_IPADDRESS, 0, d + DecodedNicTrap::kIpAddress, 4};
        break;
      case Slot::kCol20:
        values[i] = text(DecodedNicTrap::kText326, DecodedNicTrap::kText326Width);
        break;
      case Slot::kCol6:
        values[i] = Value{ASN_INTEGER, d[DecodedNicTrap::kByte21], nullptr, 0};
        break;
    }
  }
  return BuildNicTrapVarBinds(*row, &physical, &logical, &two_part, &link, values);
}

// The decoder that kNicTrapPipeline names. The parsed record stays on this stack frame until
// BuildNicTrap returns, since the values it builds point into it.
LONG DecodeNicTrap(const BYTE* record, LONG length) {
  DecodedNicTrap data;
  if (!ParseNicTrap(record, length, &data)) return kNotMatched;
  return BuildNicTrap(data);
}

LONG PollNicTraps() {
  return PollTrapStore();
}
