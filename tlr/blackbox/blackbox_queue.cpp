/*
 * Implements the locked FIFO between producers and writer; acceptance changes under the same mutex
 * as the items, so an append and a removal can't leave the flag out of step with the count.
 */
#include "tlr/blackbox/blackbox_queue.h"

void BlackboxQueue::SetAccepting(bool accepting) {
  std::lock_guard lock(mutex_);
  accepting_.store(accepting);
}

bool BlackboxQueue::Append(std::unique_ptr<BLACKBOX_ITEM> item) {
  std::lock_guard lock(mutex_);
  if (!accepting_.load()) return false;
  items_.push_back(std::move(item));
  if (items_.size() >= kBlackboxQueueHigh) accepting_.store(false);
  return true;
}

BLACKBOX_ITEM* BlackboxQueue::Head() {
  std::lock_guard lock(mutex_);
  return items_.empty() ? nullptr : items_.front().get();
}

void BlackboxQueue::RemoveHead() {
  std::unique_ptr<BLACKBOX_ITEM> head;
  {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return;
    head = std::move(items_.front());
    items_.pop_front();
    if (!accepting_.load() && items_.size() < kBlackboxQueueLow) accepting_.store(true);
  }
  // Freed outside the lock.
}

void BlackboxQueue::Clear() {
  // Declared before the lock, so it is destroyed after the unlock and the records are freed
  // without holding up producers.
  std::deque<std::unique_ptr<BLACKBOX_ITEM>> items;
  std::lock_guard lock(mutex_);
  items.swap(items_);
}

std::size_t BlackboxQueue::Size() {
  std::lock_guard lock(mutex_);
  return items_.size();
}
