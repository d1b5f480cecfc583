// Fuzzes the simulator's MIB file reader: any text either reads or names a line, and every object
// read prints as a walk line without running past its value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "outside/xmc/handlers/bridge_mib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto objects = xmcsim::ParseMibText(text, "fuzz", &error);
  if (!objects) {
    if (error.rfind("fuzz:", 0) != 0) __builtin_trap();
    return 0;
  }
  for (const auto& [name, value] : *objects) {
    if (xmcsim::MibLine(name, value).empty()) __builtin_trap();
  }
  return 0;
}
