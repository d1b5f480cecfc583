// The interface state list of the MIB-II interfaces table: one entry per interface description ever
// seen in this process, with the status it had at first sight, so that an interface that has kept that
// status since is reported unknown unless it is up.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

struct InterfaceStateEntry {
  std::string description;  // ifDescr, compared without case
  DWORD first_status = 0;   // the MIB-II ifOperStatus at first sight
  bool changed = false;     // seen since with another status; never cleared
};

// The list as it stands (for tests), and its reset (a new process's state).
const std::vector<InterfaceStateEntry>& InterfaceStates();
void ResetInterfaceStatesForTesting();

// The `NICs` key under HKLM (written by nothing in this package): string values "1".."N", each an
// interface description that counts as up and administratively up.
inline constexpr WCHAR kNicsKey[] = u"SYSTEM\\qvetlr\\NICs";
