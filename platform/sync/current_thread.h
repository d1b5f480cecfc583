// What the platform keeps for the calling thread: its ids, its wait block, and the objects to tell
// when it ends (the mutexes it owns, which become abandoned, and its own thread object, which becomes
// signalled). Every thread has this record, whether CreateThread started it or not.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/types.h"
#include "platform/sync/waitable.h"

namespace winhost::sync {

// The kernel thread id of the calling thread (cached).
DWORD CurrentTid();

// This process's id (cached; a forked child gets its own).
DWORD CurrentPid();

// The calling thread's wait block.
WaitBlock* CurrentWaitBlock();

// Tells `object` (ThreadEnded) when the calling thread ends, before the thread's own object is
// signalled. Used for the mutexes the thread owns; Unwatch when it releases one.
void WatchThreadEnd(std::shared_ptr<Waitable> object);
void UnwatchThreadEnd(const Waitable* object);

// The calling thread's own object, told last when the thread ends. Null until the thread facility
// sets one.
std::shared_ptr<Waitable> CurrentThreadWaitable();
void SetCurrentThreadWaitable(std::shared_ptr<Waitable> object);

// Tells every watched object now that the calling thread is ending (also done automatically when the
// thread's storage is torn down; calling it first fixes the order for the thread's exit code).
void EndCurrentThread();

}  // namespace winhost::sync
