// TrapQueue: the FIFO of traps waiting for the "Trap" thread, with its two manual-reset events:
// has-items (set on every append, reset when a removal empties the queue) and session-ready (set while
// the AgentX session is open and registered).
//
// Traps wait while the session is closed, however long that lasts, up to a generous bound: a processor
// that never comes back must not make the queue grow for ever. At the bound the oldest trap is dropped,
// except the coldStart trap at the head, which stays (the next oldest goes instead). One event-tracing
// event (107) says when dropping starts, and one (108, with the number dropped) when it ends: once the
// thread has taken a trap out of the full queue, or when the queue goes at the stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>

#include "agentx/owned_handle.h"
#include "platform/sync/sync.h"
#include "tlr/trap/trap.h"

// The most traps the queue holds: each is one 4096-byte block, so a full queue holds 16 MB.
constexpr std::size_t kTrapQueueCapacity = 4096;

// Whether a trap is the standard coldStart trap (snmpTrapOID.0 = 1.3.6.1.6.3.1.1.5.1).
bool IsColdStartTrap(const TRAP& trap);

class TrapQueue {
 public:
  explicit TrapQueue(std::size_t capacity = kTrapQueueCapacity);
  ~TrapQueue();  // queued traps are freed, never sent
  TrapQueue(const TrapQueue&) = delete;
  TrapQueue& operator=(const TrapQueue&) = delete;

  // False when an event could not be made; such a queue must not be used.
  bool Valid() const { return has_items_ && session_ready_; }

  // Appends at the tail. A full queue drops (and counts) its oldest trap first, but never a coldStart
  // trap at its head.
  void Append(TrapPtr trap);
  // Puts a trap that could not be sent back at the head, so the order is kept. A full queue drops
  // (and counts) this trap, its oldest, unless it is the coldStart trap (then the next one).
  void Requeue(TrapPtr trap);
  // The head, or null when the queue is empty; has-items is reset when this empties the queue.
  TrapPtr TakeHead();

  std::size_t Size();
  ULONG Dropped() const { return dropped_.load(); }
  // Whether the queue is dropping now (between the events 107 and 108).
  bool Dropping();

  HANDLE HasItemsEvent() const { return has_items_.get(); }
  HANDLE SessionReadyEvent() const { return session_ready_.get(); }

 private:
  // Drops the oldest trap that may go; true when this began a dropping spell.
  bool DropOldestLocked();
  // Ends a dropping spell; the number it dropped, or 0 when none was on.
  ULONG EndDroppingLocked();

  const std::size_t capacity_;
  CRITICAL_SECTION lock_{};
  OwnedHandle has_items_;
  OwnedHandle session_ready_;
  std::deque<TrapPtr> items_;
  std::atomic<ULONG> dropped_{0};
  bool dropping_ = false;  // a spell of drops is on
  ULONG spell_dropped_ = 0;
};
