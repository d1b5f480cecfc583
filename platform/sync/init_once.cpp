// One-time initialisation in one pointer-sized word: 0 before, kRunning while the function runs,
// and (context | kDone) after. Waiters sleep on the word's low half, which changes at every step.
#include <atomic>
#include <bit>
#include <cstdint>

#include "platform/sync/futex.h"
#include "platform/sync/sync.h"

namespace {

constexpr std::uintptr_t kRunning = 1;
constexpr std::uintptr_t kDone = 2;
constexpr std::uintptr_t kStateBits = 3;

static_assert(sizeof(std::atomic<std::uintptr_t>) == sizeof(void*));
static_assert(std::endian::native == std::endian::little, "the futex word is the pointer's low half");

std::atomic<std::uintptr_t>* Word(PINIT_ONCE init_once) {
  return reinterpret_cast<std::atomic<std::uintptr_t>*>(&init_once->Ptr);
}

std::atomic<std::uint32_t>* LowHalf(PINIT_ONCE init_once) {
  return reinterpret_cast<std::atomic<std::uint32_t>*>(&init_once->Ptr);
}

}  // namespace

void InitOnceInitialize(PINIT_ONCE init_once) {
  init_once->Ptr = nullptr;
}

BOOL InitOnceExecuteOnce(PINIT_ONCE init_once, PINIT_ONCE_FN init_fn, PVOID parameter, LPVOID* context) {
  if (init_once == nullptr || init_fn == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::atomic<std::uintptr_t>* word = Word(init_once);
  for (;;) {
    std::uintptr_t state = word->load(std::memory_order_acquire);
    if ((state & kStateBits) == kDone) {
      if (context != nullptr) *context = reinterpret_cast<LPVOID>(state & ~kStateBits);
      return TRUE;
    }
    if (state == kRunning) {
      winhost::sync::FutexWait(LowHalf(init_once), static_cast<std::uint32_t>(kRunning),
                               winhost::sync::kNoTimeout, false);
      continue;
    }
    if (!word->compare_exchange_strong(state, kRunning, std::memory_order_acquire)) continue;
    PVOID result = nullptr;
    const BOOL ok = init_fn(init_once, parameter, &result);
    const std::uintptr_t done = (reinterpret_cast<std::uintptr_t>(result) & ~kStateBits) | kDone;
    // A failed run leaves the record as it was before, for the next caller to try again.
    word->store(ok ? done : 0, std::memory_order_release);
    winhost::sync::FutexWakeAll(LowHalf(init_once), false);
    if (!ok) return FALSE;
    if (context != nullptr) *context = reinterpret_cast<LPVOID>(done & ~kStateBits);
    return TRUE;
  }
}
