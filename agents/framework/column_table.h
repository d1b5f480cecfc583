// Column tables: a table whose every column is one field of a fixed-size MIB-store record (and, for a
// few tables, of the record at the same position of a second key), described as data. The loader
// builds one row per record through the shared loader; the get handler answers a column from the row.
//
// A row is one block (SnmpUtilMemAlloc): a cell per column (the 32-bit number of a numeric column,
// or where and how long the bytes of an OCTET STRING column are), then the strings the engine stores
// for the table (when it stores them), then the copied bytes. Nothing of the record is kept, so the
// record buffer is released as soon as the rows are built.
#pragma once

#include <span>
#include <type_traits>

#include "agents/framework/agent.h"
#include "agents/framework/table_rows.h"

// Where a column's value comes from.
enum class ColumnSource : BYTE {
  kNone,  // a column the table does not serve
  kByte,  // the unsigned 8-, 16- or 32-bit number at the offset, widened to 32 bits
  kHalf,
  kWord,
  kText,        // the text before the first NUL of a `width`-byte field; all of it when it holds none
  kCounted,     // a `count_width`-byte count k at the offset, `count_pad` bytes not read, then k units
                // of `unit_size` bytes, cut to the `width` units the field has room for
  kPairedByte,  // the byte at the offset of the paired record; -1 for a row without one
  kBytes,       // all `width` bytes at the offset, NULs included (an OCTET STRING or an IpAddress)
  kConstant,    // no field: the number `constant`, or an empty OCTET STRING
  kRuleNumber,  // a number that `number` works out from the `width`-byte field at the offset
  kRuleText,    // a text that `text` works out from the `width`-byte field at the offset
  kOid,         // an OBJECT IDENTIFIER: a count byte at the offset, padded to a word, then room for
                // `width` u32 sub-identifiers; a count above the room gives the room
};

// The rules of computed columns. Each sees only its own field, so it can read nothing outside the
// record. A text rule writes at most kRuleTextRoom bytes and answers how many it wrote.
inline constexpr UINT kRuleTextRoom = 256;
using ColumnNumberRule = ULONG (*)(const BYTE* field, UINT width);
using ColumnTextRule = UINT (*)(const BYTE* field, UINT width, BYTE* text);

struct ColumnDef {
  ColumnSource source = ColumnSource::kNone;
  BYTE asn_type = 0;  // ASN_INTEGER, ASN_COUNTER32, ASN_GAUGE32, ASN_OCTETSTRING, ASN_IPADDRESS,
                      // ASN_OBJECTIDENTIFIER
  BYTE count_width = 0;
  BYTE unit_size = 0;
  UINT offset = 0;
  UINT width = 0;          // text, bytes, rules: the field's bytes; counted, OID: its room in units
  ULONG minus_one_at = 0;  // a stored value equal to this is answered as -1 (all bits set); 0: none
  ULONG constant = 0;      // kConstant: the number
  ColumnNumberRule number = nullptr;
  ColumnTextRule text = nullptr;
  BYTE count_pad = 0;  // counted: bytes between the count and the first unit
};

// Where a table's OCTET STRING columns live and how they are answered.
enum class ColumnStrings : BYTE {
  kOwn,             // copies in the row, answered with a copy of their own
  kEngineAnswered,  // copies in the row, answered through the engine's ReturnOctetString
  kEngineStored,    // stored through the engine's StoreOctetString, answered through ReturnOctetString
};

inline constexpr UINT kMaxTableColumns = 80;
inline constexpr UINT kMaxIndexParts = 4;

struct ColumnTable {
  UINT descriptor;  // in the agent's descriptor array
  DWORD key_index;
  UINT record_size;
  UINT highest_column;
  UINT index_columns[kMaxIndexParts];       // the index parts in order; 0 ends them
  ColumnDef columns[kMaxTableColumns + 1];  // by column number; [0] unused
  bool silent_unserved = false;             // an unserved column answers 2 without the stdout line
  DWORD paired_key_index = 0;               // the second key whose records pair with these by position
  UINT paired_record_size = 0;              // 0: no paired key
  ColumnStrings strings = ColumnStrings::kOwn;
  const EngineFunctionTable* const* engine = nullptr;  // the agent's engine, for the engine's strings
  const char* unserved_debug_text = nullptr;  // written to the debugger output before the stdout line
  const char* unserved_line = nullptr;        // the stdout line; null: "Internal Error Services Table\n"
};

