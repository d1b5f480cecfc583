// Dial-out on trap: once per trap pass that queued a trap, an agent may dial a remote site when its
// settings key configures it. Each agent names its own toggle event, exit event, mutex and key.
#pragma once

#include "platform/base/types.h"

struct DialOutNames {
  const char* toggle_event;   // named event that starts the hang-up timer
  const char* exit_event;     // named event that ends it
  const char* mutex;          // named mutex serialising dialling and hang-up
  const WCHAR* settings_key;  // under HKEY_LOCAL_MACHINE
};

// Runs the dial-out for one trap pass. Dialling itself (remote access) is not built yet: the call
// returns without doing anything.
void DialOutOnTrap(const DialOutNames& names);
