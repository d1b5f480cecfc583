// The one clock of the host. Every wait, sleep and tick of the platform goes through it.
//
// Two modes:
//
//  - Real (the default). Platform time follows the monotonic clock, WINHOST_TIME_SCALE (default 1)
//    times faster than real time: under scale 100 a 60 s wait ends after 0.6 s, and GetTickCount and
//    the system time advance 100 s per real second. The scale is read once, at the first use of the
//    clock; a value that is not a number in [0.001, 10000] is reported on stderr and scale 1 is used.
//    The tick count starts from the machine's uptime when the process first reads the clock: at
//    scale 1 it is the uptime, the same in every process; the system time starts from the real time.
//
//  - Manual, for unit tests: from UseManualClock() on, platform time stands still and moves only
//    through Advance(). Timed waits, sleeps and thread-pool timers end when platform time passes
//    their deadline: Advance() wakes every timed waiter of the process so that it can look again.
//    The manual clock belongs to the process that set it; other processes keep their own clocks.
//
// Switching modes keeps platform time monotonic: the new mode continues from the current time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace winhost::clock {

// A deadline that never comes.
constexpr std::uint64_t kForever = ~std::uint64_t{0};

// Platform milliseconds (monotonic, scaled; see above for where they start).
std::uint64_t NowMs();

// The same in nanoseconds. Waits keep their deadlines in these units so that a wait never ends before
// its full interval has passed.
std::uint64_t NowNs();

// Platform time as 100 ns units since 1601 (UTC): real time at process start plus scaled elapsed time.
std::uint64_t NowFileTime();

// The scale in force (1 unless WINHOST_TIME_SCALE says otherwise).
double Scale();

// Real nanoseconds that a platform interval of `ms` milliseconds lasts (rounded up, INFINITE-safe
// callers check INFINITE first).
std::uint64_t RealNanosFor(std::uint64_t ms);

// The deadline (in NowNs() units) of a wait of `ms` platform milliseconds starting now; kForever for
// INFINITE (0xFFFFFFFF).
std::uint64_t DeadlineAfterMs(std::uint32_t ms);

// Manual clock for unit tests: from UseManualClock() on, platform time moves only through
// Advance(); timed waits end when the platform time passes their deadline. Advance() outside manual
// mode does nothing.
void UseManualClock();
void Advance(std::uint64_t ms);
bool IsManual();

// Back to the real (scaled) clock; for tests. UseScaledClock also sets the scale (same range as
// WINHOST_TIME_SCALE); false when the scale is out of range.
void UseRealClock();
bool UseScaledClock(double scale);

// For tests under the manual clock: how many threads sleep in a timed wait whose deadline is still
// ahead of platform time. A test that polls this until a waiter shows up knows the waiter has taken
// its deadline from the current time and is asleep (or about to be) until it passes.
std::size_t TimedWaitersAhead();

// Parses a WINHOST_TIME_SCALE value; nothing when it is not a number in [0.001, 10000].
std::optional<double> ParseScale(const char* text);

// The primitive every platform wait is built on. Blocks the calling thread while `*word` still holds
// `expected`, until platform time reaches `deadline_ns` (kForever: no limit), at most `max_real_ns`
// real nanoseconds. It may return early (a wake, a clock change, spuriously): callers re-check their
// condition and the time. Whoever changes the condition increments the word and wakes it
// (sync::FutexWakeAll); under the manual clock, Advance() does the same for every timed waiter.
// `process_shared` words live in memory shared between processes.
void WaitOnWord(std::atomic<std::uint32_t>* word, std::uint32_t expected, std::uint64_t deadline_ns,
                bool process_shared, std::uint64_t max_real_ns = kForever);

}  // namespace winhost::clock
