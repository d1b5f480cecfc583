// Slim reader/writer locks: one pointer-sized word, zero when free, no destruction needed.
//
// The word's low 32 bits hold the state, which a futex sleeps on: the count of readers (bits 0-29),
// kWriter while a writer holds the lock, kSleepers while someone sleeps waiting for it. The releaser
// that finds kSleepers clears it and wakes everyone; whoever still can't get the lock sets it again.
#include <atomic>
#include <bit>
#include <cstdint>

#include "platform/sync/futex.h"
#include "platform/sync/sync.h"

namespace {

constexpr std::uint32_t kWriter = 1u << 30;
constexpr std::uint32_t kSleepers = 1u << 31;
constexpr std::uint32_t kReaders = kWriter - 1;

static_assert(sizeof(SRWLOCK) >= sizeof(std::uint32_t));
static_assert(std::endian::native == std::endian::little, "the state is the pointer's low half");

std::atomic<std::uint32_t>* Word(PSRWLOCK lock) {
  return reinterpret_cast<std::atomic<std::uint32_t>*>(&lock->Ptr);
}

// Sleeps until the state changes from `seen`, after flagging that someone sleeps.
void SleepOnWord(std::atomic<std::uint32_t>* word, std::uint32_t seen) {
  if ((seen & kSleepers) == 0 && !word->compare_exchange_strong(seen, seen | kSleepers)) return;
  winhost::sync::FutexWait(word, seen | kSleepers, winhost::sync::kNoTimeout, false);
}

void WakeIfSleepers(std::atomic<std::uint32_t>* word, std::uint32_t before) {
  if ((before & kSleepers) != 0) winhost::sync::FutexWakeAll(word, false);
}

}  // namespace

void InitializeSRWLock(PSRWLOCK lock) {
  lock->Ptr = nullptr;
}

void AcquireSRWLockExclusive(PSRWLOCK lock) {
  std::atomic<std::uint32_t>* word = Word(lock);
  std::uint32_t state = word->load(std::memory_order_relaxed);
  for (;;) {
    if ((state & (kWriter | kReaders)) == 0) {
      if (word->compare_exchange_weak(state, state | kWriter, std::memory_order_acquire)) return;
      continue;
    }
    SleepOnWord(word, state);
    state = word->load(std::memory_order_relaxed);
  }
}

BOOLEAN TryAcquireSRWLockExclusive(PSRWLOCK lock) {
  std::atomic<std::uint32_t>* word = Word(lock);
  std::uint32_t state = word->load(std::memory_order_relaxed);
  while ((state & (kWriter | kReaders)) == 0) {
    if (word->compare_exchange_weak(state, state | kWriter, std::memory_order_acquire)) return TRUE;
  }
  return FALSE;
}

void ReleaseSRWLockExclusive(PSRWLOCK lock) {
  std::atomic<std::uint32_t>* word = Word(lock);
  WakeIfSleepers(word, word->fetch_and(~(kWriter | kSleepers), std::memory_order_release));
}

void AcquireSRWLockShared(PSRWLOCK lock) {
  std::atomic<std::uint32_t>* word = Word(lock);
  std::uint32_t state = word->load(std::memory_order_relaxed);
  for (;;) {
    if ((state & kWriter) == 0) {
      if (word->compare_exchange_weak(state, state + 1, std::memory_order_acquire)) return;
      continue;
    }
    SleepOnWord(word, state);
    state = word->load(std::memory_order_relaxed);
  }
}

BOOLEAN TryAcquireSRWLockShared(PSRWLOCK lock) {
  std::atomic<std::uint32_t>* word = Word(lock);
  std::uint32_t state = word->load(std::memory_order_relaxed);
  while ((state & kWriter) == 0) {
    if (word->compare_exchange_weak(state, state + 1, std::memory_order_acquire)) return TRUE;
  }
  return FALSE;
}

void ReleaseSRWLockShared(PSRWLOCK lock) {
  std::atomic<std::uint32_t>* word = Word(lock);
  std::uint32_t state = word->load(std::memory_order_relaxed);
  for (;;) {
    // The last reader out also clears kSleepers and wakes the sleepers (writers waiting for it).
    const bool last = (state & kReaders) == 1;
    const std::uint32_t next = last ? (state - 1) & ~kSleepers : state - 1;
    if (word->compare_exchange_weak(state, next, std::memory_order_release)) {
      if (last) WakeIfSleepers(word, state);
      return;
    }
  }
}
