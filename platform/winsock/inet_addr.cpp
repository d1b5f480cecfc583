// inet_addr: the dotted IPv4 text forms that Windows Sockets accepts, parsed here rather than by the C
// library so that its rules (and INADDR_NONE for the empty text) are the same on every host.
#include <cctype>
#include <cstdint>

#include "platform/winsock/winsock.h"

namespace winsock_api {

ULONG inet_addr(const char* cp) {
  if (cp == nullptr || *cp == '\0') return INADDR_NONE;
  std::uint64_t parts[4] = {};
  int count = 0;
  const char* p = cp;
  for (;;) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return INADDR_NONE;
    unsigned base = 10;
    if (*p == '0') {
      base = 8;
      ++p;
      if (*p == 'x' || *p == 'X') {
        base = 16;
        ++p;
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return INADDR_NONE;
      }
    }
    std::uint64_t value = 0;
    for (;; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      unsigned digit = 0;
      if (std::isdigit(c))
        digit = c - '0';
      else if (base == 16 && std::isxdigit(c))
        digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
      else
        break;
      if (digit >= base) return INADDR_NONE;
      value = value * base + digit;
      if (value > 0xFFFFFFFFu) return INADDR_NONE;
    }
    if (count == 4) return INADDR_NONE;
    parts[count++] = value;
    if (*p != '.') break;
    ++p;
  }
  // The text ends here, or at a blank (what follows it is not looked at).
  if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) return INADDR_NONE;
  // a: 32 bits; a.b: 8.24; a.b.c: 8.8.16; a.b.c.d: 8 bits each.
  static constexpr std::uint64_t kLastLimit[] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
  std::uint32_t host = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return INADDR_NONE;
    host |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
  }
  if (parts[count - 1] > kLastLimit[count - 1]) return INADDR_NONE;
  host |= static_cast<std::uint32_t>(parts[count - 1]);
  // Network byte order: the first part is the first byte in memory.
  const BYTE bytes[4] = {static_cast<BYTE>(host >> 24), static_cast<BYTE>(host >> 16),
                         static_cast<BYTE>(host >> 8), static_cast<BYTE>(host)};
  return static_cast<ULONG>(bytes[0]) | (static_cast<ULONG>(bytes[1]) << 8) |
         (static_cast<ULONG>(bytes[2]) << 16) | (static_cast<ULONG>(bytes[3]) << 24);
}

}  // namespace winsock_api
