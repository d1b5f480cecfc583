// The one thing that differs between the MIB-store utility libraries built from this code: which
// sub-key each key index names, and the event-log source of their reports. Each library links its own
// definition (quenby: the storage agents' list; ravelin: the server agent's).
#pragma once

#include <string_view>

#include "platform/base/types.h"

// The sub-key below the MIB store root that `key_index` names; empty when it names none.
std::string_view MibUtilKeyName(DWORD key_index);

// The event-log source of the library's reports.
extern const WCHAR kMibUtilEventSource[];
