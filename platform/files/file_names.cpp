// Calls on file and folder names of the drives: attributes, folders, delete, copy, move, directory
// searches and temporary file names.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/files/file_api.h"

namespace winhost::files {
namespace {

// The attributes a host file keeps beside its mode: hidden, system, and whether archive is clear.
constexpr char kAttributeName[] = "user.winhost.attributes";
// Only flags without a place in the host's own data are stored. Read-only lives in the write bits
// of the mode and directory in the file type.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;

// No value differs from a stored 0: without one a file counts as archive, with 0 the archive flag
// was cleared on purpose.
std::optional<DWORD> StoredAttributes(const std::string& host_path) {
  char text[16] = {};
  // One byte is held back, so the zero-filled buffer always ends in a terminator for strtoul.
  const ssize_t length = ::lgetxattr(host_path.c_str(), kAttributeName, text, sizeof text - 1);
  if (length <= 0) return std::nullopt;
  return static_cast<DWORD>(std::strtoul(text, nullptr, 16));
}

// Sets the kept attributes; false (errno set) when the host can't keep them.
bool StoreAttributes(const std::string& host_path, DWORD attributes) {
  char text[16];
  // Kept as hexadecimal text: hidden 0x2 and archive 0x20 together are stored as "22".
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(attributes & kKeptAttributes));
  return ::lsetxattr(host_path.c_str(), kAttributeName, text, std::strlen(text), 0) == 0;
}

// The error for a name that is missing: the file, or a folder on its way.
DWORD MissingError(const std::string& host_path) {
  std::error_code error;
  // Anything but an existing folder as the parent makes the path the missing part. The error_code
  // form keeps the check from throwing.
  return std::filesystem::is_directory(std::filesystem::path(host_path).parent_path(), error)
             ? ERROR_FILE_NOT_FOUND
             : ERROR_PATH_NOT_FOUND;
}

// Resolves a name for a call; false with the last error set.
bool Resolve(LPCWSTR name, std::string* host_path) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (DWORD error = ResolveDrivePath(name, host_path); error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return true;
}

// Lets a call set the error and return in one statement, as false converts to FALSE.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// One search of FindFirstFileW: the matches, handed out one by one.
class FileSearch : public KernelObject {
 public:
  const char* Kind() const override { return "find"; }
  // Filled completely by FindFirstFileW, so files created or deleted later don't change a running
  // search.
  std::vector<WIN32_FIND_DATAW> matches;
  // Index of the match FindNextFileW hands out next.
  std::size_t next = 0;
};

bool FillFindData(const std::string& host_path, std::u16string_view name, WIN32_FIND_DATAW* data) {
  struct stat info {};
  // A file can vanish between the listing and this point; callers then leave it out.
  if (::lstat(host_path.c_str(), &info) != 0) return false;
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = AttributesOfHostFile(host_path);
  data->ftCreationTime = FileTimeOf(info.st_ctim);
  data->ftLastAccessTime = FileTimeOf(info.st_atim);
  data->ftLastWriteTime = FileTimeOf(info.st_mtim);
  if (!S_ISDIR(info.st_mode)) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
  }
  // At most MAX_PATH - 1 characters are copied, so the zeros set above still end the name.
  const std::size_t length = std::min<std::size_t>(name.size(), MAX_PATH - 1);
  std::memcpy(data->cFileName, name.data(), length * sizeof(WCHAR));
  return true;
}

}  // namespace

