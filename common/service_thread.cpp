/*
 * Runs a worker thread on a record the caller owns and ends it by request, not by force. A start
 * makes the stop event, then a suspended thread, fills in the record and only then lets the thread
 * run. A stop raises the flag and the event, waits, and closes the handles only if the thread has
 * ended; a timeout instead sets a process-wide flag.
 */
#include "common/service_thread.h"

#include <atomic>
#include <cstdio>

#include "platform/base/text.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace {

std::atomic<bool> g_left_running{false};

DWORD ServiceThreadStart(LPVOID parameter) {
  auto* thread = static_cast<SERVICE_THREAD*>(parameter);
  return thread->Proc(thread);
}

}  // namespace

bool StartServiceThread(SERVICE_THREAD* thread) {
  if (thread == nullptr || thread->Proc == nullptr) return false;
  // The handle also stays set after a timed-out stop, so the event and flag that thread may still
  // use are not replaced.
  if (thread->hThread != nullptr) return true;
  // A stop leaves the flag at 1, so a reused record would tell its new thread to quit at once.
  InterlockedExchange(&thread->StopFlag, 0);
  thread->hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (thread->hStopEvent == nullptr) return false;
  DWORD id = 0;
  HANDLE handle = CreateThread(nullptr, 0, ServiceThreadStart, thread, CREATE_SUSPENDED, &id);
  if (handle == nullptr) {
    CloseAndClearHandle(&thread->hStopEvent);
    return false;
  }
  // The record names its thread before the thread runs; the thread carries the record's label, so
  // that tools that list the process's threads show it (a failure there changes nothing else).
  thread->ThreadId = id;
  thread->hThread = handle;
  if (thread->Name != nullptr) SetThreadDescription(handle, thread->Name);
  ResumeThread(handle);
  return true;
}

void StopServiceThread(SERVICE_THREAD* thread) {
  if (thread == nullptr || thread->hThread == nullptr) return;
  // The flag goes first, so that a thread woken by the event already finds it at 1.
  InterlockedExchange(&thread->StopFlag, 1);
  if (thread->hStopEvent != nullptr) SetEvent(thread->hStopEvent);
  if (WaitForSingleObject(thread->hThread, kServiceThreadStopWaitMs) != WAIT_OBJECT_0) {
    const std::string label = winhost::WideToUtf8(thread->Name != nullptr ? thread->Name : u"(unnamed)");
    std::fprintf(stderr,
                 "service thread \"%s\" (id %u) did not end within %u ms of its stop request; left running\n",
                 label.c_str(), static_cast<unsigned>(thread->ThreadId),
                 static_cast<unsigned>(kServiceThreadStopWaitMs));
    g_left_running.store(true);
    return;
  }
  CloseAndClearHandle(&thread->hThread);
  CloseAndClearHandle(&thread->hStopEvent);
  thread->ThreadId = 0;
}

bool ServiceThreadLeftRunning() {
  return g_left_running.load();
}

void SetServiceThreadLeftRunningForTesting(bool left_running) {
  g_left_running.store(left_running);
}

BOOL CloseAndClearHandle(HANDLE* handle) {
  if (handle == nullptr) return TRUE;
  HANDLE old = InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(handle), nullptr);
  return old != nullptr && old != INVALID_HANDLE_VALUE ? CloseHandle(old) : TRUE;
}
