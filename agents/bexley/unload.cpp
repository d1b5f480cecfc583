// The server agent's unload work.
#include "agents/bexley/bexley.h"
#include "agents/framework/trap_pipeline.h"

void DetachServerAgent() {
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, kServerScratchTree);
  // The poll thread runs this library's code: it ends (a poll between two records) before the unload.
  StopTrapPipeline();
}
