/*
 * Maps operations on registry keys and values to SQL statements on the `keys` and `vals` tables.
 * Lookups go by parent or key id plus the folded name, while the spelling given at creation is
 * kept beside it for listing. The functions begin no transaction and log no change records, so a
 * caller that needs several of them to take effect together must hold one transaction around them.
 * A key's last-write time is split between its own row and the `written` column of its values, and
 * the readers join the two by taking the maximum. Results are copied out before a statement is
 * reset.
 */
#include "platform/registry/tree.h"

#include <algorithm>

#include "platform/registry/names.h"

namespace winhost::registry {

namespace {

// Yields ?1 itself and then its descendants, level by level. UNION ALL drops no duplicates, so the
// recursion ends only because parent links form a tree; a cycle would make it run forever.
constexpr const char* kSubtree =
    "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id) ";

}  // namespace

// The reset ends the read here; a SELECT left stepped but not reset would keep its read
// transaction open on the connection.
std::optional<KeyRow> KeyById(Database& db, std::int64_t id) {
  Statement& st = db.Prepare("SELECT volatile FROM keys WHERE id = ?1");
  st.Bind(1, id);
  std::optional<KeyRow> row;
  if (st.Step()) row = KeyRow{id, st.ColumnInt(0) != 0};
  st.Reset();
  return row;
}

// Looks one level down only, so a path has to be walked one component at a time. A parent that
// does not exist gives the same empty result as a missing child.
std::optional<KeyRow> FindChild(Database& db, std::int64_t parent, std::u16string_view name) {
  Statement& st = db.Prepare("SELECT id, volatile FROM keys WHERE parent = ?1 AND fold = ?2");
  st.Bind(1, parent).BindText(2, FoldedName(name));
  std::optional<KeyRow> row;
  if (st.Step()) row = KeyRow{st.ColumnInt(0), st.ColumnInt(1) != 0};
  st.Reset();
  return row;
}

// Neither checks that the parent exists nor looks for a child of the same folded name; FindChild
// is the lookup for that. The length is counted in UTF-16 units, not in bytes of the stored text,
// and the parent's last-write time stays as it was.
std::int64_t InsertKey(Database& db, std::int64_t parent, std::u16string_view name, bool is_volatile,
                       std::uint64_t now) {
  db.Prepare(
        "INSERT INTO keys(parent, name, fold, name_len, volatile, last_write) VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
      .Bind(1, parent)
      .BindText(2, StoredName(name))
      .BindText(3, FoldedName(name))
      .Bind(4, static_cast<std::int64_t>(name.size()))
      .Bind(5, is_volatile ? 1 : 0)
      .Bind(6, static_cast<std::int64_t>(now))
      .Run();
  // Must be read before another insert on this connection, which would replace it.
  return db.LastInsertRowId();
}

// Sets the time without comparing, so an earlier `now` moves it back. An id with no row changes
// nothing and reports nothing.
void TouchKey(Database& db, std::int64_t id, std::uint64_t now) {
  db.Prepare("UPDATE keys SET last_write = ?2 WHERE id = ?1")
      .Bind(1, id)
      .Bind(2, static_cast<std::int64_t>(now))
      .Run();
}

bool HasSubKeys(Database& db, std::int64_t id) {
  Statement& st = db.Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  st.Bind(1, id);
  bool any = st.Step();
  st.Reset();
  return any;
}

// Values go first because the walk reads `keys`: with the keys already deleted it would find only
// ?1, and the values of the descendants would stay behind without an owner.
void DeleteKeyTree(Database& db, std::int64_t id) {
  static const std::string values = std::string(kSubtree) + "DELETE FROM vals WHERE key IN t";
  static const std::string keys = std::string(kSubtree) + "DELETE FROM keys WHERE id IN t";
  db.Prepare(values.c_str()).Bind(1, id).Run();
  db.Prepare(keys.c_str()).Bind(1, id).Run();
}

// The walk includes the key itself, so its own values go too, and `id <> ?1` spares just its row.
// That row's last-write time is not updated here; TouchKey does that.
void DeleteKeyContents(Database& db, std::int64_t id) {
  static const std::string values = std::string(kSubtree) + "DELETE FROM vals WHERE key IN t";
  static const std::string keys = std::string(kSubtree) + "DELETE FROM keys WHERE id IN t AND id <> ?1";
  db.Prepare(values.c_str()).Bind(1, id).Run();
  db.Prepare(keys.c_str()).Bind(1, id).Run();
}

// Uses the flag alone and walks no tree, which works only while volatile keys have no lasting
// sub-keys: such a child would be left with a missing parent. Values go first, since their owners
// are found through the rows deleted next.
void DeleteVolatileKeys(Database& db) {
  db.Prepare("DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE volatile <> 0)").Run();
  db.Prepare("DELETE FROM keys WHERE volatile <> 0").Run();
}

// If two spellings fold to the same text, the second write replaces type, data and time but leaves
// the first spelling, so `name_len` still fits the stored name.
bool WriteValue(Database& db, std::int64_t key, std::u16string_view name, DWORD type, const void* data,
                std::size_t size, std::uint64_t now) {
  // One statement: a new value takes the next place in the creation order (the next rowid), an existing
  // one keeps its name and its place; writing no row says the key is gone. The key's row is not
  // touched: the value's own write time counts as the key's last write.
  db.Prepare(
        "INSERT INTO vals(key, name, fold, name_len, type, written, data) "
        "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 WHERE EXISTS(SELECT 1 FROM keys WHERE id = ?1) "
        "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, written = excluded.written, "
        "data = excluded.data")
      .Bind(1, key)
      .BindText(2, StoredName(name))
      .BindText(3, FoldedName(name))
      .Bind(4, static_cast<std::int64_t>(name.size()))
      .Bind(5, type)
      .Bind(6, static_cast<std::int64_t>(now))
      .BindBlob(7, data, size)
      .Run();
  // Both the insert and the update count as one changed row, so zero means that the EXISTS test
  // found no key.
  return db.Changes() > 0;
}

// The zero also replaces the time of an existing value: one written at 500 drops to 0, and the key
// then reports its own time or that of another value. The result is dropped, so a missing key goes
// unnoticed.
void PutValue(Database& db, std::int64_t key, std::u16string_view name, DWORD type, const void* data,
              std::size_t size) {
  // Write time 0: the key's own last-write time stands for the value's.
  WriteValue(db, key, name, type, data, size, 0);
}

// The value's write time disappears with its row, so the key's reported last write can move back
// unless the caller also calls TouchKey.
bool RemoveValue(Database& db, std::int64_t key, std::u16string_view name) {
  db.Prepare("DELETE FROM vals WHERE key = ?1 AND fold = ?2")
      .Bind(1, key)
      .BindText(2, FoldedName(name))
      .Run();
  return db.Changes() > 0;
}

// An empty result means there is no such value; a value with zero bytes still gives a row, with
// empty `data`.
std::optional<ValueRow> GetValue(Database& db, std::int64_t key, std::u16string_view name) {
  Statement& st = db.Prepare("SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
  st.Bind(1, key).BindText(2, FoldedName(name));
  std::optional<ValueRow> row;
  if (st.Step()) {
    // The name and bytes are copied because SQLite's column memory does not outlive the reset
    // below.
    row = ValueRow{NameFromStored(st.ColumnText(0)), static_cast<DWORD>(st.ColumnInt(1)),
                   std::string(st.ColumnBlob(2))};
  }
  st.Reset();
  return row;
}

// Overwriting keeps a value's place, but one removed and written again moves to the end.
std::vector<ValueRow> ListValues(Database& db, std::int64_t key) {
  Statement& st = db.Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY ord");
  st.Bind(1, key);
  std::vector<ValueRow> rows;
  while (st.Step()) {
    rows.push_back(ValueRow{NameFromStored(st.ColumnText(0)), static_cast<DWORD>(st.ColumnInt(1)),
                            std::string(st.ColumnBlob(2))});
  }
  st.Reset();
  return rows;
}

// SQLite's two-argument max() gives NULL if either side is NULL, so coalesce is what keeps a key
// without values at its own time. With a key time of 100 and values written at 90 and 130 the
// result is 130; with no values it is 100.
std::vector<SubKeyRow> ListSubKeys(Database& db, std::int64_t key) {
  // A key's last write is the latest of its own changes and of the writes of its values.
  Statement& st = db.Prepare(
      "SELECT k.name, max(k.last_write, coalesce((SELECT max(v.written) FROM vals v WHERE v.key = k.id), 0)) "
      "FROM keys k WHERE k.parent = ?1 ORDER BY k.fold");
  st.Bind(1, key);
  std::vector<SubKeyRow> rows;
  while (st.Step()) {
    rows.push_back(SubKeyRow{NameFromStored(st.ColumnText(0)), static_cast<std::uint64_t>(st.ColumnInt(1))});
  }
  st.Reset();
  return rows;
}

// Runs three separate SELECTs, so the figures agree with each other only if one transaction covers
// them. Name lengths are in UTF-16 units without a terminator, and the value length is in bytes.
KeyInfo QueryKeyInfo(Database& db, std::int64_t key) {
  KeyInfo info;
  Statement& keys = db.Prepare("SELECT count(*), coalesce(max(name_len), 0) FROM keys WHERE parent = ?1");
  keys.Bind(1, key);
  if (keys.Step()) {
    info.sub_keys = static_cast<DWORD>(keys.ColumnInt(0));
    info.max_sub_key_length = static_cast<DWORD>(keys.ColumnInt(1));
  }
  keys.Reset();
  Statement& values = db.Prepare(
      "SELECT count(*), coalesce(max(name_len), 0), coalesce(max(length(data)), 0),"
      " coalesce(max(written), 0) FROM vals WHERE key = ?1");
  values.Bind(1, key);
  std::uint64_t values_written = 0;
  if (values.Step()) {
    info.values = static_cast<DWORD>(values.ColumnInt(0));
    info.max_value_name_length = static_cast<DWORD>(values.ColumnInt(1));
    info.max_value_length = static_cast<DWORD>(values.ColumnInt(2));
    values_written = static_cast<std::uint64_t>(values.ColumnInt(3));
  }
  values.Reset();
  Statement& self = db.Prepare("SELECT last_write FROM keys WHERE id = ?1");
  self.Bind(1, key);
  if (self.Step()) info.last_write = static_cast<std::uint64_t>(self.ColumnInt(0));
  self.Reset();
  // The same rule as in ListSubKeys, so both report one time for a key. Values stored by PutValue
  // count as 0 and never win over the key's own time.
  info.last_write = std::max(info.last_write, values_written);
  return info;
}

}  // namespace winhost::registry
