// Interlocked operations, sequentially consistent, on naturally aligned targets.
#include "platform/sync/sync.h"

// Returns the new value, as does the decrement; the exchange and add functions return the old one.
LONG InterlockedIncrement(volatile LONG* target) {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(volatile LONG* target) {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// Wraps around on overflow, as the processor's add does (computed unsigned: no signed overflow).
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
  return static_cast<LONG>(__atomic_fetch_add(reinterpret_cast<volatile ULONG*>(target),
                                              static_cast<ULONG>(value), __ATOMIC_SEQ_CST));
}

LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  // On a mismatch the builtin writes the current value into `comparand`; on a match `comparand`
  // already equals the old value. Returning it therefore gives the old value both ways: with 12 in
  // the target and a comparand of 99, the result is 12 and nothing is stored. The `false` asks for
  // the strong form. A weak one could fail although the values match, and the caller, seeing its
  // comparand returned, would believe the exchange had happened.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

LONGLONG InterlockedIncrement64(volatile LONGLONG* target) {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}

LONGLONG InterlockedDecrement64(volatile LONGLONG* target) {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}

LONGLONG InterlockedExchange64(volatile LONGLONG* target, LONGLONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONGLONG InterlockedExchangeAdd64(volatile LONGLONG* target, LONGLONG value) {
  // Added as unsigned for the same wraparound as the 32-bit version.
  return static_cast<LONGLONG>(__atomic_fetch_add(reinterpret_cast<volatile ULONGLONG*>(target),
                                                  static_cast<ULONGLONG>(value), __ATOMIC_SEQ_CST));
}

LONGLONG InterlockedCompareExchange64(volatile LONGLONG* target, LONGLONG exchange, LONGLONG comparand) {
  // Works like the 32-bit version: `comparand` ends up holding the old value whether or not the
  // exchange took place.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
  // Compares the addresses themselves, not what they point to. The caller knows it won when the
  // result equals the comparand it passed.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
