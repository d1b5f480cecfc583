/*
 * Each call turns the narrow name into a wide one, hands it to the wide call and passes that
 * call's result back. The two search calls have the wide call fill a local wide record, which
 * ToAnsi then converts into the caller's narrow one. Null pointers are refused here, before a
 * conversion reads them.
 */
#include "platform/files/ansi_file_calls.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/text.h"

namespace {

void ToAnsi(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* out) {
  *out = WIN32_FIND_DATAA{};
  out->dwFileAttributes = wide.dwFileAttributes;
  out->ftCreationTime = wide.ftCreationTime;
  out->ftLastAccessTime = wide.ftLastAccessTime;
  out->ftLastWriteTime = wide.ftLastWriteTime;
  out->nFileSizeHigh = wide.nFileSizeHigh;
  out->nFileSizeLow = wide.nFileSizeLow;
  const std::string name = winhost::WideToAnsi(wide.cFileName);
  // The record was zeroed above, so stopping at MAX_PATH - 1 bytes leaves a closing NUL even when
  // the name is cut. The 14-byte alternate name keeps one the same way with 13.
  std::memcpy(out->cFileName, name.data(), std::min<std::size_t>(name.size(), MAX_PATH - 1));
  const std::string alternate = winhost::WideToAnsi(wide.cAlternateFileName);
  std::memcpy(out->cAlternateFileName, alternate.data(), std::min<std::size_t>(alternate.size(), 13));
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR file_name, LPWIN32_FIND_DATAA find_data) {
  if (file_name == nullptr || find_data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string name = winhost::AnsiToWide(file_name);
  WIN32_FIND_DATAW wide{};
  HANDLE find = FindFirstFileW(name.c_str(), &wide);
  // The caller's record is written only after a successful search, so on failure it keeps its old
  // contents.
  if (find != INVALID_HANDLE_VALUE) ToAnsi(wide, find_data);
  return find;
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA find_data) {
  if (find_data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WIN32_FIND_DATAW wide{};
  if (!FindNextFileW(find, &wide)) return FALSE;
  ToAnsi(wide, find_data);
  return TRUE;
}

BOOL DeleteFileA(LPCSTR file_name) {
  if (file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string name = winhost::AnsiToWide(file_name);
  return DeleteFileW(name.c_str());
}
