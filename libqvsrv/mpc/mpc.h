// The MPC channel: packet channels to the management processor over its channel driver (kpzci.h).
//
// A caller creates a channel and exchanges request and reply packets over it (each packet starts with
// MPCHDR, mpc/mpchdr.h). The module creates the driver channel on first use, drains stale packets,
// switches to encryption and logs in when the processor supports security (mpc_security.h), matches
// replies to requests by sequence number, turns driver statuses into Win32 codes and recreates the
// driver channel after faults (MpcReset..., or by itself with auto reset on).
//
// Results are Win32 codes: 0, 2 (driver or device absent), 5 (security refused the channel, or an
// error reply 0xFFFF0004), 8 (no memory), 13 (sequence mismatch, incomplete or runt packet), 21 (module
// not initialised), 87 (invalid argument or handle), 109 (the channel must be reset, or its preparation
// failed), 121/232 (time-out), 122 (reply larger than the buffer), 170 (send queue stayed full), 14109
// (error reply: the command failed).
#pragma once

#include "platform/base/types.h"

struct CHANNEL;
using HCHANNEL = CHANNEL*;

extern "C" {

using MPC_INIT_CALLBACK = DWORD (*)(HCHANNEL channel, void* user_data);

// Counted. The first call initialises the driver layer, the channel list and the crypto state.
void MpcInitialize();
// The call that brings the count to 0 closes every channel still open and releases the crypto state
// and the stored credentials.
void MpcTerminate();

// Channel types: 0 (MpcCreate; processor commands), 1 (credential check), 2 (IPMI), 3, 4, 5, 6, 7,
// 8 (security probe); others behave like 8. Types 0, 1, 4 and 5 may be encrypted.
DWORD MpcCreate(HCHANNEL* channel);
DWORD MpcCreateSpecial(HCHANNEL* channel, DWORD type);
// Waits for an operation in progress on the channel, then frees it.
DWORD MpcClose(HCHANNEL channel);

// 1 when the channel has no driver channel or must be reset, else 0 (21 or 87 on the common checks).
DWORD MpcNeedsReset(HCHANNEL channel);
DWORD MpcReset(HCHANNEL channel);
DWORD MpcResetSpecial(HCHANNEL channel, int force);
// Resets and pings until a ping succeeds (0), the time passes (121; 0 seconds means 60) or a reset meets
// a fatal error (2 or 5, at once).
DWORD MpcResetAndVerify(HCHANNEL channel, int seconds);
// An echo exchange (sequence 0xFFEE, command 0x0FFF) with a 10000 ms time-out.
DWORD MpcPing(HCHANNEL channel);

DWORD MpcPacketExchange(HCHANNEL channel, const void* request, void* response, int response_length);
// A time-out of 0 means the channel's.
DWORD MpcPacketExchangeSpecifyTimeout(HCHANNEL channel, const void* request, void* response,
                                      int response_length, int timeout_ms);
DWORD MpcSend(HCHANNEL channel, const void* packet);
DWORD MpcRecv(HCHANNEL channel, void* buffer, int length);
DWORD MpcRecvSpecifyTimeout(HCHANNEL channel, void* buffer, int length, int timeout_ms);

DWORD MpcGetDefaultRecvTimeout(int* timeout_ms);
DWORD MpcSetDefaultRecvTimeout(int timeout_ms);
DWORD MpcGetRecvTimeout(HCHANNEL channel, int* timeout_ms);
// 0 stores the current default.
DWORD MpcSetRecvTimeout(HCHANNEL channel, int timeout_ms);
DWORD MpcGetAutoReset(HCHANNEL channel, int* flag);
DWORD MpcSetAutoReset(HCHANNEL channel, int flag);
// Handed to the driver channel at once when there is one, and whenever one is prepared.
void MpcSetAbortEvent(HCHANNEL channel, HANDLE event);
// Run at the end of every preparation, while the channel may exchange packets without its lock.
DWORD MpcSetInitCallback(HCHANNEL channel, MPC_INIT_CALLBACK callback, void* user_data);

}  // extern "C"
