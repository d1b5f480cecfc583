/*
 * Runs the registry API against a store in a temporary host root, with a fresh root and machine
 * description for each test. The store is set up at a test's first registry call, so a test that
 * needs another description or a ready-made database puts it in place before that call. Handles
 * from the fixture's helpers are gathered and closed at the end. Behaviour between processes is
 * checked in forked children that answer by exit status, and time-stamp tests step a manual clock.
 * A few tests go below the API to the database or its WAL file.
 */
#include "platform/registry/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "platform/registry/boot.h"
#include "platform/registry/import.h"
#include "platform/registry/sqlite.h"
#include "platform/registry/store.h"
#include "platform/registry/value_text.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

using Bytes = std::string;

// A fresh host with an empty machine description of its own.
class RegistryTest : public ::testing::Test {
 protected:
  // The variable only has to be right when the store is first used, so a test may point it at
  // another directory after this has run, as long as it has made no registry call yet.
  void SetUp() override {
    std::string machine = host_.path() + "/machine";
    std::filesystem::create_directories(machine);
    std::ofstream(machine + "/machine.json") << "{}";
    setenv("WINHOST_MACHINE", machine.c_str(), 1);
  }
  // Runs before the fixture's members are destroyed, so the handles are closed while the host root
  // still exists. The status is ignored because a failed Create or Open leaves a null handle in
  // the list.
  void TearDown() override {
    for (HKEY key : opened_)
      RegCloseKey(key);
  }

  // Creates the key or opens it if it is there, so tests also use it to get a second handle to an
  // existing key. Missing keys on the way are created too. It returns a value, so it can't use
  // ASSERT: on failure the test goes on with a null handle.
  HKEY Create(const char16_t* path, DWORD options = REG_OPTION_NON_VOLATILE, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, options, access, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    opened_.push_back(key);
    return key;
  }
  // Unlike Create, this fails the test when the key is missing. The handle belongs to the fixture
  // and must not be closed by the caller unless it is also taken out of opened_.
  HKEY Open(const char16_t* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, &key), ERROR_SUCCESS);
    opened_.push_back(key);
    return key;
  }
  static LSTATUS Set(HKEY key, const char16_t* name, DWORD type, const Bytes& data) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
  }
  // Asks for the size with a null buffer first, then reads into a buffer of exactly that size. If
  // the first call fails, its status is returned and data keeps its old contents. An empty value
  // gives size 0 and an empty string, with ERROR_SUCCESS.
  static LSTATUS Get(HKEY key, const char16_t* name, DWORD& type, Bytes& data) {
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    data.assign(size, '\0');
    status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(size);
    return status;
  }
  static std::vector<std::u16string> SubKeys(HKEY key) {
    std::vector<std::u16string> names;
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
      // The length is the buffer's capacity on the way in and the name's length on the way out, so
      // it is set again on each turn. Left at 1 after a name such as "S", it would make the next
      // longer name fail.
      DWORD length = 256;
      LSTATUS status = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) {
        EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
        break;
      }
      names.emplace_back(name, length);
    }
    return names;
  }
  // Starts at index 0, which begins a new enumeration pass, so the result reflects the store at
  // the time of the call and not the state of an earlier pass on the same handle.
  static std::vector<std::u16string> ValueNames(HKEY key) {
    std::vector<std::u16string> names;
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
      DWORD length = 256;
      LSTATUS status = RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) {
        EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
        break;
      }
      names.emplace_back(name, length);
    }
    return names;
  }
  // Any failure counts as absence, not just a missing key. It makes no test assertion and closes
  // its own handle, which lets forked children use it. Without a view flag it looks at the 64-bit
  // view of SOFTWARE.
  static bool Exists(const char16_t* path) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return status == ERROR_SUCCESS;
  }

  winhost::testing::TempHostRoot host_;
  // Handles that TearDown closes. A test that closes one itself has to erase it here, or it would
  // be closed twice.
  std::vector<HKEY> opened_;
};

TEST_F(RegistryTest, CreateReportsDispositionAndNamesIgnoreCaseButKeepIt) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\MixedCase", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  opened_.push_back(key);
  // The same path in other letter case and with a trailing backslash must lead to the key made
  // above. The disposition tells the two outcomes apart, since the call succeeds either way.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\TORNEL\\mixedcase\\", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  opened_.push_back(key);
  ASSERT_EQ(Set(key, u"Value", REG_DWORD, winhost::registry::DwordData(7)), ERROR_SUCCESS);

  HKEY other = Open(u"SoftWare\\tornel\\MIXEDCASE", KEY_READ);
  DWORD type = 0;
  Bytes data;
  EXPECT_EQ(Get(other, u"VALUE", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, winhost::registry::DwordData(7));
  // Enumeration gives the spelling from the first creation, although the key was later created
  // again and opened in two other spellings.
  EXPECT_EQ(SubKeys(Open(u"SOFTWARE\\Tornel", KEY_READ)), std::vector<std::u16string>{u"MixedCase"});
  EXPECT_EQ(ValueNames(other), std::vector<std::u16string>{u"Value"});
}

