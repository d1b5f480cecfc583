// Column tables: rows built from records as the column descriptions say, and answered from the rows.
#include "agents/framework/column_table.h"

#include <cstring>

#include "agents/framework/answers.h"
#include "common/records/record_bytes.h"
#include "platform/base/debug_output.h"

namespace {

// A row's cell: the number of a numeric column; for an OCTET STRING column, where its bytes start
// (from the row's start) and how many there are, or, for a string the engine stored, where its
// AsnOctetString stands. Cell 0 (no column has number 0) says where the engine's strings stand and how
// many there are, so that a row can be released without its table.
struct Cell {
  ULONG value;
  UINT length;
};

constexpr ULONG kMinusOne = 0xFFFFFFFFu;

Cell ReadCell(const BYTE* row, UINT column) {
  Cell cell;
  std::memcpy(&cell, row + std::size_t{column} * sizeof(Cell), sizeof(Cell));
  return cell;
}

void WriteCell(BYTE* row, UINT column, Cell cell) {
  std::memcpy(row + std::size_t{column} * sizeof(Cell), &cell, sizeof(Cell));
}

AsnOctetString ReadString(const BYTE* row, ULONG at) {
  AsnOctetString string;
  std::memcpy(&string, row + at, sizeof(string));
  return string;
}

ULONG ReadCount(const BYTE* field, BYTE width) {
  switch (width) {
    case 1:
      return field[0];
    case 2:
      return records::GetU16(field);
    default:
      return records::GetU32(field);
  }
}

// The bytes an OCTET STRING column answers: a text up to its NUL within its field, a count cut to the
// units its field has room for (an OID's sub-identifiers too), a fixed field whole, a rule's text
// (written to `scratch`), or none.
struct Octets {
  const BYTE* bytes;
  UINT length;
};

Octets OctetsOf(const ColumnDef& s, const BYTE* record, BYTE* scratch) {
  const BYTE* field = record + s.offset;
  switch (s.source) {
    case ColumnSource::kText: {
      const void* nul = std::memchr(field, 0, s.width);
      return {field, nul == nullptr ? s.width : static_cast<UINT>(static_cast<const BYTE*>(nul) - field)};
    }
    case ColumnSource::kCounted: {
      const ULONG count = ReadCount(field, s.count_width);
      return {field + s.count_width + s.count_pad,
              static_cast<UINT>(count < s.width ? count : s.width) * s.unit_size};
    }
    case ColumnSource::kOid: {  // the count is the one byte; the rest of its word is not read
      const ULONG count = field[0];
      return {field + s.count_width, static_cast<UINT>(count < s.width ? count : s.width) * s.unit_size};
    }
    case ColumnSource::kBytes:
      return {field, s.width};
    case ColumnSource::kRuleText: {
      const UINT length = s.text(field, s.width, scratch);
      return {scratch, length < kRuleTextRoom ? length : kRuleTextRoom};
    }
    default:
      return {nullptr, 0};
  }
}

ULONG NumberOf(const ColumnDef& s, const BYTE* record, const BYTE* paired) {
  ULONG value = 0;
  switch (s.source) {
    case ColumnSource::kByte:
      value = record[s.offset];
      break;
    case ColumnSource::kHalf:
      value = records::GetU16(record + s.offset);
      break;
    case ColumnSource::kWord:
      value = records::GetU32(record + s.offset);
      break;
    case ColumnSource::kPairedByte:
      if (paired == nullptr) return kMinusOne;  // no paired record: nothing is known
      value = paired[s.offset];
      break;
    case ColumnSource::kConstant:
      return s.constant;
    case ColumnSource::kRuleNumber:
      return s.number(record + s.offset, s.width);
    default:
      return 0;
  }
  return s.minus_one_at != 0 && value == s.minus_one_at ? kMinusOne : value;
}

// Whether the engine stores this column's bytes: a table's OCTET STRINGs when it says so; an OID's
// sub-identifiers always stay in the row.
bool EngineStores(const ColumnTable& table, const ColumnDef& s) {
  return table.strings == ColumnStrings::kEngineStored && s.source != ColumnSource::kOid;
}

// An OBJECT IDENTIFIER of the little-endian u32 sub-identifiers the row keeps: 0, or 5 when memory runs
// out. No sub-identifiers give the empty OID.
UINT AnswerStoredOid(SnmpVarBind* varbind, const BYTE* stored, UINT count) {
  SnmpUtilAsnAnyFree(&varbind->value);
  UINT* ids = nullptr;
  if (count != 0) {
    ids = static_cast<UINT*>(SnmpUtilMemAlloc(count * static_cast<UINT>(sizeof(UINT))));
    if (ids == nullptr) return SNMP_ERRORSTATUS_GENERR;
    for (UINT i = 0; i < count; ++i)
      ids[i] = records::GetU32(stored + std::size_t{i} * 4);
  }
  varbind->value.asnType = ASN_OBJECTIDENTIFIER;
  varbind->value.asnValue.object = AsnObjectIdentifier{count, ids};
  return SNMP_ERRORSTATUS_NOERROR;
}

bool BuildFromContext(const void* context, const BYTE* record, const BYTE* paired, MibRowEntry* entry) {
  return BuildColumnRow(*static_cast<const ColumnTable*>(context), record, paired, entry);
}

}  // namespace

