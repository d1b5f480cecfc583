// Environment strings: %NAME% references expanded from the process environment.
#pragma once

#include "platform/base/types.h"

// Replaces every %NAME% whose variable is set (names compare without case) by its value; other
// references stay as written. ProgramFiles and SystemRoot, which a Windows host always has, are
// "C:\Program Files" and "C:\Windows" when the process environment lacks them. The result counts characters
// with the terminating NUL: when it is above `size`, nothing was stored and the result is the size needed. 0
// with ERROR_INVALID_PARAMETER for a null source.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
// The ANSI form counts bytes in the host's fixed ANSI code page.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size);
