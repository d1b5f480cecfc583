// Threads and thread-pool timers.
//
// Thread ids are the kernel's thread ids. Every thread, also one started with std::thread or pthreads,
// can wait, own mutexes and use GetCurrentThread(); when it ends, the mutexes it still owns become
// abandoned, then its handle is signalled. Sleep and the timers run on the platform clock
// (base/clock.h): scaled by WINHOST_TIME_SCALE, or driven by hand in unit tests.
//
// There is no TerminateThread: a thread can't be ended safely from outside on Linux (it may hold
// locks). Code that would terminate a thread waits for it with a bound instead, logs, and leaves it.
#pragma once

#include <cstdint>

#include "platform/base/errors.h"
#include "platform/base/object.h"
#include "platform/base/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
using PTHREAD_START_ROUTINE = LPTHREAD_START_ROUTINE;

constexpr DWORD CREATE_SUSPENDED = 0x00000004u;
constexpr DWORD STILL_ACTIVE = 259;

// The thread's handle is signalled when the thread ends. CREATE_SUSPENDED holds the new thread before
// its start routine until ResumeThread; the thread id is known at once either way.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creation_flags, LPDWORD thread_id);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
DWORD GetThreadId(HANDLE thread);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
HANDLE GetCurrentThread();  // a pseudo handle, as on Windows
// Ends the calling thread with `exit_code`; its stack is unwound (destructors run).
[[noreturn]] void ExitThread(DWORD exit_code);
// Sleep(0) yields; Sleep(INFINITE) never returns.
void Sleep(DWORD milliseconds);
namespace winhost::thread {
// The platform milliseconds that Sleep calls of this process asked for so far (for benchmarks).
std::uint64_t SleptMilliseconds();
}  // namespace winhost::thread
// Gives a thread of this process its description, which tools show as its name: here the kernel's
// thread name (ps -L, top -H, /proc/PID/task/TID/comm), which holds at most 15 bytes, so longer
// texts keep their first 15 bytes of UTF-8, cut at a character boundary. E_INVALIDARG for a null
// text; HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE) for a handle that names no thread, or a thread that
// has ended.
HRESULT SetThreadDescription(HANDLE thread, PCWSTR description);

// Thread-pool timers. Callbacks run on a small pool of threads; one timer's callbacks never overlap
// (an expiry that comes while its callback still runs waits for it). When the clock jumps past several
// periods at once, the timer fires once and goes on from the next period boundary. Callbacks get a
// null PTP_CALLBACK_INSTANCE. A closed timer frees itself once its queued callbacks have run; calls on
// it after CloseThreadpoolTimer do nothing.
struct TP_TIMER;
struct TP_CALLBACK_INSTANCE;
struct TP_CALLBACK_ENVIRON;
using PTP_TIMER = TP_TIMER*;
using PTP_CALLBACK_INSTANCE = TP_CALLBACK_INSTANCE*;
using PTP_CALLBACK_ENVIRON = TP_CALLBACK_ENVIRON*;
using PTP_TIMER_CALLBACK = void (*)(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_TIMER timer);

PTP_TIMER CreateThreadpoolTimer(PTP_TIMER_CALLBACK callback, PVOID context, PTP_CALLBACK_ENVIRON environment);
// due_time: negative = relative, in 100 ns units; positive = absolute FILETIME; null = cancel the timer.
// period: milliseconds between expiries after the first, 0 = once.
void SetThreadpoolTimer(PTP_TIMER timer, PFILETIME due_time, DWORD period, DWORD window_length);
BOOL IsThreadpoolTimerSet(PTP_TIMER timer);
// Waits for the callbacks queued or running at the time of the call to end; cancel_pending drops those
// not yet started first. Called from the timer's own callback it only cancels (it can't wait for
// itself).
void WaitForThreadpoolTimerCallbacks(PTP_TIMER timer, BOOL cancel_pending);
void CloseThreadpoolTimer(PTP_TIMER timer);

// Work callbacks. The callback runs once on a thread of the pool, with a null PTP_CALLBACK_INSTANCE;
// the environment is ignored. FALSE (ERROR_NOT_ENOUGH_MEMORY) when no worker can be had.
using PTP_SIMPLE_CALLBACK = void (*)(PTP_CALLBACK_INSTANCE instance, PVOID context);
BOOL TrySubmitThreadpoolCallback(PTP_SIMPLE_CALLBACK callback, PVOID context, PTP_CALLBACK_ENVIRON environment);
