// The event log's write side over the JSON-lines sink.
#include "platform/eventlog/eventlog.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/host.h"
#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/etw/etw_sink.h"

namespace {

// The object behind a RegisterEventSource handle. It carries nothing but the source name in UTF-8,
// which Report copies into the records written through the handle.
class EventSource final : public winhost::KernelObject {
 public:
  explicit EventSource(std::string name) : name_(std::move(name)) {}
  const char* Kind() const override { return "event source"; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Compares the whole value, not single bits: 3 (error and warning together) gives "unknown".
// TypeCode on the reading side parses these words and takes "unknown" for success, so a changed
// word must change there too.
const char* TypeName(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS:
      return "success";
    case EVENTLOG_ERROR_TYPE:
      return "error";
    case EVENTLOG_WARNING_TYPE:
      return "warning";
    case EVENTLOG_INFORMATION_TYPE:
      return "information";
    case EVENTLOG_AUDIT_SUCCESS:
      return "audit_success";
    case EVENTLOG_AUDIT_FAILURE:
      return "audit_failure";
    default:
      return "unknown";
  }
}

// Two lowercase digits a byte, high half first: 0x7A becomes "7a". With size 0 the pointer is not
// touched, so a null pointer is fine then.
std::string Hex(const BYTE* data, DWORD size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2u);
  for (DWORD i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xF]);
  }
  return out;
}

// The server name is checked before the source, so a call with both wrong reports
// ERROR_BAD_NETPATH.
HANDLE Register(LPCWSTR server_name, const std::u16string& source) {
  if (server_name != nullptr && server_name[0] != 0) {
    SetLastError(ERROR_BAD_NETPATH);
    return nullptr;
  }
  if (source.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return winhost::InsertHandle(std::make_shared<EventSource>(winhost::WideToUtf8(source)));
}

// Both ReportEvent forms end here once their strings are UTF-8. They check the string array first,
// so a call with a bad handle and missing strings fails with ERROR_INVALID_PARAMETER.
BOOL Report(HANDLE event_log, WORD type, WORD category, DWORD event_id, std::vector<std::string> strings,
            DWORD data_size, LPVOID raw_data) {
  // Holding the object here keeps the name valid until the record is written, even if another
  // thread deregisters the handle meanwhile.
  auto source = winhost::LookupHandleAs<EventSource>(event_log);
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (data_size != 0 && raw_data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return winhost::eventlog::WriteRecord("Application", source->name(), type, category, event_id, strings,
                                        Hex(static_cast<const BYTE*>(raw_data), data_size));
}

}  // namespace

namespace winhost::eventlog {

BOOL WriteRecord(const std::string& log, const std::string& source, WORD type, WORD category, DWORD event_id,
                 const std::vector<std::string>& strings, const std::string& data_hex) {
  // BuildRecord and LogRecords look these keys up by name, so renaming one here makes the reader
  // fall back to its default. The reader does not use "pid".
  nlohmann::json line = {
      {"log", log},
      {"source", source},
      {"type", TypeName(type)},
      {"category", category},
      {"event_id", event_id},
      {"strings", strings},
      {"data", data_hex},
      {"time", winhost::clock::NowFileTime()},
      {"pid", static_cast<long>(::getpid())},
  };
  if (!winhost::etw::AppendJsonLine(winhost::eventlog::SinkPath(), line)) {
    SetLastError(ERROR_CANTWRITE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace winhost::eventlog

HANDLE RegisterEventSourceW(LPCWSTR server_name, LPCWSTR source_name) {
  // A null name becomes an empty one, which Register refuses; building a string from a null
  // pointer would be undefined.
  return Register(server_name, source_name == nullptr ? std::u16string() : std::u16string(source_name));
}

HANDLE RegisterEventSourceA(LPCSTR server_name, LPCSTR source_name) {
  // Checked here in its ANSI form, so that Register can be given a null server and the name needs
  // no conversion.
  if (server_name != nullptr && server_name[0] != 0) {
    SetLastError(ERROR_BAD_NETPATH);
    return nullptr;
  }
  return Register(nullptr, source_name == nullptr ? std::u16string() : winhost::AnsiToWide(source_name));
}

BOOL DeregisterEventSource(HANDLE event_log) {
  // The type is looked up before the removal so that a handle of another kind is refused and stays
  // open.
  if (winhost::LookupHandleAs<EventSource>(event_log) == nullptr || !winhost::RemoveHandle(event_log)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL ReportEventW(HANDLE event_log, WORD type, WORD category, DWORD event_id, PVOID /*user_sid*/,
                  WORD num_strings, DWORD data_size, LPCWSTR* strings, LPVOID raw_data) {
  if (num_strings != 0 && strings == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> texts;
  // A null entry is kept as an empty string, so the later insertion strings keep their positions.
  for (WORD i = 0; i < num_strings; ++i)
    texts.push_back(strings[i] == nullptr ? std::string() : winhost::WideToUtf8(strings[i]));
  return Report(event_log, type, category, event_id, std::move(texts), data_size, raw_data);
}

BOOL ReportEventA(HANDLE event_log, WORD type, WORD category, DWORD event_id, PVOID /*user_sid*/,
                  WORD num_strings, DWORD data_size, LPCSTR* strings, LPVOID raw_data) {
  if (num_strings != 0 && strings == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> texts;
  // ANSI text goes through UTF-16 to reach the UTF-8 that the sink stores.
  for (WORD i = 0; i < num_strings; ++i)
    texts.push_back(strings[i] == nullptr ? std::string()
                                          : winhost::WideToUtf8(winhost::AnsiToWide(strings[i])));
  return Report(event_log, type, category, event_id, std::move(texts), data_size, raw_data);
}

namespace winhost::eventlog {

std::string SinkPath() {
  return winhost::HostPath("eventlog.jsonl");
}

}  // namespace winhost::eventlog
