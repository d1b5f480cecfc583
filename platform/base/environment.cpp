// ExpandEnvironmentStrings over the process environment.
#include "platform/base/environment.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/no_case.h"
#include "platform/base/text.h"

extern char** environ;

namespace {

// Windows variable names compare without case; the Linux environment keeps its case.
std::optional<std::u16string> Variable(std::u16string_view name) {
  const std::string utf8_name = winhost::WideToUtf8(name);
  if (const char* exact = std::getenv(utf8_name.c_str())) return winhost::Utf8ToWide(exact);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    if (winhost::EqualNoCase(std::string_view(*entry, static_cast<std::size_t>(equals - *entry)), utf8_name))
      return winhost::Utf8ToWide(equals + 1);
  }
  if (winhost::EqualNoCase(utf8_name, "ProgramFiles")) return std::u16string(u"C:\\Program Files");
  if (winhost::EqualNoCase(utf8_name, "SystemRoot")) return std::u16string(u"C:\\Windows");
  return std::nullopt;
}

std::u16string Expand(std::u16string_view source) {
  std::u16string out;
  std::size_t i = 0;
  while (i < source.size()) {
    if (source[i] == u'%') {
      const std::size_t close = source.find(u'%', i + 1);
      if (close != std::u16string_view::npos && close > i + 1) {
        if (auto value = Variable(source.substr(i + 1, close - i - 1))) {
          out += *value;
          i = close + 1;
          continue;
        }
        // An unknown name stays as written; its closing % may open the next reference.
        out.append(source.substr(i, close - i));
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
  const std::string expanded = winhost::WideToAnsi(Expand(winhost::AnsiToWide(source)));
  const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
  if (destination != nullptr && size >= needed) {
    std::memcpy(destination, expanded.c_str(), needed);
  }
  return needed;
}
