// TrapQueue: the bounded FIFO of traps waiting for the "Trap" thread, with its two manual-reset
// events: has-items (set on every append, reset when a removal empties the queue) and session-ready
// (set while the AgentX session is open and registered).
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>

#include "agentx/owned_handle.h"
#include "platform/sync/sync.h"
#include "tlr/trap/trap.h"

// The most traps the queue holds; appending to a full queue drops the oldest.
constexpr std::size_t kTrapQueueCapacity = 256;

class TrapQueue {
 public:
  explicit TrapQueue(std::size_t capacity = kTrapQueueCapacity);
  ~TrapQueue();  // queued traps are freed, never sent
  TrapQueue(const TrapQueue&) = delete;
  TrapQueue& operator=(const TrapQueue&) = delete;

  // False when an event could not be made; such a queue must not be used.
  bool Valid() const { return has_items_ && session_ready_; }

  // Appends at the tail. A full queue drops (and counts) its oldest trap first.
  void Append(TrapPtr trap);
  // Puts a trap that could not be sent back at the head, so the order is kept. A full queue drops
  // (and counts) this trap, its oldest.
  void Requeue(TrapPtr trap);
  // The head, or null when the queue is empty; has-items is reset when this empties the queue.
  TrapPtr TakeHead();

  std::size_t Size();
  ULONG Dropped() const { return dropped_.load(); }

  HANDLE HasItemsEvent() const { return has_items_.get(); }
  HANDLE SessionReadyEvent() const { return session_ready_.get(); }

 private:
  void DropOldestLocked();

  const std::size_t capacity_;
  CRITICAL_SECTION lock_{};
  OwnedHandle has_items_;
  OwnedHandle session_ready_;
  std::deque<TrapPtr> items_;
  std::atomic<ULONG> dropped_{0};
};
