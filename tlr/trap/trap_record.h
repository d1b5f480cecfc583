// TrapRecord: the stored form of an enterprise trap, a 4060-byte REG_BINARY value in the registry trap
// store, from which the SNMP extension agents raise SNMP traps; and the store that keeps them.
//
// Layout (little-endian): 8 zero bytes; an AgentX Notify header (version 1, type 12, flags 0, session
// 51, transaction 0, packet 0, payload length = bytes used - 28); sysUpTime.0 = TimeTicks;
// snmpTrapOID.0 = tornel.0.N; then the trap's further bindings with every OID in prefix form; zeros to
// the end. Only traps whose trap OID is tornel.0.N in full form are stored.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "common/trap_store.h"
#include "platform/base/time.h"
#include "platform/base/types.h"
#include "tlr/trap/trap.h"

constexpr std::size_t kTrapRecordStatus = 0;          // 8 bytes, zero as written here
constexpr std::size_t kTrapRecordPduHeader = 8;       // 20 bytes, the AgentX header
constexpr std::size_t kTrapRecordSessionId = 12;      // u32
constexpr std::size_t kTrapRecordPayloadLength = 24;  // u32
constexpr std::size_t kTrapRecordPayload = 28;
constexpr std::size_t kTrapRecordUpTime = 52;       // u32, hundredths of a second since boot
constexpr std::size_t kTrapRecordTrapOid = 88;      // OID header of tornel.0.N (prefix 4)
constexpr std::size_t kTrapRecordTrapNumber = 104;  // u32 N
constexpr std::size_t kTrapRecordBindings = 108;
static_assert(kTrapRecordPduHeader + 20 == kTrapRecordPayload);
static_assert(kTrapRecordTrapNumber + 4 == kTrapRecordBindings && kTrapRecordBindings < kTrapRecordSize);

constexpr DWORD kTrapRecordSession = 51;

using TrapRecordBytes = std::array<BYTE, kTrapRecordSize>;

enum class TrapRecordResult {
  kBuilt,         // every binding is in the record
  kTruncated,     // built; the bindings from the first that did not fit on are left out
  kNotQualified,  // no bindings, or the trap OID is not tornel.0.N in full form
  kCannotEncode,  // a binding is malformed or an OID can't be put in prefix form
};

// Builds the record of `trap` into `record` (which it zero-fills first). `up_time` goes to byte 52.
TrapRecordResult BuildTrapRecord(const TRAP& trap, DWORD up_time, TrapRecordBytes& record);

// Builds and stores the record of `trap` when it qualifies, through the trap store shared with the
// bridge service (common/trap_store.h: unique value names, the bound). True when stored.
bool StoreTrapRecord(const TRAP& trap);

// Records deleted from the full store to make room, since the process began.
ULONG TrapStoreDroppedRecords();
