// The event-log watchers and the stop of processor event forwarding.
//
// The processor's events reach the service through the channel (see event_forwarding.h); no event-log
// subscription is made on this system. Two idle watcher records stand for the "System" and
// "Application" channels, both with the query "*".
#pragma once

#include "platform/base/types.h"

struct EVENTLOG_WATCHER {
  const WCHAR* channel;
  const WCHAR* query;
  HANDLE subscription;  // never set: nothing is subscribed
  HANDLE bookmark;      // never set: no bookmark is stored
};

// The service's stop step for the watchers (run only when EnableEventLogWatcher is not 0): clears the
// watcher records' handles and stores no bookmark. Forwarded events share the service's provider
// registration, which the framework ends after the stop routine.
void StopEventLogWatchers();
