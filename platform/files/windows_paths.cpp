/*
 * Turns Windows paths into full form by text alone, maps them to host files and back, and keeps
 * the current folder they are resolved against. FullPath picks a root and a base, then Normalize
 * resolves the components; ResolveDrivePath adds the checks and the mapping to the host. The
 * current folder is state shared by the whole process, behind one mutex that is not recursive, so
 * code holding it must not call FullPath or CurrentFolder. The Windows calls at the end are thin
 * layers that return their text through CopyOut.
 */
#include "platform/files/windows_paths.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/host.h"
#include "platform/base/no_destructor.h"
#include "platform/base/text.h"
#include "platform/files/drive_files.h"
#include "platform/files/windows_environment.h"

namespace winhost::files {
namespace {

constexpr std::u16string_view kWindowsFolder = u"C:\\Windows";
constexpr std::u16string_view kSystemFolder = u"C:\\Windows\\System32";

// Touches ASCII letters only, so the result does not depend on the locale.
char16_t UpperLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// After StartFolders, current holds a full path with an upper-case letter and at least its
// three-character root; other code cuts it at index 3 without checking. The entry in per_drive for
// the current drive may be out of date, so current is asked first.
struct CurrentFolders {
  std::mutex mutex;
  bool started = false;
  std::u16string current;
  std::map<char16_t, std::u16string> per_drive;  // by upper-case letter
};

CurrentFolders& Folders() {
  static NoDestructor<CurrentFolders> folders;
  return *folders;
}

// Under the lock: the start folder on first use.
void StartFolders(CurrentFolders& folders) {
  if (folders.started) return;
  folders.started = true;
  folders.current = u"C:\\";
  std::error_code error;
  const std::filesystem::path working = std::filesystem::current_path(error);
  if (!error) {
    // Safe to call with the lock held, since DrivePathOfHostFile never reads the current folder.
    if (auto drive = DrivePathOfHostFile(working.string())) folders.current = *drive;
  }
}

// The root ("C:\" or "\\") and the components of a path that has its root already.
std::u16string Normalize(std::u16string_view root, std::u16string_view rest, bool trailing_separator) {
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(u'\\', start);
    if (end == std::u16string_view::npos) end = rest.size();
    const std::u16string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::u16string out(root);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The root ends in a separator already, so one is needed only between parts.
    if (i > 0) out.push_back(u'\\');
    out.append(parts[i]);
  }
  // Without any parts the root stands alone; adding a separator would turn "C:\" into "C:\\".
  if (trailing_separator && !parts.empty()) out.push_back(u'\\');
  return out;
}

bool HasInvalidNameCharacter(std::u16string_view full) {
  for (std::size_t i = 0; i < full.size(); ++i) {
    const char16_t c = full[i];
    if (c < 0x20 || c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'|' || c == u'"') return true;
    // Index 1 is the drive's own colon; one anywhere else, as in "C:\a:b", is refused.
    if (c == u':' && i != 1) return true;
  }
  return false;
}

// The folders every Windows host has (its Windows, system and temporary folders) are made on the
// first drive path of a host root.
void EnsureHostFolders() {
  static NoDestructor<std::mutex> mutex;
  static NoDestructor<std::string> made_for;
  const std::string root = HostRoot();
  std::lock_guard lock(*mutex);
  // Keyed by the root and not by a plain flag, so a process that switches to another host root
  // gets the folders there too.
  if (*made_for == root) return;
  *made_for = root;
  std::error_code error;
  for (const char* folder : {"drives/c/Windows/System32", "drives/c/Windows/Temp"})
    std::filesystem::create_directories(std::filesystem::path(root) / folder, error);
}

}  // namespace

std::u16string CurrentFolder() {
  CurrentFolders& folders = Folders();
  std::lock_guard lock(folders.mutex);
  StartFolders(folders);
  return folders.current;
}

std::u16string CurrentFolderOfDrive(char16_t letter) {
  letter = UpperLetter(letter);
  CurrentFolders& folders = Folders();
  std::lock_guard lock(folders.mutex);
  StartFolders(folders);
  // The live folder goes before the map, which is only written when the current folder changes.
  if (UpperLetter(folders.current[0]) == letter) return folders.current;
  auto it = folders.per_drive.find(letter);
  if (it != folders.per_drive.end()) return it->second;
  return std::u16string{letter, u':', u'\\'};
}

std::u16string FullPath(std::u16string_view path) {
  std::u16string text(path);
  // Done first, so the code below and Normalize need to know one separator only.
  for (char16_t& c : text)
    if (c == u'/') c = u'\\';
  // Remembered here because Normalize drops the empty part after a closing separator.
  const bool trailing = !text.empty() && text.back() == u'\\';
  if (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\') {
    // UNC and device names keep their prefix; what follows is resolved like any path.
    return Normalize(u"\\\\", std::u16string_view(text).substr(2), trailing);
  }
  if (IsDriveText(text)) {
    std::u16string root{UpperLetter(text[0]), u':', u'\\'};
    if (text.size() >= 3 && text[2] == u'\\')
      return Normalize(root, std::u16string_view(text).substr(3), trailing);
    // A drive-relative path such as "D:f" goes under that drive's own folder: with "D:\Data", the
    // rest becomes "Data\f". For "e:" on a drive not yet visited, only the root is left.
    const std::u16string base = CurrentFolderOfDrive(text[0]);
    return Normalize(root, base.substr(3) + u"\\" + text.substr(2), trailing);
  }
  const std::u16string current = CurrentFolder();
  // A path from the root takes just the drive of the current folder.
  if (!text.empty() && text[0] == u'\\') return Normalize(current.substr(0, 3), text, trailing);
  return Normalize(current.substr(0, 3), current.substr(3) + u"\\" + text, trailing);
}

