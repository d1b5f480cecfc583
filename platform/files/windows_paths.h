// Windows paths on the simulated host: the process's current folder, full path names, the system
// folders, and the mapping between drive paths and the host's files ("C:\" is drives/c/ of the host
// root; drive_files.h).
//
// The current folder is the process's own: it starts at the drive path of the Linux working folder
// when that lies on a drive, else at "C:\". Each drive has a current folder of its own (its root until
// the current folder was on that drive), which drive-relative paths ("D:x") use.
//
// GetFullPathNameW works on the text alone, as on Windows: "/" becomes "\", "." and ".." are resolved
// (".." at the root stays there), runs of separators collapse. Paths of MAX_PATH (260) characters or
// more are refused by the file calls with ERROR_FILENAME_EXCED_RANGE (206).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

DWORD GetFullPathNameW(LPCWSTR file_name, DWORD size, LPWSTR buffer, LPWSTR* file_part);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
// The folder must exist: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND otherwise, ERROR_DIRECTORY for a file.
BOOL SetCurrentDirectoryW(LPCWSTR path);

// "C:\Windows", "C:\Windows\System32", "C:\Windows\Temp\" (TMP, then TEMP, then USERPROFILE, then the
// Windows folder, as on Windows). The Windows, system and temporary folders of drive C: exist on every
// host: they are made with the first drive path a process resolves.
// Results count characters without the NUL; a short buffer gets nothing and the result is the size
// needed with the NUL.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
DWORD GetTempPathW(DWORD size, LPWSTR buffer);

namespace winhost::files {

// The full Windows form of a path (GetFullPathNameW's result).
std::u16string FullPath(std::u16string_view path);
// The process's current folder, and the current folder of a drive (letter either case).
std::u16string CurrentFolder();
std::u16string CurrentFolderOfDrive(char16_t letter);

// The host file of a Windows path (made full first). 0, or the error the file calls report:
// ERROR_FILENAME_EXCED_RANGE for 260 characters or more, ERROR_INVALID_NAME for wildcards or control
// characters in a name, ERROR_PATH_NOT_FOUND for what is no drive path.
DWORD ResolveDrivePath(std::u16string_view path, std::string* host_path, std::u16string* full_path = nullptr);

// The drive path of a host file, when it lies in a drive folder of the host root.
std::optional<std::u16string> DrivePathOfHostFile(const std::string& host_path);

// Copies a text and its NUL into a buffer of `size` characters the way the path calls do: the length
// without the NUL, or, when it does not fit, nothing copied and the size needed with the NUL.
DWORD CopyOut(std::u16string_view text, LPWSTR buffer, DWORD size);

}  // namespace winhost::files
