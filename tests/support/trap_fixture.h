// Trap-store records for tests: a trap number and its varbinds become a record through the service's
// own record builder, optionally patched into a malformed one, and stored under a name of its own.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "agentx/trap_record.h"
#include "platform/base/types.h"

namespace trap_fixture {

// One varbind after snmpTrapOID.0: its type, its name up to the column in full form, the row's index
// sub-identifiers, and its value (`number` for INTEGER, `text` for OCTET STRING; an IpAddress value
// is its 4 bytes in `text`).
struct VarBind {
  WORD type = 0;
  std::vector<DWORD> arcs;
  std::vector<DWORD> index;
  DWORD number = 0;
  std::string text;
};

// sysName.0 with `text` (may hold NUL bytes).
VarBind SysName(const std::string& text);
// tornel.11.2.11.1.0 = `value`.
VarBind TrapHost(DWORD value);
// tornel.<arcs>.<index> as INTEGER or OCTET STRING.
VarBind TornelInteger(std::initializer_list<DWORD> arcs, std::vector<DWORD> index, DWORD value);
VarBind TornelText(std::initializer_list<DWORD> arcs, std::vector<DWORD> index, const std::string& text);

// Bytes written over the built record at `offset`.
struct Patch {
  std::size_t offset;
  std::vector<BYTE> bytes;
};
// A patch of one little-endian 32-bit word.
Patch Word(std::size_t offset, DWORD value);

// The record of trap tornel.0.`trap_number` with `varbinds` (sysName.0 and tornel.11.2.11.1.0
// included as the caller gives them), built by BuildTrapRecord with up-time `up_time`, then patched.
// The result has the record's size unless a patch reaches past it (the record grows, zero-filled).
std::vector<BYTE> Record(DWORD trap_number, const std::vector<VarBind>& varbinds,
                         const std::vector<Patch>& patches = {}, DWORD up_time = 100);

// Stores `bytes` as one REG_BINARY value of the trap store under a name no other stored record has
// (the service's name form, with a "_<n>" suffix). Returns the name.
std::u16string Store(const std::vector<BYTE>& bytes);

// The values now in the trap store, in enumeration order: name and bytes.
struct StoredRecord {
  std::u16string name;
  std::vector<BYTE> bytes;
};
std::vector<StoredRecord> StoredRecords();

// Varbinds written as text, for table-driven tests: blank-separated "i:<arcs>" (INTEGER) or
// "s:<arcs>" (OCTET STRING), each name below tornel in full, instance included
// ("i:6.2.9.3.1.1.7.3 s:2.2.4.17.0"). The record's varbinds count from 0 (sysName.0 and
// tornel.11.2.11.1.0 come first), so the first one of the text is position 2; the value at position k
// is the integer LayoutNumber(k) or the text LayoutText(k) (1 to 8 bytes long).
std::vector<VarBind> TornelVarBinds(const std::string& text);
DWORD LayoutNumber(std::size_t position);
std::string LayoutText(std::size_t position);

// The record of `trap_number`: sysName.0 = `host`, tornel.11.2.11.1.0 = `trap_host`, then the
// varbinds of `text`, then patched.
std::vector<BYTE> LayoutRecord(DWORD trap_number, const std::string& text,
                               const std::string& host = "server-host", DWORD trap_host = 1,
                               const std::vector<Patch>& patches = {});

// One row of a test's record table: the trap numbers that share a layout, and its varbinds as text.
struct LayoutRow {
  std::vector<DWORD> trap_numbers;
  std::string varbinds;
};
// Stores the LayoutRecord of every number of every row, in row order. Returns the names.
std::vector<std::u16string> StoreLayoutRows(const std::vector<LayoutRow>& rows);

// Where the varbind that follows the sysName.0 varbind starts, for a sysName of `length` bytes.
constexpr std::size_t AfterSysName(std::size_t length) {
  return (kTrapRecordBindings + 28 + length + 3) & ~std::size_t{3};
}

}  // namespace trap_fixture
