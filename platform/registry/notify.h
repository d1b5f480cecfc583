// Change notification: one-shot registrations of RegNotifyChangeKeyValue and their signalling.
//
// A write in this process signals the matching registrations right after its commit. Writes by other
// processes reach this process through the store's change log: while any registration is pending, one
// watcher thread polls the store's data version (PRAGMA data_version on a connection of its own, every
// few milliseconds of real time: a read of a shared-memory counter, no disk access) and, when it
// moved, reads the new change records and signals what they match. Registrations remember the last
// change sequence at their creation, so a change is never taken for one made after it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/store.h"

namespace winhost::registry {

// The waiting side of a synchronous notification.
struct SyncWait {
  std::mutex mutex;
  std::condition_variable cv;
  bool fired = false;
};

struct Registration {
  HKEY owner;
  std::string path;  // folded full path of the watched key
  bool subtree;
  DWORD filter;
  HANDLE event;                    // asynchronous: the event to set
  std::shared_ptr<SyncWait> sync;  // synchronous: the waiter to wake
  std::int64_t after_seq;
};

// Whether a change record concerns a registration.
bool Matches(const Registration& registration, const Change& change);

class Notifier {
 public:
  explicit Notifier(std::string db_path);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void Add(Registration registration);
  bool Empty();
  // Signals and removes the registrations that the changes match.
  void Dispatch(const std::vector<Change>& changes);
  // The handle `owner` was closed: its registrations are signalled and removed.
  void CloseOwner(HKEY owner);

 private:
  void Fire(const Registration& registration);
  void WatchLoop();
  void Poll();

  std::string db_path_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::list<Registration> registrations_;
  std::int64_t last_seen_ = -1;
  std::int64_t rescan_from_ = -1;
  bool started_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace winhost::registry
