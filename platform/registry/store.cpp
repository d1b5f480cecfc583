#include "platform/registry/store.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>

#include <cstdlib>
#include <fstream>

#include "platform/base/clock.h"
#include "platform/base/host.h"
#include "platform/base/no_destructor.h"
#include "platform/registry/import.h"
#include "platform/registry/notify.h"
#include "platform/registry/tree.h"

namespace winhost::registry {

namespace {

constexpr int kFormat = 2;
constexpr int kBusyTimeoutMs = 60000;
// Page size of a new store. A table record of 600 bytes takes a third of a page: a write copies little
// more than it changes into the WAL (about two pages a new value, one an overwritten value).
constexpr int kPageSize = 2048;
// WAL frames (pages) after which a commit asks for a checkpoint.
constexpr int kCheckpointFrames = 4000;
// Pause between two checkpoints while writers keep adding frames: a checkpoint waits for the disk,
// and writers that keep writing never let it copy the WAL whole anyway.
constexpr auto kCheckpointPause = std::chrono::milliseconds(100);
// WAL size beyond which a checkpoint makes writers wait until the WAL is copied whole and can start over.
constexpr std::int64_t kWalBytesLimit = std::int64_t{512} << 20;
// How long that checkpoint waits for the writer and the readers of the moment before it gives up until
// the next pass, and so the longest that writers wait for it (besides the copy itself).
constexpr int kCheckpointBusyMs = 1000;
// How long writers are left alone after such a checkpoint could not finish.
constexpr auto kRestartBackoff = std::chrono::seconds(10);
// Change records kept for the notification watchers of other processes; a watcher that falls
// further behind than this signals every notification it holds.
constexpr std::int64_t kChangeWindow = 4096;

std::mutex& StoreListMutex() {
  static std::mutex m;
  return m;
}

// The store in use and the stores left behind by a fork or a change of host root. Stores are never
// destroyed while the process runs: a watcher thread or a handle may still point at them.
std::vector<std::unique_ptr<Store>>& StoreList() {
  static auto& list = *std::make_unique<std::vector<std::unique_ptr<Store>>>().release();  // never destroyed
  return list;
}

std::string RootEnv() {
  const char* env = std::getenv("WINHOST_ROOT");
  return env != nullptr ? env : "";
}

}  // namespace

// Never destroyed: threads that run until the process ends (a program's monitor threads) still open
// keys while its exit handlers run.
const std::vector<RootInfo>& Roots() {
  static winhost::NoDestructor<std::vector<RootInfo>> roots(std::vector<RootInfo>{
      {HKEY_CLASSES_ROOT, 1, "HKEY_CLASSES_ROOT", "HKCR"},
      {HKEY_CURRENT_USER, 2, "HKEY_CURRENT_USER", "HKCU"},
      {HKEY_LOCAL_MACHINE, 3, "HKEY_LOCAL_MACHINE", "HKLM"},
      {HKEY_USERS, 4, "HKEY_USERS", "HKU"},
      {HKEY_CURRENT_CONFIG, 5, "HKEY_CURRENT_CONFIG", "HKCC"},
  });
  return *roots;
}

const RootInfo* RootByHandle(HKEY handle) {
  for (const RootInfo& root : Roots()) {
    if (root.handle == handle) return &root;
  }
  return nullptr;
}

std::string CurrentBootId() {
  if (const char* env = std::getenv("WINHOST_BOOT_ID"); env != nullptr && *env != '\0') return env;
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id.empty() ? "unknown" : id;
}

LSTATUS StatusFromSqlError(const SqlError& error) {
  if (IsCorruption(error.code())) return ERROR_REGISTRY_CORRUPT;
  if (IsBusy(error.code())) return ERROR_BUSY;
  if (error.code() == SQLITE_NOMEM) return ERROR_NOT_ENOUGH_MEMORY;
  if (error.code() == SQLITE_CANTOPEN) return ERROR_CANTOPEN;
  return ERROR_CANTWRITE;
}

Store& Store::Get() {
  std::lock_guard lock(StoreListMutex());
  auto& list = StoreList();
  std::string env = RootEnv();
  if (!list.empty()) {
    Store& current = *list.back();
    if (current.pid_ == getpid() && current.root_env_ == env) return current;
    if (current.pid_ != getpid()) {
      // A child after fork: the parent's connection and threads are not ours; leave them untouched.
      for (auto& store : list)
        (void)store.release();
      list.clear();
    }
  }
  list.push_back(std::make_unique<Store>(Store::Key{}, HostPath("registry.db"), env));
  return *list.back();
}

Store::Store(Key, std::string path, std::string root_env)
    : path_(std::move(path)), root_env_(std::move(root_env)), pid_(getpid()) {
  db_ = std::make_unique<Database>(path_);
  db_->Exec(("PRAGMA page_size=" + std::to_string(kPageSize)).c_str());  // only a new store takes it
  sqlite3_busy_timeout(db_->handle(), kBusyTimeoutMs);
  // Switching to WAL takes a short exclusive lock; a second process doing the same may see BUSY.
  for (int attempt = 0;; ++attempt) {
    try {
      db_->Exec("PRAGMA journal_mode=WAL");
      break;
    } catch (const SqlError& e) {
      if (!IsBusy(e.code()) || attempt > 200) throw;
      usleep(10000);
    }
  }
  // A WAL that grew during a burst of writes is cut back to this size once it starts over.
  db_->Exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF; PRAGMA journal_size_limit=67108864");
  CreateSchema();
  CheckBoot();
  DropDeadWatchers();
  notifier_ = std::make_unique<Notifier>(path_);
  // Checkpoints wait for the disk: they run on a thread of their own, not inside a registry call.
  sqlite3_wal_hook(db_->handle(), &Store::WalHook, this);
}

int Store::WalHook(void* context, sqlite3* db, const char* name, int frames) {
  auto* store = static_cast<Store*>(context);
  if (frames < kCheckpointFrames) return SQLITE_OK;
  // A request that the checkpoint thread has not taken up yet needs no second one: during a burst, a
  // commit costs one atomic exchange here, not a wake-up of the thread.
  if (store->checkpoint_wanted_.exchange(true)) return SQLITE_OK;
  if (!store->WakeCheckpointer()) sqlite3_wal_checkpoint(db, name);  // no thread: checkpoint here
  return SQLITE_OK;
}

bool Store::WakeCheckpointer() {
  std::lock_guard lock(checkpoint_mutex_);
  if (!checkpoint_started_) {
    try {
      std::thread([this] { CheckpointLoop(); }).detach();  // the store lives until the process ends
    } catch (const std::system_error&) {
      checkpoint_wanted_ = false;  // the next commit tries again
      return false;
    }
    checkpoint_started_ = true;
  }
  checkpoint_cv_.notify_one();
  return true;
}

void Store::CheckpointLoop() {
  std::unique_ptr<Database> db;
  int wal_frames_limit = 0;
  auto next_restart = std::chrono::steady_clock::time_point::min();
  while (true) {
    {
      std::unique_lock lock(checkpoint_mutex_);
      checkpoint_cv_.wait(lock, [this] { return checkpoint_wanted_.load(); });
    }
    // Passes until the WAL is copied whole and nothing was committed since, so that the next write
    // starts it over; one pass per pause while writers keep adding frames.
    while (true) {
      checkpoint_wanted_ = false;  // a commit from now on asks again
      int wal_frames = 0;
      int copied = 0;
      try {
        if (!db) {
          db = std::make_unique<Database>(path_);
          sqlite3_busy_timeout(db->handle(), kCheckpointBusyMs);
          // A connection learns that the store is in WAL mode when it first reads it: before that, a
          // checkpoint on it does nothing at all.
          db->Exec("PRAGMA schema_version");
          Statement& page_size = db->Prepare("PRAGMA page_size");
          wal_frames_limit =
              static_cast<int>(kWalBytesLimit / (page_size.Step() ? page_size.ColumnInt(0) : 512));
          page_size.Reset();
        }
        // A passive checkpoint copies what no reader still needs and never blocks a writer.
        sqlite3_wal_checkpoint_v2(db->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &wal_frames, &copied);
        if (wal_frames >= wal_frames_limit && copied >= wal_frames &&
            std::chrono::steady_clock::now() >= next_restart) {
          // Writers that never pause keep the WAL from being copied whole while they add to it (no
          // reader holds it back: the pass copied all it saw). They wait while one checkpoint copies
          // the rest, and the next write starts the WAL over.
          int rc = sqlite3_wal_checkpoint_v2(db->handle(), nullptr, SQLITE_CHECKPOINT_RESTART, &wal_frames,
                                             &copied);
          // A reader of the moment held it back: writers are not made to wait again for a while.
          if (rc != SQLITE_OK) next_restart = std::chrono::steady_clock::now() + kRestartBackoff;
        }
      } catch (const SqlError&) {
        db.reset();  // try again at the next request
        break;
      }
      if (copied >= wal_frames && !checkpoint_wanted_) break;
      std::this_thread::sleep_for(kCheckpointPause);
    }
  }
}

Store::~Store() = default;

void CreateStoreTables(Database& db) {
  // A value row's rowid (`ord`) is its place in the creation order: a new row takes the highest rowid
  // plus one, so a new value comes after every value of its key. A write of a value touches its row's
  // page and, for a new value, its entry in `vals_by_name`: never its key's row. A value row carries
  // its own write time; a key's last-write time is the latest of its row's and its values'.
  db.Exec(
      "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
      " name TEXT NOT NULL, fold TEXT NOT NULL, name_len INTEGER NOT NULL, volatile INTEGER NOT NULL,"
      " last_write INTEGER NOT NULL);"
      "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, fold);"
      "CREATE TABLE IF NOT EXISTS vals(ord INTEGER PRIMARY KEY, key INTEGER NOT NULL, fold TEXT NOT NULL,"
      " name TEXT NOT NULL, name_len INTEGER NOT NULL, type INTEGER NOT NULL, written INTEGER NOT NULL,"
      " data BLOB NOT NULL);"
      "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, fold);"
      "CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY, path TEXT NOT NULL, kind INTEGER NOT "
      "NULL);"
      "CREATE TABLE IF NOT EXISTS watchers(pid INTEGER PRIMARY KEY);");
}

namespace {

// Format 1 kept values in a table ordered by (key, folded name), with their place in the creation
// order handed out by the key's row. The rows move, in each key's creation order, to the rowid
// table; their write times are already in their keys' last-write times.
void MigrateFromFormat1(Database& db) {
  db.Exec(
      "ALTER TABLE vals RENAME TO vals_format1;"
      "CREATE TABLE vals(ord INTEGER PRIMARY KEY, key INTEGER NOT NULL, fold TEXT NOT NULL,"
      " name TEXT NOT NULL, name_len INTEGER NOT NULL, type INTEGER NOT NULL, written INTEGER NOT NULL,"
      " data BLOB NOT NULL);"
      "INSERT INTO vals(key, fold, name, name_len, type, written, data)"
      " SELECT key, fold, name, name_len, type, 0, data FROM vals_format1 ORDER BY key, ord;"
      "DROP TABLE vals_format1;"
      "ALTER TABLE keys DROP COLUMN next_ord;"
      "UPDATE meta SET value = 2 WHERE name = 'format';");
}

}  // namespace

void Store::CreateSchema() {
  db_->Exec("BEGIN IMMEDIATE");
  try {
    db_->Exec("CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID");
    Statement& format = db_->Prepare("SELECT value FROM meta WHERE name = 'format'");
    bool fresh = !format.Step();
    std::int64_t version = fresh ? 0 : format.ColumnInt(0);
    format.Reset();
    if (!fresh && version != kFormat && version != 1) {
      throw SqlError(SQLITE_NOTADB, "registry store of an unknown format " + std::to_string(version));
    }
    if (version == 1) MigrateFromFormat1(*db_);
    CreateStoreTables(*db_);
    if (fresh) {
      std::uint64_t now = clock::NowFileTime();
      for (const RootInfo& root : Roots()) {
        db_->Prepare(
               "INSERT INTO keys(id, parent, name, fold, name_len, volatile, last_write) "
               "VALUES(?1, 0, ?2, ?2, ?3, 0, ?4)")
            .Bind(1, root.id)
            .BindText(2, root.name)
            .Bind(3, static_cast<std::int64_t>(std::string_view(root.name).size()))
            .Bind(4, static_cast<std::int64_t>(now))
            .Run();
      }
      db_->Prepare("INSERT INTO meta(name, value) VALUES('format', ?1)").Bind(1, kFormat).Run();
      db_->Prepare("INSERT INTO meta(name, value) VALUES('boot_id', ?1)").BindText(1, CurrentBootId()).Run();
      db_->Prepare("INSERT INTO meta(name, value) VALUES('boot_generation', 0)").Run();
      ImportMachineRegistry(*db_, now);
    }
    db_->Exec("COMMIT");
  } catch (...) {
    db_->Exec("ROLLBACK");
    throw;
  }
}

void Store::DropDeadWatchers() {
  std::vector<std::int64_t> dead;
  Statement& list = db_->Prepare("SELECT pid FROM watchers");
  while (list.Step()) {
    pid_t pid = static_cast<pid_t>(list.ColumnInt(0));
    if (kill(pid, 0) != 0 && errno == ESRCH) dead.push_back(pid);
  }
  list.Reset();
  if (dead.empty()) return;
  db_->Exec("BEGIN IMMEDIATE");
  try {
    for (std::int64_t pid : dead)
      db_->Prepare("DELETE FROM watchers WHERE pid = ?1").Bind(1, pid).Run();
    db_->Exec("COMMIT");
  } catch (...) {
    db_->Exec("ROLLBACK");
    throw;
  }
}

void Store::CheckBoot() {
  std::string boot = CurrentBootId();
  Statement& read = db_->Prepare("SELECT value FROM meta WHERE name = 'boot_id'");
  std::string stored = read.Step() ? std::string(read.ColumnText(0)) : std::string();
  read.Reset();
  if (stored == boot) return;
  // The first open in a new boot of the machine: the last boot's volatile keys vanish.
  db_->Exec("BEGIN IMMEDIATE");
  try {
    Statement& again = db_->Prepare("SELECT value FROM meta WHERE name = 'boot_id'");
    stored = again.Step() ? std::string(again.ColumnText(0)) : std::string();
    again.Reset();
    if (stored != boot) {
      DeleteVolatileKeys(*db_);
      ImportMachineRegistry(*db_, clock::NowFileTime(), /*volatile_only=*/true);
      db_->Prepare("DELETE FROM watchers").Run();  // no process of the last boot is alive
      db_->Prepare("INSERT OR REPLACE INTO meta(name, value) VALUES('boot_id', ?1)").BindText(1, boot).Run();
      db_->Prepare("UPDATE meta SET value = value + 1 WHERE name = 'boot_generation'").Run();
    }
    db_->Exec("COMMIT");
  } catch (...) {
    db_->Exec("ROLLBACK");
    throw;
  }
}

void Store::StartNewBoot() {
  std::lock_guard lock(mutex_);
  WriteTransaction txn(*this);
  DeleteVolatileKeys(*db_);
  ImportMachineRegistry(*db_, clock::NowFileTime(), /*volatile_only=*/true);
  db_->Prepare("UPDATE meta SET value = value + 1 WHERE name = 'boot_generation'").Run();
  txn.Commit();
}

void Store::RegisterWatcher() {
  if (watcher_row_) return;
  WriteTransaction txn(*this);
  db_->Prepare("INSERT OR REPLACE INTO watchers(pid) VALUES(?1)").Bind(1, pid_).Run();
  txn.Commit();
  watcher_row_ = true;
}

std::int64_t Store::LastChangeSeq() {
  Statement& st = db_->Prepare("SELECT coalesce(max(seq), 0) FROM changes");
  std::int64_t seq = st.Step() ? st.ColumnInt(0) : 0;
  st.Reset();
  return seq;
}

WriteTransaction::WriteTransaction(Store& store) : store_(store) {
  Database& db = store_.db();
  db.Prepare("BEGIN IMMEDIATE").Run();
  // Change records are written only while some process waits for a change (a row in `watchers`).
  if (store_.watcher_row_ && store_.notifier().Empty()) {
    db.Prepare("DELETE FROM watchers WHERE pid = ?1").Bind(1, store_.pid_).Run();
    store_.watcher_row_ = false;
  }
  Statement& any = db.Prepare("SELECT 1 FROM watchers LIMIT 1");
  log_changes_ = any.Step();
  any.Reset();
}

WriteTransaction::~WriteTransaction() {
  if (!done_) {
    try {
      store_.db().Prepare("ROLLBACK").Run();
    } catch (const SqlError&) {
      // Nothing more to undo: SQLite rolled back already.
    }
  }
}

void WriteTransaction::RecordChange(const std::string& path, int kind) {
  if (!log_changes_) {
    // Nobody waits for a change anywhere: nothing to log (and nothing in this process to signal).
    changes_.push_back(Change{std::numeric_limits<std::int64_t>::max(), path, kind});
    return;
  }
  Database& db = store_.db();
  db.Prepare("INSERT INTO changes(path, kind) VALUES(?1, ?2)").BindText(1, path).Bind(2, kind).Run();
  std::int64_t seq = db.LastInsertRowId();
  changes_.push_back(Change{seq, path, kind});
  if (seq % 256 == 0) db.Prepare("DELETE FROM changes WHERE seq <= ?1").Bind(1, seq - kChangeWindow).Run();
}

void WriteTransaction::Commit() {
  store_.db().Prepare("COMMIT").Run();
  done_ = true;
  store_.NoteLocalCommit();
  if (!changes_.empty()) store_.notifier().Dispatch(changes_);
}

}  // namespace winhost::registry
