// The coldStart trap that the service raises once at start.
#pragma once

// Queues coldStart (1.3.6.1.6.3.1.1.5.1) with snmpTrapEnterprise.0 = the sub-agent's identifier
// tornel.42; nothing when traps are disabled. It lies outside tornel.0, so it is sent, not stored.
void SendColdStartTrap();
