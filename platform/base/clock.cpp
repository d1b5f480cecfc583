/*
 * Derives platform time from the steady clock, scaled or moved by hand, and sleeps on futex words
 * against it. One process-wide Clock holds a base platform time, the steady reading that goes with
 * it, and a scale in millionths. NowNs reads these without a lock, while mode switches rewrite
 * them under a mutex. Deadlines are in NowNs units; WaitOnWord turns what is left of one into a
 * real timeout or, under the manual clock, registers the word for Advance to wake.
 */
#include "platform/base/clock.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/base/no_destructor.h"
#include "platform/base/program_start.h"
#include "platform/sync/futex.h"

namespace winhost::clock {
namespace {

constexpr std::uint64_t kNsPerMs = 1'000'000;
constexpr std::uint64_t kMicroScale = 1'000'000;  // scale 1.0 in millionths
constexpr double kMinScale = 0.001;
constexpr double kMaxScale = 10000;
// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Clamping matters for deadlines: a sum past 64 bits becomes the largest value, which equals
// kForever, and doesn't wrap to a moment already past.
std::uint64_t Saturate(unsigned __int128 value) {
  return value > ~std::uint64_t{0} ? ~std::uint64_t{0} : static_cast<std::uint64_t>(value);
}

// Rounds to whole millionths, so 0.5 becomes 500000. The smallest accepted scale, 0.001, becomes
// 1000, so the divisions by the scale never see zero.
std::uint64_t ToMicroScale(double scale) {
  return static_cast<std::uint64_t>(std::llround(scale * 1e6));
}

struct TimedWaiter {
  std::atomic<std::uint32_t>* word;
  bool shared;
  std::uint64_t deadline_ns;
};

// The clock's state. The fields that define the mapping from real to platform time change together
// under a sequence lock, so that readers never see half a mode switch.
class Clock {
 public:
  Clock() {
    std::uint64_t scale = kMicroScale;
    if (const char* text = std::getenv("WINHOST_TIME_SCALE"); text != nullptr && *text != '\0') {
      if (std::optional<double> parsed = ParseScale(text)) {
        scale = ToMicroScale(*parsed);
      } else {
        std::fprintf(stderr, "%s: WINHOST_TIME_SCALE=\"%s\" is not a number in [%g, %g]; using 1\n",
                     winhost::ProgramName(), text, kMinScale, kMaxScale);
      }
    }
    scale_micro_.store(scale);
    // Platform time starts at the machine's uptime (the monotonic clock counts from boot), so that
    // at scale 1 every process of the host reads the same tick count, as on Windows.
    const std::int64_t steady = SteadyNs();
    base_real_.store(steady);
    start_ns_ = static_cast<std::uint64_t>(steady > 0 ? steady : 0);
    base_ns_.store(start_ns_);
    const auto unix_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    start_filetime_ = kUnixEpochAsFileTime + static_cast<std::uint64_t>(unix_ns > 0 ? unix_ns : 0) / 100;
  }

  std::uint64_t NowNs() const {
    // Sequence lock (all accesses sequentially consistent, which also keeps ThreadSanitizer informed):
    // an odd or changed sequence means a switch was in progress; read again.
    for (;;) {
      const std::uint32_t before = seq_.load();
      if (before & 1u) continue;
      const bool manual = manual_.load();
      const std::uint64_t base_ns = base_ns_.load();
      const std::int64_t base_real = base_real_.load();
      const std::uint64_t scale = scale_micro_.load();
      // The four values belong together only if no writer has run since `before`; otherwise a new
      // base could be paired with an old scale.
      if (seq_.load() != before) continue;
      if (manual) return manual_ns_.load();
      const std::int64_t elapsed = SteadyNs() - base_real;
      if (elapsed <= 0) return base_ns;
      // At scale 10000 the product passes 64 bits after about 1.8 s, hence the 128-bit arithmetic.
      // An elapsed 1000 ns at scale 100 adds 1000 * 100000000 / 1000000 = 100000 ns.
      return Saturate(base_ns + static_cast<unsigned __int128>(elapsed) * scale / kMicroScale);
    }
  }

