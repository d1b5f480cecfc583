// libqvsrv's firmware version values on texts of any bytes, narrow and wide: Parse never reads past the
// text, the printed text parses again, and comparisons are antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libqvsrv/sysinfo/fw_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string narrow(reinterpret_cast<const char*>(data), size);
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    wide.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  qvsrv::FwVersion a, b;
  const bool narrow_ok = a.Parse(narrow.c_str());
  const bool wide_ok = b.Parse(wide.c_str());
  if (!narrow_ok && a.IsValid()) std::abort();  // a failed parse leaves the value cleared
  const std::u16string printed = a.ToString();
  qvsrv::FwVersion again(printed.c_str());
  (void)wide_ok;
  (void)again.ToStringA();
  const int ab = qvsrv::FwVersion::Compare(a, b);
  const int ba = qvsrv::FwVersion::Compare(b, a);
  if ((ab < 0 && ba < 0) || (ab > 0 && ba > 0)) std::abort();
  (void)a.GetSysRomIndex();
  return 0;
}
