// TrapRecord: the stored form of an enterprise trap, a 4060-byte REG_BINARY value in the registry trap
// store, from which the SNMP extension agents raise SNMP traps. The service writes the records, the
// agents read them: both sides take the layout from here.
//
// Layout (little-endian): 8 zero bytes; an AgentX Notify header (version 1, type 12, flags 0, session
// 51, transaction 0, packet 0, payload length = bytes used - 28); sysUpTime.0 = TimeTicks;
// snmpTrapOID.0 = tornel.0.N; then the trap's further bindings with every OID in prefix form; zeros to
// the end. Only traps whose trap OID is tornel.0.N in full form are stored.
#pragma once

#include <array>
#include <cstddef>

#include "platform/base/types.h"
#include "tornel_config.h"

// Room for bindings in one trap.
constexpr std::size_t kTrapBindingRoom = 4088;

// TRAP: one enterprise notification under construction. A block of AgentX variable bindings laid back
// to back (u16 type, u16 reserved, name OID, value), snmpTrapOID.0 first.
struct TRAP {
  DWORD used = 0;                        // bytes of bindings used
  DWORD count = 0;                       // number of bindings
  BYTE bindings[kTrapBindingRoom] = {};  // zero-filled, so no unwritten byte ever leaves the trap

  // Appends snmpTrapOID.0 (1.3.6.1.6.3.1.1.4.1.0, prefix form) of type OBJECT IDENTIFIER with `oid`
  // as its value. False, with the trap unchanged, when it doesn't fit.
  bool AddTrapOid(const BYTE* oid);
  // Appends snmpTrapEnterprise.0 (1.3.6.1.6.3.1.1.4.3.0, prefix form) of type OBJECT IDENTIFIER with
  // `oid` as its value; a null `oid` stands for tornel.9.4.10 in full form. False when it doesn't fit.
  bool AddEnterprise(const BYTE* oid = nullptr);
  // Copies one complete binding, built with the Ax binding helpers, behind the last and counts it.
  // False, with the trap unchanged, when it doesn't fit in the room left.
  bool AddVarBind(const BYTE* binding);
};
static_assert(sizeof(TRAP) == 8 + kTrapBindingRoom, "a trap is one 4096-byte block");

constexpr std::size_t kTrapRecordSize = 4060;
constexpr std::size_t kTrapRecordStatus = 0;          // 8 bytes, zero as written here
constexpr std::size_t kTrapRecordPduHeader = 8;       // 20 bytes, the AgentX header
constexpr std::size_t kTrapRecordSessionId = 12;      // u32
constexpr std::size_t kTrapRecordPayloadLength = 24;  // u32
constexpr std::size_t kTrapRecordPayload = 28;
constexpr std::size_t kTrapRecordUpTimeBinding = 28;   // 24 bytes: kTrapRecordUpTimeHead
constexpr std::size_t kTrapRecordUpTime = 52;          // u32, hundredths of a second since boot
constexpr std::size_t kTrapRecordTrapOidBinding = 56;  // 48 bytes: kTrapRecordTrapOidHead
constexpr std::size_t kTrapRecordTrapOid = 88;         // OID header of tornel.0.N (prefix 4)
constexpr std::size_t kTrapRecordTrapNumber = 104;     // u32 N
constexpr std::size_t kTrapRecordBindings = 108;
static_assert(kTrapRecordPduHeader + 20 == kTrapRecordPayload);
static_assert(kTrapRecordTrapNumber + 4 == kTrapRecordBindings && kTrapRecordBindings < kTrapRecordSize);

constexpr DWORD kTrapRecordSession = 51;

namespace trap_record_detail {

template <std::size_t N>
constexpr void PutWord(std::array<BYTE, N>& out, std::size_t at, DWORD value) {
  for (std::size_t i = 0; i < 4; ++i)
    out[at + i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace trap_record_detail

// The sysUpTime.0 binding's head, as every record holds it at byte 28: type TimeTicks (67), reserved
// 0, name 1.3.6.1.2.1.1.3.0 in prefix form (n_subid 4, prefix 2, include 0, reserved 0, 1.1.3.0).
inline constexpr std::array<BYTE, 24> kTrapRecordUpTimeHead = [] {
  std::array<BYTE, 24> head{};
  head[0] = 67;
  head[4] = 4;
  head[5] = 2;
  const DWORD arcs[] = {1, 1, 3, 0};
  for (std::size_t i = 0; i < 4; ++i)
    trap_record_detail::PutWord(head, 8 + 4 * i, arcs[i]);
  return head;
}();
static_assert(kTrapRecordUpTimeBinding + kTrapRecordUpTimeHead.size() == kTrapRecordUpTime);

// The snmpTrapOID.0 binding up to the trap number, as every record holds it at byte 56: type OBJECT
// IDENTIFIER (6), reserved 0, name 1.3.6.1.6.3.1.1.4.1.0 in prefix form (n_subid 6, prefix 6), then the
// value's head (n_subid 4, prefix 4, include 1, reserved 0) and its sub-identifiers 1, the enterprise
// number and 0; the trap number N follows at byte 104, so the value is tornel.0.N.
inline constexpr std::array<BYTE, 48> kTrapRecordTrapOidHead = [] {
  std::array<BYTE, 48> head{};
  head[0] = 6;
  head[4] = 6;
  head[5] = 6;
  const DWORD name_arcs[] = {3, 1, 1, 4, 1, 0};
  for (std::size_t i = 0; i < 6; ++i)
    trap_record_detail::PutWord(head, 8 + 4 * i, name_arcs[i]);
  head[32] = 4;
  head[33] = 4;
  head[34] = 1;
  const DWORD value_arcs[] = {1, TORNEL_ENTERPRISE, 0};
  for (std::size_t i = 0; i < 3; ++i)
    trap_record_detail::PutWord(head, 36 + 4 * i, value_arcs[i]);
  return head;
}();
static_assert(kTrapRecordTrapOidBinding + kTrapRecordTrapOidHead.size() == kTrapRecordTrapNumber);
static_assert(kTrapRecordTrapOidBinding + 32 == kTrapRecordTrapOid);

using TrapRecordBytes = std::array<BYTE, kTrapRecordSize>;

enum class TrapRecordResult {
  kBuilt,         // every binding is in the record
  kTruncated,     // built; the bindings from the first that did not fit on are left out
  kNotQualified,  // no bindings, or the trap OID is not tornel.0.N in full form
  kCannotEncode,  // a binding is malformed or an OID can't be put in prefix form
};

// Builds the record of `trap` into `record` (which it zero-fills first). `up_time` goes to byte 52.
TrapRecordResult BuildTrapRecord(const TRAP& trap, DWORD up_time, TrapRecordBytes& record);

// HKLM\ the trap store key. Its value names are not part of the layout: readers take every value of
// the key whatever its name.
inline constexpr WCHAR kTrapStoreKey[] = u"SYSTEM\\CurrentControlSet\\Services\\ksb\\MibStore\\Traps";
