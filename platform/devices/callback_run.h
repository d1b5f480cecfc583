// One callback of a notification engine that follows a log (interface and device-handle
// notifications): run outside the engine's lock and marked running, so that an unregistration, which
// marks its registration removed under the lock and then waits on `idle` until it is not running,
// never returns while the callback runs. A callback's exception is reported and goes no further.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

namespace winhost::devices {

template <typename Registration, typename Call>
void RunCallbackUnlessRemoved(std::mutex& mutex, std::condition_variable& idle, Registration& registration,
                              Call&& call) {
  {
    std::lock_guard lock(mutex);
    if (registration.removed) return;
    registration.running = true;
  }
  try {
    call();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "device notification callback failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "device notification callback failed\n");
  }
  {
    std::lock_guard lock(mutex);
    registration.running = false;
  }
  idle.notify_all();
}

}  // namespace winhost::devices
