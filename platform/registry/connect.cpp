// RegConnectRegistry: this host's registry only.
#include <string>

#include "platform/base/system.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"

namespace {

// Folds ASCII letters only; other characters must match exactly.
char16_t Lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool IsThisHost(std::u16string_view name) {
  // The leading backslashes are optional, and nothing after them means this host.
  if (name.starts_with(u"\\\\")) name.remove_prefix(2);
  if (name.empty()) return true;
  WCHAR own[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // If the own name cannot be read, no given name matches.
  if (!GetComputerNameW(own, &size)) return false;
  const std::u16string_view own_name(own, size);
  if (own_name.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (Lower(own_name[i]) != Lower(name[i])) return false;
  return true;
}

}  // namespace

// Hands back the same predefined handle, not a new one, so closing it has no effect. The key is
// checked before the machine name, so a wrong key on an unknown host gives ERROR_INVALID_HANDLE.
LSTATUS RegConnectRegistryW(LPCWSTR machine_name, HKEY key, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (key != HKEY_LOCAL_MACHINE && key != HKEY_USERS) return ERROR_INVALID_HANDLE;
  if (machine_name != nullptr && !IsThisHost(machine_name)) return ERROR_BAD_NETPATH;
  *result = key;
  return ERROR_SUCCESS;
}

LSTATUS RegConnectRegistryA(LPCSTR machine_name, HKEY key, PHKEY result) {
  if (machine_name == nullptr) return RegConnectRegistryW(nullptr, key, result);
  const std::u16string wide = winhost::AnsiToWide(machine_name);
  return RegConnectRegistryW(wide.c_str(), key, result);
}