TEST_F(RegistryTest, ValuesKeepTypeAndBytesExactly) {
  struct Case {
    const char16_t* name;
    DWORD type;
    Bytes data;
  };
  // Lengths that don't fit the type must survive: REG_DWORD values of 8 and 3 bytes, a string cut
  // in the middle of a UTF-16 unit, and one with two terminators. Byte counts are given explicitly
  // because a string built from a bare literal would stop at its first zero byte.
  const std::vector<Case> cases = {
      {u"Dword8", REG_DWORD, Bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {u"Dword3", REG_DWORD, Bytes("\x01\x02\x03", 3)},
      {u"NoTerminator", REG_SZ, Bytes("a\0b\0", 4)},
      {u"OddString", REG_SZ, Bytes("a\0b", 3)},
      {u"TwoNuls", REG_SZ, Bytes("a\0\0\0\0\0", 6)},
      {u"Empty", REG_BINARY, Bytes()},
      {u"Zeros", REG_BINARY, Bytes(600, '\0')},
      {u"OddType", 0x12345, Bytes("xyz")},
      {u"", REG_EXPAND_SZ, winhost::registry::StringData("%SystemRoot%")},
  };
  HKEY key = Create(u"SOFTWARE\\Tornel\\Values");
  // Everything is written before anything is read, so a value that overwrote another would show up
  // as a mismatch.
  for (const Case& c : cases)
    ASSERT_EQ(Set(key, c.name, c.type, c.data), ERROR_SUCCESS);
  for (const Case& c : cases) {
    DWORD type = 0;
    Bytes data;
    ASSERT_EQ(Get(key, c.name, type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
  // The default value is also the one a null name reads.
  DWORD type = 0;
  // A null buffer with size 0 is a size query, so it succeeds although the default value has data.
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
}

// KEY_WOW64_32KEY gives a 32-bit program's view: what goes through HKLM\SOFTWARE lands under
// SOFTWARE\WOW6432Node, from the root or from SOFTWARE itself; other paths are one view.
TEST_F(RegistryTest, The32BitViewOfSoftwareIsWow6432Node) {
  // The same value name holds "6" in the 64-bit key and "3" in the 32-bit one, so a single
  // character tells which key a handle reached.
  ASSERT_EQ(Set(Create(u"SOFTWARE\\Vendor"), u"Bits", REG_SZ, Bytes("6\0\0\0", 4)), ERROR_SUCCESS);
  ASSERT_EQ(Set(Create(u"SOFTWARE\\WOW6432Node\\Vendor"), u"Bits", REG_SZ, Bytes("3\0\0\0", 4)),
            ERROR_SUCCESS);
  auto bits = [](HKEY key) {
    DWORD type = 0;
    Bytes data;
    EXPECT_EQ(Get(key, u"Bits", type, data), ERROR_SUCCESS);
    // The data is UTF-16LE, so the first byte alone is the ASCII digit.
    return data.substr(0, 1);
  };
  EXPECT_EQ(bits(Open(u"software\\vendor", KEY_READ)), "6");
  EXPECT_EQ(bits(Open(u"software\\vendor", KEY_READ | KEY_WOW64_64KEY)), "6");
  EXPECT_EQ(bits(Open(u"software\\vendor", KEY_READ | KEY_WOW64_32KEY)), "3");
  // This path already names the 32-bit branch. Redirecting it again would look for
  // WOW6432Node\WOW6432Node\Vendor.
  EXPECT_EQ(bits(Open(u"SOFTWARE\\WOW6432Node\\Vendor", KEY_READ | KEY_WOW64_32KEY)), "3") << "not twice";
  HKEY software = Open(u"SOFTWARE", KEY_READ);
  HKEY vendor = nullptr;
  // The parent handle was opened without a view flag, so the redirection has to come from the flag
  // on this call, applied to a path that starts at SOFTWARE itself.
  ASSERT_EQ(RegOpenKeyExW(software, u"Vendor", 0, KEY_READ | KEY_WOW64_32KEY, &vendor), ERROR_SUCCESS);
  opened_.push_back(vendor);
  EXPECT_EQ(bits(vendor), "3");

  // A key created in the 32-bit view is made there; SYSTEM has one view.
  Create(u"SOFTWARE\\Only32", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  // Exists passes no view flag, so these two checks look at the plain paths: the key must be under
  // WOW6432Node and must not also appear beside it.
  EXPECT_TRUE(Exists(u"SOFTWARE\\WOW6432Node\\Only32"));
  EXPECT_FALSE(Exists(u"SOFTWARE\\Only32"));
  Create(u"SYSTEM\\Shared", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  EXPECT_TRUE(Exists(u"SYSTEM\\Shared"));
  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Only64", 0, KEY_READ | KEY_WOW64_32KEY, &missing),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, SizeProbeAndShortBuffer) {
  HKEY key = Create(u"SOFTWARE\\Tornel\\Probe");
  ASSERT_EQ(Set(key, u"Blob", REG_BINARY, Bytes(10, 'x')), ERROR_SUCCESS);
  DWORD type = 0;
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);
  BYTE buffer[16] = {};
  // One byte too few for the 10-byte value. The call must fail, report the full 10 and write
  // nothing, so that a caller can allocate and try again.
  size = 9;
  EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(buffer[0], 0) << "a short buffer is left alone";
  // The failed call changed size to 10, so the real capacity is set again. The buffer is larger
  // than the value, and byte 10 must stay 0 because only the value's own bytes are written.
  size = 16;
  EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(buffer[9], 'x');
  EXPECT_EQ(buffer[10], 0);

  // Enumeration follows the same rules for the name and the data.
  WCHAR name[4];
  // "Blob" needs five characters with its terminator, so a capacity of four is too small. The data
  // buffer is too small as well in this call.
  DWORD name_length = 4;
  size = 2;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &name_length, nullptr, &type, buffer, &size), ERROR_MORE_DATA);
  name_length = 5;
  WCHAR long_name[5];
  size = 16;
  EXPECT_EQ(RegEnumValueW(key, 0, long_name, &name_length, nullptr, &type, buffer, &size), ERROR_SUCCESS);
  // The returned length leaves out the terminator: 5 goes in as capacity and 4 comes out.
  EXPECT_EQ(name_length, 4u);
  EXPECT_EQ(std::u16string(long_name), u"Blob");
}

TEST_F(RegistryTest, ErrorCodes) {
  // Child gives Errors exactly one sub-key. The table depends on that: deleting Errors must be
  // refused, and sub-key index 1 must be past the end.
  HKEY writable = Create(u"SOFTWARE\\Tornel\\Errors\\Child");
  HKEY parent = Open(u"SOFTWARE\\Tornel\\Errors");
  HKEY read_only = Open(u"SOFTWARE\\Tornel\\Errors", KEY_READ);
  HKEY volatile_key = Create(u"SOFTWARE\\Tornel\\Volatile", REG_OPTION_VOLATILE);
  HKEY doomed = Create(u"SOFTWARE\\Tornel\\Doomed");
  // The handle stays open after its key is gone, which is what the 1018 cases below need.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Doomed"), ERROR_SUCCESS);
  HKEY out = nullptr;
  DWORD type = 0;
  DWORD size = 0;
  WCHAR name[64];
  DWORD name_length = 64;
  struct Case {
    const char* what;
    LSTATUS status;
    LSTATUS expected;
  };
  // The calls run while this table is being built, from top to bottom, and the loop afterwards
  // only compares results. Where a call reads a length, a comma expression sets it first, because
  // earlier entries may have changed it. Expected codes are plain numbers, so a wrong error
  // constant would be caught too. Each row's outcome depends on the keys prepared above, so adding
  // a sub-key or value to Errors would shift the enumeration rows.
  const std::vector<Case> cases = {
      {"open a missing key", RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nowhere", 0, KEY_READ, &out), 2},
      {"read a missing value", RegQueryValueExW(parent, u"Missing", nullptr, &type, nullptr, &size), 2},
      {"delete a missing value", RegDeleteValueW(parent, u"Missing"), 2},
      {"delete a missing key", RegDeleteKeyW(parent, u"Missing"), 2},
      {"delete a missing tree", RegDeleteTreeW(parent, u"Missing"), 2},
      {"write through a read-only handle", Set(read_only, u"V", REG_DWORD, Bytes(4, '\0')), 5},
      {"delete a value through a read-only handle", RegDeleteValueW(read_only, u"V"), 5},
      {"create a key below a read-only handle",
       RegCreateKeyExW(read_only, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr), 5},
      {"delete a key that has sub-keys", RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Errors"), 5},
      {"read with a short buffer",
       (Set(writable, u"Big", REG_BINARY, Bytes(8, 'b')), size = 4,
        RegQueryValueExW(writable, u"Big", nullptr, &type, reinterpret_cast<BYTE*>(name), &size)),
       234},
      {"enumerate past the last sub-key",
       (name_length = 64, RegEnumKeyExW(parent, 1, name, &name_length, nullptr, nullptr, nullptr, nullptr)),
       259},
      {"enumerate past the last value",
       (name_length = 64, RegEnumValueW(parent, 0, name, &name_length, nullptr, nullptr, nullptr, nullptr)),
       259},
      {"write to a deleted key", Set(doomed, u"V", REG_DWORD, Bytes(4, '\0')), 1018},
      {"read from a deleted key", RegQueryValueExW(doomed, u"V", nullptr, &type, nullptr, &size), 1018},
      {"enumerate a deleted key",
       (name_length = 64, RegEnumKeyExW(doomed, 0, name, &name_length, nullptr, nullptr, nullptr, nullptr)),
       1018},
      {"create below a deleted key",
       RegCreateKeyExW(doomed, u"X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr), 1018},
      {"non-volatile key under a volatile one",
       RegCreateKeyExW(volatile_key, u"Stable", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                       &out, nullptr),
       1021},
      {"a path with an empty component",
       RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\\\Tornel", 0, KEY_READ, &out), 87},
      {"a handle that was never opened", Set(reinterpret_cast<HKEY>(0x7777), u"V", REG_DWORD, Bytes(4, 0)),
       6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.status, c.expected) << c.what;
  // The refused creation must leave no key behind.
  EXPECT_FALSE(Exists(u"SOFTWARE\\Tornel\\Volatile\\Stable"));
  // A handle to a deleted key is still a live handle and has to be closed. It is then taken out of
  // opened_, and a second close shows that the first one really released it.
  EXPECT_EQ(RegCloseKey(doomed), ERROR_SUCCESS);
  opened_.erase(std::find(opened_.begin(), opened_.end(), doomed));
  EXPECT_EQ(RegCloseKey(doomed), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
}

TEST_F(RegistryTest, SubKeysSortedAndValuesInCreationOrder) {
  HKEY key = Create(u"SOFTWARE\\Tornel\\Order");
  // Created out of order and in mixed case, so neither creation order nor a case-sensitive sort
  // gives the expected list. "ALPHA" is a prefix of "ALPHA2" and comes first. Comparing lower-case
  // names would put "_x" at the front, since '_' lies below 'a'.
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma", u"ALPHA2", u"_x"}) {
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(child);
  }
  // Sorted as the upper-case names compare: '_' (0x5F) sorts after the letters.
  EXPECT_EQ(SubKeys(key), (std::vector<std::u16string>{u"Alpha", u"ALPHA2", u"beta", u"gamma", u"_x"}));

  for (const char16_t* name : {u"zulu", u"alpha", u"mike"})
    ASSERT_EQ(Set(key, name, REG_SZ, Bytes(2, 0)), 0);
  ASSERT_EQ(Set(key, u"ALPHA", REG_DWORD, Bytes(4, 1)), ERROR_SUCCESS);  // rewrite keeps name and place
  ASSERT_EQ(RegDeleteValueW(key, u"zulu"), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, u"zulu", REG_SZ, Bytes(2, 0)), ERROR_SUCCESS);  // re-created: now last
  // The creation order was zulu, alpha, mike. Writing "ALPHA" changes the type but not the
  // spelling or position, while deleting zulu gives up its first place for good.
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"alpha", u"mike", u"zulu"}));
}

TEST_F(RegistryTest, DeleteTreeAndDeleteKey) {
  Create(u"SOFTWARE\\Tornel\\Tree\\A\\B");
  // Tree already exists as a step on the path to B, so this only opens it. The value and the
  // sub-keys together check that both kinds of content are removed.
  HKEY tree = Create(u"SOFTWARE\\Tornel\\Tree");
  ASSERT_EQ(Set(tree, u"V", REG_DWORD, Bytes(4, 0)), ERROR_SUCCESS);
  // Without a sub-key the key's contents go and the key stays.
  ASSERT_EQ(RegDeleteTreeW(tree, nullptr), ERROR_SUCCESS);
  // The handle passed to the call stays valid too: ValueNames reads through it below.
  EXPECT_TRUE(Exists(u"SOFTWARE\\Tornel\\Tree"));
  EXPECT_FALSE(Exists(u"SOFTWARE\\Tornel\\Tree\\A"));
  EXPECT_TRUE(ValueNames(tree).empty());
  // With one, the named key goes too.
  Create(u"SOFTWARE\\Tornel\\Tree\\A\\B");
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"software\\tornel\\tree"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(u"SOFTWARE\\Tornel\\Tree"));
  // Only the named key and what is below it go; its parent stays.
  EXPECT_TRUE(Exists(u"SOFTWARE\\Tornel"));
  // RegDeleteKey takes a leaf only.
  Create(u"SOFTWARE\\Tornel\\Leaf\\L");
  // L has to go first, because a key that still has sub-keys is refused.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Leaf\\L"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Leaf"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(u"SOFTWARE\\Tornel\\Leaf"));
}

TEST_F(RegistryTest, QueryInfoKeyReportsCountsLongestNamesAndLastWrite) {
  // Time now moves only through Advance, so the difference between two last-write times can be
  // checked exactly.
  winhost::clock::UseManualClock();
  HKEY key = Create(u"SOFTWARE\\Tornel\\Info\\Sub12345");
  key = Create(u"SOFTWARE\\Tornel\\Info");
  Create(u"SOFTWARE\\Tornel\\Info\\S");
  ASSERT_EQ(Set(key, u"Name7", REG_BINARY, Bytes(600, 1)), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, u"N", REG_BINARY, Bytes(20, 1)), ERROR_SUCCESS);
  DWORD sub_keys = 0, max_sub_key = 0, values = 0, max_name = 0, max_data = 0;
  FILETIME before{};
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &sub_keys, &max_sub_key, nullptr, &values,
                             &max_name, &max_data, nullptr, &before),
            ERROR_SUCCESS);
  // Lengths are in characters without a terminator: "Sub12345" gives 8 and "Name7" gives 5. The
  // largest data size is in bytes. The longest entries were made before the shorter ones, so
  // reporting the latest entry instead of the maximum would fail.
  EXPECT_EQ(sub_keys, 2u);
  EXPECT_EQ(max_sub_key, 8u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(max_name, 5u);
  EXPECT_EQ(max_data, 600u);
  winhost::clock::Advance(5000);
  ASSERT_EQ(Set(key, u"N", REG_BINARY, Bytes(1, 1)), ERROR_SUCCESS);
  FILETIME after{};
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, &after),
            ERROR_SUCCESS);
  // FILETIME counts in units of 100 ns, so one millisecond is 10,000 units and the 5000 ms step
  // must show as 50,000,000.
  auto ticks = [](FILETIME t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  EXPECT_EQ(ticks(after) - ticks(before), 5000u * 10000u);
  // The clock mode isn't part of the fixture, so the test switches it back itself.
  winhost::clock::UseRealClock();
}

TEST_F(RegistryTest, VolatileOptionsAndNewBoot) {
  // Keys created on the way get the requested option; an existing key keeps its own.
  Create(u"SOFTWARE\\Tornel\\Boot\\Stable");
  // Neither Vol nor Deep exists yet, so both become volatile, while Stable above them stays as it
  // was.
  HKEY vol = Create(u"SOFTWARE\\Tornel\\Boot\\Stable\\Vol\\Deep", REG_OPTION_VOLATILE);
  ASSERT_EQ(Set(vol, u"V", REG_DWORD, Bytes(4, 0)), ERROR_SUCCESS);
  // Asking for a volatile key here only opens the existing one. If the option were applied to it,
  // Stable and its value would be lost at the new boot below.
  HKEY stable = Create(u"SOFTWARE\\Tornel\\Boot\\Stable", REG_OPTION_VOLATILE);
  ASSERT_EQ(Set(stable, u"Kept", REG_DWORD, Bytes(4, 0)), ERROR_SUCCESS);

  ASSERT_EQ(winhost::RegistryStartNewBoot(), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(u"SOFTWARE\\Tornel\\Boot\\Stable"));
  // Vol was only a step on the way to Deep, so its absence shows that intermediate keys took the
  // volatile option.
  EXPECT_FALSE(Exists(u"SOFTWARE\\Tornel\\Boot\\Stable\\Vol"));
  DWORD type = 0;
  Bytes data;
  // Handles outlive the boot: one to a kept key goes on working, and one to a purged key reports
  // that its key was deleted.
  EXPECT_EQ(Get(stable, u"Kept", type, data), ERROR_SUCCESS);
  EXPECT_EQ(Set(vol, u"V", REG_DWORD, Bytes(4, 0)), static_cast<LSTATUS>(ERROR_KEY_DELETED));
}

TEST_F(RegistryTest, AnotherBootIdPurgesVolatileKeysAtOpen) {
  Create(u"SOFTWARE\\Tornel\\BootId");  // the keys on the way to a volatile key are not volatile
  HKEY vol = Create(u"SOFTWARE\\Tornel\\BootId\\Vol", REG_OPTION_VOLATILE);
  ASSERT_EQ(Set(vol, u"V", REG_DWORD, Bytes(4, 0)), ERROR_SUCCESS);
  Create(u"SOFTWARE\\Tornel\\BootId\\Stable");
  struct Case {
    const char* boot_id;
    bool volatile_survives;
  };
  // A process of the same boot sees the volatile key; the first process of a new boot does not.
  const std::vector<Case> cases = {{nullptr, true}, {"another-boot", false}};
  // The order matters. The child with the new boot ID purges the volatile key for good, so the
  // child of the same boot has to look first.
  for (const Case& c : cases) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Set in the child only, so the parent and the other child keep the current boot ID.
      if (c.boot_id != nullptr) setenv("WINHOST_BOOT_ID", c.boot_id, 1);
      bool ok = Exists(u"SOFTWARE\\Tornel\\BootId\\Stable") &&
                Exists(u"SOFTWARE\\Tornel\\BootId\\Vol") == c.volatile_survives;
      // A failed expectation in the child would not reach the parent's test result, so the answer
      // travels as the exit status. _exit also skips the exit handlers and buffered output copied
      // from the parent.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (c.boot_id ? c.boot_id : "same boot");
  }
}

