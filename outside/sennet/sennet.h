// The outside trap forwarder, loaded by the agents as "sennet.DLL": whether it forwards traps, and the
// forwarding of one trap. Zero from Rx4ForwardTrap means the trap was forwarded.
//
// The stand-in reads $WINHOST_ROOT/sennet/settings.json at every call ({"enabled": 0|1, "result": N};
// missing file or member: enabled, result 0) and appends every forwarded trap as one JSON line to
// $WINHOST_ROOT/sennet/forwarded.jsonl: {"generic": N, "specific": N, "enterprise": "1.3.6...",
// "varbinds": [{"name": "1.3...", "type": N, "value": N or "text"}], "pid": N}.
#pragma once

#include "platform/base/types.h"
#include "platform/snmpapi/snmpapi.h"

inline constexpr char kSennetTrapsEnabledExport[] = "Rx4TrapsEnabled";
inline constexpr char kSennetForwardTrapExport[] = "Rx4ForwardTrap";

// Nonzero when traps are to be forwarded.
using PFNRX4TRAPSENABLED = DWORD (*)();
// Forwards one trap; the caller keeps the enterprise and the varbinds. 0 on success.
using PFNRX4FORWARDTRAP = DWORD (*)(AsnInteger32 generic_trap, AsnInteger32 specific_trap,
                                    const AsnObjectIdentifier* enterprise, const SnmpVarBindList* varbinds);
