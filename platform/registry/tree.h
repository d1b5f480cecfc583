// Rows of the store: keys and values, read and written inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/registry/sqlite.h"

namespace winhost::registry {

struct KeyRow {
  std::int64_t id = 0;
  bool is_volatile = false;
};

struct ValueRow {
  std::u16string name;
  DWORD type = 0;
  std::string data;  // the bytes exactly as written
};

struct SubKeyRow {
  std::u16string name;
  std::uint64_t last_write = 0;
};

struct KeyInfo {
  DWORD sub_keys = 0;
  DWORD max_sub_key_length = 0;
  DWORD values = 0;
  DWORD max_value_name_length = 0;
  DWORD max_value_length = 0;
  std::uint64_t last_write = 0;
};

std::optional<KeyRow> KeyById(Database& db, std::int64_t id);
std::optional<KeyRow> FindChild(Database& db, std::int64_t parent, std::u16string_view name);
std::int64_t InsertKey(Database& db, std::int64_t parent, std::u16string_view name, bool is_volatile,
                       std::uint64_t now);
void TouchKey(Database& db, std::int64_t id, std::uint64_t now);
bool HasSubKeys(Database& db, std::int64_t id);

// Deletes a key with all its sub-keys and their values.
void DeleteKeyTree(Database& db, std::int64_t id);
// Deletes the values and the sub-keys of a key, keeping the key.
void DeleteKeyContents(Database& db, std::int64_t id);
// Deletes every volatile key (with its sub-keys, which are all volatile) and their values.
void DeleteVolatileKeys(Database& db);

// Writes a value; an existing value of that name keeps its name and its place in the order.
void PutValue(Database& db, std::int64_t key, std::u16string_view name, DWORD type, const void* data,
              std::size_t size);
// Writes a value the same way, written at `now` (which becomes the key's last-write time), in one
// statement; false (nothing written) when the key no longer exists.
bool WriteValue(Database& db, std::int64_t key, std::u16string_view name, DWORD type, const void* data,
                std::size_t size, std::uint64_t now);
bool RemoveValue(Database& db, std::int64_t key, std::u16string_view name);
std::optional<ValueRow> GetValue(Database& db, std::int64_t key, std::u16string_view name);

std::vector<ValueRow> ListValues(Database& db, std::int64_t key);    // creation order
std::vector<SubKeyRow> ListSubKeys(Database& db, std::int64_t key);  // sorted by folded name
KeyInfo QueryKeyInfo(Database& db, std::int64_t key);

}  // namespace winhost::registry
