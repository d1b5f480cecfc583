// Small Windows helpers the library and its users share: COM set-up for a thread, a token privilege,
// UTF-16/UTF-8 texts in the library's heap, and the library's version text. CloseAndClearHandle is
// common/service_thread's (it leaves null and INVALID_HANDLE_VALUE alone).
#pragma once

#include "common/service_thread.h"
#include "platform/base/types.h"

extern "C" {

// COM for the calling thread in the multithreaded apartment, with the process's default security set
// on the first initialisation (RPC_E_TOO_LATE, security already set, counts as success). True when COM
// is usable; pair each true result with one TerminateCOM.
bool InitializeCOM();
void TerminateCOM();

// Enables or disables a privilege of the process token. False when the token cannot be opened, the
// name is unknown, the adjustment fails, or the token lacks the privilege.
bool EnablePrivilege(const WCHAR* name, bool enable);

// New texts from umalloc (free with ufree), or null for a null text or a failed conversion.
char* WSTRtoUTF8(const WCHAR* text);
WCHAR* UTF8toWSTR(const char* text);

// The library's version text: a marker line, the title, the version, the build time and the maker.
const char* __VersionInfo__libqvsrv();

}  // extern "C"
