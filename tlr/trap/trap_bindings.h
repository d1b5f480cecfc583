// Small helpers that fill an enterprise trap: one binding by its full name, and the host name that
// the storage and system traps carry first.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tlr/trap/trap.h"

// An OctetString or Integer binding of the full OID `name`; nothing is added when the name is too long.
void TrapAddString(TRAP* trap, const std::vector<DWORD>& name, const std::string& value);
void TrapAddInteger(TRAP* trap, const std::vector<DWORD>& name, DWORD value);
// The trap tornel.0.<number> (null when traps are disabled).
TrapPtr TrapCreateNumbered(DWORD number);
// The host's fully qualified DNS name, "Unknown" when it can't be read.
std::string TrapHostName();
