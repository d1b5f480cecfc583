// The NIC trap pipeline: the agent's pipe, the poll of the trap store for the NIC traps 18011 to
// 18016, their decoding into TrapData records and the traps built from them.
#pragma once

#include "platform/base/types.h"

// Creates the drained event and the agent's pipe and starts the trap thread: 1 when the pipe exists
// afterwards (a busy pipe: 1, without a thread), else 0.
DWORD CreateNicTrapPipe();
