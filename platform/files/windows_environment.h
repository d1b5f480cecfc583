// The Windows environment of a process on the simulated host: the process's own variables, plus the
// variables every Windows host has, as drive paths:
//
//   SystemRoot C:\Windows            SystemDrive C:          windir C:\Windows
//   ProgramFiles C:\Program Files    ProgramFiles(x86) C:\Program Files (x86)
//   TEMP, TMP C:\Windows\Temp        ALLUSERSPROFILE C:\ProgramData
//   USERPROFILE C:\Windows\System32\config\systemprofile (the service account's profile)
//   APPDATA <USERPROFILE>\AppData\Roaming
//
// A process variable of one of these names is taken only when it is a Windows path (a drive letter
// and ":"): a Linux TEMP of /tmp is not. Names compare without case, as on Windows. The environment is
// read at every lookup, so a variable set with setenv counts from then on.
//
// ExpandEnvironmentStringsW and the runtime's _wgetenv (platform/crt) both look names up here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace winhost::files {

// The variable's value, or none when it is not set.
std::optional<std::u16string> WindowsVariable(std::u16string_view name);

// Whether a text is a Windows path with a drive ("C:", "C:\x", "d:/y").
bool IsDriveText(std::u16string_view text);

}  // namespace winhost::files
