// A second process for the named-object tests and benchmarks. Every command takes object names as
// arguments and reports through its exit code (see Exit).
//
//   wait-event NAME READY          open NAME, set the event READY, wait for NAME
//   set-event NAME                 open NAME and set it
//   try-mutex NAME                 wait 0 ms for the mutex NAME (and release it when taken)
//   die-holding-mutex NAME READY DIE   take mutex NAME, set READY, wait for DIE, then get killed
//   create-and-exit NAME           create event NAME and end without closing it
//   ping-pong PING PONG COUNT      COUNT times: wait for PING, set PONG
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/text.h"
#include "platform/sync/sync.h"

namespace {

enum Exit : int {
  kSignalled = 0,
  kTimedOut = 1,
  kAbandoned = 2,
  kFailed = 3,
  kOpenFailed = 4,
  kUsage = 64,
};

int FromWait(DWORD result) {
  switch (result) {
    case WAIT_OBJECT_0:
      return kSignalled;
    case WAIT_TIMEOUT:
      return kTimedOut;
    case WAIT_ABANDONED_0:
      return kAbandoned;
    default:
      return kFailed;
  }
}

HANDLE Open(const char* name, DWORD access) {
  return OpenEventW(access, FALSE, winhost::Utf8ToWide(name).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "wait-event" && argc == 4) {
    HANDLE event = Open(argv[2], SYNCHRONIZE);
    HANDLE ready = Open(argv[3], EVENT_MODIFY_STATE);
    if (event == nullptr || ready == nullptr) return kOpenFailed;
    SetEvent(ready);
    return FromWait(WaitForSingleObject(event, INFINITE));
  }
  if (command == "set-event" && argc == 3) {
    HANDLE event = Open(argv[2], EVENT_MODIFY_STATE);
    if (event == nullptr) return kOpenFailed;
    return SetEvent(event) ? kSignalled : kFailed;
  }
  if (command == "try-mutex" && argc == 3) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, argv[2]);
    if (mutex == nullptr) return kOpenFailed;
    const DWORD result = WaitForSingleObject(mutex, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) ReleaseMutex(mutex);
    return FromWait(result);
  }
  if (command == "die-holding-mutex" && argc == 5) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, argv[2]);
    HANDLE ready = Open(argv[3], EVENT_MODIFY_STATE);
    HANDLE die = Open(argv[4], SYNCHRONIZE);
    if (mutex == nullptr || ready == nullptr || die == nullptr) return kOpenFailed;
    if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return kFailed;
    SetEvent(ready);
    WaitForSingleObject(die, INFINITE);
    // Killed: nothing is released or closed.
    kill(getpid(), SIGKILL);
    return kFailed;
  }
  if (command == "create-and-exit" && argc == 3) {
    if (CreateEventA(nullptr, TRUE, FALSE, argv[2]) == nullptr) return kOpenFailed;
    _exit(kSignalled);
  }
  if (command == "ping-pong" && argc == 5) {
    HANDLE ping = Open(argv[2], SYNCHRONIZE);
    HANDLE pong = Open(argv[3], EVENT_MODIFY_STATE);
    if (ping == nullptr || pong == nullptr) return kOpenFailed;
    const long count = std::strtol(argv[4], nullptr, 10);
    for (long i = 0; i < count; ++i) {
      if (WaitForSingleObject(ping, INFINITE) != WAIT_OBJECT_0) return kFailed;
      SetEvent(pong);
    }
    return kSignalled;
  }
  std::fprintf(stderr, "usage: named_objects_helper COMMAND NAME... (see the source)\n");
  return kUsage;
}
