// The one clock of the host. Every wait, sleep and tick of the platform goes through it.
//
// WINHOST_TIME_SCALE (default 1) makes platform time run that many times faster than real time:
// under scale 100 a 60 s wait ends after 0.6 s, and GetTickCount and the system time advance 100 s
// per real second. Unit tests can instead drive a manual clock that moves only when told to.
#pragma once

#include <cstdint>

namespace winhost::clock {

// Platform milliseconds since an arbitrary start (monotonic, scaled).
std::uint64_t NowMs();

// Platform time as 100 ns units since 1601 (UTC): real time at process start plus scaled elapsed time.
std::uint64_t NowFileTime();

// The scale in force (1 unless WINHOST_TIME_SCALE says otherwise).
double Scale();

// Real nanoseconds that a platform interval of `ms` milliseconds lasts (rounded up, INFINITE-safe
// callers check INFINITE first).
std::uint64_t RealNanosFor(std::uint64_t ms);

// Manual clock for unit tests: from UseManualClock() on, platform time moves only through
// Advance(); timed waits end when the platform time passes their deadline.
void UseManualClock();
void Advance(std::uint64_t ms);
bool IsManual();

// Back to the real (scaled) clock; for tests.
void UseRealClock();

}  // namespace winhost::clock
