// The single-byte forms of the drive-file search and delete calls (file_api.h has the wide forms, whose
// rules they keep): names go through the ANSI code page both ways.
#pragma once

#include "platform/files/file_api.h"

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAA) == 320);
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;
using PWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

// As FindFirstFileW / FindNextFileW ("*" and "?" without case); the handle closes with FindClose.
HANDLE FindFirstFileA(LPCSTR file_name, LPWIN32_FIND_DATAA find_data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA find_data);
// As DeleteFileW: ERROR_ACCESS_DENIED for a folder or a read-only file.
BOOL DeleteFileA(LPCSTR file_name);
