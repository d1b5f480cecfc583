/*
 * Keeps each object's list of waiting threads and turns a change of its state into wakes. A change
 * made through Update() runs under the one process-wide lock, as does CollectWaiters(), which
 * bumps the word of each waiter. WakeAll() follows once that lock is released, so the woken
 * threads needn't queue for it.
 */
#include "platform/sync/waitable.h"

#include <algorithm>

#include "platform/sync/futex.h"
#include "platform/base/no_destructor.h"

namespace winhost::sync {

std::shared_ptr<Waitable> LookupWaitable(HANDLE handle) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (object == nullptr) return nullptr;
  Waitable* waitable = object->AsWaitable();
  if (waitable == nullptr) return nullptr;
  // Shares ownership of the whole KernelObject while pointing at its Waitable part, so the object
  // lives as long as the caller keeps the result.
  return std::shared_ptr<Waitable>(std::move(object), waitable);
}

WaitMutex::WaitMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

WaitMutex::~WaitMutex() {
  pthread_mutex_destroy(&mutex_);
}

void WaitMutex::lock() {
  pthread_mutex_lock(&mutex_);
}

void WaitMutex::unlock() {
  pthread_mutex_unlock(&mutex_);
}

WaitMutex& WaitLock() {
  static NoDestructor<WaitMutex> lock;
  return *lock;
}

void Waitable::RemoveWaiter(WaitBlock* block) {
  auto it = std::find(waiters_.begin(), waiters_.end(), block);
  if (it != waiters_.end()) waiters_.erase(it);
}

void Waitable::CollectWaiters(WakeList* wake) {
  for (WaitBlock* block : waiters_) {
    if (block->shared_word != nullptr) {
      wake->Add(block->shared_word, true);
    } else {
      wake->Add(&block->word, false);
    }
  }
}

void WakeList::Add(std::atomic<std::uint32_t>* word, bool shared) {
  // Bumped now, under the lock that the waiter read it under, so no wake is lost; woken later.
  for (int i = 0; i < inline_count_; ++i)
    if (inline_[i].word == word) return;
  for (const Entry& entry : more_)
    if (entry.word == word) return;
  // Reached only for a word not yet listed: three waiters on one shared word cause one bump and
  // one wake call. The ninth distinct word is the first to go to more_.
  word->fetch_add(1);
  if (inline_count_ < kInline) {
    inline_[inline_count_++] = {word, shared};
  } else {
    more_.push_back({word, shared});
  }
}

void WakeList::WakeAll() {
  for (int i = 0; i < inline_count_; ++i)
    FutexWakeAll(inline_[i].word, inline_[i].shared);
  for (const Entry& entry : more_)
    FutexWakeAll(entry.word, entry.shared);
}

}  // namespace winhost::sync
