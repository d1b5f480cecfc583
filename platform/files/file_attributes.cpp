/*
 * Answers a query by name for attributes, times and size in one block. The ANSI call widens the
 * name and passes it to the wide one, which resolves it to a host path, takes the attributes from
 * AttributesOfHostFile and the rest from stat. The block is built locally and copied out last, so
 * a failed call leaves the caller's memory untouched.
 */
#include "platform/files/file_attributes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/files/file_api.h"

BOOL GetFileAttributesExW(LPCWSTR file_name, GET_FILEEX_INFO_LEVELS info_level, LPVOID file_information) {
  if (file_name == nullptr || file_information == nullptr || info_level != GetFileExInfoStandard) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string host;
  if (DWORD error = winhost::files::ResolveDrivePath(file_name, &host); error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  const DWORD attributes = winhost::files::AttributesOfHostFile(host);
  struct stat info {};
  // AttributesOfHostFile has already set the last error.
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if (::stat(host.c_str(), &info) != 0) {
    SetLastError(winhost::files::ErrorFromErrno(errno));
    return FALSE;
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  data.dwFileAttributes = attributes;
  data.ftCreationTime = winhost::files::FileTimeOf(info.st_ctim);
  data.ftLastAccessTime = winhost::files::FileTimeOf(info.st_atim);
  data.ftLastWriteTime = winhost::files::FileTimeOf(info.st_mtim);
  if (!S_ISDIR(info.st_mode)) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // A size of 0x140000000 bytes gives high 1 and low 0x40000000.
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
  }
  std::memcpy(file_information, &data, sizeof data);
  return TRUE;
}

BOOL GetFileAttributesExA(LPCSTR file_name, GET_FILEEX_INFO_LEVELS info_level, LPVOID file_information) {
  if (file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return GetFileAttributesExW(winhost::AnsiToWide(file_name).c_str(), info_level, file_information);
}
