// Forwarding of the processor's event texts (channel command 0x95) to the service's event provider.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// Event packet: the 8-byte channel header, u16 text length at 8, 6 bytes not read, the text (ANSI,
// not necessarily NUL-terminated) from 16. `length` is the number of bytes of the packet that are
// there; the text is cut to them. Writes one event when the text makes one (see event_text.h), and
// nothing when the older agents' services ("KzMgHost", "KzMgServ", "ServaneMonitor") all run, since
// they report these events themselves. Nothing is answered.
void ForwardProcessorEvent(const BYTE* packet, std::size_t length);

// True when the service exists and its current state is SERVICE_RUNNING (asks for status only).
bool IsServiceRunning(LPCWSTR service_name);

constexpr std::size_t kProcessorEventLengthOffset = 8;
constexpr std::size_t kProcessorEventTextOffset = 16;
