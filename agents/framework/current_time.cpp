// The tables' clock: platform time in seconds since 1970.
#include "agents/framework/agent.h"
#include "platform/base/clock.h"

LONGLONG CurrentTime64() {
  constexpr std::uint64_t kUnitsPerSecond = 10'000'000;
  constexpr LONGLONG kSeconds1601To1970 = 11'644'473'600;
  return static_cast<LONGLONG>(winhost::clock::NowFileTime() / kUnitsPerSecond) - kSeconds1601To1970;
}
