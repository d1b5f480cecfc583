/*
 * Turns the service's event ids into ETW events, each with a severity level and the data items
 * that belong to its id. LogServiceEtwEvent and LogComponentExceptionEvent build items that point
 * into the caller's texts and numbers, and hand them through Write to WriteTlrEvent, which
 * registers the provider when no handle is held. The handle and its mutex are shared with
 * EndServiceEtwRegistration, so a write that follows an end registers again.
 */
#include "tlr/service/service_etw.h"

#include <mutex>
#include <span>

#include "platform/base/text.h"
#include "platform/etw/etw.h"

namespace {

constexpr UCHAR kChannel = 8;
constexpr ULONGLONG kKeyword = 0x8000000000000000ull;

// Held during the write as well as the registration, so that EndServiceEtwRegistration cannot
// unregister the handle between its check and its use.
std::mutex g_etw_mutex;
// 0 while no registration is held.
REGHANDLE g_etw_handle = 0;

EVENT_DESCRIPTOR Descriptor(USHORT id, UCHAR level) {
  return TlrEventDescriptor(id, level);
}

ULONG Write(const EVENT_DESCRIPTOR* descriptor, ULONG count, EVENT_DATA_DESCRIPTOR* items) {
  return WriteTlrEvent(*descriptor, std::span(items, count));
}

}  // namespace

EVENT_DESCRIPTOR TlrEventDescriptor(USHORT id, UCHAR level) {
  return EVENT_DESCRIPTOR{id, 0, kChannel, level, 0, 0, kKeyword};
}

ULONG WriteTlrEvent(const EVENT_DESCRIPTOR& descriptor, std::span<EVENT_DATA_DESCRIPTOR> items) {
  std::lock_guard lock(g_etw_mutex);
  if (g_etw_handle == 0) {
    const ULONG rc = EventRegister(&kTlrEtwProvider, nullptr, nullptr, &g_etw_handle);
    if (rc != ERROR_SUCCESS) {
      // Back to 0, so that the next event tries to register again.
      g_etw_handle = 0;
      return rc;
    }
  }
  return EventWrite(g_etw_handle, &descriptor, static_cast<ULONG>(items.size()), items.data());
}

ULONG LogServiceEtwEvent(USHORT id, const WCHAR* text, DWORD number) {
  const WCHAR* const shown = text != nullptr ? text : u"";
  EVENT_DATA_DESCRIPTOR data[2];
  auto text_item = [&](EVENT_DATA_DESCRIPTOR* item) {
    // The size is in bytes and counts the terminator: "probe" gives (5 + 1) * 2 = 12. The item
    // holds a pointer, not a copy, so the text must live until Write returns.
    EventDataDescCreate(item, shown, static_cast<ULONG>((winhost::WideLength(shown) + 1) * sizeof(WCHAR)));
  };
  switch (id) {
    case TLR_EVENT_SERVICES_STARTING:
    case TLR_EVENT_FRAMEWORK_ENDED: {
      const EVENT_DESCRIPTOR d = Descriptor(id, TRACE_LEVEL_INFORMATION);
      return Write(&d, 0, nullptr);
    }
    case TLR_EVENT_DISPATCHER_FAILED: {
      const EVENT_DESCRIPTOR d = Descriptor(id, TRACE_LEVEL_ERROR);
      return Write(&d, 0, nullptr);
    }
    case TLR_EVENT_START_FAILED:
    case TLR_EVENT_STEP_FAILED: {
      // Tests the argument, since `shown` is never null; an empty text that is not null is still
      // written.
      if (text == nullptr) return ERROR_SUCCESS;
      const EVENT_DESCRIPTOR d = Descriptor(id, TRACE_LEVEL_ERROR);
      text_item(&data[0]);
      return Write(&d, 1, data);
    }
    case TLR_EVENT_SETUP_EXCEPTION: {
      if (number == 0) return ERROR_SUCCESS;
      const EVENT_DESCRIPTOR d = Descriptor(id, TRACE_LEVEL_ERROR);
      EventDataDescCreate(&data[0], &number, sizeof number);
      return Write(&d, 1, data);
    }
    case TLR_EVENT_TRAP_QUEUE_DROPPING:
    case TLR_EVENT_TRAP_QUEUE_DROPPED: {
      const EVENT_DESCRIPTOR d = Descriptor(id, TRACE_LEVEL_WARNING);
      EventDataDescCreate(&data[0], &number, sizeof number);
      return Write(&d, 1, data);
    }
    case TLR_EVENT_SHUTDOWN_SCHEDULED:
    case TLR_EVENT_REBOOT_SCHEDULED: {
      // Written with a time-out of 0 too: an immediate shutdown is the one most worth recording.
      const EVENT_DESCRIPTOR d = Descriptor(id, TRACE_LEVEL_INFORMATION);
      EventDataDescCreate(&data[0], &number, sizeof number);
      text_item(&data[1]);
      return Write(&d, 2, data);
    }
    case TLR_EVENT_SHUTDOWN_CANCELLED: {
      const EVENT_DESCRIPTOR d = Descriptor(id, TRACE_LEVEL_INFORMATION);
      text_item(&data[0]);
      return Write(&d, 1, data);
    }
    default:
      // Event 106 ends here too: its three texts do not fit this signature, so it has
      // LogComponentExceptionEvent.
      return ERROR_INVALID_PARAMETER;
  }
}

ULONG LogComponentExceptionEvent(const WCHAR* who, const WCHAR* operation, const WCHAR* what) {
  // A null text becomes an empty one, so the event keeps three items and each text its position.
  const WCHAR* const texts[3] = {who != nullptr ? who : u"", operation != nullptr ? operation : u"",
                                 what != nullptr ? what : u""};
  EVENT_DATA_DESCRIPTOR data[3];
  for (int i = 0; i < 3; ++i)
    EventDataDescCreate(&data[i], texts[i],
                        static_cast<ULONG>((winhost::WideLength(texts[i]) + 1) * sizeof(WCHAR)));
  const EVENT_DESCRIPTOR d = Descriptor(TLR_EVENT_COMPONENT_EXCEPTION, TRACE_LEVEL_ERROR);
  return Write(&d, 3, data);
}

void EndServiceEtwRegistration() {
  std::lock_guard lock(g_etw_mutex);
  if (g_etw_handle != 0) EventUnregister(g_etw_handle);
  g_etw_handle = 0;
}
