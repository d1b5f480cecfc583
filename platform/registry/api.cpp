// The wide-character registry calls.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/base/clock.h"
#include "platform/registry/handles.h"
#include "platform/registry/names.h"
#include "platform/registry/notify.h"
#include "platform/registry/registry.h"
#include "platform/registry/store.h"
#include "platform/registry/tree.h"
#include "platform/registry/value_buffer.h"

using namespace winhost::registry;

namespace {

// Total of calls to the two query and two enumeration functions, which ReadCallCount returns. They
// count on entry, before the argument checks, so failed calls count too. One ANSI call can add
// several: RegQueryValueExA makes at least two wide reads when the value exists.
std::atomic<std::uint64_t> g_read_calls{0};

void CountRead() {
  // Relaxed order is enough, since no other data is published through the counter.
  g_read_calls.fetch_add(1, std::memory_order_relaxed);
}

// Runs `body` and turns a store failure or a lack of memory into a status; other exceptions pass
// through. The lock and transaction are locals of `body`, so they are already gone when a handler
// runs.
template <class F>
LSTATUS Guarded(F&& body) {
  try {
    return body();
  } catch (const SqlError& e) {
    return StatusFromSqlError(e);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// The open key behind `handle`, checked for the rights `needed`.
LSTATUS Lookup(HKEY handle, REGSAM needed, std::shared_ptr<OpenKey>& key) {
  key = LookupKeyHandle(handle);
  if (!key) return ERROR_INVALID_HANDLE;
  // Every bit of `needed` must be granted, and 0 accepts any open handle. If `needed` is 0xA and
  // the handle has 0x2, the masked result 0x2 differs from 0xA and access is denied.
  if ((key->access & needed) != needed) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// The same, and checked for still existing.
LSTATUS Resolve(Store& store, HKEY handle, REGSAM needed, std::shared_ptr<OpenKey>& key) {
  if (LSTATUS status = Lookup(handle, needed, key); status != ERROR_SUCCESS) return status;
  // A handle holds only the key's id, so a key deleted since it was opened shows up as a missing
  // row. Predefined keys skip this query.
  if (!key->predefined && !KeyById(store.db(), key->id)) return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

// Makes `snapshot` (one of the key's two) fit to serve entry `index` of an enumeration: the key is read
// again at the start of a pass, after this process changed the store, or when the snapshot came from
// another store. The other snapshot stays only while it came from this store.
template <class Row, class Other, class Load>
LSTATUS RefreshSnapshot(Store& store, OpenKey& open, DWORD index, OpenKey::Snapshot<Row>& snapshot,
                        OpenKey::Snapshot<Other>& other, Load load) {
  const std::uint64_t generation = store.LocalCommits();
  // Entries after the first come from the cached rows, so a caller counting up sees one consistent
  // list. A local commit moves the generation on and forces a reload in the middle of a pass.
  if (index == 0 || !snapshot.cached || snapshot.generation != generation || open.cache_store != &store) {
    // Existence is checked only on a reload, which is why the enumeration calls use Lookup and not
    // Resolve.
    if (!open.predefined && !KeyById(store.db(), open.id)) return ERROR_KEY_DELETED;
    // The fields below change only after the load has succeeded; if it throws, the old rows keep
    // their old generation.
    snapshot.rows = load(store.db(), open.id);
    snapshot.cached = true;
    snapshot.generation = generation;
    // This must come before `cache_store` is overwritten. Otherwise the other snapshot's rows from
    // a former store would pass as rows of this one.
    other.cached = other.cached && open.cache_store == &store;
    open.cache_store = &store;
  }
  return ERROR_SUCCESS;
}

// The folded name goes into the path whatever spelling the caller used, so the paths of recorded
// changes and of watchers are built the same way.
std::string ChildPath(const std::string& parent, std::u16string_view name) {
  return parent + "\\" + FoldedName(name);
}

// Follows `parts` down from `start`; false when a key on the way is missing.
bool Walk(Database& db, KeyRow start, std::string& path, const std::vector<std::u16string>& parts,
          KeyRow& found, KeyRow* parent = nullptr) {
  // With no parts, `start` itself is found and `parent` stays untouched. Callers often pass a
  // placeholder `false` as the volatile flag of `start`, so only the id of such a result can be
  // relied on.
  KeyRow current = start;
  for (const std::u16string& part : parts) {
    auto child = FindChild(db, current.id, part);
    if (!child) return false;
    // Set before stepping down, so it ends as the direct parent of the key found: for parts a and
    // b it is first `start`, then a.
    if (parent != nullptr) *parent = current;
    current = *child;
    // The path grows with each step and keeps the part already walked when a later key is missing.
    // A caller that goes on after a failure must reset it.
    path = ChildPath(path, part);
  }
  found = current;
  return true;
}

// Path and access rights are fixed here for the life of the handle; later calls check these stored
// rights. The entry is shared, so a call still using it keeps it alive while another thread closes
// the handle.
HKEY NewHandle(std::int64_t id, std::string path, REGSAM access) {
  auto key = std::make_shared<OpenKey>();
  key->id = id;
  key->path = std::move(path);
  key->access = access;
  return InsertKeyHandle(std::move(key));
}

// Copies a name with its NUL into a buffer of *length characters; *length becomes the name's length.
LSTATUS CopyName(std::u16string_view name, LPWSTR buffer, LPDWORD length) {
  if (buffer == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
  // On input *length counts the NUL, on output it does not: a name of 4 characters needs 5 and
  // leaves 4. When the buffer is too short, *length stays as it was.
  if (name.size() + 1 > *length) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
  buffer[name.size()] = 0;
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Splits the 64-bit time into halves: 0x0123456789ABCDEF gives low 0x89ABCDEF and high 0x01234567.
// A null `out` means the caller does not want the time.
void SetFileTime(PFILETIME out, std::uint64_t value) {
  if (out == nullptr) return;
  out->dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
  out->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// Only the length is limited; an empty name passes.
bool ValidValueName(std::u16string_view name) {
  return name.size() <= kMaxValueNameLength;
}

}  // namespace

// Splits the path before taking the lock, then resolves the parent, walks down and stores the
// wanted rights in a new handle. After the first check, each failure leaves *result null.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto parts = SplitKeyPath(WideView(sub_key));
  if (!parts) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    Store& store = Store::Get();
    std::lock_guard lock(store.mutex());
    std::shared_ptr<OpenKey> parent;
    // No rights are needed on the parent handle to open a key below it.
    if (LSTATUS status = Resolve(store, key, 0, parent); status != ERROR_SUCCESS) return status;
    // Must come before the walk, which follows the parts as this call leaves them.
    RedirectTo32BitView(parent->path, desired, *parts);
    std::string path = parent->path;
    KeyRow found;
    if (!Walk(store.db(), KeyRow{parent->id, false}, path, *parts, found)) return ERROR_FILE_NOT_FOUND;
    *result = NewHandle(found.id, std::move(path), NormalizeAccess(desired));
    return ERROR_SUCCESS;
  });
}

// Works in two passes: a plain walk that serves keys already in place, then a write transaction
// that walks again and inserts each missing level. For a\b\c with only a present, b and c are
// created and the handle refers to c.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR class_name, DWORD options,
                        REGSAM desired, LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // REG_OPTION_VOLATILE is the only option bit accepted.
  if ((options & ~REG_OPTION_VOLATILE) != 0) return ERROR_INVALID_PARAMETER;
  bool is_volatile = (options & REG_OPTION_VOLATILE) != 0;
  auto parts = SplitKeyPath(WideView(sub_key));
  if (!parts) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    Store& store = Store::Get();
    std::lock_guard lock(store.mutex());
    Database& db = store.db();
    std::shared_ptr<OpenKey> parent;
    // No right is asked for yet: KEY_CREATE_SUB_KEY matters only once a level really has to be
    // created, so an existing key opens without it.
    if (LSTATUS status = Resolve(store, key, 0, parent); status != ERROR_SUCCESS) return status;
    RedirectTo32BitView(parent->path, desired, *parts);
    // Most calls find the key in place: no write transaction for them.
    std::string path = parent->path;
    KeyRow found;
    if (Walk(db, KeyRow{parent->id, false}, path, *parts, found)) {
      if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
      *result = NewHandle(found.id, std::move(path), NormalizeAccess(desired));
      return ERROR_SUCCESS;
    }
    WriteTransaction txn(store);
    // Read again because the volatile flag is needed below, and the walk above used a placeholder
    // for it.
    auto start = KeyById(db, parent->id);
    if (!start) return ERROR_KEY_DELETED;
    KeyRow current = *start;
    // The failed walk may have lengthened the path, so it starts over from the parent.
    path = parent->path;
    bool created = false;
    std::uint64_t now = winhost::clock::NowFileTime();
    for (const std::u16string& part : *parts) {
      if (auto child = FindChild(db, current.id, part)) {
        current = *child;
        path = ChildPath(path, part);
        continue;
      }
      // Checked against the handle passed in, also for levels further down.
      if ((parent->access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
      // A lasting key under a volatile one would lose its parent at the next boot.
      if (current.is_volatile && !is_volatile) return ERROR_CHILD_MUST_BE_VOLATILE;
      std::int64_t id = InsertKey(db, current.id, part, is_volatile, now);
      TouchKey(db, current.id, now);
      // `path` still names the parent here, whose list of sub-keys has changed. Extending it first
      // would report the change on the new key.
      txn.RecordChange(path, kChangeName);
      current = KeyRow{id, is_volatile};
      path = ChildPath(path, part);
      created = true;
    }
    // The commit comes before the handle is made, so a commit that throws leaves *result null and
    // no stray handle.
    txn.Commit();
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(current.id, std::move(path), NormalizeAccess(desired));
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY key) {
  // Predefined handles can be closed any number of times without effect.
  if (RootByHandle(key) != nullptr || key == HKEY_PERFORMANCE_DATA) return ERROR_SUCCESS;
  if (!RemoveKeyHandle(key)) return ERROR_INVALID_HANDLE;
  // Waiting notifications of the handle are signalled, as when the key goes away.
  return Guarded([&]() -> LSTATUS {
    Store::Get().notifier().CloseOwner(key);
    return ERROR_SUCCESS;
  });
}

// Reads all figures in one query under the lock, so they belong together. Each output pointer is
// optional.
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR class_name, LPDWORD class_length, LPDWORD reserved,
                         LPDWORD sub_keys, LPDWORD max_sub_key_length, LPDWORD max_class_length,
                         LPDWORD values, LPDWORD max_value_name_length, LPDWORD max_value_length,
                         LPDWORD security_descriptor_length, PFILETIME last_write_time) {
  CountRead();
  if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    Store& store = Store::Get();
    std::lock_guard lock(store.mutex());
    std::shared_ptr<OpenKey> open;
    if (LSTATUS status = Resolve(store, key, KEY_QUERY_VALUE, open); status != ERROR_SUCCESS) return status;
    KeyInfo info = QueryKeyInfo(store.db(), open->id);
    // RegCreateKeyExW does not store a class, so the class reads as empty with length 0.
    if (class_name != nullptr && class_length != nullptr && *class_length > 0) class_name[0] = 0;
    if (class_length != nullptr) *class_length = 0;
    if (sub_keys != nullptr) *sub_keys = info.sub_keys;
    if (max_sub_key_length != nullptr) *max_sub_key_length = info.max_sub_key_length;
    if (max_class_length != nullptr) *max_class_length = 0;
    if (values != nullptr) *values = info.values;
    if (max_value_name_length != nullptr) *max_value_name_length = info.max_value_name_length;
    if (max_value_length != nullptr) *max_value_length = info.max_value_length;
    if (security_descriptor_length != nullptr) *security_descriptor_length = 0;
    SetFileTime(last_write_time, info.last_write);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size) {
  CountRead();
  if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
  if (data != nullptr && data_size == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    Store& store = Store::Get();
    std::lock_guard lock(store.mutex());
    std::shared_ptr<OpenKey> open;
    if (LSTATUS status = Resolve(store, key, KEY_QUERY_VALUE, open); status != ERROR_SUCCESS) return status;
    auto value = GetValue(store.db(), open->id, WideView(value_name));
    if (!value) return ERROR_FILE_NOT_FOUND;
    // Set before the copy, so the caller learns the type even when the data does not fit.
    if (type != nullptr) *type = value->type;
    return CopyData(value->data, data, data_size);
  });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD data_size) {
  std::u16string_view name = WideView(value_name);
  if (!ValidValueName(name)) return ERROR_INVALID_PARAMETER;
  // Null data with size 0 is valid and stores an empty value.
  if (data == nullptr && data_size != 0) return ERROR_NOACCESS;
  return Guarded([&]() -> LSTATUS {
    Store& store = Store::Get();
    std::lock_guard lock(store.mutex());
    WriteTransaction txn(store);
    std::shared_ptr<OpenKey> open;
    // Lookup is enough here: WriteValue itself reports a key that is gone. It also takes the write
    // time, where RegDeleteValueW needs a separate TouchKey.
    if (LSTATUS status = Lookup(key, KEY_SET_VALUE, open); status != ERROR_SUCCESS) return status;
    if (!WriteValue(store.db(), open->id, name, type, data, data_size, winhost::clock::NowFileTime()))
      return ERROR_KEY_DELETED;
    txn.RecordChange(open->path, kChangeLastSet);
    txn.Commit();
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name) {
  return Guarded([&]() -> LSTATUS {
    Store& store = Store::Get();
    std::lock_guard lock(store.mutex());
    WriteTransaction txn(store);
    std::shared_ptr<OpenKey> open;
    if (LSTATUS status = Resolve(store, key, KEY_SET_VALUE, open); status != ERROR_SUCCESS) return status;
    // A missing value returns before the key is touched or a change recorded, so watchers hear
    // nothing.
    if (!RemoveValue(store.db(), open->id, WideView(value_name))) return ERROR_FILE_NOT_FOUND;
    TouchKey(store.db(), open->id, winhost::clock::NowFileTime());
    txn.RecordChange(open->path, kChangeLastSet);
    txn.Commit();
    return ERROR_SUCCESS;
  });
}

// Deletes one key without sub-keys; RegDeleteTreeW takes whole branches. An empty path makes the
// handle's own key the target.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  if (sub_key == nullptr) return ERROR_INVALID_PARAMETER;
  auto parts = SplitKeyPath(WideView(sub_key));
  if (!parts) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    Store& store = Store::Get();
    std::lock_guard lock(store.mutex());
    Database& db = store.db();
    WriteTransaction txn(store);
    std::shared_ptr<OpenKey> open;
    if (LSTATUS status = Resolve(store, key, 0, open); status != ERROR_SUCCESS) return status;
    std::string path = open->path;
    KeyRow target;
    if (!Walk(db, KeyRow{open->id, false}, path, *parts, target)) return ERROR_FILE_NOT_FOUND;
    // The lowest ids, up to the number of roots, count as the predefined keys: with five roots, id
    // 5 is refused and id 6 goes on.
    if (target.id <= static_cast<std::int64_t>(Roots().size())) return ERROR_ACCESS_DENIED;
    if (HasSubKeys(db, target.id)) return ERROR_ACCESS_DENIED;
    // The parent must be read before the row is deleted. It comes from the database because Walk
    // reports no parent for an empty path.
    Statement& parent_of = db.Prepare("SELECT parent FROM keys WHERE id = ?1");
    parent_of.Bind(1, target.id);
    std::int64_t parent = parent_of.Step() ? parent_of.ColumnInt(0) : 0;
    parent_of.Reset();
    DeleteKeyTree(db, target.id);
    TouchKey(db, parent, winhost::clock::NowFileTime());
    txn.RecordChange(path, kChangeDeleted);
    txn.Commit();
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key) {
  auto parts = SplitKeyPath(WideView(sub_key));
  if (!parts) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    Store& store = Store::Get();
    std::lock_guard lock(store.mutex());
    Database& db = store.db();
    WriteTransaction txn(store);
    std::shared_ptr<OpenKey> open;
    std::uint64_t now = winhost::clock::NowFileTime();
    if (parts->empty()) {
      // No sub-key: the key's values and sub-keys go, the key stays.
      REGSAM needed = KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS;
      if (LSTATUS status = Resolve(store, key, needed, open); status != ERROR_SUCCESS) return status;
      // The children must be listed before they are deleted. Only direct children are recorded,
      // not the keys below them.
      for (const SubKeyRow& child : ListSubKeys(db, open->id)) {
        txn.RecordChange(ChildPath(open->path, child.name), kChangeDeleted);
      }
      DeleteKeyContents(db, open->id);
      TouchKey(db, open->id, now);
      txn.RecordChange(open->path, kChangeLastSet);
      txn.Commit();
      return ERROR_SUCCESS;
    }
    if (LSTATUS status = Resolve(store, key, 0, open); status != ERROR_SUCCESS) return status;
    std::string path = open->path;
    KeyRow target;
    // Walk replaces this at each step, and there is at least one part here, so it ends as the
    // direct parent of the target.
    KeyRow parent{open->id, false};
    if (!Walk(db, KeyRow{open->id, false}, path, *parts, target, &parent)) return ERROR_FILE_NOT_FOUND;
    DeleteKeyTree(db, target.id);
    TouchKey(db, parent.id, now);
    txn.RecordChange(path, kChangeDeleted);
    txn.Commit();
    return ERROR_SUCCESS;
  });
}

// Callers count `index` up from 0 until ERROR_NO_MORE_ITEMS; with three sub-keys, 0 to 2 succeed
// and 3 ends the pass. Index 0 starts a fresh list.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_length, LPDWORD reserved,
                      LPWSTR class_name, LPDWORD class_length, PFILETIME last_write_time) {
  CountRead();
  if (reserved != nullptr || name == nullptr || name_length == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    Store& store = Store::Get();
    std::lock_guard lock(store.mutex());
    std::shared_ptr<OpenKey> open;
    if (LSTATUS status = Lookup(key, KEY_ENUMERATE_SUB_KEYS, open); status != ERROR_SUCCESS) return status;
    if (LSTATUS status = RefreshSnapshot(store, *open, index, open->sub_keys, open->values, ListSubKeys);
        status != ERROR_SUCCESS)
      return status;
    if (index >= open->sub_keys.rows.size()) return ERROR_NO_MORE_ITEMS;
    const SubKeyRow& row = open->sub_keys.rows[index];
    // A short buffer returns before class and time are written, and the same index can be asked
    // for again.
    if (LSTATUS status = CopyName(row.name, name, name_length); status != ERROR_SUCCESS) return status;
    if (class_length != nullptr) {
      if (class_name != nullptr && *class_length > 0) class_name[0] = 0;
      *class_length = 0;
    }
    SetFileTime(last_write_time, row.last_write);
    return ERROR_SUCCESS;
  });
}

