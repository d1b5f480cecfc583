/*
 * DrivePath turns a Windows drive path into a path below the host root, and the calls here go
 * through it before they touch the disk. GetFileAttributesA runs stat on the result, while the two
 * INI calls share ProfileValue, which opens the file anew and scans it for each request. DrivePath
 * also triggers the laying of the description's files, so these are in place before any name is
 * looked up.
 */
#include "platform/files/drive_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/host.h"
#include "platform/base/no_case.h"
#include "platform/files/drive_overlay.h"

namespace winhost::files {

namespace {

std::string Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return std::string(text);
}

// The value of [section] key of an INI file; none when the file, section or key is absent.
std::optional<std::string> ProfileValue(LPCSTR section, LPCSTR key, LPCSTR file_name) {
  if (section == nullptr || key == nullptr || file_name == nullptr) return std::nullopt;
  const std::optional<std::string> path = DrivePath(file_name);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  bool in_section = false;
  while (std::getline(in, line)) {
    // getline leaves the '\r' of a CRLF line in place; Trim removes it together with the outer
    // blanks.
    const std::string text = Trim(line);
    if (text.empty() || text[0] == ';') continue;
    if (text[0] == '[') {
      const std::size_t close = text.find(']');
      // A '[' line without ']' also ends the current section. The scan goes on after a section
      // closes, so a key may be found in a later section of the same name.
      in_section = close != std::string::npos && EqualNoCase(Trim(text.substr(1, close - 1)), section);
      continue;
    }
    if (!in_section) continue;
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    // The first matching key wins, and the split is at the first '=', so "a=b=c" gives "b=c" for
    // "a".
    if (EqualNoCase(Trim(text.substr(0, equals)), key)) return Trim(text.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DrivePath(const std::string& windows_path) {
  if (windows_path.size() < 3 || !std::isalpha(static_cast<unsigned char>(windows_path[0])) ||
      windows_path[1] != ':' || (windows_path[2] != '\\' && windows_path[2] != '/'))
    return std::nullopt;
  // This must come before the lookups below, or they would miss files not yet copied. The copying
  // calls DrivePath itself; those inner calls return from here at once.
  LayDescriptionFiles();
  std::filesystem::path path = std::filesystem::path(HostRoot()) / "drives" /
                               std::string(1, static_cast<char>(std::tolower(windows_path[0])));
  // Index 3 is just past "C:\". For "C:\a\b" (6 characters) the parts are "a" at 3 and "b" at 5,
  // then start becomes 7 and the loop ends.
  std::size_t start = 3;
  while (start <= windows_path.size()) {
    std::size_t end = windows_path.find_first_of("\\/", start);
    if (end == std::string::npos) end = windows_path.size();
    const std::string part = windows_path.substr(start, end - start);
    start = end + 1;
    // Doubled and trailing separators give empty parts, which add nothing to the path.
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    // The part as it is on disk, matched without case. A name that is there as written is taken as it
    // is (as the scan would), so a folder is read only when the name has another case or is absent.
    std::string found = part;
    std::error_code error;
    // symlink_status does not follow a link, so a link whose target is missing still counts as
    // present.
    if (std::filesystem::exists(std::filesystem::symlink_status(path / part, error))) {
      path /= part;
      continue;
    }
    // Once a part is missing, path is no longer a folder, so the parts after it are appended as
    // written.
    if (std::filesystem::is_directory(path, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        const std::string name = entry.path().filename().string();
        if (name == part) {
          found = name;
          break;
        }
        // There is no break here because an exact match may still follow; among names differing
        // only in case the last one listed stays.
        if (EqualNoCase(name, part)) found = name;
      }
    }
    path /= found;
  }
  return path.string();
}

}  // namespace winhost::files

DWORD GetFileAttributesA(LPCSTR file_name) {
  if (file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::optional<std::string> path = winhost::files::DrivePath(file_name);
  if (!path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) {
    // The parent folder decides the error: with C:\TORNEL present, "C:\TORNEL\NONE.INI" gives file
    // not found, while a name in a missing folder gives path not found.
    const std::filesystem::path parent = std::filesystem::path(*path).parent_path();
    std::error_code error;
    SetLastError(std::filesystem::is_directory(parent, error) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return (info.st_mode & S_IWUSR) != 0 ? FILE_ATTRIBUTE_ARCHIVE
                                       : FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
}

DWORD GetPrivateProfileStringA(LPCSTR app_name, LPCSTR key_name, LPCSTR default_value, LPSTR returned,
                               DWORD size, LPCSTR file_name) {
  if (returned == nullptr || size == 0) return 0;
  const std::optional<std::string> value = winhost::files::ProfileValue(app_name, key_name, file_name);
  // A key with nothing after '=' still counts as found, so it yields "" and not the default.
  const std::string text = value ? *value : std::string(default_value != nullptr ? default_value : "");
  // size is at least 1 here, so size - 1 cannot wrap. "Box OS" with size 4 copies min(6, 3) = 3
  // characters.
  const std::size_t copied = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(returned, text.data(), copied);
  returned[copied] = '\0';
  return static_cast<DWORD>(copied);
}

UINT GetPrivateProfileIntA(LPCSTR app_name, LPCSTR key_name, INT default_value, LPCSTR file_name) {
  const std::optional<std::string> value = winhost::files::ProfileValue(app_name, key_name, file_name);
  if (!value) return static_cast<UINT>(default_value);
  // strtol stops at the first character that is no digit: "42x" gives 42, and "Box OS" gives 0
  // rather than the default.
  return static_cast<UINT>(std::strtol(value->c_str(), nullptr, 10));
}
