// Files and folders on the simulated host's drives, by their Win32 names (wide forms).
//
// "C:\" is the folder drives/c/ of the host root (drive_files.h); paths are made full first
// (windows_paths.h: relative to the process's current folder, "." and ".." resolved) and names match
// without case. What is no drive path fails with ERROR_PATH_NOT_FOUND (ERROR_BAD_NETPATH for UNC
// names), a path of 260 characters or more with ERROR_FILENAME_EXCED_RANGE.
//
// CreateFileW (platform/devio/devio.h) opens files on drive paths as well as devices; ReadFile and
// WriteFile work on such a handle at its file position (synchronously: an OVERLAPPED block is
// completed at once). Sharing modes are not enforced. A folder opens only with
// FILE_FLAG_BACKUP_SEMANTICS; what is neither a file nor a folder (a pipe, a socket, a device node in a
// drive folder) never opens (ERROR_ACCESS_DENIED). Files are created with the owner's read and write
// rights and the others' read right, or for the owner alone with FILE_FLAG_OWNER_ONLY (a flag of this
// host, standing for an owner-only security descriptor). With FILE_FLAG_OPEN_REPARSE_POINT a final
// symbolic link is not followed: opening one fails with ERROR_ACCESS_DENIED.
//
// Attributes: a folder is FILE_ATTRIBUTE_DIRECTORY, a file FILE_ATTRIBUTE_ARCHIVE (NORMAL when that was
// set), read-only when its owner may not write it; a symbolic link adds FILE_ATTRIBUTE_REPARSE_POINT.
// Hidden and system are kept in an extended attribute of the host file (user.winhost.attributes).
#pragma once

#include <ctime>

#include "platform/base/types.h"
#include "platform/devio/devio.h"
#include "platform/files/drive_files.h"
#include "platform/files/windows_paths.h"

constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002u;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004u;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100u;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
// This host's own: the file is created for its owner alone (mode 0600).
constexpr DWORD FILE_FLAG_OWNER_ONLY = 0x00400000u;

// Access right of a handle that writes only at the end.
constexpr DWORD FILE_APPEND_DATA = 0x00000004u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001u;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002u;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008u;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAW) == 592);
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using PWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// Handles.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD move_method);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD move_method);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
DWORD GetFileSize(HANDLE file, LPDWORD size_high);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
DWORD GetFileType(HANDLE file);
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access,
                 const FILETIME* last_write);

// Names.
DWORD GetFileAttributesW(LPCWSTR file_name);
BOOL SetFileAttributesW(LPCWSTR file_name, DWORD attributes);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
// ERROR_DIR_NOT_EMPTY for a folder that holds anything, ERROR_DIRECTORY for a file.
BOOL RemoveDirectoryW(LPCWSTR path);
// ERROR_ACCESS_DENIED for a folder or a read-only file.
BOOL DeleteFileW(LPCWSTR file_name);
// Copies data and attributes (read-only included); a read-only or hidden target is refused with
// ERROR_ACCESS_DENIED, an existing one with ERROR_FILE_EXISTS when `fail_if_exists`.
BOOL CopyFileW(LPCWSTR existing_file, LPCWSTR new_file, BOOL fail_if_exists);
// Renames within the host; ERROR_ALREADY_EXISTS for an existing target without
// MOVEFILE_REPLACE_EXISTING. A null new name deletes the file (only as a delayed delete on Windows:
// refused here with ERROR_INVALID_PARAMETER).
BOOL MoveFileExW(LPCWSTR existing_file, LPCWSTR new_file, DWORD flags);

// The pattern's last part may hold "*" and "?" (matched without case); "." and ".." are listed for a
// folder other than a drive's root, as on Windows. ERROR_FILE_NOT_FOUND when nothing matches,
// ERROR_PATH_NOT_FOUND when the folder is missing; FindNextFileW ends with ERROR_NO_MORE_FILES.
HANDLE FindFirstFileW(LPCWSTR file_name, LPWIN32_FIND_DATAW find_data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW find_data);
BOOL FindClose(HANDLE find);

// "<path>\<up to 3 characters of prefix><hex number>.TMP". With `unique` 0 the file is created
// (exclusively, the next number on a collision) and the number used is returned; otherwise the name
// is only formed. 0 with ERROR_BUFFER_OVERFLOW when the folder is longer than MAX_PATH - 14, or the
// error of the create.
UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR temp_file_name);

namespace winhost::files {

// CreateFileW of a name that is no device (called by platform/devio).
HANDLE CreateDriveFile(LPCWSTR file_name, DWORD desired_access, DWORD creation_disposition,
                       DWORD flags_and_attributes);

// The file descriptor behind a drive file handle (-1 for anything else); for the runtime's
// _open_osfhandle. The handle keeps owning it.
int DriveFileDescriptor(HANDLE file);

// A host file time as a FILETIME.
FILETIME FileTimeOf(const timespec& time);

// The Win32 error for an errno value of a file call.
DWORD ErrorFromErrno(int error);

// A file's attributes from the host (INVALID_FILE_ATTRIBUTES with the last error set when it is missing).
DWORD AttributesOfHostFile(const std::string& host_path);

// Whether a name matches a pattern of "*" and "?" (without case).
bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern);

}  // namespace winhost::files
