// The trap store as the service fills it: every qualifying trap becomes a TrapRecord (its layout and
// builder are in agentx/trap_record.h) stored as one value of the trap store key.
#pragma once

#include <string>

#include "agentx/trap_record.h"
#include "platform/base/time.h"
#include "platform/base/types.h"
#include "tlr/trap/trap.h"

// The value name of a record stored at `local_time`: "YYYY/MM/DD_hh:mm:ss.mmmm".
std::u16string TrapRecordName(const SYSTEMTIME& local_time);

// The most records the store keeps; storing beyond it deletes the oldest first.
constexpr DWORD kTrapStoreMaxRecords = 512;

// Builds and stores the record of `trap` when it qualifies, under a value name made unique in the
// store (TrapRecordName of now, with "_<n>" appended when that name is taken). True when stored.
bool StoreTrapRecord(const TRAP& trap);

// Records deleted from the full store to make room, since the process began.
ULONG TrapStoreDroppedRecords();
