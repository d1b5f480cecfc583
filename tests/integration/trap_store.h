// The registry trap store as the tests see it: the service stores each of its own traps there before
// it queues the trap for the processor.
#pragma once

#include "platform/base/types.h"
#include "platform/registry/registry.h"

// The number of records in the trap store; 0 while it does not exist.
inline DWORD StoredTrapCount() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\ksb\\MibStore\\Traps", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return 0;
  DWORD values = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr);
  RegCloseKey(key);
  return values;
}
