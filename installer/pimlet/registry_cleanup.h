// Registry data that removal deletes.
#pragma once

#include <string_view>

#include "platform/registry/registry.h"

namespace pimlet {

// Pause after each deletion round, and the number of rounds.
inline constexpr DWORD kTreeRetryPauseMs = 6000;
inline constexpr int kTreeRetryRounds = 20;

// Up to kTreeRetryRounds rounds, each only while HKLM\`sub_key` still opens for reading: deletes the tree
// under `root` and sleeps kTreeRetryPauseMs. Returns 1.
int DeleteRegistryTreeWithRetry(HKEY root, std::u16string_view sub_key);

// Deletes the package's five values from the SNMP service's extension-agent list (missing ones are no
// error) and the bridge service's agent and MIB-store trees.
void RemoveSnmpAgentRegistration();

}  // namespace pimlet
