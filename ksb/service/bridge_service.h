// The bridge service "KSB Service": the service main, the control handler and its stop sequence.
//
// The service reports RUNNING at once (type 0x30, accepting STOP and SHUTDOWN), registers the
// extension agents, creates the MIB store keys and runs the poll loop until the stop sequence begins;
// the service main then returns, so that the dispatcher returns as soon as STOPPED is reported and
// the process ends (taking the ticker with it).
// STOP and SHUTDOWN run the stop sequence in the handler: the agents' values removed, the SNMP service
// restarted (up to 120 s), the stop event set (the ticker disconnects the transport), 2.5 s, STOPPED.
// The sequence reports STOP_PENDING first, with a wait hint that covers it and a check point that
// advances while the SNMP service stops. Any other control reports the status again.
#pragma once

#include "platform/base/types.h"
#include "platform/service/service.h"

inline constexpr WCHAR kBridgeServiceName[] = u"KSB Service";
constexpr DWORD kStopSettleMs = 2500;
// Covers the SNMP service's stop (120000 ms) and the settle pause.
constexpr DWORD kStopWaitHintMs = 125000;
// The service whose restart unloads the extension agents.
inline constexpr char kSnmpServiceName[] = "SNMP";

void BridgeServiceMain(DWORD argc, LPWSTR* argv);
void ServiceControlHandler(DWORD control);

// The stop sequence's check-point report while the SNMP service stops (every poll).
void ReportStopProgress();
