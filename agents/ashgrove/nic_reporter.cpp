/*
 * Writes one event for the NIC agent to the Windows event log, with an optional text and the error
 * code as raw data.
 */
#include "agents/ashgrove/nic_traps.h"
#include "platform/eventlog/eventlog.h"

void ReportNicAgentError(DWORD event_id, LPCWSTR text, DWORD code) {
  HANDLE source = RegisterEventSourceW(nullptr, kNicAgentEventSource);
  if (source == nullptr) return;
  LPCWSTR strings[] = {text};
  ReportEventW(source, winhost::eventlog::TypeOfEventId(event_id), 0, event_id, nullptr,
               text != nullptr ? 1 : 0, sizeof(code), text != nullptr ? strings : nullptr, &code);
  DeregisterEventSource(source);
}
