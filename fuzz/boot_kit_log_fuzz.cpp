// The boot-media kit's log area (the first 64 KB of its log disk, any bytes) through the split, the card
// columns and the events, with a previous stamp taken from the input: lines stay within their bounds,
// the counters' published bytes within 0 to 255, and every trap names a card 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tlr/system/boot_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses a previous stamp: none, or the next 20 bytes.
  std::optional<std::string> previous;
  if (size > 0 && (data[0] & 1) != 0 && size > 21) {
    previous = std::string(reinterpret_cast<const char*>(data + 1), 20);
    data += 21;
    size -= 21;
  }
  std::vector<BYTE> area(kBootKitLogSize, 0xFF);
  std::memcpy(area.data(), data, size < area.size() ? size : area.size());
  std::string stamp;
  const std::vector<std::string> lines = SplitBootKitLog(area.data(), area.size(), &stamp);
  if (lines.size() > kBootKitMaxLines || stamp.size() > kBootKitStampLength) std::abort();
  for (const std::string& line : lines)
    if (line.empty() || line.size() > kBootKitLineLength) std::abort();
  BootKitStatus status;
  SetBootKitFound(&status, "usb raid lun", "S", 1ull << 40);
  ParseBootKitState(lines, &status);
  for (const auto& [trap, card] : ApplyBootKitEvents(lines, previous, &status)) {
    if (trap < kBootKitTransferErrorTrap || trap > kBootKitCardSyncFailedTrap || card < 0 || card > 1)
      std::abort();
    if (BuildBootKitTrap(trap, card, status, "host") != nullptr) {
      // Traps are off in the fuzzer; building must still not read out of bounds.
    }
  }
  if (status.column20 != -1 && status.column20 != 1 && status.column20 != 2) std::abort();
  CompareBootKitStamps(stamp, previous.value_or(""));
  BootKitStampWord(stamp);
  return 0;
}
