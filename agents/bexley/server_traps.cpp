// The server agent's known traps and their decoder. No server trap is known yet: the table is empty,
// so every record of the trap store stays where it is.
#include "agents/bexley/server_traps.h"

std::span<const KnownTrapTable> BexleyKnownTraps() {
  return {};
}

LONG DecodeServerTrap(const BYTE* /*record*/, LONG /*length*/) {
  return 1;  // nothing decoded: the record stays
}
