// Events, mutexes, semaphores, critical sections, SRW locks, interlocked operations and the waits.
//
// Named objects ("Global\X", "Local\X" or a bare name) are shared by every process of the same host
// root (WINHOST_ROOT); unnamed ones live in the creating process.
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

// Mutexes. A mutex whose owner thread (or process) ended without releasing it is abandoned: the next
// waiter gets it with WAIT_ABANDONED_0 + i.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCSTR name);
HANDLE OpenMutexW(DWORD desired_access, BOOL inherit, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Semaphores.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);

// Waits over events, mutexes, semaphores, threads and any other waitable object.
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
