#include "platform/iphlp/address_text.h"

// Kept apart from the IP Helper calls: the system's socket header defines address-family macros that
// differ from the host's own.
#include <arpa/inet.h>

namespace winhost {

bool ParseIpv4Text(const std::string& text, BYTE out[4]) {
  return inet_pton(AF_INET, text.c_str(), out) == 1;
}

bool ParseIpv6Text(const std::string& text, BYTE out[16]) {
  return inet_pton(AF_INET6, text.c_str(), out) == 1;
}

}  // namespace winhost
