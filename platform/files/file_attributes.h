// GetFileAttributesExA/W: a file's attributes, times and size by name (the standard information level).
#pragma once

#include "platform/base/types.h"

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0, GetFileExMaxInfoLevel = 1 };

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == 36);
using LPWIN32_FILE_ATTRIBUTE_DATA = WIN32_FILE_ATTRIBUTE_DATA*;

// FALSE with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND as GetFileAttributesW, ERROR_INVALID_PARAMETER
// for another level or a null output. A folder has size 0; the creation time is the host's last status
// change, as GetFileTime gives it.
BOOL GetFileAttributesExA(LPCSTR file_name, GET_FILEEX_INFO_LEVELS info_level, LPVOID file_information);
BOOL GetFileAttributesExW(LPCWSTR file_name, GET_FILEEX_INFO_LEVELS info_level, LPVOID file_information);
