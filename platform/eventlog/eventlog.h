// The event log's write side: an application registers its event source by name and reports events,
// which go to $WINHOST_ROOT/eventlog.jsonl, one JSON object a line:
//   {"log": "Application", "source": "...", "type": "error"|"warning"|"information"|"success"|
//    "audit_success"|"audit_failure", "category": N, "event_id": N (the full 32-bit id),
//    "strings": ["...", ...], "data": "hex of the raw data", "time": FILETIME units, "pid": N}
#pragma once

#include <string>

#include "platform/base/types.h"

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// A null or empty source name fails with ERROR_INVALID_PARAMETER; a server name other than this
// host (null) fails with ERROR_BAD_NETPATH. The handle is closed with DeregisterEventSource.
HANDLE RegisterEventSourceW(LPCWSTR server_name, LPCWSTR source_name);
HANDLE RegisterEventSourceA(LPCSTR server_name, LPCSTR source_name);
BOOL DeregisterEventSource(HANDLE event_log);

// Writes one line to the sink. `user_sid` is not recorded. FALSE with ERROR_INVALID_HANDLE for a
// handle that is not an event source, ERROR_INVALID_PARAMETER when strings or data are missing for
// their counts, ERROR_CANTWRITE when the sink can't be written.
BOOL ReportEventW(HANDLE event_log, WORD type, WORD category, DWORD event_id, PVOID user_sid,
                  WORD num_strings, DWORD data_size, LPCWSTR* strings, LPVOID raw_data);
BOOL ReportEventA(HANDLE event_log, WORD type, WORD category, DWORD event_id, PVOID user_sid,
                  WORD num_strings, DWORD data_size, LPCSTR* strings, LPVOID raw_data);

namespace winhost::eventlog {

// The sink's path, $WINHOST_ROOT/eventlog.jsonl.
std::string SinkPath();

}  // namespace winhost::eventlog
