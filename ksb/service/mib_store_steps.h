// The MIB-store operations of the bridge service's start, passes and refresh: the extension-agent
// registration, the store's key tree, the trap store and the mirror table in refresh order. They do
// nothing yet: the service's shell runs them at their places, and the MIB-store work fills them in.
#pragma once

#include "ksb/store/extension_agents.h"
#include "ksb/store/mib_store_tree.h"
#include "ksb/store/trap_records.h"
#include "ksb/transport/axchannel.h"


// One mirror operation of the refresh; its result is not used.
using MirrorOperation = DWORD (*)();
// The mirror operations in refresh order (group headers first, the host group last); empty yet.
struct MirrorTable {
  const MirrorOperation* operations;
  std::size_t count;
};
MirrorTable RefreshMirrors();
