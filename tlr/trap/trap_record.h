// The trap store as the service fills it: every qualifying trap becomes a TrapRecord (its layout and
// builder are in agentx/trap_record.h) stored as one value of the trap store key.
#pragma once

#include <string>

#include "agentx/trap_record.h"
#include "common/trap_store.h"
#include "platform/base/time.h"
#include "platform/base/types.h"
#include "tlr/trap/trap.h"

// Builds and stores the record of `trap` when it qualifies, through the trap store shared with the
// bridge service (common/trap_store.h: unique value names, the bound). True when stored.
bool StoreTrapRecord(const TRAP& trap);

// Records deleted from the full store to make room, since the process began.
ULONG TrapStoreDroppedRecords();