// Puts the attributes together from the file type, the owner's write bit and the stored value. On
// failure the last error is set, and callers such as GetFileAttributesExW rely on that.
DWORD AttributesOfHostFile(const std::string& host_path) {
  struct stat info {};
  if (::lstat(host_path.c_str(), &info) != 0) {
    SetLastError(errno == ENOENT ? MissingError(host_path) : ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISLNK(info.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target {};
    // Type and mode come from the link's target if it can be reached, so a link to a folder is
    // both reparse point and directory. A broken link is judged by its own data.
    if (::stat(host_path.c_str(), &target) == 0) info = target;
  }
  if (S_ISDIR(info.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // Folders never report archive, even if it was stored.
    attributes |= StoredAttributes(host_path).value_or(0) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  } else {
    attributes |= StoredAttributes(host_path).value_or(FILE_ATTRIBUTE_ARCHIVE);
  }
  if ((info.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL stands alone: it is given only if no other flag is set, as for a
  // writable file with a stored 0.
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// Compares from left to right and, on a mismatch, goes back only to the last star, so no recursion
// is needed. The pattern has to cover the whole name.
bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern) {
  const auto upper = [](char16_t c) {
    // Only the letters a to z are folded, so other letters must agree in case.
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  };
  // star is the place of the last star in the pattern, resume the place in the name up to which
  // that star has matched.
  std::size_t n = 0, p = 0, star = std::u16string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || upper(pattern[p]) == upper(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      // A star first matches nothing and grows only when what follows it fails.
      star = p++;
      resume = n;
    } else if (star != std::u16string_view::npos) {
      // The last star takes one more character and the rest is tried again. With "*.ini" and
      // "a.b.ini" the first dot fits but b is not i, so the star grows until it covers "a.b".
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*')
    ++p;
  // "*.*" also matches names without a dot, as on Windows.
  if (p + 1 == pattern.size() && pattern[p] == u'.') return true;
  // With "*.*" and "Sub" the star takes the whole name and ".*" is left over, which counts as a
  // match.
  if (pattern.substr(p) == u".*") return true;
  return p == pattern.size();
}

}  // namespace winhost::files

using winhost::files::Fail;
using winhost::files::Resolve;

DWORD GetFileAttributesW(LPCWSTR file_name) {
  std::string host;
  if (!Resolve(file_name, &host)) return INVALID_FILE_ATTRIBUTES;
  return winhost::files::AttributesOfHostFile(host);
}

// Read-only goes into the mode and the other kept flags into the stored value. The mode is changed
// first, so it stays changed if storing then fails.
BOOL SetFileAttributesW(LPCWSTR file_name, DWORD attributes) {
  std::string host;
  if (!Resolve(file_name, &host)) return FALSE;
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0)
    return Fail(errno == ENOENT ? winhost::files::MissingError(host) : winhost::files::ErrorFromErrno(errno));
  // Setting read-only takes the write bits from everyone, but clearing it gives only the owner's
  // back: 0666 becomes 0444 and then 0644.
  const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0
                          ? (info.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH))
                          : (info.st_mode | S_IWUSR);
  // st_mode also carries the file type, which the mask removes.
  if (::chmod(host.c_str(), mode & 07777) != 0) return Fail(winhost::files::ErrorFromErrno(errno));
  DWORD kept = attributes & winhost::files::kKeptAttributes;
  if (S_ISDIR(info.st_mode)) kept &= ~FILE_ATTRIBUTE_ARCHIVE;
  if (!winhost::files::StoreAttributes(host, kept)) {
    // A host file system without extended attributes can keep only the plain ones.
    if ((kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) return Fail(ERROR_NOT_SUPPORTED);
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  std::string host;
  if (!Resolve(path, &host)) return FALSE;
  if (::mkdir(host.c_str(), 0755) != 0) {
    // ErrorFromErrno would report an existing file, but for folders callers expect
    // ERROR_ALREADY_EXISTS.
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    // Creating a folder fails with ENOENT only if something on the way to it is missing.
    return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : winhost::files::ErrorFromErrno(errno));
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  std::string host;
  if (!Resolve(path, &host)) return FALSE;
  struct stat info {};
  if (::lstat(host.c_str(), &info) != 0) return Fail(winhost::files::MissingError(host));
  // lstat does not follow links, so a link to a folder is refused here and its target stays.
  if (!S_ISDIR(info.st_mode)) return Fail(ERROR_DIRECTORY);
  if (::rmdir(host.c_str()) != 0) return Fail(winhost::files::ErrorFromErrno(errno));
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR file_name) {
  std::string host;
  if (!Resolve(file_name, &host)) return FALSE;
  struct stat info {};
  if (::lstat(host.c_str(), &info) != 0) return Fail(winhost::files::MissingError(host));
  if (S_ISDIR(info.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // The host lets a file be deleted if its folder is writable, whatever the file's own mode, so
  // read-only has to be enforced here. Links are exempt, as their mode says nothing about them.
  if (!S_ISLNK(info.st_mode) && (info.st_mode & S_IWUSR) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (::unlink(host.c_str()) != 0) return Fail(winhost::files::ErrorFromErrno(errno));
  return TRUE;
}

BOOL CopyFileW(LPCWSTR existing_file, LPCWSTR new_file, BOOL fail_if_exists) {
  std::string source;
  std::string target;
  if (!Resolve(existing_file, &source) || !Resolve(new_file, &target)) return FALSE;
  // The source is looked at first, so its errors win over those of the target.
  const DWORD source_attributes = winhost::files::AttributesOfHostFile(source);
  if (source_attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if ((source_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(ERROR_ACCESS_DENIED);
  // The target may well be missing. The call then sets the last error, which the branch below
  // reads before anything else can change it.
  const DWORD target_attributes = winhost::files::AttributesOfHostFile(target);
  if (target_attributes != INVALID_FILE_ATTRIBUTES) {
    if (fail_if_exists) return Fail(ERROR_FILE_EXISTS);
    if ((target_attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) !=
        0)
      return Fail(ERROR_ACCESS_DENIED);
  } else if (GetLastError() == ERROR_PATH_NOT_FOUND) {
    // Only a missing folder ends the copy here; a missing target file is the normal case.
    return FALSE;
  }
  // Into a temporary file beside the target, renamed over it when complete: a failed copy leaves the
  // target as it was.
  const std::string temporary = target + ".copying";
  std::error_code error;
  // Overwriting applies to the temporary file only, in case an earlier copy left one behind.
  std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return Fail(error.value() == ENOSPC ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // Saved because removing the temporary file may change errno.
    const int rename_error = errno;
    std::filesystem::remove(temporary, error);
    return Fail(winhost::files::ErrorFromErrno(rename_error));
  }
  // The renamed file starts without the old target's stored flags. If the source has none either,
  // the copy counts as archive by default.
  if (auto kept = winhost::files::StoredAttributes(source)) winhost::files::StoreAttributes(target, *kept);
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing_file, LPCWSTR new_file, DWORD flags) {
  if (new_file == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::string source;
  std::string target;
  if (!Resolve(existing_file, &source) || !Resolve(new_file, &target)) return FALSE;
  struct stat info {};
  // lstat looks at a link itself, which is also what the rename moves.
  if (::lstat(source.c_str(), &info) != 0) return Fail(winhost::files::MissingError(source));
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0) {
    // A folder is never replaced, even with MOVEFILE_REPLACE_EXISTING.
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 || S_ISDIR(existing.st_mode))
      return Fail(ERROR_ALREADY_EXISTS);
    // The host's rename would replace a read-only file without asking, so it is checked first.
    if ((existing.st_mode & S_IWUSR) == 0) return Fail(ERROR_ACCESS_DENIED);
  }
  if (::rename(source.c_str(), target.c_str()) != 0) {
    // The source was found above, so ENOENT points to the target's folder.
    return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : winhost::files::ErrorFromErrno(errno));
  }
  return TRUE;
}

// Collects all matches at once, returns the first and keeps the rest behind the handle for
// FindNextFileW. The handle has to be released with FindClose.
HANDLE FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data) {
  if (file_name == nullptr || find_data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The folder part is resolved as a path; the last part is the pattern.
  std::u16string full = winhost::files::FullPath(file_name);
  // "C:\Data\*.ini" splits into the folder "C:\Data\" and the pattern "*.ini". Only the folder is
  // resolved, as the pattern names no single host file.
  const std::size_t last = full.rfind(u'\\');
  const std::u16string folder = full.substr(0, last + 1);
  const std::u16string pattern = full.substr(last + 1);
  std::string host_folder;
  if (DWORD error = winhost::files::ResolveDrivePath(folder, &host_folder); error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  if (pattern.empty() || full.size() >= MAX_PATH) {
    // A name that ends in a backslash leaves no pattern and finds nothing.
    SetLastError(pattern.empty() ? ERROR_FILE_NOT_FOUND : ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  std::error_code error;
  if (!std::filesystem::is_directory(host_folder, error)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_shared<winhost::files::FileSearch>();
  WIN32_FIND_DATAW data;
  // A drive's root has no "." and "..".
  if (folder.size() > 3) {
    for (const char16_t* dots : {u".", u".."}) {
      // The second character tells the two names apart: a dot for "..", the terminator for ".".
      if (winhost::files::MatchesWildcard(dots, pattern) &&
          winhost::files::FillFindData(host_folder + (dots[1] == u'.' ? "/.." : "/."), dots, &data))
        search->matches.push_back(data);
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(host_folder, error)) {
    const std::u16string name = winhost::Utf8ToWide(entry.path().filename().string());
    // cFileName holds MAX_PATH characters with the terminator, so longer host names are left out
    // instead of being cut.
    if (name.size() >= MAX_PATH || !winhost::files::MatchesWildcard(name, pattern)) continue;
    if (winhost::files::FillFindData(entry.path().string(), name, &data)) search->matches.push_back(data);
  }
  if (search->matches.empty()) {
    // No match is a failure and not an empty search, so each search behind a handle has at least
    // one entry.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *find_data = search->matches[0];
  search->next = 1;
  SetLastError(ERROR_SUCCESS);
  return winhost::InsertHandle(std::move(search));
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW find_data) {
  auto search = winhost::LookupHandleAs<winhost::files::FileSearch>(find);
  if (!search || find_data == nullptr) return Fail(search ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
  // The caller's data is left as it was when the matches run out.
  if (search->next >= search->matches.size()) return Fail(ERROR_NO_MORE_FILES);
  *find_data = search->matches[search->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  // The kind is checked first, so a file handle passed by mistake is refused and stays open.
  if (!winhost::LookupHandleAs<winhost::files::FileSearch>(find)) return Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(find);
}

UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR temp_file_name) {
  if (path == nullptr || temp_file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string folder(path);
  // The longest folder allowed has 246 characters. A separator, 3 of prefix, 4 digits, ".TMP" and
  // the terminator bring it to 259, which fits a caller's buffer of MAX_PATH.
  if (folder.size() > MAX_PATH - 14) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder.push_back(u'\\');
  std::u16string start = folder;
  // Takes at most three characters of the prefix, fewer if it ends sooner and none if it is null.
  for (int i = 0; prefix != nullptr && prefix[i] != u'\0' && i < 3; ++i)
    start.push_back(prefix[i]);
  const auto name_of = [&](UINT number) {
    char hex[16];
    // The digits are not padded: 0x1234 gives "1234.TMP" and 0x5 gives "5.TMP".
    std::snprintf(hex, sizeof hex, "%X.TMP", number & 0xFFFFu);
    return start + winhost::Utf8ToWide(hex);
  };
  // With a number from the caller the name is only built: no file is created and none is looked
  // for.
  if (unique != 0) {
    const std::u16string name = name_of(unique);
    std::memcpy(temp_file_name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    return unique & 0xFFFFu;
  }
  // Numbers from the tick count, the next one on a collision, each file created exclusively.
  UINT number = static_cast<UINT>(GetTickCount()) & 0xFFFFu;
  // Goes once through all 16-bit numbers, starting anywhere and wrapping from 0xFFFF to 0.
  for (int attempt = 0; attempt < 0x10000; ++attempt, number = (number + 1) & 0xFFFFu) {
    // 0 is the return value for failure, so it can't be used as a number.
    if (number == 0) continue;
    const std::u16string name = name_of(number);
    // CREATE_NEW tests and creates in one step, so two callers can't be given the same name.
    HANDLE file = winhost::files::CreateDriveFile(name.c_str(), GENERIC_WRITE, CREATE_NEW, 0);
    if (file != INVALID_HANDLE_VALUE) {
      // Only the handle is closed. The empty file stays and keeps the name taken until the caller
      // uses or deletes it.
      CloseHandle(file);
      std::memcpy(temp_file_name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
      return number;
    }
    // Another number helps only against a taken name. For other errors, such as a missing folder,
    // the last error from CreateDriveFile is passed on.
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}
