// The registry trap store: the key below the MIB store where the service and the bridge service put
// their trap records (4060-byte REG_BINARY values) and from which the SNMP extension agents raise and
// delete them. Both writers store through StoreTrapRecordBytes, so that value names stay unique
// across the two processes and the store stays bounded.
#pragma once

#include <cstddef>
#include <string>

#include "agentx/trap_record.h"  // the record's size and the store key
#include "platform/base/time.h"
#include "platform/base/types.h"

// The most records the store keeps; storing beyond it deletes the oldest first.
constexpr DWORD kTrapStoreMaxRecords = 512;

// The named mutex every writer of the store holds while it picks a name and writes.
inline constexpr WCHAR kTrapStoreMutexName[] = u"TornelTrapStoreWriter";
// How long a writer waits for it; past that the record is written without it.
constexpr DWORD kTrapStoreLockTimeoutMs = 5000;

// The value name of a record stored at `local_time`: "YYYY/MM/DD_hh:mm:ss.mmmm".
std::u16string TrapRecordName(const SYSTEMTIME& local_time);

struct TrapStoreResult {
  bool stored = false;
  ULONG dropped = 0;  // oldest records deleted to make room
};

// Stores `record` (kTrapRecordSize bytes) under TrapRecordName of the local time now, with "_<n>"
// appended when that name is taken, under the writers' named mutex; the key is created when missing.
TrapStoreResult StoreTrapRecordBytes(const BYTE* record);
