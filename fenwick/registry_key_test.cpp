// The key object and the value readers: the root's status as the write gate, DWORDs and strings of
// any type and size read within their bytes, the TCP/IP interface address and DHCP readers.
#include "fenwick/registry_key.h"
#include "fenwick/vendor_libraries.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fenwick/fenwick_test_util.h"
#include "fenwick/helpers.h"
#include "platform/testing/host_root.h"

namespace {

using fenwick_test::Dword;
using fenwick_test::SetValue;
using fenwick_test::Wide;

constexpr char16_t kKey[] = u"SOFTWARE\\FenwickTest";

class RegistryKeyTest : public ::testing::Test {
 protected:
  winhost::testing::TempHostRoot root_;
};

// A failed open shows in the return value, in the child and in the root. The root keeps it until
// the next operation, so code that relies on the root's status must look before it opens anything
// else.
TEST_F(RegistryKeyTest, MissingSubkeyLeavesNullHandleAndRootStatusUntilNextOpen) {
  CRegistryKey missing;
  EXPECT_EQ(RootKey().OpenSubKey(missing, u"SOFTWARE\\NoSuchKey", KEY_READ, true), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.handle(), nullptr);
  EXPECT_EQ(missing.status(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RootKey().status(), ERROR_FILE_NOT_FOUND);
  CRegistryKey software;
  EXPECT_EQ(RootKey().OpenSubKey(software, u"SOFTWARE", KEY_READ, false), ERROR_SUCCESS);
  EXPECT_NE(software.handle(), nullptr);
  EXPECT_EQ(RootKey().status(), ERROR_SUCCESS);
  // A key object without a handle fails every operation instead of touching a null key.
  EXPECT_EQ(missing.SetValue(u"x", REG_DWORD, "1234", 4), ERROR_INVALID_HANDLE);
  // Starting from 7 shows that ReadDword writes its output even when the key object has no handle.
  std::uint32_t out = 7;
  missing.ReadDword(u"x", &out, true);
  EXPECT_EQ(out, 0u);
}

TEST_F(RegistryKeyTest, DwordAndStringReadersStayWithinTheValue) {
  // One stored value with what both readers should make of it. Every value goes through ReadDword
  // and ReadString, so each row also checks the reader that its type doesn't suit.
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    std::uint32_t dword;
    std::u16string text;  // read into 8 characters
  };
  // Eight DWORD bytes give 1 because only the first four count. Sixteen letters read into 8
  // characters leave seven and the terminator, and the three bytes 'a', 0, 'b' hold just one whole
  // character.
  const Case cases[] = {
      {"dword", REG_DWORD, Dword(0x12345678), 0x12345678, u""},
      {"dword of two bytes", REG_DWORD, {0x34, 0x12}, 0, u""},
      {"dword of eight bytes", REG_DWORD, {1, 0, 0, 0, 9, 9, 9, 9}, 1, u""},
      {"binary", REG_BINARY, Dword(5), 0, u""},
      {"string", REG_SZ, Wide(u"abc"), 0, u"abc"},
      {"string without terminator", REG_SZ, Wide(u"abcd", false), 0, u"abcd"},
      {"string longer than the buffer", REG_SZ, Wide(u"abcdefghijklmnop"), 0, u"abcdefg"},
      {"odd byte count", REG_SZ, {'a', 0, 'b'}, 0, u"a"},
      {"multi string", REG_MULTI_SZ, Wide(std::u16string(u"one\0two\0", 8)), 0, u"one"},
      {"empty", REG_SZ, {}, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SetValue(kKey, u"Value", c.type, c.data), ERROR_SUCCESS);
    CRegistryKey key;
    ASSERT_EQ(RootKey().OpenSubKey(key, kKey, KEY_READ, true), ERROR_SUCCESS);
    std::uint32_t dword = 99;
    key.ReadDword(u"Value", &dword, true);
    EXPECT_EQ(dword, c.dword);
    // A value of the wrong type or length was still read, so the status remains success although
    // the result is 0. Callers can't learn of a mismatch from the status.
    EXPECT_EQ(key.status(), ERROR_SUCCESS);
    // The array has nine characters while the reader is told of eight, which leaves the last '#'
    // as a guard against writing too far.
    std::array<WCHAR, 9> text;
    text.fill(u'#');
    key.ReadString(u"Value", text.data(), 8, true);
    EXPECT_EQ(std::u16string(text.data()), c.text);
    EXPECT_EQ(text[8], u'#') << "nothing written past the buffer";
  }
  CRegistryKey key;
  ASSERT_EQ(RootKey().OpenSubKey(key, kKey, KEY_READ, true), ERROR_SUCCESS);
  std::uint32_t dword = 99;
  // The output is 0 as with a mismatched type, but for a missing value the status tells the
  // reason.
  key.ReadDword(u"Missing", &dword, true);
  EXPECT_EQ(dword, 0u);
  EXPECT_EQ(key.status(), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryKeyTest, InterfaceAddressAndDhcp) {
  const std::u16string base = std::u16string(kTcpipInterfacesKey) + u"\\";
  struct Case {
    const char* what;
    std::u16string name;
    // The values to store under the interface's key: the name, then the type and the bytes.
    std::vector<std::pair<std::u16string, std::pair<DWORD, std::vector<BYTE>>>> values;
    // The four octets as they lie in memory, first octet first.
    std::array<BYTE, 4> address;
    int dhcp;
  };
  // A flag that is missing, as in {C}, or stored as text, as in {G}, counts as off, and the
  // address then comes from IPAddress. From a multi string the first entry is used, and a text
  // with three octets gives no address.
  const std::vector<Case> cases = {
      {"dhcp",
       u"{A}",
       {{u"EnableDHCP", {REG_DWORD, Dword(1)}},
        {u"DhcpIPAddress", {REG_SZ, Wide(u"192.168.1.10")}},
        {u"IPAddress", {REG_MULTI_SZ, Wide(u"10.0.0.1")}}},
       {0xC0, 0xA8, 0x01, 0x0A},
       1},
      {"static, multi string",
       u"{B}",
       {{u"EnableDHCP", {REG_DWORD, Dword(0)}},
        {u"IPAddress", {REG_MULTI_SZ, Wide(std::u16string(u"10.1.2.3\0x\0", 11))}}},
       {10, 1, 2, 3},
       0},
      {"without terminator", u"{C}", {{u"IPAddress", {REG_SZ, Wide(u"10.9.8.7", false)}}}, {10, 9, 8, 7}, 0},
      {"no address", u"{D}", {{u"EnableDHCP", {REG_DWORD, Dword(0)}}}, {0, 0, 0, 0}, 0},
      {"not an address", u"{E}", {{u"IPAddress", {REG_SZ, Wide(u"10.1.2")}}}, {0, 0, 0, 0}, 0},
      {"address of another type", u"{F}", {{u"IPAddress", {REG_BINARY, {10, 0, 0, 1}}}}, {0, 0, 0, 0}, 0},
      {"dhcp flag as text",
       u"{G}",
       {{u"EnableDHCP", {REG_SZ, Wide(u"1")}}, {u"IPAddress", {REG_SZ, Wide(u"10.0.0.5")}}},
       {10, 0, 0, 5},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes under an interface name of its own, so values from earlier cases can't fill
    // in for missing ones.
    for (const auto& [name, value] : c.values)
      ASSERT_EQ(SetValue(base + c.name, name, value.first, value.second), ERROR_SUCCESS);
    const DWORD address = InterfaceIpv4Address(c.name.c_str());
    EXPECT_EQ(std::memcmp(&address, c.address.data(), 4), 0) << std::hex << address;
    EXPECT_EQ(InterfaceDhcpEnabled(c.name.c_str()), c.dhcp);
  }
  // An interface without a key gives the same zeros as one without an address, so callers can't
  // tell the two apart.
  EXPECT_EQ(InterfaceIpv4Address(u"{NoSuchInterface}"), 0u);
  EXPECT_EQ(InterfaceDhcpEnabled(u"{NoSuchInterface}"), 0);
}

// ByteCompare returns 1 for equal bytes, the reverse of memcmp. The arrays differ in the third
// byte only, so two bytes match and three don't.
TEST(FenwickHelpersTest, ByteCompareAndCounters) {
  const BYTE a[] = {1, 2, 3};
  const BYTE b[] = {1, 2, 4};
  EXPECT_EQ(ByteCompare(a, b, 0), 0) << "nothing compared is no match";
  EXPECT_EQ(ByteCompare(a, b, 2), 1);
  EXPECT_EQ(ByteCompare(a, b, 3), 0);
  // The counters are shared by the whole process, so the test resets them first and doesn't depend
  // on what ran before. The first number after a reset is 1, not 0.
  ResetLogicalIndex();
  EXPECT_EQ(NextLogicalIndex(), 1u);
  EXPECT_EQ(NextLogicalIndex(), 2u);
  ResetLogicalIndex();
  EXPECT_EQ(NextLogicalIndex(), 1u);
  ResetVlanIndex();
  ResetPhysicalIndex();
  // The logical counter has already moved on, so a 1 from each of these shows that the three count
  // separately.
  EXPECT_EQ(NextVlanIndex(), 1u);
  EXPECT_EQ(NextPhysicalIndex(), 1u);
  // The OR is 0 only if all three readiness calls return 0.
  EXPECT_EQ(BmapiReady() | NgBmapiReady() | QlmapiReady(), 0);
}

}  // namespace
