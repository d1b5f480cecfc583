// The MPC channel: a request/reply service over a driver channel of the channel driver layer. One
// exchange sends a request whose MPCHDR the caller filled and reads packets until the reply with the
// request's sequence number arrives. A process-wide, reference-counted module.
//
// Results are Win32 error codes: 0 success; 21 not initialised; 87 invalid argument; 109 the channel
// must be reset (no driver channel, marked, or 5 replies with other sequence numbers); 122 the reply's
// size field exceeds the buffer; 13 bad data (a packet shorter than its header, a size field shorter
// than the header, or fewer bytes than the size field of a reply that is not an error reply); otherwise
// the driver status translated (170 when the send queue stayed full, 232 when no reply came in time).
#pragma once

#include "platform/base/types.h"

struct CHANNEL;
using HCHANNEL = CHANNEL*;

// The call that raises the count from 0 to 1 initialises the driver layer with the argument.
DWORD MpcInitialize(void* driver_argument);
// The call that lowers the count to 0 closes every channel still open and ends the driver layer.
DWORD MpcTerminate();

// A channel of type 0.
DWORD MpcCreate(HCHANNEL* channel);
// A channel of a type: types 2, 3, 6 and 7 use 1024-byte descriptors, types 3 and 5 four receive
// descriptors. Its driver channel is made by its first reset (or first exchange).
DWORD MpcCreateSpecial(HCHANNEL* channel, DWORD type);
// Waits for an exchange in progress on the channel, then closes its driver channel and frees it.
DWORD MpcClose(HCHANNEL channel);

// 1 when the channel has no driver channel or is marked needs-reset, else 0 (21 or 87 as above).
DWORD MpcNeedsReset(HCHANNEL channel);
// Resets (or re-creates) the driver channel of a channel that needs it, purges stale packets and
// clears the mark; 0 at once for a channel that needs nothing.
DWORD MpcReset(HCHANNEL channel);

// Sends `request` (its size field gives its length) and returns in `reply` the reply with the same
// sequence number. An error reply (command 0xFFFF) shorter than its size field is handed over with its
// size field set to the bytes that arrived and the rest of the buffer, up to the old size, zeroed.
DWORD MpcPacketExchange(HCHANNEL channel, const void* request, void* reply, DWORD reply_capacity);
