// The host agent's event hook: one line on standard error per event. Nothing depends on it.
#pragma once

#include <functional>
#include <string>

#include "platform/base/types.h"

namespace dunmore {

// The library's event codes: what the hook is told at a failure. Those that callers also receive as a
// result are marked so.
constexpr DWORD kEventOutOfMemory = 0x84350800u;          // returned by passes
constexpr DWORD kEventMibStoreOpenFailed = 0x84350801u;   // opening the MIB store key
constexpr DWORD kEventKeyCreateFailed = 0x84350802u;      // creating a MIB-store key
constexpr DWORD kEventComponentOpenFailed = 0x84350803u;  // opening a key below the MIB store
constexpr DWORD kEventTimeoutReadFailed = 0x84350804u;    // reading "Timeout"
constexpr DWORD kEventTimeoutType = 0x84350805u;          // "Timeout" is not a REG_DWORD (returned)
constexpr DWORD kEventCreateEventFailed = 0x84350806u;    // (returned)
constexpr DWORD kEventSignalFailed = 0x84350807u;         // signalling the command event (returned)
constexpr DWORD kEventThreadFailed = 0x84350808u;         // starting the worker (returned)
constexpr DWORD kEventStopFailed = 0x84350809u;
constexpr DWORD kEventWaitFailed = 0x8435080Au;
constexpr DWORD kEventNoReply = 0x8435080Bu;
constexpr DWORD kEventDriveListFailed = 0x84350832u;   // listing the logical drives (returned by passes)
constexpr DWORD kEventVolumeReadFailed = 0x84350833u;  // volume information or free space (returned)
constexpr DWORD kEventNullDeviceFailed = 0x84350835u;  // opening the null device (returned by start)
constexpr DWORD kEventProcessorCount = 0x84350836u;    // processor count outside 1..64 (returned)
constexpr DWORD kEventKeyDeleteFailed = 0x84350837u;   // deleting a volatile key
constexpr DWORD kEventSetRefused = 0x8435083Bu;
constexpr DWORD kEventSetNotCollecting = 0x8435083Cu;
constexpr DWORD kEventShareListFailed = 0x84350842u;  // listing the network shares
constexpr DWORD kEventVersionFailed = 0x84350843u;    // reading the version information
constexpr DWORD kEventAgentKeyFailed = 0x04350844u;   // opening or creating SOFTWARE\Tornel Seerwell Agent
constexpr DWORD kEventHostGuidWriteFailed = 0x04350845u;  // writing "hostGUID"
constexpr DWORD kEventNewGuidFailed = 0x04350846u;        // making a new GUID

void ReportHostEvent(DWORD code, const std::string& text, DWORD detail);

// For tests: sees every event after its line is written (null: none).
void SetHostEventObserverForTesting(std::function<void(DWORD code, DWORD detail)> observer);

}  // namespace dunmore