// Column descriptions.
namespace column {

inline constexpr ULONG kByteAllOnes = 0xFF;    // "255 -> -1"
inline constexpr ULONG kHalfAllOnes = 0xFFFF;  // "65535 -> -1"

constexpr ColumnDef Number(ColumnSource source, UINT offset, BYTE type, ULONG minus_one_at) {
  return {source, type, 0, 0, offset, 0, minus_one_at, 0, nullptr, nullptr};
}
constexpr ColumnDef Byte(UINT offset, BYTE type = ASN_INTEGER, ULONG minus_one_at = 0) {
  return Number(ColumnSource::kByte, offset, type, minus_one_at);
}
constexpr ColumnDef Half(UINT offset, BYTE type = ASN_INTEGER, ULONG minus_one_at = 0) {
  return Number(ColumnSource::kHalf, offset, type, minus_one_at);
}
constexpr ColumnDef Word(UINT offset, BYTE type = ASN_INTEGER, ULONG minus_one_at = 0) {
  return Number(ColumnSource::kWord, offset, type, minus_one_at);
}
constexpr ColumnDef PairedByte(UINT offset, BYTE type = ASN_INTEGER, ULONG minus_one_at = 0) {
  return Number(ColumnSource::kPairedByte, offset, type, minus_one_at);
}
constexpr ColumnDef Text(UINT offset, UINT width) {
  return {ColumnSource::kText, ASN_OCTETSTRING, 0, 0, offset, width, 0, 0, nullptr, nullptr};
}
// A count of `count_width` bytes (1, 2 or 4) at `offset`, the units right after it or, with `pad`, that
// many bytes after it.
constexpr ColumnDef Counted(UINT offset, BYTE count_width, BYTE unit_size, UINT room, BYTE pad = 0) {
  return {ColumnSource::kCounted,
          ASN_OCTETSTRING,
          count_width,
          unit_size,
          offset,
          room,
          0,
          0,
          nullptr,
          nullptr,
          pad};
}
// Exactly `width` bytes, whatever they hold.
constexpr ColumnDef Bytes(UINT offset, UINT width) {
  return {ColumnSource::kBytes, ASN_OCTETSTRING, 0, 0, offset, width, 0, 0, nullptr, nullptr};
}
// The four bytes of an IPv4 address, in the order stored.
constexpr ColumnDef IpAddress(UINT offset) {
  return {ColumnSource::kBytes, ASN_IPADDRESS, 0, 0, offset, 4, 0, 0, nullptr, nullptr};
}
// A column whose answer never changes: `value` (0, or all ones for -1), or the empty OCTET STRING.
constexpr ColumnDef Constant(ULONG value, BYTE type = ASN_INTEGER) {
  return {ColumnSource::kConstant, type, 0, 0, 0, 0, 0, value, nullptr, nullptr};
}
constexpr ColumnDef EmptyOctets() {
  return Constant(0, ASN_OCTETSTRING);
}
// Columns worked out from a field by a rule.
constexpr ColumnDef NumberRule(UINT offset, UINT width, ColumnNumberRule rule, BYTE type = ASN_INTEGER) {
  return {ColumnSource::kRuleNumber, type, 0, 0, offset, width, 0, 0, rule, nullptr};
}
constexpr ColumnDef TextRule(UINT offset, UINT width, ColumnTextRule rule) {
  return {ColumnSource::kRuleText, ASN_OCTETSTRING, 0, 0, offset, width, 0, 0, nullptr, rule};
}
// An OBJECT IDENTIFIER stored as a count byte at `offset` (the rest of its word unused) and room for
// `room` u32 sub-identifiers after that word: the first `count` of them, at most `room`.
constexpr ColumnDef Oid(UINT offset, UINT room) {
  return {ColumnSource::kOid, ASN_OBJECTIDENTIFIER, 4, 4, offset, room, 0, 0, nullptr, nullptr};
}

// The bytes a column's field takes in its record (the count and the whole room of a counted one).
constexpr UINT FieldSize(const ColumnDef& s) {
  switch (s.source) {
    case ColumnSource::kByte:
    case ColumnSource::kPairedByte:
      return 1;
    case ColumnSource::kHalf:
      return 2;
    case ColumnSource::kWord:
      return 4;
    case ColumnSource::kText:
    case ColumnSource::kBytes:
    case ColumnSource::kRuleNumber:
    case ColumnSource::kRuleText:
      return s.width;
    case ColumnSource::kCounted:
      return s.count_width + s.count_pad + s.unit_size * s.width;
    case ColumnSource::kOid:
      return s.count_width + s.unit_size * s.width;
    case ColumnSource::kNone:
    case ColumnSource::kConstant:
      break;
  }
  return 0;
}

constexpr bool IsOctetType(BYTE type) {
  return type == ASN_OCTETSTRING || type == ASN_IPADDRESS;
}

constexpr bool IsNumber(const ColumnDef& s) {
  switch (s.source) {
    case ColumnSource::kByte:
    case ColumnSource::kHalf:
    case ColumnSource::kWord:
    case ColumnSource::kPairedByte:
    case ColumnSource::kRuleNumber:
      return true;
    case ColumnSource::kConstant:
      return !IsOctetType(s.asn_type);
    default:
      return false;
  }
}

// Whether a column's row keeps bytes (an OCTET STRING, an IpAddress, an OID's sub-identifiers); the
// others are numbers.
constexpr bool IsOctets(const ColumnDef& s) {
  return s.source != ColumnSource::kNone && !IsNumber(s);
}

// Whether the column's description is whole: a rule where a rule is named, an IpAddress of 4 bytes.
constexpr bool IsComplete(const ColumnDef& s) {
  if (s.source == ColumnSource::kRuleNumber && s.number == nullptr) return false;
  if (s.source == ColumnSource::kRuleText && s.text == nullptr) return false;
  if (s.asn_type == ASN_IPADDRESS && (s.source != ColumnSource::kBytes || s.width != 4)) return false;
  return true;
}

// The type a column of this source must have: OBJECT IDENTIFIER for an OID, OCTET STRING (or IpAddress)
// for the other byte columns, any other type for a number.
constexpr bool IsTypedForItsSource(const ColumnDef& s) {
  if (s.source == ColumnSource::kOid)
    return s.asn_type == ASN_OBJECTIDENTIFIER && s.count_width == 4 && s.unit_size == 4;
  if (IsNumber(s)) return !IsOctetType(s.asn_type) && s.asn_type != ASN_OBJECTIDENTIFIER;
  return IsOctetType(s.asn_type);
}

// What every table must hold to: columns within the limit, every field inside its record (a paired
// field inside the paired record), counts of 1, 2 or 4 bytes, OID columns typed OBJECT IDENTIFIER,
// other byte columns OCTET STRING (or IpAddress) and numbers neither, rules where rules are named,
// the engine where the engine keeps the strings, and one to four numeric index parts.
constexpr bool IsSound(const ColumnTable& t) {
  if (t.record_size == 0 || t.highest_column == 0 || t.highest_column > kMaxTableColumns) return false;
    // GCC's address sanitizer makes a global's address no constant, so a compile-time check leaves the
    // engine to the check when the table loads.
#if defined(__SANITIZE_ADDRESS__)
  if (!std::is_constant_evaluated())
#endif
    if (t.strings != ColumnStrings::kOwn && t.engine == nullptr) return false;
  for (UINT c = 1; c <= t.highest_column; ++c) {
    const ColumnDef& s = t.columns[c];
    if (s.source == ColumnSource::kNone) continue;
    const UINT room = s.source == ColumnSource::kPairedByte ? t.paired_record_size : t.record_size;
    if (s.source != ColumnSource::kConstant && (FieldSize(s) == 0 || s.offset + FieldSize(s) > room))
      return false;
    if (s.source == ColumnSource::kCounted &&
        (s.unit_size == 0 || (s.count_width != 1 && s.count_width != 2 && s.count_width != 4)))
      return false;
    if (!IsTypedForItsSource(s) || !IsComplete(s)) return false;
  }
  for (UINT c = t.highest_column + 1; c <= kMaxTableColumns; ++c)
    if (t.columns[c].source != ColumnSource::kNone) return false;
  UINT parts = 0;
  while (parts < kMaxIndexParts && t.index_columns[parts] != 0) {
    const UINT c = t.index_columns[parts++];
    if (c > t.highest_column || !IsNumber(t.columns[c])) return false;
  }
  for (UINT p = parts; p < kMaxIndexParts; ++p)
    if (t.index_columns[p] != 0) return false;
  return parts != 0;
}

}  // namespace column