  std::uint64_t Scale() const { return scale_micro_.load(); }
  bool IsManual() const { return manual_.load(); }
  std::uint64_t StartFileTime() const { return start_filetime_; }
  std::uint64_t StartNs() const { return start_ns_; }

  void SetManual() {
    std::lock_guard lock(write_mutex_);
    const std::uint64_t now = NowNs();
    // Stored before the mode is published, so that a reader that sees manual mode also finds the
    // frozen time.
    manual_ns_.store(now);
    Publish(true, now, SteadyNs(), scale_micro_.load());
    WakeTimedWaiters();
  }

  void SetReal(std::uint64_t scale) {
    std::lock_guard lock(write_mutex_);
    // NowNs still reads the old mode here, so the new mapping starts at the time already reached,
    // whether frozen or running.
    Publish(false, NowNs(), SteadyNs(), scale);
    WakeTimedWaiters();
  }

  void Advance(std::uint64_t ms) {
    {
      std::lock_guard lock(write_mutex_);
      if (!manual_.load()) return;
      manual_ns_.store(Saturate(static_cast<unsigned __int128>(manual_ns_.load()) + ms * kNsPerMs));
    }
    WakeTimedWaiters();
  }

  void Register(std::atomic<std::uint32_t>* word, bool shared, std::uint64_t deadline_ns) {
    std::lock_guard lock(waiters_mutex_);
    waiters_.push_back({word, shared, deadline_ns});
  }

  // The strict comparison matches WaitOnWord, which sleeps only while the time is below the
  // deadline. NowNs takes no lock, so calling it with waiters_mutex_ held can't deadlock.
  std::size_t WaitersAhead() {
    std::lock_guard lock(waiters_mutex_);
    const std::uint64_t now = NowNs();
    return static_cast<std::size_t>(std::count_if(waiters_.begin(), waiters_.end(),
                                                  [&](const TimedWaiter& w) { return w.deadline_ns > now; }));
  }

  void Unregister(std::atomic<std::uint32_t>* word) {
    std::lock_guard lock(waiters_mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->word == word) {
        waiters_.erase(it);
        return;
      }
    }
  }

 private:
  // Callers hold write_mutex_: the sequence is odd while a writer is storing, and a second writer
  // would make it even halfway through.
  void Publish(bool manual, std::uint64_t base_ns, std::int64_t base_real, std::uint64_t scale) {
    seq_.fetch_add(1);
    manual_.store(manual);
    base_ns_.store(base_ns);
    base_real_.store(base_real);
    scale_micro_.store(scale);
    seq_.fetch_add(1);
  }

  // Every timed waiter under the manual clock is registered here; bumping its word makes it look at
  // the time again. A waiter unregisters before it returns, so the words stay valid while woken.
  void WakeTimedWaiters() {
    std::lock_guard lock(waiters_mutex_);
    for (const TimedWaiter& waiter : waiters_) {
      // Changing the value covers a thread that has read the old one but isn't asleep yet: its
      // futex wait finds a mismatch and returns.
      waiter.word->fetch_add(1);
      sync::FutexWakeAll(waiter.word, waiter.shared);
    }
  }

  std::atomic<std::uint32_t> seq_{0};
  std::atomic<bool> manual_{false};
  std::atomic<std::uint64_t> base_ns_{0};
  std::atomic<std::int64_t> base_real_{0};
  std::atomic<std::uint64_t> scale_micro_{kMicroScale};
  std::atomic<std::uint64_t> manual_ns_{0};
  std::uint64_t start_filetime_ = 0;
  std::uint64_t start_ns_ = 0;
  // Taken before waiters_mutex_ where both are held, as in SetManual and SetReal; the reverse
  // order could deadlock.
  std::mutex write_mutex_;
  std::mutex waiters_mutex_;
  std::vector<TimedWaiter> waiters_;
};

Clock& TheClock() {
  static NoDestructor<Clock> clock;
  return *clock;
}

}  // namespace

