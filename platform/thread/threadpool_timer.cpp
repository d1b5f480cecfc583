// Thread-pool timers on the platform clock.
//
// One dispatcher thread per process keeps the timers' due times and sleeps on the clock until the
// next one (so the manual clock's Advance and the scale both apply). An expiry queues the timer's
// callback for a small pool of worker threads; one timer's callbacks never run at once: an expiry
// that comes while its callback still runs waits in the timer's pending count.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/base/clock.h"
#include "platform/sync/current_thread.h"
#include "platform/sync/futex.h"
#include "platform/base/no_destructor.h"
#include "platform/thread/thread.h"

struct TP_TIMER {
  PTP_TIMER_CALLBACK callback = nullptr;
  PVOID context = nullptr;
  // Guarded by the queue's mutex.
  bool armed = false;
  std::uint64_t due_ns = 0;     // platform time of the next expiry
  std::uint64_t period_ns = 0;  // 0: once
  std::uint64_t pending = 0;    // expiries whose callback has not started
  std::uint64_t queued = 0;     // expiries ever queued
  std::uint64_t finished = 0;   // expiries whose callback ended or was cancelled
  bool running = false;
  bool in_ready = false;
  DWORD running_tid = 0;
};

namespace winhost::thread {
namespace {

constexpr int kMaxWorkers = 4;
constexpr std::uint64_t kNsPerMs = 1'000'000;

class TimerQueue {
 public:
  PTP_TIMER Create(PTP_TIMER_CALLBACK callback, PVOID context) {
    auto timer = std::make_shared<TP_TIMER>();
    timer->callback = callback;
    timer->context = context;
    std::lock_guard lock(mutex_);
    if (!dispatcher_started_) {
      dispatcher_started_ = true;
      std::thread([this] { Dispatch(); }).detach();
    }
    timers_.emplace(timer.get(), timer);
    return timer.get();
  }

  void Set(PTP_TIMER handle, const FILETIME* due, DWORD period) {
    {
      std::lock_guard lock(mutex_);
      TP_TIMER* timer = Find(handle);
      if (timer == nullptr) return;
      if (due == nullptr) {
        // Stops new expiries; callbacks already queued still run.
        timer->armed = false;
      } else {
        timer->armed = true;
        timer->due_ns = DueNs(*due);
        timer->period_ns = static_cast<std::uint64_t>(period) * kNsPerMs;
      }
    }
    WakeDispatcher();
  }

  bool IsSet(PTP_TIMER handle) {
    std::lock_guard lock(mutex_);
    TP_TIMER* timer = Find(handle);
    return timer != nullptr && timer->armed;
  }

  void WaitForCallbacks(PTP_TIMER handle, bool cancel_pending) {
    std::unique_lock lock(mutex_);
    auto it = timers_.find(handle);
    if (it == timers_.end()) return;
    const std::shared_ptr<TP_TIMER> timer = it->second;  // Close may run meanwhile
    if (cancel_pending) {
      timer->finished += timer->pending;
      timer->pending = 0;
    }
    // From inside the timer's own callback there is nothing else to wait for: the next callback
    // can't start before this one returns.
    if (timer->running && timer->running_tid == sync::CurrentTid()) return;
    const std::uint64_t target = timer->queued;
    done_.wait(lock, [&] { return timer->finished >= target; });
  }

  void Close(PTP_TIMER handle) {
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.find(handle);
      if (it == timers_.end()) return;
      // Callbacks already queued or running keep the timer alive until they end.
      it->second->armed = false;
      timers_.erase(it);
    }
    WakeDispatcher();
  }

 private:
  TP_TIMER* Find(PTP_TIMER handle) {
    auto it = timers_.find(handle);
    return it != timers_.end() ? it->second.get() : nullptr;
  }

