/*
 * Converts addresses between text and bytes in network order. IP addresses go through the system's
 * inet_pton and inet_ntop, while hardware addresses are parsed here pair by pair.
 */
#include "platform/iphlp/address_text.h"

// Kept apart from the IP Helper calls: the system's socket header defines address-family macros that
// differ from the host's own.
#include <arpa/inet.h>

#include <charconv>

namespace winhost {
bool ParseIpv4Text(const std::string& text, BYTE out[4]) {
  return inet_pton(AF_INET, text.c_str(), out) == 1;
}

bool ParseIpv6Text(const std::string& text, BYTE out[16]) {
  return inet_pton(AF_INET6, text.c_str(), out) == 1;
}

std::string Ipv4Text(const BYTE address[4]) {
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, address, text, sizeof text) != nullptr ? text : "";
}

std::string Ipv6Text(const BYTE address[16]) {
  char text[INET6_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET6, address, text, sizeof text) != nullptr ? text : "";
}

std::vector<BYTE> ParseMacText(const std::string& text) {
  constexpr std::size_t kMaxBytes = 8;
  std::vector<BYTE> mac;
  std::size_t i = 0;
  while (i < text.size()) {
    if (mac.size() == kMaxBytes || i + 2 > text.size()) return {};
    unsigned value = 0;
    const char* pair = text.data() + i;
    // from_chars stops at the first character that is not a hexadecimal digit, so "3G" ends one
    // short and is refused. Checking the end pointer ensures that both characters were used; "3C"
    // gives 0x3C.
    if (std::from_chars(pair, pair + 2, value, 16).ptr != pair + 2) return {};
    mac.push_back(static_cast<BYTE>(value));
    i += 2;
    if (i < text.size()) {
      if (text[i] != ':' && text[i] != '-') return {};
      ++i;
    }
  }
  return mac;
}

}  // namespace winhost