TEST_F(RegistryTest, AnsiFormsConvertNamesAndStrings) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tornel\\Ansi", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  opened_.push_back(key);
  // Four characters and a terminator, so sizeof gives 5. The last letter is the single byte E9
  // here and C3 A9 in the UTF-8 string expected below; in the store both are one UTF-16 unit.
  const char text[] = "caf\xE9";  // Windows-1252
  ASSERT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_SUCCESS);
  DWORD type = 0;
  Bytes wide;
  ASSERT_EQ(Get(key, u"text", type, wide), ERROR_SUCCESS);
  EXPECT_EQ(wide, winhost::registry::StringData("caf\xC3\xA9"));
  char buffer[16] = {};
  DWORD size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExA(key, "TEXT", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  // The size is that of the converted text, 5 bytes, and not the 10 bytes held in the store.
  EXPECT_EQ(size, sizeof text);
  EXPECT_STREQ(buffer, text);
  char name[8];
  DWORD name_length = sizeof name;
  size = sizeof buffer;
  ASSERT_EQ(RegEnumValueA(key, 0, name, &name_length, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  // The name keeps the spelling it was set with, although it was read as "text" and "TEXT" in
  // between.
  EXPECT_STREQ(name, "Text");
  EXPECT_EQ(size, sizeof text);
}

TEST_F(RegistryTest, NotificationSignalsMatchingChangesOnce) {
  HKEY watched = Create(u"SOFTWARE\\Tornel\\Watch");
  HKEY child = Create(u"SOFTWARE\\Tornel\\Watch\\Child\\Grandchild");
  // An auto-reset event that starts unsignalled: a wait that succeeds also clears it.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  struct Case {
    const char* what;
    BOOL subtree;
    DWORD filter;
    // Held as a function so that the change happens after the registration. Made while the table
    // is built, it would come too early to be noticed.
    std::function<void()> change;
    bool signalled;
  };
  // Returns a function that keeps its own copy of the handle. ASSERT inside it leaves only that
  // inner function, not the test.
  auto set_in = [](HKEY key) { return [key] { ASSERT_EQ(Set(key, u"V", REG_DWORD, Bytes(4, 1)), 0); }; };
  // The cases share one tree and run in order: "New" is created by one and deleted by the next.
  // The sibling "Watcher" begins with the text "Watch", so matching paths by bare prefix would
  // signal it wrongly; a match has to end at a path separator.
  const std::vector<Case> cases = {
      {"value set on the key", FALSE, REG_NOTIFY_CHANGE_LAST_SET, set_in(watched), true},
      {"value set below, no subtree", FALSE, REG_NOTIFY_CHANGE_LAST_SET, set_in(child), false},
      {"value set below, subtree", TRUE, REG_NOTIFY_CHANGE_LAST_SET, set_in(child), true},
      {"value set, name filter only", TRUE, REG_NOTIFY_CHANGE_NAME, set_in(watched), false},
      {"sub-key created, name filter", FALSE, REG_NOTIFY_CHANGE_NAME,
       [this] { Create(u"SOFTWARE\\Tornel\\Watch\\New"); }, true},
      {"sub-key deleted, name filter", FALSE, REG_NOTIFY_CHANGE_NAME,
       [] { ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Watch\\New"), 0); }, true},
      {"a sibling changed", TRUE, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME,
       [this] { Create(u"SOFTWARE\\Tornel\\Watcher"); }, false},
  };
  for (const Case& c : cases) {
    ResetEvent(event);
    // The last argument makes the call return at once and signal the event later, which lets the
    // same thread make the change.
    ASSERT_EQ(RegNotifyChangeKeyValue(watched, c.subtree, c.filter, event, TRUE), ERROR_SUCCESS) << c.what;
    c.change();
    // The long limit is only an upper bound, since a signal ends the wait early. When no signal is
    // expected the whole time is spent, so that limit is short.
    EXPECT_EQ(WaitForSingleObject(event, c.signalled ? 10000 : 200),
              c.signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT)
        << c.what;
    if (!c.signalled) {
      // Clear the registration (a change of either kind) so that the next case starts clean.
      set_in(watched)();
      // The value write before this satisfies a last-set filter, and creating and deleting a key
      // satisfies a name filter. Both are needed because the pending registration may have either
      // filter.
      Create(u"SOFTWARE\\Tornel\\Watch\\Clear");
      ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Watch\\Clear"), ERROR_SUCCESS);
      ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0) << c.what;
    }
    // One-shot: a second change is not signalled without a new registration.
    ResetEvent(event);
    set_in(watched)();
    EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT) << c.what;
  }
  // Deleting the watched key signals whatever the filter.
  ResetEvent(event);
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Watch"), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  // A handle to a deleted key can't be watched again, which tells a caller that loops on
  // notifications to stop.
  EXPECT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE),
            static_cast<LSTATUS>(ERROR_KEY_DELETED));
  CloseHandle(event);
}

