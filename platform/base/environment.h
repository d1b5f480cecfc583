// Environment strings: %NAME% references expanded from the process environment.
#pragma once

#include "platform/base/types.h"

// Replaces every %NAME% whose variable is set in the Windows environment (names compare without case;
// platform/files/windows_environment.h: the process's variables and the host's SystemRoot, TEMP, ...)
// by its value; other references stay as written. The result counts characters
// with the terminating NUL: when it is above `size`, nothing was stored and the result is the size needed. 0
// with ERROR_INVALID_PARAMETER for a null source.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
// The ANSI form counts bytes in the host's fixed ANSI code page.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size);

// The value of one variable (as ExpandEnvironmentStrings finds it) with its NUL when it fits `size`
// characters: the characters stored without the NUL; else the size needed with the NUL, nothing stored.
// 0 with ERROR_ENVVAR_NOT_FOUND when the variable is not set. The ANSI form counts bytes.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
