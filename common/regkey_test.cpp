/*
 * Drives RegKey and RegKeyEnum against the registry of a temporary host and checks the outcome
 * through the classes themselves or, by way of Exists, through the raw API. The prefix parser
 * touches no registry, so its table test runs without the fixture. The other tests mostly write
 * first, because a write creates the missing key, and then read back through the same object or a
 * second one that opens the key on its own. Raw byte strings and guard elements behind buffers pin
 * down the size and rounding rules.
 */
#include "common/regkey.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/boot.h"
#include "platform/testing/host_root.h"

namespace {

class RegKeyTest : public ::testing::Test {
 protected:
  // Asks the raw API rather than RegKey, so a fault in the wrapper can't hide itself. The handle
  // is closed at once and never stays open across a later delete or reboot step.
  static bool Exists(HKEY root, const char16_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // GoogleTest builds a new fixture object for each test, so each one starts with its own host.
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST(RegKeyParse, RootPrefixes) {
  struct Case {
    std::u16string path;
    HKEY root;
    std::u16string sub_key;
  };
  const std::vector<Case> cases = {
      {u"ccs:\\Services\\X", HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\X"},
      {u"HKLM://SOFTWARE", HKEY_LOCAL_MACHINE, u"SOFTWARE"},
      {u"hkcu:Software", HKEY_CURRENT_USER, u"Software"},
      {u"HKCC:\\A", HKEY_CURRENT_CONFIG, u"A"},
      {u"HKCR:.txt", HKEY_CLASSES_ROOT, u".txt"},
      {u"HKU:\\.DEFAULT", HKEY_USERS, u".DEFAULT"},
      {u"SYSTEM\\X", HKEY_USERS, u"SYSTEM\\X"},  // no prefix: the given root stays
      {u"HKLM", HKEY_USERS, u"HKLM"},            // not a prefix without its colon
  };
  for (const Case& c : cases) {
    // Starts from a root that no prefixed case expects, except HKU: itself, so a changed root
    // proves that the prefix was recognised and an unchanged one that it was not.
    HKEY root = HKEY_USERS;
    std::u16string sub_key;
    RegKey::ParseKeyName(c.path, root, sub_key);
    EXPECT_EQ(root, c.root);
    EXPECT_EQ(sub_key, c.sub_key);
  }
}

TEST_F(RegKeyTest, WritesCreateTheKeyAndReadsFailOnAMissingOne) {
  RegKey missing(u"HKLM:SOFTWARE\\Tornel\\Missing");
  DWORD value = 0;
  EXPECT_FALSE(missing.GetValue(u"V", value));
  // The conversion tries to open the key again and yields null; a read never creates the key.
  EXPECT_EQ(static_cast<HKEY>(missing), nullptr);

  RegKey key(u"CCS:\\Services\\Tornel\\Parameters");
  // The braces pick the DWORD overload, which stores a 4-byte REG_DWORD.
  ASSERT_TRUE(key.SetValue(u"PollInterval", DWORD{60}));
  ASSERT_TRUE(key.SetValue(u"Name", u"Tallyr", REG_SZ));
  const BYTE blob[3] = {1, 2, 3};
  ASSERT_TRUE(key.SetValue(u"Blob", blob, sizeof blob));

  // Spells out in full the path that CCS: stood for, so finding the values here proves the prefix
  // was expanded on the write.
  RegKey reader(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Tornel\\Parameters", KEY_READ);
  // Value names match without regard to case: this was written as PollInterval.
  EXPECT_TRUE(reader.GetValue(u"pollinterval", value));
  EXPECT_EQ(value, 60u);
  std::u16string text;
  EXPECT_TRUE(reader.GetValue(u"Name", text));
  EXPECT_EQ(text, u"Tallyr");
  BYTE read[8] = {};
  DWORD size = sizeof read;
  EXPECT_TRUE(reader.GetValue(u"Blob", read, size));
  EXPECT_EQ(size, 3u);
  // The size is both input and output. The read before left 3 in it, so the full capacity has to
  // be restored.
  size = sizeof read;
  EXPECT_FALSE(reader.GetValue(u"Name", read, size)) << "not REG_BINARY";
  EXPECT_FALSE(reader.GetValue(u"Blob", value)) << "not REG_DWORD";
  DWORD type = 0;
  EXPECT_TRUE(reader.GetValueInfo(u"Name", type, size));
  EXPECT_EQ(type, REG_SZ);
  // "Tallyr" is 6 characters and its NUL makes 7, at 2 bytes each 14.
  EXPECT_EQ(size, 14u);
  EXPECT_TRUE(key.DeleteValue(u"Blob"));
  EXPECT_FALSE(key.DeleteValue(u"Blob"));
}

TEST_F(RegKeyTest, ValueReadingRules) {
  RegKey key(u"HKLM:SOFTWARE\\Tornel\\Rules");
  // Stores the bytes exactly as given, so sizes that no well-formed string would have can be
  // tested. The explicit lengths at the calls matter, because a std::string made from a bare
  // literal would end at the first NUL.
  auto set = [&](const char16_t* name, DWORD type, std::string data) {
    ASSERT_EQ(key.SetValue(name, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  };
  set(u"Dword8", REG_DWORD, std::string(8, '\1'));
  set(u"TwoNuls", REG_SZ, std::string("a\0b\0\0\0\0\0", 8));
  set(u"Multi", REG_MULTI_SZ, std::string("a\0\0\0b\0\0\0\0\0", 10));
  set(u"Three", REG_SZ, std::string("a\0b\0c\0\0\0", 8));
  set(u"Two", REG_SZ, std::string("a\0b\0\0\0", 6));
  set(u"Odd", REG_SZ, std::string("a\0b\0c", 5));
  set(u"OneByte", REG_EXPAND_SZ, std::string("x", 1));
  set(u"Binary", REG_BINARY, std::string("ab"));

  DWORD number = 0;
  // The type is right, but 8 bytes are not the 4 a DWORD read insists on.
  EXPECT_FALSE(key.GetValue(u"Dword8", number));
  std::u16string text;
  EXPECT_TRUE(key.GetValue(u"TwoNuls", text));
  EXPECT_EQ(text, u"ab");
  EXPECT_TRUE(key.GetValue(u"Multi", text));
  // The 10 stored bytes are 5 characters: a, NUL, b, NUL, NUL.
  EXPECT_EQ(text, std::u16string(u"a\0b\0\0", 5)) << "REG_MULTI_SZ keeps its NULs";
  EXPECT_TRUE(key.GetValue(u"OneByte", text));
  // One byte is less than a whole character, so the read succeeds with an empty string.
  EXPECT_EQ(text, u"");
  // Of the 5 bytes this overload keeps the two whole characters and drops the odd last byte; the
  // buffer overload in the table below turns the same data into "abc".
  EXPECT_TRUE(key.GetValue(u"Odd", text));
  EXPECT_EQ(text, u"ab");
  EXPECT_FALSE(key.GetValue(u"Binary", text));

  struct Case {
    const char16_t* name;
    DWORD capacity;
    bool ok;
    std::u16string text;
  };
  // Capacities count characters, and a NUL already in the data doesn't save the room for the added
  // one: "Two" is 6 bytes, so 3 characters with its own NUL, and just fits in 4.
  const std::vector<Case> cases = {
      {u"Three", 4, false, u""},                           // 8 bytes need 5 characters with the NUL
      {u"Two", 4, true, u"ab"},  {u"Odd", 3, false, u""},  // 5 bytes are 3 characters, then the NUL
      {u"Odd", 4, true, u"abc"}, {u"OneByte", 1, true, u""}, {u"Binary", 8, false, u""},
  };
  for (const Case& c : cases) {
    // One element more than the capacity passed on serves as a guard; it must still hold '#' after
    // the call, whether that succeeded or not.
    std::vector<WCHAR> buffer(c.capacity + 1, u'#');
    EXPECT_EQ(key.GetValue(c.name, buffer.data(), c.capacity), c.ok) << c.capacity;
    EXPECT_EQ(buffer[c.capacity], u'#') << "nothing written past the capacity";
    if (c.ok) {
      EXPECT_EQ(std::u16string(buffer.data()), c.text);
    }
  }
}

TEST_F(RegKeyTest, GetAllValuesPacksRecords) {
  RegKey key(u"HKLM:SOFTWARE\\Tornel\\Table");
  DWORD size = 0, record = 0, count = 99;
  // The key doesn't exist yet and this is a read, so it fails instead of creating the key.
  EXPECT_EQ(key.GetAllValues(nullptr, size, record, count), static_cast<LSTATUS>(ERROR_INVALID_FUNCTION));
  ASSERT_TRUE(key.Create(REG_OPTION_NON_VOLATILE));
  BYTE none[1];
  EXPECT_EQ(key.GetAllValues(none, size, record, count), ERROR_SUCCESS);
  EXPECT_EQ(count, 0u);

  // Each row is 16 bytes of one letter, so a byte in the packed buffer tells which row it came
  // from.
  for (int i = 0; i < 3; ++i) {
    std::string row(16, static_cast<char>('a' + i));
    ASSERT_EQ(key.SetValue(u"Row" + std::u16string(1, u'0' + i), REG_BINARY, row.data(), 16), ERROR_SUCCESS);
  }
  size = 0;
  EXPECT_EQ(key.GetAllValues(nullptr, size, record, count), static_cast<LSTATUS>(ERROR_MORE_DATA));
  // Three records of 16 bytes each.
  EXPECT_EQ(size, 48u);
  EXPECT_EQ(record, 16u);
  EXPECT_EQ(count, 3u);
  std::vector<BYTE> buffer(size);
  ASSERT_EQ(key.GetAllValues(buffer.data(), size, record, count), ERROR_SUCCESS);
  EXPECT_EQ(buffer[0], 'a');
  EXPECT_EQ(buffer[16], 'b');
  // The third record fills bytes 32 to 47, so this is the very last byte.
  EXPECT_EQ(buffer[47], 'c');
  EXPECT_EQ(static_cast<HKEY>(key) != nullptr, true);  // reopens on demand after leaving it closed
}

// Sizing and reading are two calls, and the writer may add a row in between. The second call may
// then report ERROR_MORE_DATA, but must not write past the size it was given.
TEST_F(RegKeyTest, GetAllValuesStaysInItsBufferWhileValuesAreAdded) {
  RegKey key(u"HKLM:SOFTWARE\\Tornel\\Growing");
  std::string row(64, 'r');
  ASSERT_EQ(key.SetValue(u"Row000", REG_BINARY, row.data(), 64), ERROR_SUCCESS);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    RegKey w(u"HKLM:SOFTWARE\\Tornel\\Growing");
    for (int i = 1; i < 400 && !stop; ++i) {
      // Gives each i its own two-letter ending: 27 becomes "RowBb", from 27 % 26 = 1 and 27 / 26 =
      // 1.
      std::u16string name = u"Row" + std::u16string(1, u'A' + i % 26) + std::u16string(1, u'a' + i / 26);
      w.SetValue(name, REG_BINARY, row.data(), 64);
    }
  });
  for (int round = 0; round < 200; ++round) {
    DWORD size = 0, record = 0, count = 0;
    LSTATUS status = key.GetAllValues(nullptr, size, record, count);
    ASSERT_TRUE(status == ERROR_MORE_DATA || status == ERROR_SUCCESS);
    // The 16 extra bytes are not announced to GetAllValues and keep the 0xEE pattern unless it
    // overruns.
    std::vector<BYTE> buffer(size + 16, 0xEE);
    status = key.GetAllValues(buffer.data(), size, record, count);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_MORE_DATA) << status;
    for (std::size_t i = size; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], 0xEE) << "written past the buffer";
  }
  stop = true;
  // The thread uses stop and row by reference, so it has to end before they go out of scope.
  writer.join();
}

TEST_F(RegKeyTest, DeleteTreeTakesPrefixOverRootAndRefusesABareRoot) {
  // The same path under two roots shows which root a delete really acted on.
  RegKey(HKEY_USERS, u"SYSTEM\\X\\Y").SetValue(u"V", DWORD{1});
  RegKey(u"HKLM:SYSTEM\\X\\Y").SetValue(u"V", DWORD{1});
  EXPECT_TRUE(RegKey::DeleteTree(HKEY_USERS, u"SYSTEM\\X"));
  EXPECT_FALSE(Exists(HKEY_USERS, u"SYSTEM\\X"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SYSTEM\\X"));
  // The HKLM: prefix wins over the HKEY_USERS argument.
  EXPECT_TRUE(RegKey::DeleteTree(HKEY_USERS, u"HKLM:SYSTEM\\X"));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SYSTEM\\X"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SYSTEM"));
  EXPECT_FALSE(RegKey::DeleteTree(u"HKLM:SYSTEM\\X")) << "already gone";
  EXPECT_FALSE(RegKey::DeleteTree(u"HKLM:"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SYSTEM"));
}

TEST_F(RegKeyTest, VolatileCreateOptionForWritersIntoVolatileTrees) {
  // TornelStable below needs a non-volatile parent, so SYSTEM must not first come into being
  // through the volatile create.
  ASSERT_TRUE(RegKey(u"HKLM:SYSTEM").Create(REG_OPTION_NON_VOLATILE));  // as on every real system
  RegKey tree;
  ASSERT_TRUE(tree.Create(u"HKLM:SYSTEM\\TornelVolatile", REG_OPTION_VOLATILE));
  // A default writer can't put a non-volatile key below it.
  RegKey plain(u"HKLM:SYSTEM\\TornelVolatile\\Interface");
  // The write can't create its key, and that shows as ERROR_NOT_READY, not as the error of the
  // failed create.
  EXPECT_EQ(plain.SetValue(u"Ready", REG_DWORD, "\0\0\0\0", 4), static_cast<LSTATUS>(ERROR_NOT_READY));
  RegKey writer(u"HKLM:SYSTEM\\TornelVolatile\\Interface");
  // Has to be set before the first write, since that is what creates the key.
  writer.SetCreateOptions(REG_OPTION_VOLATILE);
  EXPECT_TRUE(writer.SetValue(u"Ready", DWORD{1}));
  RegKey stable(u"HKLM:SYSTEM\\TornelStable");
  EXPECT_TRUE(stable.SetValue(u"Kept", DWORD{1}));
  writer.Close();
  ASSERT_EQ(winhost::RegistryStartNewBoot(), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"SYSTEM\\TornelVolatile"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SYSTEM\\TornelStable"));
}

TEST_F(RegKeyTest, EnumeratorWalksSortedSubKeysThenStaysAtTheEnd) {
  // Created out of order, so the sorted result can't come from the order of creation.
  for (const char16_t* name : {u"b", u"A", u"c"}) {
    RegKey(HKEY_LOCAL_MACHINE, std::u16string(u"SOFTWARE\\Tornel\\Enum\\") + name).SetValue(u"Id", DWORD{1});
  }
  RegKeyEnum names(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Enum", KEY_READ);
  std::u16string name;
  std::vector<std::u16string> seen;
  while (names.GetNext(name))
    seen.push_back(name);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"A", u"b", u"c"}));
  EXPECT_FALSE(names.GetNext(name));
  EXPECT_TRUE(name.empty());

  RegKeyEnum keys(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Enum", KEY_READ);
  RegKey child;
  int opened = 0;
  while (keys.GetNext(child)) {
    DWORD id = 0;
    // GetNext returns true even when the sub-key couldn't be opened, so only a successful read
    // proves that child is usable.
    EXPECT_TRUE(child.GetValue(u"Id", id));
    EXPECT_EQ(child.GetAccess(), static_cast<REGSAM>(KEY_READ));
    FILETIME t = keys.GetLastWriteTime();
    // The high half of a FILETIME is zero only for the first seven minutes or so of 1601, so any
    // real time passes.
    EXPECT_NE(t.dwHighDateTime, 0u);
    ++opened;
  }
  EXPECT_EQ(opened, 3);

  // Construction reports nothing about a missing key; the enumeration just ends at once.
  RegKeyEnum missing(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\NoSuchKey");
  EXPECT_FALSE(missing.GetNext(name));
}

// The members the common library's callers (libqvsrv) use beyond the service's.
TEST_F(RegKeyTest, CopiesExistenceValueInfoAndRawReads) {
  // An access other than the default, so that the copies below show it was carried over.
  RegKey key(u"HKLM:\\SOFTWARE\\Tornel\\Info", KEY_READ | KEY_WRITE);
  EXPECT_FALSE(key.KeyExists());
  EXPECT_FALSE(RegKey::KeyExists(u"hklm:/SOFTWARE\\Tornel\\Info"));
  ASSERT_TRUE(key.SetValue(u"Count", DWORD{7}));
  ASSERT_TRUE(key.SetValue(u"Name", u"abc", REG_SZ));
  EXPECT_TRUE(key.KeyExists());
  EXPECT_TRUE(RegKey::KeyExists(u"HKLM:SOFTWARE\\Tornel\\Info"));
  EXPECT_TRUE(RegKey::KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Info"));
  EXPECT_FALSE(RegKey::KeyExists(HKEY_CURRENT_USER, u"SOFTWARE\\Tornel\\Info"));

  // A copy names the same key, starts closed and opens on its own.
  RegKey copy(key);
  RegKey assigned;
  assigned = key;
  for (RegKey* other : {&copy, &assigned}) {
    EXPECT_EQ(other->GetRoot(), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(other->GetPath(), u"SOFTWARE\\Tornel\\Info");
    EXPECT_EQ(other->GetAccess(), KEY_READ | KEY_WRITE);
    DWORD count = 0;
    EXPECT_TRUE(other->GetValue(u"Count", count));
    EXPECT_EQ(7u, count);
  }
  RegKey& self = assigned;
  assigned = self;  // self-assignment changes nothing
  EXPECT_TRUE(assigned.ValueExists(u"Count"));

  EXPECT_TRUE(key.ValueExists(u"Name"));
  EXPECT_FALSE(key.ValueExists(u"None"));
  // Three characters and the NUL, 2 bytes each.
  EXPECT_EQ(8u, key.GetValueSize(u"Name"));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), key.GetValueType(u"Name"));
  EXPECT_EQ(0xFFFFFFFFu, key.GetValueSize(u"None"));
  EXPECT_EQ(0xFFFFFFFFu, key.GetValueType(u"None"));

  DWORD type = 0;
  BYTE data[4];
  DWORD size = sizeof data;
  EXPECT_EQ(ERROR_SUCCESS, key.GetValue(u"Count", &type, data, &size));
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
  // A REG_DWORD is stored little-endian, so the 7 is in the first byte.
  EXPECT_EQ(7, data[0]);
  // Too small for the 8 bytes of "abc", so the call fails and puts the needed size here.
  size = 2;
  EXPECT_EQ(static_cast<LSTATUS>(ERROR_MORE_DATA), key.GetValue(u"Name", type, data, size));
  EXPECT_EQ(8u, size);
  // The key opened but has no such value; the empty path below fails earlier, at opening, and so
  // gives another code.
  EXPECT_EQ(static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND), key.GetValue(u"None", type, data, size));
  RegKey empty(u"HKLM:");
  EXPECT_EQ(static_cast<LSTATUS>(ERROR_NOT_READY), empty.GetValue(u"x", &type, data, &size));

  FILETIME written{};
  EXPECT_TRUE(key.GetKeyLastWriteTime(&written));
  EXPECT_NE(0u, written.dwHighDateTime);
  RegKey missing(u"HKLM:SOFTWARE\\Tornel\\Missing");
  EXPECT_FALSE(missing.GetKeyLastWriteTime(&written));
}

TEST_F(RegKeyTest, AccessAndPathOpensAndEnumeratingNamesWithKeys) {
  ASSERT_TRUE(RegKey(u"HKCU:Software\\Tornel\\A").SetValue(u"V", DWORD{1}));
  ASSERT_TRUE(RegKey(u"HKCU:Software\\Tornel\\B").SetValue(u"V", DWORD{2}));
  RegKey key;
  EXPECT_TRUE(key.Open(u"HKCU:Software\\Tornel", KEY_READ));
  EXPECT_EQ(key.GetRoot(), HKEY_CURRENT_USER);
  // The key was just open under HKEY_CURRENT_USER, yet this overload starts again from HKLM and
  // doesn't keep that root.
  EXPECT_FALSE(key.Open(u"Software\\Tornel", KEY_READ));  // no prefix: under HKLM
  key.SetAccess(KEY_ALL_ACCESS);
  EXPECT_EQ(key.GetAccess(), KEY_ALL_ACCESS);

  RegKeyEnum keys(HKEY_CURRENT_USER, u"Software\\Tornel", KEY_READ);
  std::u16string name;
  RegKey sub;
  std::vector<DWORD> values;
  std::vector<std::u16string> names;
  while (keys.GetNext(name, sub)) {
    names.push_back(name);
    DWORD value = 0;
    EXPECT_TRUE(sub.GetValue(u"V", value));
    values.push_back(value);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_EQ(values, (std::vector<DWORD>{1, 2}));
  EXPECT_FALSE(keys.GetNext(name, sub));
  EXPECT_TRUE(name.empty());
}

}  // namespace