TEST_F(RegistryTest, ImportBuildsTypedValuesAndNamesTheFaultyEntry) {
  auto section = nlohmann::json::parse(R"({
    "HKLM\\SYSTEM\\CurrentControlSet\\Services": {
      "keys": {
        "Svc": {"values": {"Start": 2, "ImagePath": {"type": "REG_EXPAND_SZ", "data": "%SystemRoot%\\svc.exe"},
                           "Deps": {"type": "REG_MULTI_SZ", "data": ["a", "b"]},
                           "Blob": {"type": "REG_BINARY", "data": "01 02 ff"},
                           "Big": {"type": "REG_QWORD", "data": 4294967296}},
                "keys": {"Enum": {"volatile": true, "values": {"Count": 1}}}}
      }
    }
  })");
  // A separate database file, filled without the registry API, so the row count below covers only
  // what this import wrote.
  winhost::registry::Database db(host_.path() + "/import.db");
  winhost::registry::CreateStoreTables(db);
  ASSERT_NO_THROW(winhost::registry::ImportSection(db, section, 1));
  winhost::registry::Statement count(db.handle(), "SELECT count(*) FROM vals");
  ASSERT_TRUE(count.Step());
  // Five values in Svc and one in its volatile sub-key Enum. "Big" is 4294967296, one more than a
  // DWORD can hold, so it has to carry its type.
  EXPECT_EQ(count.ColumnInt(0), 6);

  struct Case {
    const char* json;
    const char* mentions;
  };
  // Each entry has a single fault, and the message must say what or where it is. In the "extra"
  // case the full path of the nested key is expected, so the importer has to keep track of the
  // path as it descends. The last case puts a key without the volatile mark under a volatile one.
  const std::vector<Case> faults = {
      {R"({"HKXX\\A": {}})", "unknown root"},
      {R"({"HKLM\\A": {"values": {"V": -1}}})", "value \"V\""},
      {R"({"HKLM\\A": {"values": {"V": {"type": "REG_BOGUS"}}}})", "unknown value type"},
      {R"({"HKLM\\A": {"values": {"V": {"type": "REG_BINARY", "data": "0g"}}}})", "malformed hex"},
      {R"({"HKLM\\A": {"keys": {"B": {"extra": 1}}}})", "HKLM\\A\\B"},
      {R"({"HKLM\\V": {"volatile": true, "keys": {"S": {}}}})", "must be volatile"},
  };
  for (const Case& c : faults) {
    try {
      winhost::registry::ImportSection(db, nlohmann::json::parse(c.json), 1);
      ADD_FAILURE() << c.json << " was accepted";
    } catch (const std::invalid_argument& e) {
      // Only a fragment is compared, so the rest of the wording may change. An exception of
      // another type is not caught here and fails the test.
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

TEST_F(RegistryTest, StoreImportsTheMachineSectionOnceAtCreation) {
  std::string machine = host_.path() + "/machine2";
  std::filesystem::create_directories(machine);
  std::ofstream(machine + "/machine.json")
      << R"({"registry": {"HKLM\\SOFTWARE\\Imported": {"values": {"A": 1}}}})";
  // Replaces the description from SetUp. It takes effect because Open below makes the first
  // registry call of this test.
  setenv("WINHOST_MACHINE", machine.c_str(), 1);
  HKEY key = Open(u"SOFTWARE\\Imported");
  DWORD type = 0;
  Bytes data;
  ASSERT_EQ(Get(key, u"A", type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // Deleted values stay deleted: the section is not imported again by later processes.
  ASSERT_EQ(RegDeleteValueW(key, u"A"), ERROR_SUCCESS);
  // The child stands for a later process that uses the same store. If the section were imported
  // again there, the deleted value would be back.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HKEY again = nullptr;
    DWORD size = 0;
    // The query runs only if the open succeeded, so the handle is never used unset. The key itself
    // must still exist; only its value is gone.
    bool ok = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imported", 0, KEY_READ, &again) == 0 &&
              RegQueryValueExW(again, u"A", nullptr, nullptr, nullptr, &size) == ERROR_FILE_NOT_FOUND;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

namespace {

TEST_F(RegistryTest, TheBundledSampleImportsAndItsDeviceMapComesBackAtEachBoot) {
  std::string machine = host_.path() + "/sample";
  std::filesystem::create_directories(machine);
  std::ofstream(machine + "/machine.json") << "{}";
  // The registry content comes from its own file beside an empty machine.json, so this also checks
  // that registry.json in the machine directory is picked up.
  std::filesystem::copy_file(std::string(TORNEL_SOURCE_DIR) + "/machines/sample/registry.json",
                             machine + "/registry.json");
  setenv("WINHOST_MACHINE", machine.c_str(), 1);

  HKEY snmp = Open(u"SYSTEM\\CurrentControlSet\\Services\\SNMP", KEY_READ);
  DWORD type = 0;
  Bytes data;
  ASSERT_EQ(Get(snmp, u"DependOnService", type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(data, winhost::registry::MultiStringData({"EventLog"}));
  EXPECT_FALSE(SubKeys(Open(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", KEY_READ)).empty());

  HKEY port = Open(u"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0", KEY_ALL_ACCESS);
  ASSERT_EQ(Get(port, u"Driver", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, winhost::registry::StringData("storahci"));
  // One existing value is changed and a new port key is added. Both lie in the volatile device
  // map, so the new boot must undo the first and drop the second.
  ASSERT_EQ(Set(port, u"Driver", REG_SZ, winhost::registry::StringData("changed")), ERROR_SUCCESS);
  Create(u"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 9", REG_OPTION_VOLATILE);

  // A new boot rebuilds the volatile device map from the description; other changes stay.
  ASSERT_EQ(Set(snmp = Open(u"SYSTEM\\CurrentControlSet\\Services\\SNMP"), u"Start", REG_DWORD,
                winhost::registry::DwordData(4)),
            ERROR_SUCCESS);
  // The SNMP change just before this needed a new handle, because the first one was opened for
  // reading only.
  ASSERT_EQ(winhost::RegistryStartNewBoot(), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(u"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 9"));
  // Port 0 is opened again instead of reusing the earlier handle, which belongs to the volatile
  // key from before the boot.
  ASSERT_EQ(Get(Open(u"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0", KEY_READ), u"Driver", type, data),
            ERROR_SUCCESS);
  EXPECT_EQ(data, winhost::registry::StringData("storahci"));
  // The SNMP key is not volatile: its handle still works, and the changed start value was not
  // overwritten from the description.
  ASSERT_EQ(Get(snmp, u"Start", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, winhost::registry::DwordData(4));
}

}  // namespace

namespace {

TEST_F(RegistryTest, AnEnumerationPassSeesOneStateAndTheNextPassSeesOtherProcessesChanges) {
  HKEY key = Create(u"SOFTWARE\\Tornel\\Pass");
  for (const char16_t* name : {u"a", u"b"})
    ASSERT_EQ(Set(key, name, REG_DWORD, Bytes(4, 0)), ERROR_SUCCESS);
  WCHAR name[16];
  DWORD length = 16;
  // Reading index 0 starts the pass and fixes the state it goes over, here a and b.
  ASSERT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HKEY other = nullptr;
    // The child opens the key for itself and leaves it holding b and c.
    bool ok = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tornel\\Pass", 0, KEY_ALL_ACCESS, &other) == 0 &&
              RegDeleteValueW(other, u"a") == 0 && Set(other, u"c", REG_DWORD, Bytes(4, 0)) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The pass that started before the other process's change goes on over the state it began with.
  length = 16;
  // Index 1 tells the states apart: it is b in the list the pass began with, but c in the list the
  // child left.
  ASSERT_EQ(RegEnumValueW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"b");
  length = 16;
  EXPECT_EQ(RegEnumValueW(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr),
            static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));
  // A new pass sees it; so does the rest of a pass after a change by this process.
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"b", u"c"}));
  length = 16;
  // The new pass begins over b and c. This process then adds d, and index 2 must find it; over the
  // state from the start of the pass it would be past the end.
  ASSERT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, u"d", REG_DWORD, Bytes(4, 0)), ERROR_SUCCESS);
  length = 16;
  ASSERT_EQ(RegEnumValueW(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"d");
}

// Joins the two halves into one number so that times can be compared and subtracted.
std::uint64_t Ticks(FILETIME t) {
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

TEST_F(RegistryTest, AKeysLastWriteFollowsItsValuesInQueryAndEnumeration) {
  winhost::clock::UseManualClock();
  HKEY parent = Create(u"SOFTWARE\\Tornel\\Stamp");
  HKEY child = Create(u"SOFTWARE\\Tornel\\Stamp\\Child");
  // Reads the time through the key's own handle, while enumerated below reads it from the parent's
  // listing. The two must agree after each step.
  auto queried = [](HKEY key) {
    FILETIME t{};
    EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, &t),
              ERROR_SUCCESS);
    return Ticks(t);
  };
  auto enumerated = [&] {
    WCHAR name[16];
    DWORD length = 16;
    FILETIME t{};
    // Child is the only sub-key, so index 0 is the right entry. Asking for index 0 again also
    // starts a new pass, so the time is read afresh.
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, &t), ERROR_SUCCESS);
    return Ticks(t);
  };
  const std::uint64_t created = queried(child);
  EXPECT_EQ(enumerated(), created);
  // Each step: a write of a value, an overwrite, a delete of a value; each moves the time on by 7 s.
  const std::vector<std::function<LSTATUS()>> steps = {
      [&] { return Set(child, u"V", REG_BINARY, Bytes(600, 1)); },
      [&] { return Set(child, u"v", REG_DWORD, Bytes(4, 2)); },
      [&] { return RegDeleteValueW(child, u"V"); },
  };
  // The expected time grows by 7000 ms, or 70,000,000 units, with each step. The clock moves
  // before the step, so a write that failed to update the stamp would leave it one step behind.
  std::uint64_t expected = created;
  for (const auto& step : steps) {
    winhost::clock::Advance(7000);
    expected += 7000u * 10000u;
    ASSERT_EQ(step(), ERROR_SUCCESS);
    EXPECT_EQ(queried(child), expected);
    EXPECT_EQ(enumerated(), expected);
  }
  winhost::clock::UseRealClock();
}

// The store before value rows got their own write times: values ordered by (key, folded name), each with
// its place in its key's creation order, which the key's row handed out.
constexpr const char* kFormat1Store = R"sql(
CREATE TABLE meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,
  fold TEXT NOT NULL, name_len INTEGER NOT NULL, volatile INTEGER NOT NULL, last_write INTEGER NOT NULL,
  next_ord INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX keys_by_parent ON keys(parent, fold);
CREATE TABLE vals(key INTEGER NOT NULL, fold TEXT NOT NULL, name TEXT NOT NULL, name_len INTEGER NOT NULL,
  type INTEGER NOT NULL, data BLOB NOT NULL, ord INTEGER NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID;
CREATE TABLE changes(seq INTEGER PRIMARY KEY, path TEXT NOT NULL, kind INTEGER NOT NULL);
CREATE TABLE watchers(pid INTEGER PRIMARY KEY);
INSERT INTO keys(id, parent, name, fold, name_len, volatile, last_write, next_ord) VALUES
  (1, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT', 17, 0, 1, 0),
  (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER', 17, 0, 1, 0),
  (3, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE', 18, 0, 1, 0),
  (4, 0, 'HKEY_USERS', 'HKEY_USERS', 10, 0, 1, 0),
  (5, 0, 'HKEY_CURRENT_CONFIG', 'HKEY_CURRENT_CONFIG', 19, 0, 1, 0),
  (6, 3, 'Old', 'OLD', 3, 0, 130000000000000000, 4),
  (7, 6, 'Sub', 'SUB', 3, 0, 130000000000000000, 1);
INSERT INTO vals(key, fold, name, name_len, type, data, ord) VALUES
  (6, 'ZETA', 'Zeta', 4, 3, x'0102', 0),
  (6, 'ALPHA', 'Alpha', 5, 4, x'2a000000', 2),
  (6, 'MID', 'Mid', 3, 1, x'4d00000000', 3),
  (7, 'ONE', 'One', 3, 4, x'01000000', 0);
INSERT INTO meta(name, value) VALUES('format', 1), ('boot_generation', 0);
)sql";

TEST_F(RegistryTest, AStoreOfTheEarlierFormatKeepsEveryValueItsOrderAndItsTimes) {
  {
    // The block ends this connection before Open below makes the first use of the store through
    // the API.
    winhost::registry::Database db(host_.path() + "/registry.db");
    db.Exec(kFormat1Store);
    // Recording the current boot ID keeps the opening from counting as a new boot, so the test
    // sees only the change of format.
    db.Prepare("INSERT INTO meta(name, value) VALUES('boot_id', ?1)")
        .BindText(1, winhost::registry::CurrentBootId())
        .Run();
  }
  HKEY old = Open(u"Old");
  // Creation order, taken from the old place numbers 0, 2 and 3. The old table's own key order
  // would give Alpha, Mid, Zeta. The gap at 1 must do no harm.
  EXPECT_EQ(ValueNames(old), (std::vector<std::u16string>{u"Zeta", u"Alpha", u"Mid"}));
  DWORD type = 0;
  Bytes data;
  ASSERT_EQ(Get(old, u"alpha", type, data), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(data, Bytes("\x2a\0\0\0", 4));
  FILETIME t{};
  ASSERT_EQ(RegQueryInfoKeyW(old, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, &t),
            ERROR_SUCCESS);
  // The key's time comes from its old row. Converting the store must not count as a write to the
  // key.
  EXPECT_EQ(Ticks(t), 130000000000000000u);
  // Values written from now on come after the old ones, in their own key as in the others.
  ASSERT_EQ(Set(old, u"New", REG_DWORD, Bytes(4, 0)), ERROR_SUCCESS);
  // An old value written again keeps its place and its spelling "Zeta", just like one made in the
  // current format.
  ASSERT_EQ(Set(old, u"zeta", REG_DWORD, Bytes(4, 1)), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(old), (std::vector<std::u16string>{u"Zeta", u"Alpha", u"Mid", u"New"}));
  // Sub had a single value at place 0, far fewer than its parent, yet its next value must still
  // come after the old one.
  HKEY sub = Open(u"Old\\Sub");
  ASSERT_EQ(Set(sub, u"Two", REG_DWORD, Bytes(4, 0)), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(sub), (std::vector<std::u16string>{u"One", u"Two"}));
}

// The WAL's checkpoint sequence number (big-endian at offset 12 of its header): it counts the times the
// WAL was copied whole into the store file and started over.
std::uint32_t WalRestarts(const std::string& wal) {
  // A missing file, or one too short for the 16 bytes, gives 0, so the function can be called
  // before a WAL exists. Otherwise bytes 12 to 15 are joined with the highest first: 00 00 00 02
  // gives 2.
  std::ifstream in(wal, std::ios::binary);
  unsigned char header[16] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  return (std::uint32_t{header[12]} << 24) | (std::uint32_t{header[13]} << 16) |
         (std::uint32_t{header[14]} << 8) | header[15];
}

TEST_F(RegistryTest, AfterABurstOfWritesTheWalIsCopiedIntoTheStoreAndStartsOver) {
  HKEY key = Create(u"SOFTWARE\\Tornel\\Burst");
  const std::string store = host_.path() + "/registry.db";
  // Creating the key has already used the store, so the count is taken here and later compared for
  // any change, not against a fixed number.
  const std::uint32_t restarts = WalRestarts(store + "-wal");
  // Enough writes to pass the WAL size at which a writer asks for a checkpoint.
  for (int i = 0; i < 4000; ++i) {
    // Three letters count in base 26 with the lowest digit first: 0 gives RowAAA, 27 gives RowBBA
    // and 3999 gives RowVXF. The names are all different, so each write adds a value instead of
    // replacing one.
    const std::u16string name = u"Row" + std::u16string{static_cast<char16_t>(u'A' + i % 26),
                                                        static_cast<char16_t>(u'A' + i / 26 % 26),
                                                        static_cast<char16_t>(u'A' + i / 676)};
    ASSERT_EQ(Set(key, name.c_str(), REG_BINARY, Bytes(600, static_cast<char>(i))), ERROR_SUCCESS);
  }
  // The checkpoint catches up in the background; the next write after that starts the WAL over.
  bool done = false;
  // Up to 600 tries with 0.1 s between them allow about a minute for the background work, and the
  // loop ends as soon as both signs are there.
  for (int attempt = 0; attempt < 600 && !done; ++attempt) {
    ASSERT_EQ(Set(key, u"Tick", REG_DWORD, Bytes(4, 0)), ERROR_SUCCESS);
    // The data alone is 4000 times 600 bytes, or 2,400,000, so a store file above 2,097,152 bytes
    // shows that the rows have been copied into it. The changed count shows that the WAL was
    // started over as well.
    done = std::filesystem::file_size(store) > (2u << 20) && WalRestarts(store + "-wal") != restarts;
    if (!done) usleep(100000);
  }
  EXPECT_TRUE(done) << "store file " << std::filesystem::file_size(store) << " bytes";
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // The 4000 rows and "Tick", which counts once however often the loop wrote it. No value may be
  // lost while the WAL is copied and restarted.
  EXPECT_EQ(values, 4001u);
}

}  // namespace
