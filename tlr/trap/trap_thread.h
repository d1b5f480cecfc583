// Sending traps: TrapSend, the process-wide trap queue, and the "Trap" thread that hands queued traps
// to the AgentX session as Notify PDUs once the session is open and registered.
#pragma once

#include <cstddef>

#include "platform/base/types.h"
#include "tlr/trap/trap.h"

// What the "Trap" thread needs of the AgentX session.
enum class TrapNotifyResult {
  kDelivered,  // the master took the Notify
  kRefused,    // the master answered with an error: sending it again would not help
  kNotSent,    // the transport failed: the trap is queued again
};

class TrapSession {
 public:
  virtual ~TrapSession() = default;
  // Whether the session is open now.
  virtual bool IsOpen() = 0;
  // Sends one Notify PDU with `count` bindings, `size` bytes back to back at `bindings`.
  virtual TrapNotifyResult Notify(DWORD count, const BYTE* bindings, DWORD size) = 0;
};

// How long the thread waits before it tries again after the transport failed a Notify (platform ms).
constexpr DWORD kTrapResendDelayMs = 5000;
// How long the thread waits when session-ready was set but the session is not open (platform ms).
constexpr DWORD kTrapSessionWaitMs = 30000;

// Takes ownership. With EnableTraps and EnableAgentX both on, stores the trap's record (when the trap
// qualifies) and then queues it; otherwise, or when there is no queue, frees it.
void TrapSend(TrapPtr trap);

// Start step: makes the queue and its events (nothing when EnableTraps is 0). False when they could
// not be made; TrapSend then frees every trap.
bool TrapQueueInit();
// Stop step: frees every trap still queued and the queue (nothing when EnableTraps is 0).
void TrapQueueTerm();

// The session's OnOpen (after registration) and OnClose.
void TrapSessionReady();
void TrapSessionLost();

// Starts the "Trap" thread sending through `session` (true and nothing when EnableTraps is 0 or there
// is no queue); the session must outlive TrapThreadStop.
bool TrapThreadStart(TrapSession* session);
void TrapThreadStop();

// Diagnostics: traps queued now; traps dropped from the full queue; traps the master refused.
std::size_t TrapQueueLength();
ULONG TrapQueueDroppedTraps();
ULONG TrapRefusedTraps();
