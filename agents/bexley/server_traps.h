// The server agent's traps as its pipeline takes them: the known-trap table and the decoder (built in
// agents/bexley/traps), and the pipeline's per-library points.
#pragma once

#include "agents/bexley/traps/server_traps.h"
#include "agents/framework/trap_pipeline.h"

// The pipeline's per-library points of the server agent.
extern const TrapPipelineDescription kBexleyTrapPipeline;
