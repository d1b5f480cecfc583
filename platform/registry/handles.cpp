/*
 * Maps HKEY values to shared OpenKey objects for the whole process. Inserted keys get a number
 * from one mutex-guarded table, while a lookup first tries the predefined roots, which live in a
 * separate map with its own lock and are built on first use. A lookup hands out shared ownership,
 * so a key removed by one thread stays alive for another still using it. The locks cover the maps,
 * not the fields of the OpenKey objects.
 */
#include "platform/registry/handles.h"

#include <mutex>
#include <unordered_map>

#include "platform/registry/names.h"
#include "platform/registry/store.h"

namespace winhost::registry {

namespace {

constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr std::uintptr_t kFirstHandle = 0x1000;
constexpr std::uintptr_t kHandleStep = 4;

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<OpenKey>> keys;
  std::uintptr_t next = kFirstHandle;
};

HandleTable& Table() {
  static auto& table = *std::make_unique<HandleTable>().release();  // never destroyed: used until exit
  return table;
}

}  // namespace

REGSAM NormalizeAccess(REGSAM desired) {
  // Keeps the key rights and view flags and drops the generic bits, which come back below as key
  // rights: kGenericRead with KEY_WOW64_32KEY gives KEY_READ | KEY_WOW64_32KEY.
  REGSAM access = desired & (KEY_ALL_ACCESS | KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  if ((desired & (MAXIMUM_ALLOWED | kGenericAll)) != 0) access |= KEY_ALL_ACCESS;
  if ((desired & (kGenericRead | kGenericExecute)) != 0) access |= KEY_READ;
  if ((desired & kGenericWrite) != 0) access |= KEY_WRITE;
  return access;
}

HKEY InsertKeyHandle(std::shared_ptr<OpenKey> key) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  std::uintptr_t value;
  do {
    value = table.next;
    table.next += kHandleStep;
    // Wraps before 0x80000000, where the predefined HKEY values begin; after a wrap the loop steps
    // over numbers still in use.
    if (table.next >= 0x80000000u) table.next = kFirstHandle;
  } while (table.keys.count(value) != 0);
  table.keys.emplace(value, std::move(key));
  return reinterpret_cast<HKEY>(value);
}

std::shared_ptr<OpenKey> LookupKeyHandle(HKEY handle) {
  if (const RootInfo* root = RootByHandle(handle)) {
    // One shared object per root, so that its enumeration snapshots are reused.
    static std::mutex roots_mutex;
    static auto& roots =
        *std::make_unique<std::unordered_map<std::int64_t, std::shared_ptr<OpenKey>>>().release();
    std::lock_guard lock(roots_mutex);
    auto& entry = roots[root->id];
    if (!entry) {
      entry = std::make_shared<OpenKey>();
      entry->id = root->id;
      entry->path = root->name;
      entry->access = KEY_ALL_ACCESS;
      entry->predefined = true;
    }
    return entry;
  }
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.keys.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == table.keys.end() ? nullptr : it->second;
}

// False for an unknown handle and for a predefined root, since the roots are not in this table.
bool RemoveKeyHandle(HKEY handle) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  return table.keys.erase(reinterpret_cast<std::uintptr_t>(handle)) != 0;
}

std::size_t OpenKeyHandleCount() {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  return table.keys.size();
}

}  // namespace winhost::registry
