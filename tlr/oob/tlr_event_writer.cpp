/*
 * Writes the service's ETW events through one registration made on demand. A single mutex covers
 * registering, writing and unregistering, so the handle can't be released while a write is using
 * it.
 */
#include "tlr/oob/tlr_event_writer.h"

#include <mutex>

#include "tlr/service/service_etw.h"

namespace {

constexpr UCHAR kChannel = 8;
constexpr ULONGLONG kKeyword = 0x8000000000000000ull;

std::mutex g_mutex;
REGHANDLE g_handle = 0;

}  // namespace

EVENT_DESCRIPTOR TlrEventDescriptor(USHORT id, UCHAR level) {
  return EVENT_DESCRIPTOR{id, 0, kChannel, level, 0, 0, kKeyword};
}

ULONG WriteTlrEvent(const EVENT_DESCRIPTOR& descriptor, std::span<EVENT_DATA_DESCRIPTOR> items) {
  std::lock_guard lock(g_mutex);
  if (g_handle == 0) {
    const ULONG rc = EventRegister(&kTlrEtwProvider, nullptr, nullptr, &g_handle);
    // A failed registration leaves the handle at 0, so the next event tries again.
    if (rc != ERROR_SUCCESS) {
      g_handle = 0;
      return rc;
    }
  }
  return EventWrite(g_handle, &descriptor, static_cast<ULONG>(items.size()), items.data());
}

void EndTlrEventRegistration() {
  std::lock_guard lock(g_mutex);
  if (g_handle != 0) EventUnregister(g_handle);
  g_handle = 0;
}
