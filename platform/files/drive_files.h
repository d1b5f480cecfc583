// Files on the simulated host's drives: "C:\" is the folder drives/c/ of the host root, where a test
// or a person puts the files the host should have (e.g. "C:\TORNEL\ZEBINFO.INI" is
// $WINHOST_ROOT/drives/c/TORNEL/ZEBINFO.INI). Names match without case, as on Windows; a path that
// names ".." or is not a drive path names no file.
//
// GetFileAttributesA, and the INI reads GetPrivateProfileStringA / GetPrivateProfileIntA (section and
// key without case; the default when the file, section or key is absent).
#pragma once

#include <optional>
#include <string>

#include "platform/base/types.h"

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001u;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010u;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020u;

// INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND (no such file) or ERROR_PATH_NOT_FOUND (no such
// folder, or not a drive path).
DWORD GetFileAttributesA(LPCSTR file_name);

// Copies the value (or `default_value`, null meaning "") cut to size - 1 characters and a NUL; returns
// the characters copied. Surrounding blanks of the value are dropped.
DWORD GetPrivateProfileStringA(LPCSTR app_name, LPCSTR key_name, LPCSTR default_value, LPSTR returned,
                               DWORD size, LPCSTR file_name);
// The value's leading decimal number (a leading '-' allowed); 0 when it does not begin with one;
// `default_value` when absent.
UINT GetPrivateProfileIntA(LPCSTR app_name, LPCSTR key_name, INT default_value, LPCSTR file_name);

namespace winhost::files {

// The host path of a drive path; none when it is not one or names "..". The last parts that do not
// exist keep their case; those that exist take the case they have on disk.
std::optional<std::string> DrivePath(const std::string& windows_path);

}  // namespace winhost::files
