/*
 * Keeps a process-wide table of event providers and turns each accepted event into a JSON line.
 * EventRegister stores a provider's GUID under a fresh handle; EventWrite looks the handle up,
 * checks the arguments, decodes the payload through etw_sink and appends the line; EventUnregister
 * drops the entry, after which the handle is refused. Threads share only the table, and each
 * access holds its mutex.
 */
#include "platform/etw/etw.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <span>

#include "platform/base/clock.h"
#include "platform/etw/etw_sink.h"
#include "platform/base/no_destructor.h"

namespace {

struct Provider {
  GUID id;
  PENABLECALLBACK callback;
  PVOID context;
};

struct Registrations {
  std::mutex mutex;
  // Handles count up from 1 and are not given out again after an unregister, so 0 and stale
  // handles stay unknown to the table.
  REGHANDLE next = 1;
  std::map<REGHANDLE, Provider> providers;
};

// Never destroyed: threads may still write events while the process exits.
Registrations& Table() {
  static winhost::NoDestructor<Registrations> table;
  return *table;
}

// ISO 8601 UTC text of a FILETIME, to the millisecond.
std::string FormatTime(std::uint64_t filetime) {
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ull;
  // FILETIME counts 100 ns ticks from 1601; times before 1970 are clamped to the Unix epoch
  // because the unsigned subtraction would wrap.
  const std::uint64_t since_unix = filetime > kUnixEpoch ? filetime - kUnixEpoch : 0;
  const time_t seconds = static_cast<time_t>(since_unix / 10000000ull);
  // Ticks divided by 10,000 are milliseconds, cut and not rounded: 12,345,678 ticks past the epoch
  // give second 1 and 234 ms.
  const unsigned millis = static_cast<unsigned>((since_unix / 10000ull) % 1000ull);
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
  return text;
}

}  // namespace

ULONG EventRegister(LPCGUID provider_id, PENABLECALLBACK enable_callback, PVOID callback_context,
                    PREGHANDLE reg_handle) {
  if (provider_id == nullptr || reg_handle == nullptr) return ERROR_INVALID_PARAMETER;
  Registrations& table = Table();
  std::lock_guard lock(table.mutex);
  const REGHANDLE handle = table.next++;
  table.providers.emplace(handle, Provider{*provider_id, enable_callback, callback_context});
  *reg_handle = handle;
  return ERROR_SUCCESS;
}

ULONG EventUnregister(REGHANDLE reg_handle) {
  Registrations& table = Table();
  std::lock_guard lock(table.mutex);
  return table.providers.erase(reg_handle) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

ULONG EventWrite(REGHANDLE reg_handle, PCEVENT_DESCRIPTOR descriptor, ULONG user_data_count,
                 PEVENT_DATA_DESCRIPTOR user_data) {
  // The GUID is copied out under the lock so that decoding and file output run without it, and an
  // unregister meanwhile can't invalidate what this event uses.
  GUID provider{};
  {
    Registrations& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.providers.find(reg_handle);
    if (it == table.providers.end()) return ERROR_INVALID_HANDLE;
    provider = it->second.id;
  }
  if (descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  if (user_data_count > MAX_EVENT_DATA_DESCRIPTORS || (user_data_count > 0 && user_data == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  // Summed in 64 bits: 128 sizes of 32 bits each can't wrap it, so the limit below sees the true
  // total.
  std::uint64_t total = 0;
  for (ULONG i = 0; i < user_data_count; ++i) {
    if (user_data[i].Size > 0 && user_data[i].Ptr == 0) return ERROR_INVALID_PARAMETER;
    total += user_data[i].Size;
  }
  if (total > kMaxEventPayloadBytes) return ERROR_INVALID_PARAMETER;

  nlohmann::json data = nlohmann::json::array();
  for (ULONG i = 0; i < user_data_count; ++i) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(user_data[i].Ptr));
    data.push_back(winhost::etw::DecodeItem(std::span<const std::uint8_t>(bytes, user_data[i].Size)));
  }
  nlohmann::json line = {
      {"time", FormatTime(winhost::clock::NowFileTime())},
      {"pid", static_cast<long>(::getpid())},
      {"tid", static_cast<long>(::syscall(SYS_gettid))},
      {"provider", winhost::etw::FormatGuid(provider)},
      {"id", descriptor->Id},
      {"version", descriptor->Version},
      {"level", descriptor->Level},
      {"channel", descriptor->Channel},
      {"opcode", descriptor->Opcode},
      {"task", descriptor->Task},
      {"keyword", descriptor->Keyword},
      {"data", std::move(data)},
  };
  return winhost::etw::AppendJsonLine(winhost::etw::SinkPath(), line) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

BOOLEAN EventEnabled(REGHANDLE reg_handle, PCEVENT_DESCRIPTOR descriptor) {
  Registrations& table = Table();
  std::lock_guard lock(table.mutex);
  return table.providers.count(reg_handle) == 1 ? TRUE : FALSE;
}

BOOLEAN EventProviderEnabled(REGHANDLE reg_handle, UCHAR level, ULONGLONG keyword) {
  // A null descriptor is fine here because EventEnabled looks at the handle alone; level and
  // keyword don't change the answer.
  return EventEnabled(reg_handle, nullptr);
}
