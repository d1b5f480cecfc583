// The standard linkUp and linkDown notifications of an interface.
#pragma once

#include "platform/base/types.h"
#include "tlr/trap/trap.h"

// The trap, not yet sent: snmpTrapOID.0 = linkUp (1.3.6.1.6.3.1.1.5.4) or linkDown (…5.3), then
// ifIndex.N, ifAdminStatus.N and ifOperStatus.N (Integers), then snmpTrapEnterprise.0. Null when
// traps are disabled.
TrapPtr BuildLinkTrap(bool up, DWORD if_index, DWORD admin_status, DWORD oper_status);
// Builds and sends it (nothing when traps are disabled). These traps are never stored.
void SendLinkTrap(bool up, DWORD if_index, DWORD admin_status, DWORD oper_status);
