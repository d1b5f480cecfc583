// TRAP: one enterprise notification under construction, and the calls that make and fill it.
//
// A trap is a block of AgentX variable bindings laid back to back (u16 type, u16 reserved, name OID,
// value), snmpTrapOID.0 first. The raising thread owns it until it hands it to TrapSend; from then on
// the trap queue and the "Trap" thread own it.
#pragma once

#include <cstddef>
#include <memory>

#include "agentx/trap_record.h"
#include "platform/base/types.h"

using TrapPtr = std::unique_ptr<TRAP>;

// A new, zero-filled trap, with snmpTrapOID.0 = `trap_oid` when one is given. Null when EnableTraps
// is 0 or memory is short.
TrapPtr TrapCreate(const BYTE* trap_oid);
