// The event log's write side: an application registers its event source by name and reports events,
// which go to $WINHOST_ROOT/eventlog.jsonl, one JSON object a line:
//   {"log": "Application", "source": "...", "type": "error"|"warning"|"information"|"success"|
//    "audit_success"|"audit_failure", "category": N, "event_id": N (the full 32-bit id),
//    "strings": ["...", ...], "data": "hex of the raw data", "time": FILETIME units, "pid": N}
#pragma once

#include <string>
#include <vector>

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

// The record type an event id's severity bits (its top two) give: error, warning, information or
// success.
inline WORD TypeOfEventId(DWORD event_id) {
  switch (event_id >> 30) {
    case 3:
      return EVENTLOG_ERROR_TYPE;
    case 2:
      return EVENTLOG_WARNING_TYPE;
    case 1:
      return EVENTLOG_INFORMATION_TYPE;
    default:
      return EVENTLOG_SUCCESS;
  }
}

}  // namespace winhost::eventlog

// The reading side. Every record of eventlog.jsonl is numbered by its line (the first is 1); a log
// holds the lines whose "log" is its name. Records are handed out in the EVENTLOGRECORD form: the
// 56-byte header below, the source and computer names (UTF-16, NUL-ended), the insertion strings
// (UTF-16, NUL-ended), the raw data, padding to 4 bytes and the record's length once more.
constexpr DWORD EVENTLOG_SEQUENTIAL_READ = 0x0001;
constexpr DWORD EVENTLOG_SEEK_READ = 0x0002;
constexpr DWORD EVENTLOG_FORWARDS_READ = 0x0004;
constexpr DWORD EVENTLOG_BACKWARDS_READ = 0x0008;

// Offsets in the record header.
constexpr DWORD kEventLogRecordLength = 0;
constexpr DWORD kEventLogRecordReserved = 4;  // the signature "LfLe"
constexpr DWORD kEventLogRecordNumber = 8;
constexpr DWORD kEventLogRecordTimeGenerated = 12;
constexpr DWORD kEventLogRecordTimeWritten = 16;
constexpr DWORD kEventLogRecordEventId = 20;
constexpr DWORD kEventLogRecordEventType = 24;
constexpr DWORD kEventLogRecordNumStrings = 26;
constexpr DWORD kEventLogRecordEventCategory = 28;
constexpr DWORD kEventLogRecordReservedFlags = 30;
constexpr DWORD kEventLogRecordClosingRecordNumber = 32;
constexpr DWORD kEventLogRecordStringOffset = 36;
constexpr DWORD kEventLogRecordUserSidLength = 40;
constexpr DWORD kEventLogRecordUserSidOffset = 44;
constexpr DWORD kEventLogRecordDataLength = 48;
constexpr DWORD kEventLogRecordDataOffset = 52;
constexpr DWORD kEventLogRecordHeaderSize = 56;
constexpr DWORD kEventLogSignature = 0x654C664C;

// Opens a log by name for reading ("Application" when the name is null or empty; the name of a
// source opens the log it writes to). Closed with CloseEventLog.
HANDLE OpenEventLogA(LPCSTR server_name, LPCSTR source_name);
BOOL CloseEventLog(HANDLE event_log);
// The number of the log's oldest record (0 when empty) and the number of its records.
BOOL GetOldestEventLogRecord(HANDLE event_log, PDWORD oldest_record);
BOOL GetNumberOfEventLogRecords(HANDLE event_log, PDWORD number_of_records);
// Reads records into `buffer`: with EVENTLOG_SEEK_READ from `record_offset`, else on from where the
// last read of this handle stopped; forwards or backwards. As many whole records as fit. FALSE with
// ERROR_HANDLE_EOF (38) when there is no such record (also in an empty log), ERROR_INSUFFICIENT_BUFFER
// (122) with `min_bytes_needed` when not even the first record fits.
BOOL ReadEventLogA(HANDLE event_log, DWORD read_flags, DWORD record_offset, LPVOID buffer,
                   DWORD bytes_to_read, DWORD* bytes_read, DWORD* min_bytes_needed);
// Sets `event` each time any process of this host writes a record to the log, until the log handle
// is closed.
BOOL NotifyChangeEventLog(HANDLE event_log, HANDLE event);

namespace winhost::eventlog {

// Writes one record as `source`'s to `log` (eventcreate's path; ReportEvent writes to "Application").
BOOL WriteRecord(const std::string& log, const std::string& source, WORD type, WORD category, DWORD event_id,
                 const std::vector<std::string>& strings, const std::string& data_hex = std::string());

}  // namespace winhost::eventlog