  // FILETIME due time: negative = relative (100 ns units), otherwise absolute system time.
  static std::uint64_t DueNs(const FILETIME& due) {
    const std::uint64_t raw = (static_cast<std::uint64_t>(due.dwHighDateTime) << 32) | due.dwLowDateTime;
    const std::int64_t value = static_cast<std::int64_t>(raw);
    const std::uint64_t now = clock::NowNs();
    std::uint64_t delay_100ns;
    if (value < 0) {
      delay_100ns = ~raw + 1;  // |value|, also for the most negative value
    } else {
      const std::uint64_t now_ft = clock::NowFileTime();
      delay_100ns = raw > now_ft ? raw - now_ft : 0;
    }
    const unsigned __int128 due_ns = static_cast<unsigned __int128>(now) + delay_100ns * 100ull;
    return due_ns >= clock::kForever ? clock::kForever - 1 : static_cast<std::uint64_t>(due_ns);
  }

  void WakeDispatcher() {
    dispatcher_word_.fetch_add(1);
    sync::FutexWakeAll(&dispatcher_word_, false);
  }

  void Dispatch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const std::uint64_t now = clock::NowNs();
      std::uint64_t next = clock::kForever;
      for (auto& [handle, timer] : timers_) {
        if (!timer->armed) continue;
        if (timer->due_ns <= now) {
          Queue(timer);
          if (timer->period_ns == 0) {
            timer->armed = false;
            continue;
          }
          // Expiries missed while the clock jumped ahead are not made up: the next is the first
          // period boundary after now.
          const std::uint64_t missed = (now - timer->due_ns) / timer->period_ns + 1;
          timer->due_ns += missed * timer->period_ns;
        }
        next = std::min(next, timer->due_ns);
      }
      const std::uint32_t expected = dispatcher_word_.load();
      lock.unlock();
      clock::WaitOnWord(&dispatcher_word_, expected, next, false);
      lock.lock();
    }
  }

  // Queues one expiry of `timer` (mutex held).
  void Queue(const std::shared_ptr<TP_TIMER>& timer) {
    ++timer->pending;
    ++timer->queued;
    if (!timer->running && !timer->in_ready) {
      timer->in_ready = true;
      ready_.push_back(timer);
      if (idle_workers_ == 0 && workers_ < kMaxWorkers) {
        ++workers_;
        std::thread([this] { Work(); }).detach();
      }
      work_.notify_one();
    }
  }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_workers_;
      work_.wait(lock, [&] { return !ready_.empty(); });
      --idle_workers_;
      std::shared_ptr<TP_TIMER> timer = std::move(ready_.front());
      ready_.pop_front();
      timer->in_ready = false;
      if (timer->pending == 0) continue;  // cancelled meanwhile
      --timer->pending;
      timer->running = true;
      timer->running_tid = sync::CurrentTid();
      lock.unlock();
      timer->callback(nullptr, timer->context, timer.get());
      lock.lock();
      timer->running = false;
      ++timer->finished;
      if (timer->pending > 0) {
        timer->in_ready = true;
        ready_.push_back(timer);
        work_.notify_one();
      }
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::atomic<std::uint32_t> dispatcher_word_{0};
  std::unordered_map<TP_TIMER*, std::shared_ptr<TP_TIMER>> timers_;
  std::deque<std::shared_ptr<TP_TIMER>> ready_;
  bool dispatcher_started_ = false;
  int workers_ = 0;
  int idle_workers_ = 0;
};

TimerQueue& Timers() {
  static NoDestructor<TimerQueue> queue;
  return *queue;
}

}  // namespace
}  // namespace winhost::thread

PTP_TIMER CreateThreadpoolTimer(PTP_TIMER_CALLBACK callback, PVOID context,
                                PTP_CALLBACK_ENVIRON environment) {
  if (callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return winhost::thread::Timers().Create(callback, context);
}

void SetThreadpoolTimer(PTP_TIMER timer, PFILETIME due_time, DWORD period, DWORD window_length) {
  winhost::thread::Timers().Set(timer, due_time, period);
}

BOOL IsThreadpoolTimerSet(PTP_TIMER timer) {
  return winhost::thread::Timers().IsSet(timer) ? TRUE : FALSE;
}

void WaitForThreadpoolTimerCallbacks(PTP_TIMER timer, BOOL cancel_pending) {
  winhost::thread::Timers().WaitForCallbacks(timer, cancel_pending != FALSE);
}

void CloseThreadpoolTimer(PTP_TIMER timer) {
  winhost::thread::Timers().Close(timer);
}
