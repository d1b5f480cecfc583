// Registry helpers of the server agent: deleting a whole tree, a key's counts, its sorted sub-key names.
#include <cstdint>
#include <cstdlib>

#include "agents/bexley/bexley.h"
#include "platform/base/errors.h"

// Deletes a registry key together with everything below it. DeleteRegistryTree first tries a plain
// delete; if that fails it opens the key, gets the child count from QueryKeyInfo, copies the child
// names with ListSubKeysSorted, recurses into each and then deletes the emptied key. The caller
// owns the name list and gives it back to FreeKeyNameList with the same count.
LONG QueryKeyInfo(HKEY key, DWORD* sub_keys, DWORD* longest_sub_key, DWORD* values, DWORD* longest_value_name,
                  DWORD* longest_value, FILETIME* last_write) {
  const LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, sub_keys, longest_sub_key, nullptr,
                                       values, longest_value_name, longest_value, nullptr, last_write);
  return status == ERROR_MORE_DATA ? ERROR_SUCCESS : status;
}

int CompareKeyNames(const void* a, const void* b) {
  const WCHAR* left = *static_cast<const WCHAR* const*>(a);
  const WCHAR* right = *static_cast<const WCHAR* const*>(b);
  while (*left != 0 && *left == *right) {
    ++left;
    ++right;
  }
  // Units compare as unsigned 16-bit values, so the order is case-sensitive: "A", "Ab", "B1", "b".
  const auto l = static_cast<std::uint16_t>(*left);
  const auto r = static_cast<std::uint16_t>(*right);
  return l < r ? -1 : (l > r ? 1 : 0);
}

void FreeKeyNameList(WCHAR** names, DWORD count) {
  if (names == nullptr) return;
  for (DWORD i = 0; i < count; ++i)
    SnmpUtilMemFree(names[i]);
  SnmpUtilMemFree(names);
}

WCHAR** ListSubKeysSorted(HKEY key, DWORD count, DWORD name_length) {
  // The extra slot keeps the block non-empty for a key without children, so null can only mean
  // failure.
  auto** names = static_cast<WCHAR**>(SnmpUtilMemAlloc(static_cast<UINT>(sizeof(WCHAR*) * (count + 1u))));
  if (names == nullptr) return nullptr;
  const DWORD room = name_length + 1u;
  for (DWORD i = 0; i < count; ++i) {
    names[i] = static_cast<WCHAR*>(SnmpUtilMemAlloc(static_cast<UINT>(room * sizeof(WCHAR))));
    DWORD length = room;
    if (names[i] == nullptr ||
        RegEnumKeyExW(key, i, names[i], &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      // Only slots 0 to i have been written; later ones are uninitialised and must not be freed.
      FreeKeyNameList(names, i + 1u);  // SnmpUtilMemFree takes null
      return nullptr;
    }
  }
  std::qsort(names, count, sizeof(WCHAR*), CompareKeyNames);
  return names;
}

LONG DeleteRegistryTree(HKEY root, const WCHAR* path) {
  const LONG first = RegDeleteKeyW(root, path);
  if (first == ERROR_SUCCESS || first == ERROR_FILE_NOT_FOUND) return first;
  HKEY key = nullptr;
  if (LONG opened = RegOpenKeyExW(root, path, 0, KEY_ALL_ACCESS, &key); opened != ERROR_SUCCESS)
    return opened;
  DWORD sub_keys = 0;
  DWORD longest = 0;
  if (LONG queried = QueryKeyInfo(key, &sub_keys, &longest, nullptr, nullptr, nullptr, nullptr);
      queried != ERROR_SUCCESS) {
    RegCloseKey(key);
    return queried;
  }
  // Names are copied before any child is deleted, since deletions would shift the indexes
  // RegEnumKeyExW works with.
  WCHAR** names = ListSubKeysSorted(key, sub_keys, longest + 1u);
  if (names == nullptr) {
    RegCloseKey(key);
    return first;
  }
  for (DWORD i = 0; i < sub_keys; ++i)
    DeleteRegistryTree(key, names[i]);
  FreeKeyNameList(names, sub_keys);
  RegCloseKey(key);
  const LONG last = RegDeleteKeyW(root, path);
  // 1 means the plain delete was not enough; 0 comes only from the first attempt.
  return last == ERROR_SUCCESS ? 1 : last;
}
