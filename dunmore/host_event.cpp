/*
 * Prints each reported failure to standard error, then hands its code and detail to an optional
 * observer.
 */
#include "dunmore/host_event.h"

#include <cstdio>
#include <mutex>

namespace dunmore {

namespace {

std::mutex g_mutex;
std::function<void(DWORD, DWORD)>& Observer() {
  static std::function<void(DWORD, DWORD)> observer;
  return observer;
}

}  // namespace

void ReportHostEvent(DWORD code, const std::string& text, DWORD detail) {
  std::fprintf(stderr, "dunmore: event 0x%08X: %s (%u)\n", static_cast<unsigned>(code), text.c_str(),
               static_cast<unsigned>(detail));
  // The observer runs with this mutex held, so it must not report an event or replace the observer
  // itself.
  std::lock_guard lock(g_mutex);
  if (Observer()) Observer()(code, detail);
}

void SetHostEventObserverForTesting(std::function<void(DWORD code, DWORD detail)> observer) {
  std::lock_guard lock(g_mutex);
  Observer() = std::move(observer);
}

}  // namespace dunmore
