#include "tlr/trap/trap_queue.h"

#include <utility>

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

}  // namespace

TrapQueue::TrapQueue(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity),
      has_items_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      session_ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  InitializeCriticalSection(&lock_);
}

TrapQueue::~TrapQueue() {
  items_.clear();
  DeleteCriticalSection(&lock_);
}

void TrapQueue::DropOldestLocked() {
  items_.pop_front();
  const ULONG total = dropped_.fetch_add(1) + 1;
  ServiceDebugTrace("qvetlr: trap queue full, oldest trap dropped (%u dropped in all)", total);
}

void TrapQueue::Append(TrapPtr trap) {
  if (!trap) return;
  CriticalSectionLock lock(lock_);
  if (items_.size() >= capacity_) DropOldestLocked();
  items_.push_back(std::move(trap));
  SetEvent(has_items_.get());
}

void TrapQueue::Requeue(TrapPtr trap) {
  if (!trap) return;
  CriticalSectionLock lock(lock_);
  items_.push_front(std::move(trap));
  if (items_.size() > capacity_) DropOldestLocked();
  SetEvent(has_items_.get());
}

TrapPtr TrapQueue::TakeHead() {
  CriticalSectionLock lock(lock_);
  if (items_.empty()) {
    ResetEvent(has_items_.get());
    return nullptr;
  }
  TrapPtr head = std::move(items_.front());
  items_.pop_front();
  if (items_.empty()) ResetEvent(has_items_.get());
  return head;
}

std::size_t TrapQueue::Size() {
  CriticalSectionLock lock(lock_);
  return items_.size();
}
