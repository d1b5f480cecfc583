// The server agent's traps: its known-trap table and the decoder that turns a trap-store record of a
// server trap into one queued trap. The pipeline's per-library points take both from here.
#pragma once

#include <span>

#include "agents/framework/trap_pipeline.h"
#include "platform/base/types.h"

// The known server traps in table order. Safe to call while globals are being initialised.
std::span<const KnownTrapTable> BexleyKnownTraps();

// Checks one record (`length` bytes may be read) of the trap FindKnownTrap chose and queues its values:
// 0 only after BuildTrapVarBinds returned 0; any other result leaves the record in the store.
LONG DecodeServerTrap(const BYTE* record, LONG length);

// The pipeline's per-library points of the server agent.
extern const TrapPipelineDescription kBexleyTrapPipeline;
