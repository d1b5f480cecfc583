/*
 * Looks up system, user and program folders and copies files after clearing attributes that would
 * block an overwrite. Folders come from three sources: environment variables read through
 * Variable, system calls that fill a buffer through Folder, and the C runtime's current-folder
 * calls. Path does the joining and splitting, and it calls back into these functions for current
 * folders and the application directory. The functions keep no state of their own, so each call
 * sees the environment and current folder of that moment.
 */
#include "libqvsrv/util/system_folders.h"

#include "libqvsrv/util/path.h"
#include "platform/crt/crt.h"
#include "platform/files/file_api.h"
#include "platform/loader/loader.h"

namespace qvsrv::System {
namespace {

std::u16string Variable(const WCHAR* name) {
  const WCHAR* value = crt::_wgetenv(name);
  return value == nullptr ? std::u16string() : std::u16string(value);
}

// Runs a call that fills a buffer and returns a length. 0 means failure; a result of MAX_PATH or
// more means the text didn't fit, whether the call reports the buffer size or the size it needs.
// Both give an empty text, never a cut path.
template <class Call>
std::u16string Folder(Call call) {
  WCHAR buffer[MAX_PATH];
  const UINT length = call(buffer, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::u16string() : std::u16string(buffer, length);
}

constexpr DWORD kClearedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

}  // namespace

std::u16string GetApplicationPath() {
  return GetModulePath(nullptr);
}

std::u16string GetApplicationDirectory() {
  return GetModuleDirectory(nullptr);
}

std::u16string GetModulePath(HMODULE module) {
  // A null module stands for the program's own executable, which is how GetApplicationPath gets
  // its result.
  return Folder([module](WCHAR* buffer, UINT size) { return GetModuleFileNameW(module, buffer, size); });
}

std::u16string GetModuleDirectory(HMODULE module) {
  const std::u16string path = GetModulePath(module);
  return Path::GetDirectoryName(path.c_str());
}

std::vector<std::u16string> GetSearchPath() {
  const std::u16string value = Variable(u"PATH");
  std::vector<std::u16string> elements;
  std::size_t start = 0;
  // Each pass takes the text up to the next ";" and moves start past it: "a;;b;" gives "a", "" and
  // "b", and start then equals the size, so nothing is added after the loop.
  for (std::size_t at = value.find(u';'); at != std::u16string::npos; at = value.find(u';', start)) {
    elements.push_back(value.substr(start, at - start));
    start = at + 1;
  }
  if (start < value.size()) elements.push_back(value.substr(start));
  return elements;
}

std::u16string GetHomeDir() {
  return Variable(u"USERPROFILE");
}

std::u16string GetUserDataDir() {
  return Variable(u"APPDATA");
}

std::u16string GetSystemDataDir() {
  return Variable(u"ALLUSERSPROFILE");
}

std::u16string GetCurrentDir() {
  WCHAR buffer[MAX_PATH];
  return crt::_wgetcwd(buffer, MAX_PATH) == nullptr ? std::u16string() : std::u16string(buffer);
}

std::u16string GetCurrentDir(int drive) {
  // 'd' (100) and 'D' (68) both become 4. Converted values are 1 to 26, below 'A' (65), so the
  // second test can't convert a value twice.
  if (drive >= 'a' && drive <= 'z') drive = drive - 'a' + 1;
  if (drive >= 'A' && drive <= 'Z') drive = drive - 'A' + 1;
  WCHAR buffer[MAX_PATH];
  return crt::_wgetdcwd(drive, buffer, MAX_PATH) == nullptr ? std::u16string() : std::u16string(buffer);
}

WCHAR GetCurrentDrive() {
  const std::u16string current = GetCurrentDir();
  // A current folder without a drive letter, such as a network path, gives 0.
  if (current.size() >= 2 && current[1] == u':' &&
      ((current[0] >= u'A' && current[0] <= u'Z') || (current[0] >= u'a' && current[0] <= u'z')))
    return current[0];
  return 0;
}

std::u16string GetSystemRoot() {
  std::u16string root = Variable(u"SystemRoot");
  return root.empty() ? std::u16string(u"C:\\Windows") : root;
}

std::u16string GetSystemDrive() {
  std::u16string drive = Variable(u"SystemDrive");
  // The first two characters of the root are the drive: "C:\Windows" gives "C:".
  return drive.empty() ? GetSystemRoot().substr(0, 2) : drive;
}

std::u16string GetSystem32() {
  const std::u16string root = Variable(u"SystemRoot");
  return Path::Combine(root.c_str(), u"System32");
}

std::u16string GetSystem32Drivers() {
  const std::u16string root = Variable(u"SystemRoot");
  return Path::Combine(root.c_str(), u"System32\\drivers");
}

std::u16string GetWindowsDir() {
  return Folder([](WCHAR* buffer, UINT size) { return GetSystemWindowsDirectoryW(buffer, size); });
}

std::u16string GetSystemDir() {
  return Folder([](WCHAR* buffer, UINT size) { return GetSystemDirectoryW(buffer, size); });
}

bool CopyFileW(const WCHAR* source_folder, const WCHAR* file_name, const WCHAR* target_folder,
               const WCHAR* target_name) {
  const std::u16string source = Path::Combine(source_folder, file_name);
  const std::u16string target =
      Path::Combine(target_folder, target_name != nullptr ? target_name : file_name);
  // The results of these two calls are ignored on purpose: the folder may exist already and the
  // file may not exist yet. The copy alone decides the return value.
  if (target_folder != nullptr) CreateDirectoryW(target_folder, nullptr);
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  // The leading :: is needed to reach the system function, because the functions here have the
  // same name. FALSE lets it overwrite an existing file.
  return ::CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
}

bool CopyFileW(const WCHAR* source, const WCHAR* target) {
  const DWORD source_attributes = source == nullptr ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(source);
  if (source_attributes == INVALID_FILE_ATTRIBUTES || (source_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      target == nullptr) {
    SetLastError(ERROR_NOT_FOUND);
    return false;
  }
  std::u16string destination(target);
  const DWORD target_attributes = GetFileAttributesW(target);
  if (target_attributes != INVALID_FILE_ATTRIBUTES) {
    if ((target_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      const std::u16string name = Path::GetFileName(source);
      // The system copy needs a full file name as its target, so the source's own name is added to
      // the folder.
      destination = Path::Combine(target, name.c_str());
    } else if ((target_attributes & kClearedAttributes) != 0) {
      const DWORD rest = target_attributes & ~kClearedAttributes;
      // Attributes outside the mask are kept: read-only with archive leaves archive. If nothing
      // remains, FILE_ATTRIBUTE_NORMAL is set, the value that stands for no other attributes.
      SetFileAttributesW(target, rest == 0 ? FILE_ATTRIBUTE_NORMAL : rest);
    }
  }
  return ::CopyFileW(source, destination.c_str(), FALSE) != FALSE;
}

}  // namespace qvsrv::System
