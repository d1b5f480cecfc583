// The loader's calls of a library's entry (DllMain), kept apart from the module table.
#pragma once

#include "platform/loader/loader.h"

namespace winhost {

// Calls the library's exported entry with `reason`, when it has one; its result (TRUE without one).
bool CallDllEntry(void* handle, DWORD reason);
// FreeLibrary, with or without the entry's detach call before the last reference goes.
BOOL ReleaseModule(HMODULE module, bool detach);

}  // namespace winhost
