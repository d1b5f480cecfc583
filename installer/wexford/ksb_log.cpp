#include "installer/wexford/ksb_log.h"

#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "platform/files/file_api.h"

namespace {

// Whether the folder is there as a folder of its own, not a link to one elsewhere.
bool IsPlainFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

bool WriteKsbLog(const std::string& log_folder, bool dialog_shown) {
  const std::u16string folder = winhost::Utf8ToWide(log_folder);
  // Every folder below the drive's root ("C:\KpzSystem", then "C:\KpzSystem\log").
  for (std::size_t cut = folder.find(u'\\', 3);; cut = folder.find(u'\\', cut + 1)) {
    if (!IsPlainFolder(folder.substr(0, cut))) return false;
    if (cut == std::u16string::npos) break;
  }
  const std::u16string path = folder + winhost::Utf8ToWide(kKsbLogFile);
  // FILE_FLAG_OPEN_REPARSE_POINT: a link in the log's place is refused, not followed.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::string line = std::string(dialog_shown ? kInteractiveLogLine : kSilentLogLine) + "\r\n";
  DWORD written = 0;
  const bool ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                  written == line.size();
  CloseHandle(file);
  return ok;
}