// The full path is handed out even when an error follows, the host path only on success. Network
// paths are tested before the drive form, so they get their own error instead of
// ERROR_INVALID_NAME.
DWORD ResolveDrivePath(std::u16string_view path, std::string* host_path, std::u16string* full_path) {
  const std::u16string full = FullPath(path);
  if (full_path != nullptr) *full_path = full;
  if (full.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  if (full.size() >= 2 && full[0] == u'\\' && full[1] == u'\\') return ERROR_BAD_NETPATH;
  if (!IsDriveText(full) || HasInvalidNameCharacter(full)) return ERROR_INVALID_NAME;
  EnsureHostFolders();
  std::optional<std::string> host = DrivePath(WideToUtf8(full));
  if (!host) return ERROR_PATH_NOT_FOUND;
  if (host_path != nullptr) *host_path = std::move(*host);
  return ERROR_SUCCESS;
}

std::optional<std::u16string> DrivePathOfHostFile(const std::string& host_path) {
  std::error_code error;
  // Both sides are made canonical, so symbolic links and ".." cannot hide a match. The weak form
  // also accepts a file that does not exist yet.
  const std::filesystem::path drives =
      std::filesystem::weakly_canonical(std::filesystem::path(HostRoot()) / "drives", error);
  if (error) return std::nullopt;
  const std::filesystem::path file = std::filesystem::weakly_canonical(host_path, error);
  if (error) return std::nullopt;
  auto drive_part = drives.begin();
  auto file_part = file.begin();
  // Comparing whole components keeps a sibling such as "drives2" from matching, as a text prefix
  // would.
  for (; drive_part != drives.end(); ++drive_part, ++file_part) {
    if (file_part == file.end() || *drive_part != *file_part) return std::nullopt;
  }
  // The "drives" folder itself belongs to no drive.
  if (file_part == file.end()) return std::nullopt;
  const std::string letter = file_part->string();
  if (letter.size() != 1 || letter[0] < 'a' || letter[0] > 'z') return std::nullopt;
  std::u16string out{static_cast<char16_t>(letter[0] - 'a' + 'A'), u':', u'\\'};
  bool first = true;
  for (++file_part; file_part != file.end(); ++file_part) {
    const std::string part = file_part->string();
    // A closing separator shows up as an empty last component.
    if (part.empty()) continue;
    if (!first) out.push_back(u'\\');
    out += Utf8ToWide(part);
    first = false;
  }
  return out;
}

DWORD CopyOut(std::u16string_view text, LPWSTR buffer, DWORD size) {
  // The size needed includes the NUL but the success result does not: "C:\Windows" needs 11 and
  // returns 10.
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (buffer == nullptr || size < needed) return needed;
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = u'\0';
  return static_cast<DWORD>(text.size());
}

}  // namespace winhost::files

using winhost::files::CopyOut;

DWORD GetFullPathNameW(LPCWSTR file_name, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  if (file_name == nullptr || *file_name == u'\0') {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  const std::u16string full = winhost::files::FullPath(file_name);
  const DWORD result = CopyOut(full, buffer, size);
  if (file_part != nullptr) {
    *file_part = nullptr;
    // A path that ends in a separator names a folder and has no file part. Otherwise the pointer
    // goes just past the last separator: index 12 in "C:\Work\Sub\file.ini".
    if (result < size && !full.empty() && full.back() != u'\\') {
      const std::size_t last = full.rfind(u'\\');
      *file_part = buffer + (last == std::u16string::npos ? 0 : last + 1);
    }
  }
  return result;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  return CopyOut(winhost::files::CurrentFolder(), buffer, size);
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string host;
  std::u16string full;
  // Must happen before the lock is taken, as resolving a relative path locks the same mutex.
  if (DWORD error = winhost::files::ResolveDrivePath(path, &host, &full); error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  std::error_code fs_error;
  const auto status = std::filesystem::status(host, fs_error);
  if (!std::filesystem::exists(status)) {
    // An existing parent means only the last name is missing; otherwise the path to it is.
    SetLastError(std::filesystem::is_directory(std::filesystem::path(host).parent_path(), fs_error)
                     ? ERROR_FILE_NOT_FOUND
                     : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (!std::filesystem::is_directory(status)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // Stored without a closing separator, except for a root, whose three characters the path code
  // depends on.
  if (full.size() > 3 && full.back() == u'\\') full.pop_back();
  auto& folders = winhost::files::Folders();
  std::lock_guard lock(folders.mutex);
  winhost::files::StartFolders(folders);
  // Saves the folder being left under its drive, so that "C:x" still works after a move to D:.
  // StartFolders has to run first, or there would be no folder to save.
  folders.per_drive[folders.current[0]] = folders.current;
  folders.current = full;
  return TRUE;
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return CopyOut(winhost::files::kWindowsFolder, buffer, size);
}

UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return CopyOut(winhost::files::kWindowsFolder, buffer, size);
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return CopyOut(winhost::files::kSystemFolder, buffer, size);
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  std::u16string folder;
  for (const char16_t* name : {u"TMP", u"TEMP", u"USERPROFILE"}) {
    if (auto value = winhost::files::WindowsVariable(name); value && !value->empty()) {
      folder = *value;
      break;
    }
  }
  if (folder.empty()) folder = winhost::files::kWindowsFolder;
  // The variable may hold a drive-relative path or forward slashes. The result is never empty,
  // which the back() call below relies on.
  folder = winhost::files::FullPath(folder);
  if (folder.back() != u'\\') folder.push_back(u'\\');
  return CopyOut(folder, buffer, size);
}
