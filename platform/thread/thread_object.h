// A thread behind its handle: signalled when the thread ends, with its exit code, kernel id and
// suspension count. Threads that CreateThread did not start get one on first use.
#pragma once

#include <atomic>
#include <memory>

#include "platform/base/types.h"
#include "platform/sync/waitable.h"

namespace winhost::thread {

class ThreadObject final : public sync::Waitable {
 public:
  explicit ThreadObject(DWORD suspend_count) : suspend_count_(suspend_count) {}

  const char* Kind() const override { return "thread"; }
  bool IsSignalled() override { return ended_; }
  // The thread has ended (called on the thread itself, after its mutexes were abandoned).
  void ThreadEnded() override;

  DWORD tid() const { return tid_.load(); }
  void SetTid(DWORD tid);
  void WaitForTid() const;

  // STILL_ACTIVE until the thread has ended.
  DWORD ExitCode();
  // Recorded by the thread before it ends (the value its start routine returned, or ExitThread's).
  void SetExitCode(DWORD code) { pending_exit_code_.store(code); }

  // The previous suspension count; the thread runs once it reaches 0.
  DWORD Resume();
  void WaitWhileSuspended();

 private:
  std::atomic<DWORD> tid_{0};
  std::atomic<DWORD> suspend_count_;
  std::atomic<DWORD> pending_exit_code_{0};
  bool ended_ = false;   // guarded by the wait lock
  DWORD exit_code_ = 0;  // guarded by the wait lock
};

// The calling thread's object (made on first use for threads that CreateThread did not start).
std::shared_ptr<ThreadObject> CurrentThread();

}  // namespace winhost::thread
