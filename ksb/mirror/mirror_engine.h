// The mirror engine: builds byte-packed little-endian records from the processor's answers by
// descriptor tables and writes them into the MIB store. A scalar mirror fills one record from
// several Gets; a table mirror walks a table and writes one record per row, named from a prefix
// and the row number ("%s%.3X").
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ksb/mirror/agentx_requests.h"
#include "ksb/mirror/walk_rows.h"
#include "platform/base/types.h"

enum class FieldKind : BYTE {
  kInteger,  // the low 1, 2 or 4 bytes of `integer`
  kText,     // `text` cut to width - 1 and NUL-terminated
  kBytes,    // at most width bytes of `bytes`
  // Exactly width bytes of `bytes`, stored only when it has at least that many (else the field stays
  // as it was).
  kAtLeastBytes,
  // A 32-bit count at the field's start, then at most width - 4 bytes of `bytes`: the count is that of
  // the bytes stored, never more than the room behind it.
  kCountedBytes,
};

// How an integer field stores an integer answer; an answer of another type, or a cell the walk did
// not bring, is never converted.
enum class IntegerConversion : BYTE {
  kNone,
  kZeroAsAllOnes,   // 0 stored as 4294967295
  kZeroAs255,       // 0 stored as 255
  kProcessorState,  // 2 stored as 0, 1 as 255, any other value as 3
};

// The value an integer field stores for `value`.
DWORD ConvertInteger(IntegerConversion conversion, DWORD value);

// One field of a record: where it lies, its width, its kind and the object (scalar mirrors: the
// object's sub-identifiers below 1.3.6.1.4) or column (table mirrors) it comes from.
struct RecordField {
  std::size_t offset;
  std::size_t width;
  FieldKind kind;
  std::span<const DWORD> object;  // scalar mirrors
  DWORD column = 0;               // table mirrors
  IntegerConversion conversion = IntegerConversion::kNone;
};

// Stores `value` into the field of `record` by the field rules.
void PutField(std::span<BYTE> record, const RecordField& field, const AgentxValue& value);

enum class ScalarWrite : BYTE {
  kDeleteFirst,      // the value is deleted, then written
  kOverwrite,        // written in place
  kOnSuccess,        // written only when its last request was answered
  kReadModifyWrite,  // starts from the stored binary value (as much of it as the record holds)
};

struct ScalarMirror {
  const WCHAR* key;  // below the MIB store root
  const WCHAR* value;
  std::size_t record_size;
  std::span<const RecordField> fields;
  ScalarWrite write;
};

struct TableMirror {
  const WCHAR* key;  // below the MIB store root
  const char* prefix;
  std::span<const DWORD> entry;  // the entry OID below 1.3.6.1.4
  std::size_t index_length;
  std::size_t record_size;
  std::span<const RecordField> fields;
};

// The row value name: prefix and at least three upper-case hexadecimal digits.
std::u16string RowValueName(const char* prefix, std::size_t row);

// Runs a scalar mirror. A transport failure writes nothing and is returned at once; an unanswered
// Get leaves its field zero (or, read-modify-write, as stored). Returns the last request's status.
DWORD RunScalarMirror(AgentxRequester& requester, const ScalarMirror& mirror);

// Runs scalar mirrors one after the other until one fails by the transport. Returns the status of
// the last one run.
DWORD RunScalarMirrors(AgentxRequester& requester, std::span<const ScalarMirror> mirrors);

// Runs a table mirror: the walk; on failure the key stays as it was; else every row is written in
// place and the values this refresh did not write are deleted. Returns the walk's status.
DWORD RunTableMirror(AgentxRequester& requester, const TableMirror& mirror);

// Called after each row's value is written, with its name and record.
using RowWritten = std::function<void(const std::u16string& name, std::span<const BYTE> record)>;
// Writes the rows of a walked table into the mirror's key in place, then deletes what this refresh
// did not write (the key's other values and its sub-keys).
void WriteTableRows(const TableMirror& mirror, const WalkRows& rows, const RowWritten& row_written = {});

// The group headers: `MibStats` (arc, condition, poll interval), `RevMajor`, `RevMinor`.
struct GroupHeader {
  BYTE arc;
  const WCHAR* key;  // below the MIB store root
  bool delete_first;
};
inline constexpr std::size_t kGroupHeaderCount = 13;
extern const GroupHeader kGroupHeaders[kGroupHeaderCount];

// Writes one group's header. Returns the status of its last request.
DWORD WriteGroupHeader(AgentxRequester& requester, const GroupHeader& header, DWORD poll_interval);
