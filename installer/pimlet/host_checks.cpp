// Device and process checks (host_checks.h).
#include "installer/pimlet/host_checks.h"

#include <string>

#include "platform/devio/devio.h"
#include "platform/process/toolhelp.h"

namespace pimlet {
namespace {

// Only ASCII letters fold: 'Q' becomes 'q', while an accented capital matches only itself.
char16_t Fold(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

}  // namespace

bool IsDevicePresent(std::u16string_view device) {
  // For "XMCMPC" this gives \\.\Global\XMCMPC.
  const std::u16string path = u"\\\\.\\Global\\" + std::u16string(device);
  HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // A failed open counts as absent whatever its cause.
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

bool IsProcessRunning(std::u16string_view executable) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  // dwSize must be set before the first call, because Process32FirstW fails without it.
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  if (Process32FirstW(snapshot, &entry)) {
    // Process32NextW overwrites the entry before the first comparison, which is how the first
    // process is left out. The loop ends at a match or at the end of the list.
    while (!found && Process32NextW(snapshot, &entry))
      found = EqualNoCase(entry.szExeFile, executable);
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace pimlet