// Serves values from their own snapshot, so a caller can enumerate values and sub-keys of one
// handle in turn without either pass reloading the other.
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, LPDWORD value_name_length, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD data_size) {
  CountRead();
  if (reserved != nullptr || value_name == nullptr || value_name_length == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  if (data != nullptr && data_size == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> LSTATUS {
    Store& store = Store::Get();
    std::lock_guard lock(store.mutex());
    std::shared_ptr<OpenKey> open;
    if (LSTATUS status = Lookup(key, KEY_QUERY_VALUE, open); status != ERROR_SUCCESS) return status;
    if (LSTATUS status = RefreshSnapshot(store, *open, index, open->values, open->sub_keys, ListValues);
        status != ERROR_SUCCESS)
      return status;
    if (index >= open->values.rows.size()) return ERROR_NO_MORE_ITEMS;
    const ValueRow& row = open->values.rows[index];
    // The name goes out before the data. If the data then does not fit, *value_name_length already
    // holds the name's length, and a retry must first set it back to the buffer's size.
    if (LSTATUS status = CopyName(row.name, value_name, value_name_length); status != ERROR_SUCCESS)
      return status;
    if (type != nullptr) *type = row.type;
    return CopyData(row.data, data, data_size);
  });
}

// Registers a watcher under the store lock. With an event the call returns at once; without one it
// blocks until the registration fires.
LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watch_subtree, DWORD notify_filter, HANDLE event,
                                BOOL asynchronous) {
  constexpr DWORD kFilters = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                             REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
  // At least one change filter is required and unknown bits are refused.
  // REG_NOTIFY_THREAD_AGNOSTIC is accepted but does not count as a filter, and is masked out of
  // the registration.
  if ((notify_filter & ~(kFilters | REG_NOTIFY_THREAD_AGNOSTIC)) != 0 || (notify_filter & kFilters) == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if (asynchronous && event == nullptr) return ERROR_INVALID_PARAMETER;
  // Shared with the registration, so it stays valid for whichever side finishes last.
  std::shared_ptr<SyncWait> wait;
  LSTATUS status = Guarded([&]() -> LSTATUS {
    Store& store = Store::Get();
    std::lock_guard lock(store.mutex());
    std::shared_ptr<OpenKey> open;
    if (LSTATUS s = Resolve(store, key, KEY_NOTIFY, open); s != ERROR_SUCCESS) return s;
    store.RegisterWatcher();
    // The writing calls above hold the same mutex, so none of their changes can fall between
    // reading the sequence number and adding the registration.
    Registration registration{key,
                              open->path,
                              watch_subtree != FALSE,
                              notify_filter & kFilters,
                              asynchronous ? event : nullptr,
                              nullptr,
                              store.LastChangeSeq()};
    if (!asynchronous) {
      wait = std::make_shared<SyncWait>();
      registration.sync = wait;
    }
    store.notifier().Add(std::move(registration));
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS || !wait) return status;
  // The store lock is released by now. Waiting with it held would block the very writers whose
  // change should end the wait.
  std::unique_lock lock(wait->mutex);
  // The predicate covers a change that fired before the wait began, and ignores spurious wake-ups.
  wait->cv.wait(lock, [&] { return wait->fired; });
  return ERROR_SUCCESS;
}

std::uint64_t winhost::registry::ReadCallCount() {
  return g_read_calls.load(std::memory_order_relaxed);
}
