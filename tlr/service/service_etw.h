// The service's event tracing: one provider, one process-wide registration, the events of its life
// cycle (100 to 105), of exceptions that escaped another component's code (106), of the trap queue's
// drops (107, 108) and of out-of-band shutdown requests (110 to 112).
#pragma once

#include <span>

#include "platform/base/types.h"
#include "platform/etw/etw.h"

// The provider of the service's events.
inline constexpr GUID kTlrEtwProvider = {
    0x0A70E6BF, 0x8285, 0x45BC, {0xB3, 0x16, 0xDA, 0xDB, 0x90, 0x3D, 0x4B, 0x52}};
inline constexpr char kTlrEtwProviderText[] = "{0A70E6BF-8285-45BC-B316-DADB903D4B52}";

constexpr USHORT TLR_EVENT_SERVICES_STARTING = 100;    // normal (not debug) mode; no data
constexpr USHORT TLR_EVENT_FRAMEWORK_ENDED = 101;      // no data
constexpr USHORT TLR_EVENT_START_FAILED = 102;         // the service name
constexpr USHORT TLR_EVENT_DISPATCHER_FAILED = 103;    // no data
constexpr USHORT TLR_EVENT_SETUP_EXCEPTION = 104;      // the exception code
constexpr USHORT TLR_EVENT_STEP_FAILED = 105;          // the failed step's name
constexpr USHORT TLR_EVENT_COMPONENT_EXCEPTION = 106;  // who, operation, the exception's text
constexpr USHORT TLR_EVENT_TRAP_QUEUE_DROPPING = 107;  // the queue's bound: the full trap queue drops
constexpr USHORT TLR_EVENT_TRAP_QUEUE_DROPPED = 108;   // traps dropped in the spell that ended
constexpr USHORT TLR_EVENT_SHUTDOWN_SCHEDULED = 110;   // seconds, text
constexpr USHORT TLR_EVENT_REBOOT_SCHEDULED = 111;     // seconds, text
constexpr USHORT TLR_EVENT_SHUTDOWN_CANCELLED = 112;   // text

// Registers the provider on first use, then writes the event with its data: 102 and 105 need a text
// and 104 a nonzero number (nothing is written without them, and ERROR_SUCCESS returned); 107 and 108
// (warnings) write the number; 110 and 111
// write the number (0 included) and the text, 112 the text (a null text is written empty). An unknown
// id writes nothing and gives ERROR_INVALID_PARAMETER. Returns the registration's or the write's status.
ULONG LogServiceEtwEvent(USHORT id, const WCHAR* text, DWORD number);

// Event 106 (error): an exception escaped code of another component on one of the service's threads
// (escaped_exception.h). Three texts: who (a collector's or thread's name), the operation, and what the
// exception said.
ULONG LogComponentExceptionEvent(const WCHAR* who, const WCHAR* operation, const WCHAR* what);

// The descriptor of one of the service's events: version 0, channel 8, opcode and task 0, keyword
// with only bit 63 set.
EVENT_DESCRIPTOR TlrEventDescriptor(USHORT id, UCHAR level);

// Writes any event of the service's provider (the forwarded processor events too) through the one
// registration, made on first use. Returns the registration's or the write's status.
ULONG WriteTlrEvent(const EVENT_DESCRIPTOR& descriptor, std::span<EVENT_DATA_DESCRIPTOR> items);

// Ends the registration when one is held; the next event registers again.
void EndServiceEtwRegistration();
