/*
 * Signals one-shot registrations when a matching registry change is seen. Add stores a
 * registration and starts the watcher thread on first use; Dispatch and CloseOwner fire and erase
 * entries under mutex_. WatchLoop picks a start sequence under that mutex, reads the change log
 * without it, then takes it again to record progress and dispatch. A change that arrives by two
 * routes signals once, as the first match removes the registration.
 */
#include "platform/registry/notify.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include "platform/sync/sync.h"

namespace winhost::registry {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);

// Whether `path` is `ancestor` or lies below it.
bool IsAtOrBelow(const std::string& path, const std::string& ancestor) {
  if (path.size() < ancestor.size() || path.compare(0, ancestor.size(), ancestor) != 0) return false;
  // Without the separator test, a key named SOFTWARE would count as lying below a sibling named
  // SOFT.
  return path.size() == ancestor.size() || path[ancestor.size()] == '\\';
}

bool IsStrictlyBelow(const std::string& path, const std::string& ancestor) {
  return path.size() > ancestor.size() && IsAtOrBelow(path, ancestor);
}

std::string ParentPath(const std::string& path) {
  std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool InScope(const Registration& r, const std::string& path) {
  return path == r.path || (r.subtree && IsStrictlyBelow(path, r.path));
}

}  // namespace

bool Matches(const Registration& r, const Change& change) {
  // Changes up to after_seq came before the registration. This also lets a rescan read old records
  // again without signalling for them.
  if (change.seq <= r.after_seq) return false;
  if (change.kind == kChangeDeleted) {
    // The watched key itself (or a key above it) went away: always signalled.
    if (IsAtOrBelow(r.path, change.path)) return true;
    // A deleted sub-key is a change of its parent's sub-key list.
    return (r.filter & REG_NOTIFY_CHANGE_NAME) != 0 && InScope(r, ParentPath(change.path));
  }
  // Compares bits, so the kinds other than kChangeDeleted must share the values of the REG_NOTIFY_
  // filter flags.
  return (r.filter & static_cast<DWORD>(change.kind)) != 0 && InScope(r, change.path);
}

Notifier::Notifier(std::string db_path) : db_path_(std::move(db_path)) {}

Notifier::~Notifier() {
  {
    // Set under the mutex so that the watcher can't miss it between testing its condition and
    // going to sleep. The join then waits for the pass in progress; registrations still pending
    // aren't signalled.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Notifier::Add(Registration registration) {
  std::lock_guard lock(mutex_);
  // With last_seen_ at 12 and after_seq at 9, the next pass starts after 9 again; several such
  // requests keep the lowest start.
  if (last_seen_ >= 0 && registration.after_seq < last_seen_) {
    // The watcher may have passed changes made after this registration's start: look again.
    rescan_from_ = rescan_from_ < 0 ? registration.after_seq : std::min(rescan_from_, registration.after_seq);
  }
  registrations_.push_back(std::move(registration));
  if (!started_) {
    started_ = true;
    thread_ = std::thread([this] { WatchLoop(); });
  }
  cv_.notify_all();
}

bool Notifier::Empty() {
  std::lock_guard lock(mutex_);
  return registrations_.empty();
}

// Called with mutex_ held, so the locks nest as mutex_, then sync->mutex; a waiter must not call
// into the Notifier while holding its own. With both set, sync wins over the event.
void Notifier::Fire(const Registration& registration) {
  if (registration.sync) {
    std::lock_guard lock(registration.sync->mutex);
    registration.sync->fired = true;
    registration.sync->cv.notify_all();
  } else if (registration.event != nullptr) {
    SetEvent(registration.event);
  }
}

void Notifier::Dispatch(const std::vector<Change>& changes) {
  std::lock_guard lock(mutex_);
  for (auto it = registrations_.begin(); it != registrations_.end();) {
    bool hit = std::any_of(changes.begin(), changes.end(), [&](const Change& c) { return Matches(*it, c); });
    if (hit) {
      Fire(*it);
      it = registrations_.erase(it);
    } else {
      ++it;
    }
  }
}

void Notifier::CloseOwner(HKEY owner) {
  std::lock_guard lock(mutex_);
  for (auto it = registrations_.begin(); it != registrations_.end();) {
    if (it->owner == owner) {
      Fire(*it);
      it = registrations_.erase(it);
    } else {
      ++it;
    }
  }
}

void Notifier::WatchLoop() {
  std::unique_ptr<Database> db;
  std::int64_t data_version = -1;
  while (true) {
    std::int64_t from;
    {
      std::unique_lock lock(mutex_);
      // Sleeps without polling while nothing is registered. Past the stop test the list isn't
      // empty, which front() relies on.
      cv_.wait(lock, [&] { return stopping_ || !registrations_.empty(); });
      if (stopping_) return;
      // Records at or before the oldest registration's start can match nothing.
      std::int64_t oldest = registrations_.front().after_seq;
      for (const Registration& r : registrations_)
        oldest = std::min(oldest, r.after_seq);
      from = std::max(last_seen_, oldest);
      if (rescan_from_ >= 0) {
        from = std::min(from, rescan_from_);
        rescan_from_ = -1;
        data_version = -1;  // read the log even when nothing new was committed
      }
    }
    std::vector<Change> changes;
    bool overflow = false;
    try {
      if (!db) {
        db = std::make_unique<Database>(db_path_);
        sqlite3_busy_timeout(db->handle(), 60000);
      }
      Statement& version = db->Prepare("PRAGMA data_version");
      std::int64_t now_version = version.Step() ? version.ColumnInt(0) : 0;
      version.Reset();
      if (now_version != data_version) {
        data_version = now_version;
        Statement& read = db->Prepare("SELECT seq, path, kind FROM changes WHERE seq > ?1 ORDER BY seq");
        read.Bind(1, from);
        while (read.Step()) {
          changes.push_back(Change{read.ColumnInt(0), std::string(read.ColumnText(1)),
                                   static_cast<int>(read.ColumnInt(2))});
        }
        read.Reset();
        // Change records are pruned oldest first; a gap at the start means some were missed.
        if (!changes.empty() && changes.front().seq > from + 1 && from > 0) overflow = true;
      }
    } catch (const SqlError&) {
      db.reset();  // try again with a fresh connection at the next poll
      data_version = -1;
    }
    {
      std::lock_guard lock(mutex_);
      if (overflow) {
        for (const Registration& r : registrations_)
          Fire(r);
        registrations_.clear();
      }
      // Raised before Dispatch, so that a registration added in between with an older start asks
      // for a rescan in Add.
      if (!changes.empty()) last_seen_ = std::max(last_seen_, changes.back().seq);
    }
    if (!changes.empty()) Dispatch(changes);
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace winhost::registry
