// The registry helpers: deleting a tree, a key's counts, the sorted sub-key names, and the unload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/bexley/bexley.h"
#include "common/mib_store.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

void Create(const std::u16string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

bool Exists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST(RegistryTree, DeleteResults) {
  winhost::testing::TempHostRoot root;
  EXPECT_EQ(DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"System\\TornelServer"), ERROR_FILE_NOT_FOUND);
  Create(u"System\\TornelServer");
  EXPECT_EQ(DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"System\\TornelServer"), 0);
  EXPECT_FALSE(Exists(u"System\\TornelServer"));
  // Three levels, two branches: the whole tree goes, the store's own server keys stay.
  for (const char16_t* path :
       {u"System\\TornelServer\\b\\deep\\deeper", u"System\\TornelServer\\a\\x", u"System\\TornelServer\\A"})
    Create(path);
  const std::u16string store = std::u16string(kMibStoreKey) + u"\\TornelServer\\Health";
  Create(store);
  EXPECT_EQ(DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"System\\TornelServer"), 1);
  EXPECT_FALSE(Exists(u"System\\TornelServer"));
  EXPECT_TRUE(Exists(u"System"));
  EXPECT_TRUE(Exists(store));
}

TEST(RegistryTree, SortedNamesAndKeyInfo) {
  winhost::testing::TempHostRoot root;
  for (const char16_t* name : {u"b", u"A", u"c", u"B1", u"Ab"})
    Create(std::u16string(u"System\\Sort\\") + name);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\Sort", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD count = 0;
  DWORD longest = 0;
  EXPECT_EQ(QueryKeyInfo(key, &count, &longest, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(QueryKeyInfo(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(longest, 2u);
  WCHAR** names = ListSubKeysSorted(key, count, longest + 1);
  ASSERT_NE(names, nullptr);
  std::vector<std::u16string> got;
  for (DWORD i = 0; i < count; ++i)
    got.emplace_back(names[i]);
  EXPECT_EQ(got, (std::vector<std::u16string>{u"A", u"Ab", u"B1", u"b", u"c"}));
  FreeKeyNameList(names, count);
  // More names than the key has: the enumeration fails, nothing is handed out.
  EXPECT_EQ(ListSubKeysSorted(key, count + 1, longest + 1), nullptr);
  // Room too small for the longest name.
  EXPECT_EQ(ListSubKeysSorted(key, count, 1), nullptr);
  RegCloseKey(key);
}

}  // namespace

namespace {

// Loading the library does nothing to the registry; unloading it removes the scratch tree whole and
// keeps the MIB store.
TEST(RegistryTree, UnloadRemovesTheScratchTree) {
  winhost::testing::TempHostRoot root;
  const std::u16string store = std::u16string(kMibStoreKey) + u"\\TornelServer\\System";
  Create(store);
  Create(u"System\\TornelServer\\One\\Two\\Three");
  HMODULE agent = LoadLibraryA("bexley.dll");
  ASSERT_NE(agent, nullptr) << GetLastError();
  EXPECT_TRUE(Exists(u"System\\TornelServer\\One\\Two\\Three"));
  EXPECT_TRUE(FreeLibrary(agent));
  EXPECT_FALSE(Exists(u"System\\TornelServer"));
  EXPECT_TRUE(Exists(store));
  // Unloading again without a tree is as quiet.
  agent = LoadLibraryA("bexley.dll");
  ASSERT_NE(agent, nullptr);
  EXPECT_TRUE(FreeLibrary(agent));
  EXPECT_TRUE(Exists(store));
}

}  // namespace
