// Process-wide helpers of the service: COM start-up, privileges and UTF-8 conversion.
#pragma once

#include "platform/base/types.h"

// Initialises COM for the calling thread (multithreaded apartment) and sets the process's COM security
// once (impersonation level "impersonate"; "already set" counts as success). A true result is balanced
// by one CoUninitialize of the caller; a false one leaves nothing to balance.
bool InitializeCOM();

// Enables (or disables) a privilege of the process token. False when the token can't be opened, the
// privilege is unknown, or the token does not hold it.
bool EnablePrivilege(const WCHAR* name, bool enable);

// UTF-8 copy of a wide text, allocated with malloc (the caller frees it with free), or null for a null
// text or when the conversion or the allocation fails.
char* WSTRtoUTF8(const WCHAR* text);
