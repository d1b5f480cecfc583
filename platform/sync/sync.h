// Events, mutexes, semaphores, critical sections, SRW locks, interlocked operations and the waits.
//
// Named objects ("Global\X", "Local\X" or a bare name) are shared by every process of the same host
// root (WINHOST_ROOT); unnamed ones live in the creating process. Names are case-sensitive. Every
// process of the host runs in one session whose local namespace is the global one, so "Global\X",
// "Local\X" and "X" name the same object. Create* opens an existing object of the name (GetLastError()
// is then ERROR_ALREADY_EXISTS; an object of another kind fails with ERROR_INVALID_HANDLE); Open* fails
// with ERROR_FILE_NOT_FOUND when there is none. A handle opened with Open* has the access asked for:
// waiting needs SYNCHRONIZE, SetEvent/ResetEvent EVENT_MODIFY_STATE, ReleaseSemaphore
// SEMAPHORE_MODIFY_STATE (ERROR_ACCESS_DENIED otherwise).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/errors.h"
#include "platform/base/object.h"
#include "platform/base/types.h"

constexpr DWORD SYNCHRONIZE = 0x00100000u;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002u;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003u;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001u;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001u;
constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002u;
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003u;

// Events.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name);
HANDLE OpenEventW(DWORD desired_access, BOOL inherit, LPCWSTR name);
HANDLE OpenEventA(DWORD desired_access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

namespace winhost {
// The next `count` CreateEvent calls of this process fail with ERROR_NOT_ENOUGH_MEMORY (0: none).
void FailEventCreationsForTesting(unsigned count);
}  // namespace winhost

// Mutexes. A mutex whose owner thread (or process) ended without releasing it is abandoned: the next
// waiter gets it with WAIT_ABANDONED_0 + i.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name);
HANDLE OpenMutexW(DWORD desired_access, BOOL inherit, LPCWSTR name);
HANDLE OpenMutexA(DWORD desired_access, BOOL inherit, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Semaphores.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count,
                        LPCWSTR name);
HANDLE OpenSemaphoreW(DWORD desired_access, BOOL inherit, LPCWSTR name);
// Fails with ERROR_TOO_MANY_POSTS when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);

// Waits over events, mutexes, semaphores, threads and any other waitable object (sync/waitable.h).
// Wait-any returns WAIT_OBJECT_0 + the lowest index that is signalled; wait-all acquires every object in
// one step. A mutex abandoned by its owner gives WAIT_ABANDONED_0 + its index. Time-outs run on the
// platform clock (base/clock.h). Bad handles fail with WAIT_FAILED and ERROR_INVALID_HANDLE; a count of
// 0 or more than MAXIMUM_WAIT_OBJECTS, or one object twice in a wait-all, with ERROR_INVALID_PARAMETER.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

// Critical sections (recursive, in-process).
struct CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Slim reader/writer locks (in-process, not recursive).
struct SRWLOCK {
  void* Ptr;
};
using PSRWLOCK = SRWLOCK*;
#define SRWLOCK_INIT \
  { nullptr }
void InitializeSRWLock(PSRWLOCK lock);
void AcquireSRWLockExclusive(PSRWLOCK lock);
void ReleaseSRWLockExclusive(PSRWLOCK lock);
void AcquireSRWLockShared(PSRWLOCK lock);
void ReleaseSRWLockShared(PSRWLOCK lock);
BOOLEAN TryAcquireSRWLockExclusive(PSRWLOCK lock);
BOOLEAN TryAcquireSRWLockShared(PSRWLOCK lock);

// One-time initialisation. The function runs once per record: concurrent callers wait for it; when
// it fails (returns FALSE), the call fails and a later call runs it again. The context the function
// hands back (a pointer whose two low bits are clear) is given to every later caller.
struct INIT_ONCE {
  void* Ptr;
};
using PINIT_ONCE = INIT_ONCE*;
using LPINIT_ONCE = INIT_ONCE*;
#define INIT_ONCE_STATIC_INIT \
  { nullptr }
using PINIT_ONCE_FN = BOOL (*)(PINIT_ONCE init_once, PVOID parameter, PVOID* context);
void InitOnceInitialize(PINIT_ONCE init_once);
BOOL InitOnceExecuteOnce(PINIT_ONCE init_once, PINIT_ONCE_FN init_fn, PVOID parameter, LPVOID* context);

// Interlocked operations (sequentially consistent). Targets must be naturally aligned.
LONG InterlockedIncrement(volatile LONG* target);
LONG InterlockedDecrement(volatile LONG* target);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);
LONGLONG InterlockedIncrement64(volatile LONGLONG* target);
LONGLONG InterlockedDecrement64(volatile LONGLONG* target);
LONGLONG InterlockedExchange64(volatile LONGLONG* target, LONGLONG value);
LONGLONG InterlockedExchangeAdd64(volatile LONGLONG* target, LONGLONG value);
LONGLONG InterlockedCompareExchange64(volatile LONGLONG* target, LONGLONG exchange, LONGLONG comparand);
PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand);
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
