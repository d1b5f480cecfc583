/*
 * Resets the handles of both static watcher records under one mutex, so repeated or overlapping
 * calls end in the same state.
 */
#include "tlr/oob/event_log_watcher.h"

#include <mutex>

namespace {

std::mutex g_mutex;
EVENTLOG_WATCHER g_watchers[] = {
    {u"System", u"*", nullptr, nullptr},
    {u"Application", u"*", nullptr, nullptr},
};

}  // namespace

void StopEventLogWatchers() {
  {
    std::lock_guard lock(g_mutex);
    for (EVENTLOG_WATCHER& watcher : g_watchers) {
      watcher.subscription = nullptr;
      watcher.bookmark = nullptr;
    }
  }
}
