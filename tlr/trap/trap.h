// TRAP: one enterprise notification under construction, and the calls that make and fill it.
//
// A trap is a block of AgentX variable bindings laid back to back (u16 type, u16 reserved, name OID,
// value), snmpTrapOID.0 first. The raising thread owns it until it hands it to TrapSend; from then on
// the trap queue and the "Trap" thread own it.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/base/types.h"

// Room for bindings in one trap.
constexpr std::size_t kTrapBindingRoom = 4088;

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

using TrapPtr = std::unique_ptr<TRAP>;

// A new, zero-filled trap, with snmpTrapOID.0 = `trap_oid` when one is given. Null when EnableTraps
// is 0 or memory is short.
TrapPtr TrapCreate(const BYTE* trap_oid);
