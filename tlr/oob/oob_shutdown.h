// Shutdown, reboot and cancel requests of the management processor (channel command 0x195).
//
// Request packet: the 8-byte channel header; u32 operation at 8 (0 shutdown, 1 reboot, 2 cancel);
// u32 time-out in seconds at 12; from 16 the reason, ANSI text ended by a NUL or by the packet's end.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/types.h"

constexpr std::size_t kOobOperationOffset = 8;
constexpr std::size_t kOobTimeoutOffset = 12;
constexpr std::size_t kOobReasonOffset = 16;
constexpr std::size_t kOobMinimumSize = kOobReasonOffset;

constexpr DWORD kOobShutdown = 0;
constexpr DWORD kOobReboot = 1;
constexpr DWORD kOobCancel = 2;

// Tells the console user ("Tallyr Message"), writes event 110, 111 or 112 and starts or cancels the
// shutdown. `length` is the number of bytes of the packet that are there. Returns 0 on success (the
// processor is then answered with 0x8195), ERROR_NOT_SUPPORTED for an unknown operation,
// ERROR_INVALID_DATA for a packet too short to hold an operation and a time-out, otherwise the code of
// the failing step.
DWORD HandleOutOfBandRequest(const BYTE* packet, std::size_t length);

// Enables the shutdown privilege and asks for a shutdown (or reboot) after `timeout` seconds, with
// applications forced to close. While a shutdown of ours is pending nothing more is asked and 0 is
// returned. A failed request leaves nothing pending.
DWORD StartSystemShutdown(DWORD timeout, bool reboot, const std::u16string& reason_line);

// Cancels the shutdown we asked for. ERROR_NO_SHUTDOWN_IN_PROGRESS when none of ours is pending.
DWORD CancelSystemShutdown();

// Whether a shutdown or reboot asked by us is pending.
bool IsSystemShutdownPending();