// Builds one row of the table from a record of its size and the paired record (null when the table
// has no paired key, or the paired key has no record at this position). False when memory runs out
// (or the engine cannot store a string); what was built stays in the entry for ReleaseColumnRow.
bool BuildColumnRow(const ColumnTable& table, const BYTE* record, const BYTE* paired, MibRowEntry* entry);

// Releases what a row holds besides its own block (the strings the engine stored); the row block and
// the index are the loader's to free.
void ReleaseColumnRow(void* row);

// Rebuilds the descriptor's rows from the table's key (and its paired key) through the shared loader.
UINT LoadColumnTable(const ColumnTable& table, MibTableDescriptor* descriptor, MibOpenKey open_key);

// Frees the descriptor's rows.
void FreeColumnTableRows(MibTableDescriptor* descriptor);

// The get handler's work: 0 with the value in the binding; 2 for a column the table does not serve
// (with the debugger text when the table names one, then the stdout line unless the table is
// silent); 5 when memory runs out or the engine cannot return a string.
UINT AnswerColumn(const ColumnTable& table, const MibRowEntry* entry, UINT column, SnmpVarBind* varbind);

// The number of a numeric column of a built row (an index part of a set handler's instance).
ULONG ColumnNumber(const MibRowEntry& entry, UINT column);

// A get handler for one table.
template <const ColumnTable& T>
UINT ColumnGetHandler(MibRowEntry* entry, UINT column, SnmpVarBind* varbind) {
  return AnswerColumn(T, entry, column, varbind);
}

// A column table as an agent serves it: the handlers its descriptor carries.
struct ServedColumnTable {
  const char* name;
  const ColumnTable* columns;
  MibTableLoader load;
  MibGetHandler get;
  MibSetHandler set;  // null: read-only
};

// Fills the descriptor of a table from its entry node (the entry OID, of any length, and its full
// length below the root and the group arc) and from the table (key, highest column, handlers): load
// time 0, no rows.
void InstallColumnTableDescriptor(const MibNode& entry, const ServedColumnTable& table, LONGLONG cache_mode,
                                  MibTableDescriptor* descriptor);
