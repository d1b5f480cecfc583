// The library's own settings: values under HKLM\SOFTWARE\OEM\libqvsrv, read when they are needed. A
// missing key or value, or one of another type, leaves the caller's default in force.
#pragma once

#include <optional>
#include <string>

#include "platform/base/types.h"

namespace qvsrv {

inline constexpr const WCHAR* kLibrarySettingsKey = u"SOFTWARE\\OEM\\libqvsrv";

// A REG_DWORD value.
std::optional<DWORD> LibrarySettingDword(const WCHAR* name);
// A REG_SZ value (without its terminator).
std::optional<std::u16string> LibrarySettingText(const WCHAR* name);

}  // namespace qvsrv
