// TrySubmitThreadpoolCallback: simple callbacks on a small pool of worker threads of their own.
//
// Workers start when callbacks wait and none is idle (at most kMaxWorkers), and stay for the life of the
// process. Callbacks run in the order they were submitted (up to the pool's parallelism).
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/base/no_destructor.h"
#include "platform/thread/thread.h"

namespace winhost::thread {
namespace {

constexpr int kMaxWorkers = 4;

class WorkQueue {
 public:
  bool Submit(PTP_SIMPLE_CALLBACK callback, PVOID context) {
    std::lock_guard lock(mutex_);
    queue_.push_back({callback, context});
    if (idle_ == 0 && workers_ < kMaxWorkers) {
      try {
        std::thread([this] { Work(); }).detach();
        ++workers_;
      } catch (const std::system_error&) {
        if (workers_ == 0) {
          queue_.pop_back();
          return false;
        }
      }
    }
    ready_.notify_one();
    return true;
  }

 private:
  struct Item {
    PTP_SIMPLE_CALLBACK callback;
    PVOID context;
  };

  void Work() {
    SetThreadDescription(GetCurrentThread(), u"thread pool");
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      const Item item = queue_.front();
      queue_.pop_front();
      lock.unlock();
      item.callback(nullptr, item.context);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> queue_;
  int workers_ = 0;
  int idle_ = 0;
};

WorkQueue& Queue() {
  static NoDestructor<WorkQueue> queue;
  return *queue;
}

}  // namespace
}  // namespace winhost::thread

BOOL TrySubmitThreadpoolCallback(PTP_SIMPLE_CALLBACK callback, PVOID context,
                                 PTP_CALLBACK_ENVIRON environment) {
  if (callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!winhost::thread::Queue().Submit(callback, context)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}
