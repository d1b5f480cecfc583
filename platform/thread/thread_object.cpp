/*
 * Holds a thread's kernel id, suspension count and end state in one waitable object. The id and
 * count are atomics that other code sleeps on directly, while the exit code becomes visible
 * together with the ended flag. The first lookup on a thread that has no object registers one.
 */
#include "platform/thread/thread_object.h"

#include "platform/sync/current_thread.h"
#include "platform/thread/thread.h"

namespace winhost::thread {

void ThreadObject::ThreadEnded() {
  Update([&] {
    exit_code_ = pending_exit_code_.load();
    ended_ = true;
  });
}

void ThreadObject::SetTid(DWORD tid) {
  tid_.store(tid);
  tid_.notify_all();
}

void ThreadObject::WaitForTid() const {
  while (tid_.load() == 0)
    tid_.wait(0);
}

DWORD ThreadObject::ExitCode() {
  std::lock_guard lock(sync::WaitLock());
  return ended_ ? exit_code_ : STILL_ACTIVE;
}

// Lowers the count by one but never below 0, so a spare call returns 0 and changes nothing. Only
// the step from 1 to 0 wakes the sleeper.
DWORD ThreadObject::Resume() {
  DWORD count = suspend_count_.load();
  while (count != 0 && !suspend_count_.compare_exchange_weak(count, count - 1)) {
  }
  if (count == 1) suspend_count_.notify_all();
  return count;
}

void ThreadObject::WaitWhileSuspended() {
  for (DWORD count = suspend_count_.load(); count != 0; count = suspend_count_.load())
    suspend_count_.wait(count);
}

std::shared_ptr<ThreadObject> CurrentThread() {
  auto current = std::static_pointer_cast<ThreadObject>(sync::CurrentThreadWaitable());
  if (current == nullptr) {
    current = std::make_shared<ThreadObject>(0);
    current->SetTid(sync::CurrentTid());
    sync::SetCurrentThreadWaitable(current);
  }
  return current;
}

}  // namespace winhost::thread

namespace winhost {

std::shared_ptr<KernelObject> CurrentThreadObject() {
  return thread::CurrentThread();
}

}  // namespace winhost
