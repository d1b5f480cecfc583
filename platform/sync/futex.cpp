/*
 * Passes waits and wakes straight to the Linux futex system call, which has no C library wrapper.
 * Results are not reported: a timeout, a wake and a changed word all look the same to the caller,
 * which has to look at its own condition again.
 */
#include "platform/sync/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace winhost::sync {

// The kernel reads the atomic's storage as a bare 32-bit word, so it may hold no extra bytes or
// hidden lock.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

namespace {

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, std::uint64_t timeout_ns,
               bool shared) {
  // The private flag lets the kernel match waiters by address within this process. Wait and wake
  // must agree on `shared`, or the wake misses the sleeper.
  const int op = shared ? FUTEX_WAIT : (FUTEX_WAIT | FUTEX_PRIVATE_FLAG);
  if (timeout_ns == kNoTimeout) {
    Futex(word, op, expected, nullptr);
    return;
  }
  timespec relative{};
  // The kernel rejects a nanosecond part of a full second or more, hence the split: 1,500,000,000
  // becomes 1 s and 500,000,000 ns.
  relative.tv_sec = static_cast<time_t>(timeout_ns / 1'000'000'000u);
  relative.tv_nsec = static_cast<long>(timeout_ns % 1'000'000'000u);
  Futex(word, op, expected, &relative);
}

void FutexWakeAll(std::atomic<std::uint32_t>* word, bool shared) {
  const int op = shared ? FUTEX_WAKE : (FUTEX_WAKE | FUTEX_PRIVATE_FLAG);
  Futex(word, op, INT_MAX, nullptr);
}

}  // namespace winhost::sync
