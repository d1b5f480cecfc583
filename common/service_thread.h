// Worker threads of the services: a record per thread with its label, procedure, stop event and stop
// flag, and the calls that start and stop such a thread.
#pragma once

#include "platform/base/types.h"

struct SERVICE_THREAD;

// The thread's procedure; it returns when the record's stop flag is set or its stop event is signalled.
using SERVICE_THREAD_PROC = DWORD (*)(SERVICE_THREAD* thread);

struct SERVICE_THREAD {
  const WCHAR* Name;         // the thread's label, e.g. u"Data Collection"
  SERVICE_THREAD_PROC Proc;  // called on the new thread with this record
  PVOID Context;             // the owner's data
  HANDLE hStopEvent;         // manual-reset, made by StartServiceThread
  volatile LONG StopFlag;    // 1 once a stop was requested
  HANDLE hThread;
  DWORD ThreadId;
};

// How long StopServiceThread waits for the thread to end (platform milliseconds).
constexpr DWORD kServiceThreadStopWaitMs = 30000;

// Starts the thread unless the record has one already (then true). False when the stop event or the
// thread can't be made; the record then holds no handles.
bool StartServiceThread(SERVICE_THREAD* thread);

// Sets the stop flag, signals the stop event and waits up to kServiceThreadStopWaitMs for the thread
// to end, then closes its handles. A thread that does not end in time can't be ended safely from
// outside (it may hold locks): it is reported on stderr by its label and left running, and the record
// keeps its handles, so that a later call can wait for it again. Nothing happens for a record without
// a thread.
void StopServiceThread(SERVICE_THREAD* thread);

// True once StopServiceThread has left a thread running. Such a thread may still use what the
// program's static objects hold, so the program then ends without destroying them, as the system ends
// the remaining threads of a service process before anything else.
bool ServiceThreadLeftRunning();
// For tests: sets or clears what ServiceThreadLeftRunning answers.
void SetServiceThreadLeftRunningForTesting(bool left_running);

// Exchanges *handle with null atomically and closes the old value when there was one (neither null nor
// INVALID_HANDLE_VALUE), so that two threads can't close one handle twice. Returns the close result
// (TRUE when there was nothing to close).
BOOL CloseAndClearHandle(HANDLE* handle);
