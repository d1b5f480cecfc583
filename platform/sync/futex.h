// Futex wait and wake on a 32-bit word, in process memory or in a shared mapping.
#pragma once

#include <atomic>
#include <cstdint>

namespace winhost::sync {

constexpr std::uint64_t kNoTimeout = ~std::uint64_t{0};

// Sleeps while *word == expected, for at most `timeout_ns` real nanoseconds (kNoTimeout: no limit).
// May return early (a wake, a signal, or a spurious return): callers re-check their condition.
// `shared` words live in memory mapped by several processes.
void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, std::uint64_t timeout_ns,
               bool shared);

// Wakes every thread sleeping on the word.
void FutexWakeAll(std::atomic<std::uint32_t>* word, bool shared);

}  // namespace winhost::sync
