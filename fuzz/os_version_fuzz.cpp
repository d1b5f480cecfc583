// The decimal reader of the OS scalars (WMI's Version and BuildNumber texts) against the C library's
// strtoll: the same number where it fits in 32 signed bits, refused exactly where it does not.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tlr/system/os_scalars.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;  // a WMI text ends at its first NUL
  INT value = 0;
  const bool parsed = ParseDecimal(text, value);
  errno = 0;
  const long long reference = std::strtoll(text.c_str(), nullptr, 10);
  const bool fits = errno != ERANGE && reference >= INT32_MIN && reference <= INT32_MAX;
  if (parsed != fits) std::abort();
  if (parsed && value != reference) std::abort();
  return 0;
}
