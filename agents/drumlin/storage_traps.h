// The storage agent's traps: its known-trap table, the expected-varbind lists of the traps it decodes
// and the decoder that checks a trap-store record against them.
#pragma once

#include <cstddef>
#include <span>

#include "agents/framework/trap_pipeline.h"
#include "agents/framework/trap_record_reader.h"
#include "platform/base/types.h"

// One expected varbind after sysName.0 and tornel.11.2.11.1.0: its type, the arcs after tornel up to
// the column, and the number of index sub-identifiers that follow them in the record.
struct ExpectedTrapVarBind {
  BYTE type;  // 2 INTEGER, 4 OCTET STRING
  BYTE arc_count;
  UINT arcs[6];
  BYTE index_count;
};

// The expected list of one trap number (empty span: the number has none).
std::span<const ExpectedTrapVarBind> StorageTrapList(DWORD trap_number);

// The 64 known traps in table order.
std::span<const KnownTrapTable> DrumlinKnownTraps();

// The pipeline's per-library points of the storage agent.
extern const TrapPipelineDescription kDrumlinTrapPipeline;

// Checks one record (`length` bytes may be read) against its trap's list and queues its values:
// 0 when queued, 1 when refused, else BuildTrapVarBinds' result.
LONG DecodeStorageTrap(const BYTE* record, LONG length);