bool BuildColumnRow(const ColumnTable& table, const BYTE* record, const BYTE* paired, MibRowEntry* entry) {
  BYTE scratch[kRuleTextRoom];
  const std::size_t cells = (std::size_t{table.highest_column} + 1) * sizeof(Cell);
  UINT engine_strings = 0;
  std::size_t copied = 0;
  for (UINT c = 1; c <= table.highest_column; ++c) {
    const ColumnDef& s = table.columns[c];
    if (!column::IsOctets(s)) continue;
    if (EngineStores(table, s)) {
      ++engine_strings;
    } else {
      copied += OctetsOf(s, record, scratch).length;
    }
  }
  const std::size_t strings_at = cells;
  const std::size_t size = cells + std::size_t{engine_strings} * sizeof(AsnOctetString) + copied;
  auto* row = static_cast<BYTE*>(AllocateRow(static_cast<UINT>(size)));
  if (row == nullptr) return false;
  entry->row = row;
  // The strings are known before any is stored, so that a row left half built is released whole.
  WriteCell(row, 0, {static_cast<ULONG>(strings_at), engine_strings});
  std::size_t next_string = strings_at;
  std::size_t at = strings_at + std::size_t{engine_strings} * sizeof(AsnOctetString);
  for (UINT c = 1; c <= table.highest_column; ++c) {
    const ColumnDef& s = table.columns[c];
    if (s.source == ColumnSource::kNone) continue;
    if (!column::IsOctets(s)) {
      WriteCell(row, c, {NumberOf(s, record, paired), 0});
      continue;
    }
    const Octets octets = OctetsOf(s, record, scratch);
    if (EngineStores(table, s)) {
      AsnOctetString stored{};
      const EngineFunctionTable* engine = *table.engine;
      if (engine == nullptr) return false;
      const UINT status = engine->StoreOctetString(octets.bytes, &stored, octets.length);
      std::memcpy(row + next_string, &stored, sizeof(stored));
      if (status != 0) return false;
      WriteCell(row, c, {static_cast<ULONG>(next_string), 0});
      next_string += sizeof(AsnOctetString);
      continue;
    }
    if (octets.length != 0) std::memcpy(row + at, octets.bytes, octets.length);
    WriteCell(row, c, {static_cast<ULONG>(at), octets.length});
    at += octets.length;
  }
  UINT index[kMaxIndexParts];
  std::size_t parts = 0;
  for (; parts < kMaxIndexParts && table.index_columns[parts] != 0; ++parts)
    index[parts] = ReadCell(row, table.index_columns[parts]).value;
  return SetRowIndex(entry, std::span<const UINT>(index, parts));
}

