// libFuzzer target: the package list file that any account could place in TEMP, and a hotfix's
// InstalledOn text, as the installed-software inventory reads them. The first byte picks the parser;
// the rest is the input with its exact size (NUL bytes, CR LF, long lines and all).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tlr/system/mib2_installed_software.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    // Every field is a piece of one line of the file; no more entries than lines beginning "Name".
    std::size_t name_lines = 0;
    for (std::size_t at = 0; at <= input.size();) {
      std::size_t end = input.find('\n', at);
      if (end == std::string_view::npos) end = input.size();
      name_lines += input.substr(at, end - at).substr(0, 4) == "Name";
      at = end + 1;
    }
    const std::vector<PackageListEntry> entries = ParsePackageList(input);
    if (entries.size() > name_lines) std::abort();
    for (const PackageListEntry& entry : entries)
      for (const std::string* field :
           {&entry.name, &entry.publisher, &entry.version, &entry.install_location})
        if (field->find('\n') != std::string::npos || field->find('\0') != std::string::npos ||
            input.find(*field) == std::string_view::npos)
          std::abort();
    return 0;
  }
  // A date that is taken has every field in range.
  if (const std::optional<SYSTEMTIME> date = ParseInstalledOn(input)) {
    if (date->wYear == 0 || date->wMonth < 1 || date->wMonth > 12 || date->wDay < 1 || date->wDay > 31 ||
        date->wHour > 23 || date->wMinute > 59 || date->wSecond > 60)
      std::abort();
    if (InstalledDateText(*date).size() > 20) std::abort();  // years up to 30827
  }
  return 0;
}
