/*
 * Keeps the raw bytes of received notifications in a bounded, mutex-guarded queue and turns them
 * into text only when asked. Record copies and numbers a PDU, Text later passes each kept copy
 * through FormatTrap, and Clear restarts both the queue and the numbering. Traps gives the process
 * one shared log, while FormatTrap itself touches no shared state.
 */
#include "outside/xmc/handlers/agentx_traps.h"

#include "outside/xmc/handlers/agentx_wire.h"

namespace xmcsim {
namespace {

constexpr std::uint8_t kNonDefaultContext = 0x08;

}  // namespace

void TrapLog::Record(const std::uint8_t* pdu, std::size_t size) {
  std::lock_guard lock(mutex_);
  // Dropping the oldest first holds the queue at 256 entries. received_ keeps counting, so after
  // 300 traps the kept ones are numbered 45 to 300.
  if (traps_.size() >= kKeptTraps) traps_.pop_front();
  traps_.push_back({++received_, std::vector<std::uint8_t>(pdu, pdu + size)});
}

void TrapLog::Clear() {
  std::lock_guard lock(mutex_);
  traps_.clear();
  received_ = 0;
}

std::string TrapLog::Text() const {
  std::lock_guard lock(mutex_);
  std::string text = "ok ";
  text += std::to_string(traps_.size());
  text += " trap(s)";
  for (const Entry& entry : traps_) {
    text += '\n';
    text += FormatTrap(entry.number, entry.pdu);
  }
  return text;
}

TrapLog& Traps() {
  static TrapLog log;
  return log;
}

std::string FormatTrap(std::uint64_t number, const std::vector<std::uint8_t>& pdu) {
  if (pdu.size() < kAxHeaderSize) return "trap " + std::to_string(number) + ":\n(malformed binding)";
  const bool network_order = (pdu[2] & kAxNetworkByteOrder) != 0;
  std::string text = "trap " + std::to_string(number) + " session " +
                     std::to_string(LoadU32Order(pdu.data() + 4, network_order)) + " packet " +
                     std::to_string(LoadU32Order(pdu.data() + 12, network_order));
  const std::uint8_t* p = pdu.data() + kAxHeaderSize;
  const std::uint8_t* end = pdu.data() + pdu.size();
  bool malformed = false;
  if ((pdu[2] & kNonDefaultContext) != 0) {
    // The context octet string: u32 length, the bytes, padding to a multiple of 4.
    const std::size_t length = end - p >= 4 ? LoadU32Order(p, network_order) : ~std::size_t{0};
    // The sentinel is tested first because with fewer than 4 bytes left the subtraction would
    // wrap. A length of 5 needs 8 bytes after the length field.
    if (length == ~std::size_t{0} || (length + 3) / 4 * 4 > static_cast<std::size_t>(end - p) - 4) {
      malformed = true;
    } else {
      text += " context \"" + std::string(reinterpret_cast<const char*>(p) + 4, length) + "\"";
      p += 4 + (length + 3) / 4 * 4;
    }
  }
  text += ":";
  while (!malformed && p < end) {
    std::string line;
    // Success moves p by at least 8 bytes, so the loop ends. Failure leaves p where it was, and
    // the lines already decoded stay in the text.
    if (!FormatBinding(p, end, &line, network_order)) {
      malformed = true;
      break;
    }
    text += "\n" + line;
  }
  if (malformed) text += "\n(malformed binding)";
  return text;
}

}  // namespace xmcsim