void ReleaseColumnRow(void* row) {
  if (row == nullptr) return;
  auto* bytes = static_cast<BYTE*>(row);
  const Cell strings = ReadCell(bytes, 0);
  for (UINT i = 0; i < strings.length; ++i) {
    const ULONG at = strings.value + i * static_cast<ULONG>(sizeof(AsnOctetString));
    SnmpUtilMemFree(ReadString(bytes, at).stream);
  }
}

UINT LoadColumnTable(const ColumnTable& table, MibTableDescriptor* descriptor, MibOpenKey open_key) {
  const PairedRowBuilder builder{table.record_size, table.paired_key_index, table.paired_record_size, &table,
                                 BuildFromContext,  ReleaseColumnRow};
  return LoadPairedTableRows(descriptor, builder, open_key);
}

void FreeColumnTableRows(MibTableDescriptor* descriptor) {
  FreeTableRows(descriptor, RowBuilder{1, nullptr, ReleaseColumnRow});
}

UINT AnswerColumn(const ColumnTable& table, const MibRowEntry* entry, UINT column, SnmpVarBind* varbind) {
  if (column == 0 || column > table.highest_column || table.columns[column].source == ColumnSource::kNone) {
    if (table.unserved_debug_text != nullptr) OutputDebugStringA(table.unserved_debug_text);
    if (table.silent_unserved) return SNMP_ERRORSTATUS_NOSUCHNAME;
    return table.unserved_line != nullptr ? AnswerColumnNotServed(table.unserved_line)
                                          : AnswerColumnNotServed();
  }
  if (entry == nullptr || entry->row == nullptr || varbind == nullptr) return SNMP_ERRORSTATUS_GENERR;
  const auto* row = static_cast<const BYTE*>(entry->row);
  const ColumnDef& s = table.columns[column];
  const Cell cell = ReadCell(row, column);
  if (!column::IsOctets(s)) {
    if (s.asn_type == ASN_INTEGER) return AnswerInteger(varbind, static_cast<LONG>(cell.value));
    return AnswerUnsigned(varbind, s.asn_type, cell.value);
  }
  if (s.source == ColumnSource::kOid) return AnswerStoredOid(varbind, row + cell.value, cell.length / 4);
  if (table.strings == ColumnStrings::kOwn)
    return AnswerOctets(varbind, row + cell.value, cell.length, s.asn_type);
  const AsnOctetString string = table.strings == ColumnStrings::kEngineStored
                                    ? ReadString(row, cell.value)
                                    : AsnOctetString{const_cast<BYTE*>(row + cell.value), cell.length, FALSE};
  const EngineFunctionTable* engine = *table.engine;
  if (engine == nullptr || engine->ReturnOctetString(varbind, string) != 0) return SNMP_ERRORSTATUS_GENERR;
  varbind->value.asnType = s.asn_type;  // an IpAddress keeps its type
  return SNMP_ERRORSTATUS_NOERROR;
}

ULONG ColumnNumber(const MibRowEntry& entry, UINT column) {
  return ReadCell(static_cast<const BYTE*>(entry.row), column).value;
}

void InstallColumnTableDescriptor(const MibNode& entry, const ServedColumnTable& table, LONGLONG cache_mode,
                                  MibTableDescriptor* descriptor) {
  MibTableDescriptor& d = *descriptor;
  d = MibTableDescriptor{};
  d.cache_mode = cache_mode;
  d.entry_oid = entry.oid;
  d.key_index = table.columns->key_index;
  d.one = 1;
  d.highest_column = table.columns->highest_column;
  d.full_entry_oid_length = kTornelRootLength + 1 + entry.oid.idLength;
  d.loader = table.load;
  d.get = table.get;
  d.set = table.set;
}
