/*
 * Turns an event packet from the processor into one event of the service's ETW provider.
 * ForwardProcessorEvent limits the text to the bytes present, lets BuildProcessorEvent parse it
 * and hands the resulting fields to WriteTlrEvent. A packet without text, a text that makes no
 * event, or older agents that are all running end the work silently.
 */
#include "tlr/oob/event_forwarding.h"

#include <algorithm>
#include <string_view>

#include "common/sc_handle.h"
#include "platform/etw/etw.h"
#include "platform/service/service.h"
#include "tlr/oob/event_text.h"
#include "tlr/service/service_etw.h"

namespace {

// One service that is absent or stopped is enough for false, and the states are queried afresh for
// each packet.
bool OlderAgentsReportEvents() {
  static constexpr const WCHAR* kServices[] = {u"KzMgHost", u"KzMgServ", u"ServaneMonitor"};
  for (const WCHAR* service : kServices) {
    if (!IsServiceRunning(service)) return false;
  }
  return true;
}

}  // namespace

bool IsServiceRunning(LPCWSTR service_name) {
  const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return false;
  const ScHandle service(OpenServiceW(manager.get(), service_name, SERVICE_QUERY_STATUS));
  if (service.get() == nullptr) return false;
  SERVICE_STATUS status{};
  return QueryServiceStatus(service.get(), &status) != FALSE && status.dwCurrentState == SERVICE_RUNNING;
}

void ForwardProcessorEvent(const BYTE* packet, std::size_t length) {
  // Length 16 means no text. Past this check both length bytes exist and the subtraction below
  // can't wrap.
  if (packet == nullptr || length <= kProcessorEventTextOffset) return;
  if (OlderAgentsReportEvents()) return;
  // The stated length counts only as far as the bytes that arrived.
  const std::size_t stated = static_cast<std::size_t>(packet[kProcessorEventLengthOffset]) |
                             static_cast<std::size_t>(packet[kProcessorEventLengthOffset + 1]) << 8;
  const std::size_t text_length = std::min(stated, length - kProcessorEventTextOffset);
  std::string_view text(reinterpret_cast<const char*>(packet + kProcessorEventTextOffset), text_length);
  text = text.substr(0, text.find('\0'));  // a terminated text ends at its NUL

  const std::optional<ProcessorEvent> event = BuildProcessorEvent(text);
  if (!event) return;
  const EVENT_DESCRIPTOR descriptor = TlrEventDescriptor(event->id, event->level);
  const DWORD id = event->id;
  // The descriptors only point at their data, so `id` and `event` must live until the write. A
  // repaired event uses two items, others all four.
  EVENT_DATA_DESCRIPTOR items[4];
  std::size_t count = 0;
  EventDataDescCreate(&items[count++], &id, sizeof id);
  if (!event->repaired) {
    EventDataDescCreate(&items[count++], &event->class_number, sizeof event->class_number);
    EventDataDescCreate(&items[count++], &event->code, sizeof event->code);
  }
  // The size includes the NUL: 11 characters give 24 bytes.
  EventDataDescCreate(&items[count++], event->text.c_str(),
                      static_cast<ULONG>((event->text.size() + 1) * sizeof(WCHAR)));
  WriteTlrEvent(descriptor, std::span(items, count));
}
