/*
 * Tests the registration-file writer and parser as a pair and the parser on its own. A round trip
 * formats two keys, parses the bytes back and compares the fields, so it proves that both sides
 * agree. Hand-written text then covers older and looser input, and a table fixes the exact error
 * strings, which callers see through the error argument.
 */
#include "platform/registry/reg_file.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/registry/value_text.h"

namespace winhost::registry {
namespace {

// Widens each character with a zero high byte after the FF FE mark, so "A" becomes 41 00. That is
// right for ASCII input only.
std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(RegFile, RoundTripKeepsTypesAndBytes) {
  RegFileKey key;
  key.path = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tornel \"quoted\"";
  // These values strain the short forms: a string without its terminator, a REG_DWORD of eight
  // bytes and an unlisted type must all come back with the same type and bytes.
  key.values = {
      {"", false, REG_SZ, StringData("default")},
      {"Path", false, REG_SZ, StringData("C:\\dir\\\"x\"")},
      {"Unterminated", false, REG_SZ, std::string("a\0b\0", 4)},
      {"Count", false, REG_DWORD, DwordData(0x2a)},
      {"Dword8", false, REG_DWORD, std::string(8, '\x07')},
      {"Blob", false, REG_BINARY, std::string(300, '\xAB')},
      {"Expand", false, REG_EXPAND_SZ, StringData("%SystemRoot%")},
      {"Multi", false, REG_MULTI_SZ, MultiStringData({"a", "b"})},
      {"Q", false, REG_QWORD, QwordData(1)},
      {"Odd", false, 0x1234, "x"},
      {"Gone", true, 0, ""},
  };
  RegFileKey removed;
  removed.path = "HKEY_CURRENT_USER\\Old";
  removed.remove = true;
  std::string error;
  auto parsed = ParseRegFile(FormatRegFile({key, removed}), error);
  ASSERT_TRUE(parsed) << error;
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].path, key.path);
  ASSERT_EQ((*parsed)[0].values.size(), key.values.size());
  for (std::size_t i = 0; i < key.values.size(); ++i) {
    const RegFileValue& got = (*parsed)[0].values[i];
    EXPECT_EQ(got.name, key.values[i].name);
    EXPECT_EQ(got.remove, key.values[i].remove);
    // A removal is written as a name and "-", so there is no type or data to compare.
    if (got.remove) continue;
    EXPECT_EQ(got.type, key.values[i].type) << got.name;
    EXPECT_EQ(got.data, key.values[i].data) << got.name;
  }
  EXPECT_TRUE((*parsed)[1].remove);
}

TEST(RegFile, ReadsUtf8AndTheOlderHeader) {
  std::string error;
  // Also covers bare LF line ends, a one-digit dword and hex data whose continuation line is
  // indented.
  auto parsed = ParseRegFile(
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"V\"=dword:1\n; comment\n\"H\"=hex:01,\\\n  02\n", error);
  ASSERT_TRUE(parsed) << error;
  ASSERT_EQ(parsed->at(0).values.size(), 2u);
  EXPECT_EQ(parsed->at(0).values[0].data, DwordData(1));
  EXPECT_EQ(parsed->at(0).values[1].data, std::string("\x01\x02"));
}

TEST(RegFile, MalformedInputNamesTheLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "line 1: not a registration file (no header)"},
      {"Hello\r\n", "line 1: not a registration file (no header)"},
      {"REGEDIT4\n\"V\"=dword:1\n", "line 2: a value before any key"},
      {"REGEDIT4\n[HKLM\\A\n", "line 2: a key line must end with ]"},
      {"REGEDIT4\n[A]\n\"V\"=dword:123456789\n", "line 3: dword: takes 1 to 8 hex digits"},
      {"REGEDIT4\n[A]\n\"V\"=hex:0g\n", "line 3: malformed hex data"},
      {"REGEDIT4\n[A]\n\"V\"=hex(zz):00\n", "line 3: malformed hex(type)"},
      {"REGEDIT4\n[A]\n\"V\"=\"open\n", "line 3: malformed string data"},
      {"REGEDIT4\n[A]\nV=1\n", "line 3: a value name must be quoted"},
      {"REGEDIT4\n[-A]\n\"V\"=dword:1\n", "line 3: a value under a key being deleted"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseRegFile(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  std::string error;
  EXPECT_TRUE(ParseRegFile(Utf16("Windows Registry Editor Version 5.00\r\n\r\n[A]\r\n@=\"x\"\r\n"), error))
      << error;
}

}  // namespace
}  // namespace winhost::registry
