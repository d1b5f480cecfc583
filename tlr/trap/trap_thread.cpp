#include "tlr/trap/trap_thread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "common/service_thread.h"
#include "platform/sync/sync.h"
#include "tlr/service/escaped_exception.h"
#include "tlr/service/parameters.h"
#include "tlr/service/service_framework.h"
#include "tlr/trap/trap_queue.h"
#include "tlr/trap/trap_record.h"

namespace {

// The queue lives from TrapQueueInit to TrapQueueTerm. Raising threads (some never stopped) reach it
// under this lock, so it never goes while one of them appends.
std::mutex g_queue_mutex;
std::unique_ptr<TrapQueue> g_queue;

std::atomic<TrapSession*> g_session{nullptr};
std::atomic<ULONG> g_refused{0};

DWORD TrapThreadProc(SERVICE_THREAD* thread);
SERVICE_THREAD g_thread{u"Trap", TrapThreadProc, nullptr, nullptr, 0, nullptr, 0};

bool Stopping(SERVICE_THREAD* thread) {
  return InterlockedCompareExchange(&thread->StopFlag, 0, 0) != 0;
}

// Waits for the stop event or `event`: true when `event` came, false when the thread must end. Other
// outcomes (a failed wait) pause briefly and look again.
bool WaitFor(SERVICE_THREAD* thread, HANDLE event) {
  const HANDLE handles[2] = {thread->hStopEvent, event};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 || Stopping(thread)) return false;
    if (result == WAIT_OBJECT_0 + 1) return true;
    if (WaitForSingleObject(thread->hStopEvent, 1000) == WAIT_OBJECT_0) return false;
  }
}

// Sends queued traps until the queue is empty or a Notify fails on the transport.
void SendQueued(SERVICE_THREAD* thread, TrapQueue& queue, TrapSession& session) {
  while (!Stopping(thread)) {
    TrapPtr trap = queue.TakeHead();
    if (!trap) return;
    // The session's code runs under the guard: an exception it lets escape counts as a refusal (the
    // trap is dropped and counted, and the thread goes on with the next one).
    TrapNotifyResult result = TrapNotifyResult::kRefused;
    RunGuarded(u"Trap", "Notify", [&] { result = session.Notify(trap->count, trap->bindings, trap->used); });
    switch (result) {
      case TrapNotifyResult::kDelivered:
        break;
      case TrapNotifyResult::kRefused: {
        const ULONG total = g_refused.fetch_add(1) + 1;
        ServiceDebugTrace("qvetlr: trap refused by the master, dropped (%u refused in all)", total);
        break;
      }
      case TrapNotifyResult::kNotSent:
        // Not lost: it goes back to the head and is tried again after a pause, or once the session
        // is open again.
        queue.Requeue(std::move(trap));
        WaitForSingleObject(thread->hStopEvent, kTrapResendDelayMs);
        return;
    }
  }
}

DWORD TrapThreadProc(SERVICE_THREAD* thread) {
  auto& queue = *static_cast<TrapQueue*>(thread->Context);
  while (!Stopping(thread)) {
    if (!WaitFor(thread, queue.HasItemsEvent())) break;
    if (!WaitFor(thread, queue.SessionReadyEvent())) break;
    TrapSession* session = g_session.load();
    if (session == nullptr || !session->IsOpen()) {
      WaitForSingleObject(thread->hStopEvent, kTrapSessionWaitMs);
      continue;
    }
    SendQueued(thread, queue, *session);
  }
  return 0;
}

}  // namespace

void TrapSend(TrapPtr trap) {
  if (!trap || g_Parameters.EnableTraps == 0 || g_Parameters.EnableAgentX == 0) return;
  // Stored first: once queued, the trap belongs to the "Trap" thread, which frees it after sending.
  StoreTrapRecord(*trap);
  std::lock_guard lock(g_queue_mutex);
  if (g_queue) g_queue->Append(std::move(trap));
}

bool TrapQueueInit() {
  if (g_Parameters.EnableTraps == 0) return true;
  std::lock_guard lock(g_queue_mutex);
  if (g_queue) return true;
  auto queue = std::make_unique<TrapQueue>();
  if (!queue->Valid()) return false;
  g_queue = std::move(queue);
  return true;
}

void TrapQueueTerm() {
  if (g_Parameters.EnableTraps == 0) return;
  if (g_thread.hThread != nullptr) {
    // A "Trap" thread that did not end still reads the queue: it is left to the process's end.
    ServiceDebugTrace("qvetlr: trap queue kept, its thread is still running");
    return;
  }
  std::unique_ptr<TrapQueue> queue;
  {
    std::lock_guard lock(g_queue_mutex);
    queue = std::move(g_queue);
  }
  if (queue && queue->Size() != 0) {
    ServiceDebugTrace("qvetlr: %zu queued trap(s) dropped at stop", queue->Size());
  }
}

void TrapSessionReady() {
  if (g_Parameters.EnableTraps == 0) return;
  std::lock_guard lock(g_queue_mutex);
  if (g_queue) SetEvent(g_queue->SessionReadyEvent());
}

void TrapSessionLost() {
  if (g_Parameters.EnableTraps == 0) return;
  std::lock_guard lock(g_queue_mutex);
  if (g_queue) ResetEvent(g_queue->SessionReadyEvent());
}

bool TrapThreadStart(TrapSession* session) {
  if (g_Parameters.EnableTraps == 0) return true;
  {
    std::lock_guard lock(g_queue_mutex);
    // Without a queue TrapSend frees every trap, so there is nothing to send.
    if (!g_queue) return true;
    g_thread.Context = g_queue.get();
  }
  g_session.store(session);
  const bool started = StartServiceThread(&g_thread);
  if (!started) g_session.store(nullptr);
  return started;
}

void TrapThreadStop() {
  if (g_Parameters.EnableTraps == 0) return;
  StopServiceThread(&g_thread);
  if (g_thread.hThread == nullptr) g_session.store(nullptr);  // kept while a thread that didn't end uses it
}

std::size_t TrapQueueLength() {
  std::lock_guard lock(g_queue_mutex);
  return g_queue ? g_queue->Size() : 0;
}

ULONG TrapQueueDroppedTraps() {
  std::lock_guard lock(g_queue_mutex);
  return g_queue ? g_queue->Dropped() : 0;
}

ULONG TrapRefusedTraps() {
  return g_refused.load();
}
