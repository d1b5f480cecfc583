// ExpandEnvironmentStrings over the process environment.
#include "platform/base/environment.h"

#include <cstring>
#include <optional>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/files/windows_environment.h"

namespace {

// Scans from left to right and appends each value as it is, so a % inside a value doesn't start
// another reference.
std::u16string Expand(std::u16string_view source) {
  std::u16string out;
  std::size_t i = 0;
  while (i < source.size()) {
    if (source[i] == u'%') {
      const std::size_t close = source.find(u'%', i + 1);
      // An empty name isn't looked up: in "%%" the first sign is copied and the second is tried as
      // an opener.
      if (close != std::u16string_view::npos && close > i + 1) {
        if (auto value = winhost::files::WindowsVariable(source.substr(i + 1, close - i - 1))) {
          out += *value;
          i = close + 1;
          continue;
        }
        // An unknown name stays as written; its closing % may open the next reference.
        out.append(source.substr(i, close - i));
        // With A unset and B set, "%A%B%" gives "%A" followed by B's value, because the scan
        // resumes at the second sign.
        i = close;
        continue;
      }
    }
    out.push_back(source[i]);
    ++i;
  }
  return out;
}

}  // namespace

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string expanded = Expand(std::u16string_view(source));
  const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
  // All or nothing: a short buffer stays untouched, and the caller learns this only from a result
  // above `size`.
  if (destination != nullptr && size >= needed) {
    std::memcpy(destination, expanded.c_str(), needed * sizeof(WCHAR));
  }
  return needed;
}

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Converted before counting, since the ANSI byte count can differ from the number of UTF-16
  // units.
  const std::string expanded = winhost::WideToAnsi(Expand(winhost::AnsiToWide(source)));
  const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
  if (destination != nullptr && size >= needed) {
    std::memcpy(destination, expanded.c_str(), needed);
  }
  return needed;
}

namespace {

// Copies `value` with its NUL as GetEnvironmentVariable does.
template <typename Char>
DWORD CopyVariable(const std::basic_string<Char>& value, Char* buffer, DWORD size) {
  // The ten characters of "0123456789" need 11: size 10 returns 11 and stores nothing, size 11
  // returns 10.
  const DWORD needed = static_cast<DWORD>(value.size() + 1);
  if (buffer == nullptr || size < needed) return needed;
  std::memcpy(buffer, value.c_str(), needed * sizeof(Char));
  return needed - 1;
}

}  // namespace

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  std::optional<std::u16string> value =
      name != nullptr ? winhost::files::WindowsVariable(name) : std::nullopt;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // A set but empty variable also returns 0 when it fits, so the cleared error is what tells it
  // from a missing one.
  SetLastError(ERROR_SUCCESS);
  return CopyVariable(*value, buffer, size);
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  std::optional<std::u16string> value =
      name != nullptr ? winhost::files::WindowsVariable(winhost::AnsiToWide(name)) : std::nullopt;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return CopyVariable(winhost::WideToAnsi(*value), buffer, size);
}
