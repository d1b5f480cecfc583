// The trap side of the framework until the trap pipeline exists: it starts, and has no trap to give.
#include "agents/framework/agent.h"

BOOL InitTrapPipeline() {
  return TRUE;
}

BOOL AgentTrap(AsnObjectIdentifier* /*enterprise*/, AsnInteger32* /*generic_trap*/,
               AsnInteger32* /*specific_trap*/, AsnTimeticks* /*time_stamp*/, SnmpVarBindList* /*varbinds*/) {
  return FALSE;
}
