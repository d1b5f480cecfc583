/*
 * Looks up a variable by its UTF-16 name, weighing the process's own value against a fixed table
 * of host values. WindowsVariable converts the name to UTF-8, asks ProcessVariable, and then lets
 * the table decide whether the process's value may stand. Nothing is cached.
 */
#include "platform/files/windows_environment.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/no_case.h"
#include "platform/base/text.h"

extern char** environ;

namespace winhost::files {
namespace {

struct HostVariable {
  std::string_view name;
  std::u16string_view value;
};

// What a Windows host has whatever the process was started with.
constexpr HostVariable kHostVariables[] = {
    {"SystemRoot", u"C:\\Windows"},
    {"windir", u"C:\\Windows"},
    {"SystemDrive", u"C:"},
    {"ProgramFiles", u"C:\\Program Files"},
    {"ProgramFiles(x86)", u"C:\\Program Files (x86)"},
    {"ProgramData", u"C:\\ProgramData"},
    {"TEMP", u"C:\\Windows\\Temp"},
    {"TMP", u"C:\\Windows\\Temp"},
    {"ALLUSERSPROFILE", u"C:\\ProgramData"},
    {"USERPROFILE", u"C:\\Windows\\System32\\config\\systemprofile"},
    {"APPDATA", u"C:\\Windows\\System32\\config\\systemprofile\\AppData\\Roaming"},
};

// The process's own variable: the exact name first, then any case.
std::optional<std::string> ProcessVariable(const std::string& name) {
  if (const char* exact = std::getenv(name.c_str())) return std::string(exact);
  // environ itself can be null, for example after clearenv, hence the check on the pointer as well
  // as on the entry.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    // Only the text before the first '=' is compared, so "TEMPDIR=/x" does not answer for TEMP.
    if (EqualNoCase(std::string_view(*entry, static_cast<std::size_t>(equals - *entry)), name))
      return std::string(equals + 1);
  }
  return std::nullopt;
}

}  // namespace

bool IsDriveText(std::u16string_view text) {
  return text.size() >= 2 && text[1] == u':' &&
         ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z'));
}

std::optional<std::u16string> WindowsVariable(std::u16string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string utf8_name = WideToUtf8(name);
  std::optional<std::string> own = ProcessVariable(utf8_name);
  for (const HostVariable& host : kHostVariables) {
    if (!EqualNoCase(host.name, utf8_name)) continue;
    // With TEMP=/tmp the table's "C:\Windows\Temp" is returned; with TEMP=D:\Data the process's
    // value wins.
    if (own) {
      std::u16string value = Utf8ToWide(*own);
      if (IsDriveText(value)) return value;
    }
    return std::u16string(host.value);
  }
  // A variable set to nothing yields an empty text, not none.
  if (!own) return std::nullopt;
  return Utf8ToWide(*own);
}

}  // namespace winhost::files
