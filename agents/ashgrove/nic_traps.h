// The NIC trap pipeline: the agent's pipe, the poll of the trap store for the NIC traps 18011 to
// 18016, their decoding into TrapData records and the traps built from them.
#pragma once

#include <span>

#include "agents/framework/trap_pipeline.h"
#include "common/records/nic_records.h"
#include "platform/base/types.h"

// Creates the drained event and the agent's pipe and starts the trap thread: 1 when the pipe exists
// afterwards (a busy pipe: 1, without a thread), else 0.
DWORD CreateNicTrapPipe();

// The NIC traps' numbers and event ids.
inline constexpr DWORD kFirstNicTrap = 18011;
inline constexpr DWORD kLastNicTrap = 18016;
// Decoded records per poll pass.
inline constexpr UINT kNicTrapsPerPass = 64;
inline constexpr char kNicTrapPipeName[] = "\\\\.\\pipe\\_kpznimgt_";
inline constexpr DWORD kNicTrapPipeBufferSize = 38016;

// The known NIC traps (event id, number, enterprise tornel, varbind names) and the pipeline's points.
std::span<const KnownTrapTable> KnownNicTrapTable();
extern const TrapPipelineDescription kNicTrapPipeline;

// Checks one trap-store record (`length` bytes may be read) against the NIC traps' expected varbinds,
// lays it out as a TrapData record and queues its trap: 0 when queued, 1 when the record does not
// match, else BuildNicTrap's result.
LONG DecodeNicTrap(const BYTE* record, LONG length);
// Only the check and the layout: true when `record` is a NIC trap, with `data` filled.
bool ParseNicTrap(const BYTE* record, LONG length, TrapData* data);
// The trap of one decoded record into the newest queue slot: 0 when queued, 1 when not.
LONG BuildNicTrap(const TrapData& data);
// One pass over the trap store (the pipeline's poll).
LONG PollNicTraps();