std::optional<double> ParseScale(const char* text) {
  // The whole text must be the number: no blanks around it.
  if (text == nullptr || *text == '\0' || std::isspace(static_cast<unsigned char>(*text)))
    return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // strtod accepts "nan" and "inf", stops at the x of "100x", and leaves `end` at the start when
  // it finds no number, so each case has its own test.
  if (end == text || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  if (value < kMinScale || value > kMaxScale) return std::nullopt;
  return value;
}

std::uint64_t NowNs() {
  return TheClock().NowNs();
}

std::uint64_t NowMs() {
  return NowNs() / kNsPerMs;
}

std::uint64_t NowFileTime() {
  Clock& clock = TheClock();
  // Platform time since the start is added in 100 ns units, so 1500 ms adds 15000000.
  return clock.StartFileTime() + (NowNs() - clock.StartNs()) / 100;
}

double Scale() {
  return static_cast<double>(TheClock().Scale()) / static_cast<double>(kMicroScale);
}

std::uint64_t RealNanosFor(std::uint64_t ms) {
  const unsigned __int128 platform_ns = static_cast<unsigned __int128>(ms) * kNsPerMs;
  const std::uint64_t scale = TheClock().Scale();
  // Adding scale - 1 rounds up, so a wait can't end early: 1 ms at scale 3 is (10^12 + 2999999) /
  // 3000000 = 333334 ns.
  return Saturate((platform_ns * kMicroScale + scale - 1) / scale);
}

std::uint64_t DeadlineAfterMs(std::uint32_t ms) {
  if (ms == 0xFFFFFFFFu) return kForever;
  return Saturate(static_cast<unsigned __int128>(NowNs()) + static_cast<std::uint64_t>(ms) * kNsPerMs);
}

std::size_t TimedWaitersAhead() {
  return TheClock().WaitersAhead();
}

void UseManualClock() {
  TheClock().SetManual();
}

void Advance(std::uint64_t ms) {
  TheClock().Advance(ms);
}

bool IsManual() {
  return TheClock().IsManual();
}

void UseRealClock() {
  TheClock().SetReal(TheClock().Scale());
}

bool UseScaledClock(double scale) {
  if (!std::isfinite(scale) || scale < kMinScale || scale > kMaxScale) return false;
  TheClock().SetReal(ToMicroScale(scale));
  return true;
}

void WaitOnWord(std::atomic<std::uint32_t>* word, std::uint32_t expected, std::uint64_t deadline_ns,
                bool process_shared, std::uint64_t max_real_ns) {
  Clock& clock = TheClock();
  // Not registered even under the manual clock, since moving the time can't end a wait without a
  // deadline.
  if (deadline_ns == kForever) {
    sync::FutexWait(word, expected, max_real_ns, process_shared);
    return;
  }
  if (clock.IsManual()) {
    // Registering comes before the time check: an Advance that ran earlier is seen by NowNs, and
    // one that runs later finds the word in the list and bumps it. In the other order a wake could
    // be missed and the thread would sleep on.
    clock.Register(word, process_shared, deadline_ns);
    if (clock.NowNs() < deadline_ns) sync::FutexWait(word, expected, max_real_ns, process_shared);
    clock.Unregister(word);
    return;
  }
  const std::uint64_t now = clock.NowNs();
  if (now >= deadline_ns) return;
  const std::uint64_t scale = clock.Scale();
  std::uint64_t real_ns =
      Saturate((static_cast<unsigned __int128>(deadline_ns - now) * kMicroScale + scale - 1) / scale);
  if (real_ns > max_real_ns) real_ns = max_real_ns;
  sync::FutexWait(word, expected, real_ns, process_shared);
}

}  // namespace winhost::clock
