// The registration of the service's event provider through which forwarded processor events (and the
// scheduled-shutdown events that carry no time-out) are written. It is made on first use and kept
// until EndTlrEventRegistration, which the service's stop calls.
#pragma once

#include <span>

#include "platform/etw/etw.h"

// The descriptor of one of the service's events: version 0, channel 8, opcode and task 0, keyword
// with only bit 63 set.
EVENT_DESCRIPTOR TlrEventDescriptor(USHORT id, UCHAR level);

// Registers the provider when no registration is held, then writes the event. Returns the
// registration's or the write's status.
ULONG WriteTlrEvent(const EVENT_DESCRIPTOR& descriptor, std::span<EVENT_DATA_DESCRIPTOR> items);

// Releases the registration when one is held; the next event registers again.
void EndTlrEventRegistration();
