/*
 * Keeps traps in a bounded queue that gives up old traps for new ones. Append adds at the tail,
 * Requeue puts a trap back at the head, and TakeHead removes the head. Under lock_, has_items_ is
 * set with each addition and reset once the queue is found or left empty. A spell of drops is
 * logged at its first drop and, with its count, when TakeHead makes room.
 */
#include "tlr/trap/trap_queue.h"

#include <array>
#include <cstring>
#include <utility>

#include "agentx/agentx.h"
#include "tlr/service/service_etw.h"
#include "tlr/service/service_framework.h"

namespace {

class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CRITICAL_SECTION& section) : section_(section) {
    EnterCriticalSection(&section_);
  }
  ~CriticalSectionLock() { LeaveCriticalSection(&section_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION& section_;
};

void ReportDroppingStarted(std::size_t capacity) {
  LogServiceEtwEvent(TLR_EVENT_TRAP_QUEUE_DROPPING, nullptr, static_cast<DWORD>(capacity));
}

void ReportDroppingEnded(ULONG dropped) {
  if (dropped != 0) LogServiceEtwEvent(TLR_EVENT_TRAP_QUEUE_DROPPED, nullptr, dropped);
}

}  // namespace

// Each OID's header is checked to lie within the used bytes before its size is computed from it,
// then the whole OID is checked.
bool IsColdStartTrap(const TRAP& trap) {
  constexpr std::array<DWORD, 10> kColdStart = {1, 3, 6, 1, 6, 3, 1, 1, 5, 1};
  if (trap.count == 0 || trap.used > kTrapBindingRoom) return false;
  const BYTE* end = trap.bindings + trap.used;
  const BYTE* name = trap.bindings + kAxVarBindHeaderSize;
  if (name + kAxOidHeaderSize > end || name + AxOidSize(name) > end) return false;
  const BYTE* value = AxOidNext(name);
  if (value + kAxOidHeaderSize > end || value + AxOidSize(value) > end) return false;
  if (AxVarBindType(trap.bindings) != kAxObjectIdentifier || AxOidFullCount(value) != kColdStart.size())
    return false;
  std::array<DWORD, kColdStart.size()> full{};
  return AxOidExpand(value, full) && full == kColdStart;
}

// Capacity 0 becomes 1, so that DropOldestLocked has an item to erase whenever the queue is full.
TrapQueue::TrapQueue(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity),
      has_items_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      session_ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  InitializeCriticalSection(&lock_);
}

// Takes no lock: no other thread may still be using the queue.
TrapQueue::~TrapQueue() {
  ReportDroppingEnded(EndDroppingLocked());
  items_.clear();
  DeleteCriticalSection(&lock_);
}

// Needs lock_ held and a non-empty queue. A coldStart at the head is spared while others wait:
// from coldStart, A, B it drops A. True only for the first drop of a spell, so the caller logs the
// start once.
bool TrapQueue::DropOldestLocked() {
  const bool keep_head = items_.size() > 1 && IsColdStartTrap(*items_.front());
  items_.erase(items_.begin() + (keep_head ? 1 : 0));
  const ULONG total = dropped_.fetch_add(1) + 1;
  ++spell_dropped_;
  ServiceDebugTrace("qvetlr: trap queue full, oldest trap dropped (%u dropped in all)", total);
  if (dropping_) return false;
  dropping_ = true;
  return true;
}

ULONG TrapQueue::EndDroppingLocked() {
  if (!dropping_) return 0;
  dropping_ = false;
  return std::exchange(spell_dropped_, 0);
}

void TrapQueue::Append(TrapPtr trap) {
  if (!trap) return;
  bool started = false;
  {
    CriticalSectionLock lock(lock_);
    if (items_.size() >= capacity_) started = DropOldestLocked();
    items_.push_back(std::move(trap));
    SetEvent(has_items_.get());
  }
  if (started) ReportDroppingStarted(capacity_);
}

void TrapQueue::Requeue(TrapPtr trap) {
  if (!trap) return;
  bool started = false;
  {
    CriticalSectionLock lock(lock_);
    items_.push_front(std::move(trap));
    // The check follows the insertion, so in a full queue the returned trap is itself the oldest
    // and goes, unless it is a coldStart; then the one behind it goes.
    if (items_.size() > capacity_) started = DropOldestLocked();
    SetEvent(has_items_.get());
  }
  if (started) ReportDroppingStarted(capacity_);
}

TrapPtr TrapQueue::TakeHead() {
  TrapPtr head;
  ULONG spell = 0;
  {
    CriticalSectionLock lock(lock_);
    if (items_.empty()) {
      // Reset under the lock, or a concurrent Append's signal could be wiped out and its trap left
      // waiting.
      ResetEvent(has_items_.get());
      return nullptr;
    }
    head = std::move(items_.front());
    items_.pop_front();
    if (items_.empty()) ResetEvent(has_items_.get());
    spell = EndDroppingLocked();  // there is room again
  }
  ReportDroppingEnded(spell);
  return head;
}

bool TrapQueue::Dropping() {
  CriticalSectionLock lock(lock_);
  return dropping_;
}

std::size_t TrapQueue::Size() {
  CriticalSectionLock lock(lock_);
  return items_.size();
}
