/*
 * Reads single values of the library's settings key, opening it read-only on each call, so nothing
 * is cached between calls.
 */
#include "libqvsrv/winapi/library_settings.h"

#include "libqvsrv/winapi/regkey.h"
#include "platform/registry/registry.h"

namespace qvsrv {

std::optional<DWORD> LibrarySettingDword(const WCHAR* name) {
  RegKey key;
  DWORD value = 0;
  if (!key.Open(HKEY_LOCAL_MACHINE, kLibrarySettingsKey, KEY_READ) || !key.GetValue(name, value))
    return std::nullopt;
  return value;
}

std::optional<std::u16string> LibrarySettingText(const WCHAR* name) {
  RegKey key;
  std::u16string value;
  // The type is tested first, so a REG_EXPAND_SZ value gives nullopt rather than unexpanded text.
  if (!key.Open(HKEY_LOCAL_MACHINE, kLibrarySettingsKey, KEY_READ) || key.GetValueType(name) != REG_SZ ||
      !key.GetValue(name, value))
    return std::nullopt;
  return value;
}

}  // namespace qvsrv
