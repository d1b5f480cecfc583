// The registry store: one SQLite database per host ($WINHOST_ROOT/registry.db) in WAL mode, shared by
// every process of the host.
//
// Durability: every call that changes the registry is one immediate transaction, committed before
// the call returns, so another process sees the change at once and a process killed at any point
// leaves the store consistent with every finished call in it. The store runs with synchronous=NORMAL
// in WAL mode: a commit reaches the WAL file (the operating system's page cache) before the call
// returns and survives the death of the process; only a crash of the whole machine can lose the
// last commits before a checkpoint, never consistency. Checkpoints (the only waits for the disk)
// run on a thread of each writing process once the WAL holds 4,000 frames, not inside a call, until
// the WAL is copied whole and the next write starts it over. Writers that never pause keep a
// checkpoint from catching up: once the WAL reaches 512 MiB, they wait while one copies it whole.
//
// Layout: `keys` (id, parent, name, folded name, name length in UTF-16 units, volatile flag,
// last-write FILETIME of the key's own changes), `vals` (place in the creation order as the rowid, key,
// folded name, name, name length, type, last-write FILETIME, data; found by (key, folded name)), `changes` (a
// short log of change records that the notification watchers of every process read), `watchers` (the
// processes waiting for a change: writers log changes only while there is one), `meta` (format version, boot
// id, boot generation). The five roots are keys 1 to 5.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/sqlite.h"

struct sqlite3;

namespace winhost::registry {

class Notifier;

struct RootInfo {
  HKEY handle;
  std::int64_t id;
  const char* name;        // "HKEY_LOCAL_MACHINE"
  const char* short_name;  // "HKLM"
};

// The five roots, in key-id order.
const std::vector<RootInfo>& Roots();
const RootInfo* RootByHandle(HKEY handle);

// Kinds of change records (the first two are the notification filter bits they match).
constexpr int kChangeName = static_cast<int>(REG_NOTIFY_CHANGE_NAME);
constexpr int kChangeLastSet = static_cast<int>(REG_NOTIFY_CHANGE_LAST_SET);
constexpr int kChangeDeleted = 0x100;

struct Change {
  std::int64_t seq;
  std::string path;  // folded full path of the key the change happened to
  int kind;
};

class Store {
 public:
  // The store of the current host root, opened (and created, imported, purged of the last boot's
  // volatile keys) on first use in this process. Throws SqlError when the store can't be opened.
  static Store& Get();

  class Key {  // only Get() makes stores
    Key() = default;
    friend class Store;
  };
  Store(Key, std::string path, std::string root_env);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Serialises every use of the connection within this process.
  std::recursive_mutex& mutex() { return mutex_; }
  Database& db() { return *db_; }
  Notifier& notifier() { return *notifier_; }
  const std::string& path() const { return path_; }

  // The number of write transactions this process committed (enumeration snapshots compare it).
  std::uint64_t LocalCommits() const { return local_commits_; }
  void NoteLocalCommit() { ++local_commits_; }

  // Marks this process as waiting for changes, so that every writer logs its changes from now on.
  void RegisterWatcher();

  // The highest change sequence number written so far.
  std::int64_t LastChangeSeq();

  // Deletes every volatile key and starts a new boot generation (what `winhost reboot` does).
  void StartNewBoot();

 private:
  friend class WriteTransaction;
  static int WalHook(void* context, sqlite3* db, const char* name, int frames);
  bool WakeCheckpointer();
  void CheckpointLoop();
  void CreateSchema();
  void CheckBoot();
  void DropDeadWatchers();

  std::string path_;
  std::string root_env_;
  pid_t pid_;
  std::recursive_mutex mutex_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<Notifier> notifier_;
  std::mutex checkpoint_mutex_;
  std::condition_variable checkpoint_cv_;
  bool checkpoint_started_ = false;             // guarded by checkpoint_mutex_
  std::atomic<bool> checkpoint_wanted_{false};  // a commit left the WAL at its checkpoint size
  std::uint64_t local_commits_ = 0;
  bool watcher_row_ = false;  // this process has a row in `watchers`
};

// One write transaction (BEGIN IMMEDIATE ... COMMIT). Records the changes it makes; Commit()
// hands them to this process's waiting notifications right after the commit.
class WriteTransaction {
 public:
  explicit WriteTransaction(Store& store);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  void RecordChange(const std::string& path, int kind);
  void Commit();

 private:
  Store& store_;
  std::vector<Change> changes_;
  bool log_changes_ = false;
  bool done_ = false;
};

// Creates the store's tables when missing.
void CreateStoreTables(Database& db);

// The boot id of this machine (WINHOST_BOOT_ID, else /proc/sys/kernel/random/boot_id).
std::string CurrentBootId();

// Win32 code for a failure of the store.
LSTATUS StatusFromSqlError(const SqlError& error);

}  // namespace winhost::registry
