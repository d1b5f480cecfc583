// libFuzzer target: device event log lines, as any process of the host may have written them. A line
// that parses must format back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/devices/interface_events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  winhost::devices::InterfaceEvent event;
  if (!winhost::devices::ParseInterfaceEvent(line, &event)) return 0;
  std::string formatted = winhost::devices::FormatInterfaceEvent(event);
  formatted.pop_back();  // the newline
  winhost::devices::InterfaceEvent again;
  if (!winhost::devices::ParseInterfaceEvent(formatted, &again) || again.action != event.action ||
      again.injected != event.injected || !(again.interface_class == event.interface_class) ||
      again.symbolic_link != event.symbolic_link)
    std::abort();
  return 0;
}
