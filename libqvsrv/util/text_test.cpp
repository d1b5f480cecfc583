// Text conversions, GUID texts against Python's uuid, and the hex dump.
#include "libqvsrv/util/text.h"

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "libqvsrv/util/heap.h"
#include "libqvsrv/util/python_peer.h"

namespace {

// The escapes are raw bytes: c3 a9 must become the single unit 00e9 and e2 82 ac the single unit
// 20ac, so lengths shrink on conversion. Null gives an empty text here but a null pointer from the
// allocating functions below.
TEST(QvsrvText, ConversionsFromNarrowText) {
  EXPECT_EQ(u"caf\u00e9 \u20ac", qvsrv::UTF8toCStrW("caf\xc3\xa9 \xe2\x82\xac"));
  EXPECT_EQ(u"", qvsrv::UTF8toCStrW(nullptr));
  WCHAR* utf8 = UTF8toTSTR("\xc3\xa9t\xc3\xa9");
  ASSERT_NE(nullptr, utf8);
  EXPECT_EQ(u"\u00e9t\u00e9", std::u16string(utf8));
  // The returned text came from umalloc, so it goes back through ufree and not through free or
  // delete.
  ufree(utf8);
  // The ANSI code page is Windows-1252: 0xE9 is é, 0x80 the euro sign.
  WCHAR* ansi = ASCIItoTSTR("\xe9\x80");
  ASSERT_NE(nullptr, ansi);
  EXPECT_EQ(u"\u00e9\u20ac", std::u16string(ansi));
  ufree(ansi);
  EXPECT_EQ(nullptr, UTF8toTSTR(nullptr));
  EXPECT_EQ(nullptr, ASCIItoTSTR(nullptr));
}

TEST(QvsrvText, GuidTextsAgreeWithPythonUuid) {
  // The digits of the first GUID differ from byte to byte, so a swapped byte or field shows up.
  // The other two check that leading zeros are kept, as in 0x0001 giving "0001".
  const GUID guids[] = {
      {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0xFFFFFFFF, 0xFFFF, 0x0001, {0xFF, 0xFE, 0x00, 0x10, 0xA0, 0x0B, 0xC0, 0x0D}},
  };
  std::ostringstream input;
  std::ostringstream ours;
  for (const GUID& guid : guids) {
    // The memory image is sent as it is, with the first three fields little-endian, which is the
    // layout Python's bytes_le expects.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&guid);
    for (std::size_t i = 0; i < sizeof guid; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
      input << hex;
    }
    input << '\n';
    ours << qvsrv::GUIDtoCStrA(guid, false) << ' ' << qvsrv::GUIDtoCStrA(guid, true) << '\n';
    const std::u16string wide = qvsrv::GUIDtoCStrW(guid, true);
    EXPECT_EQ(38u, wide.size());
    // Narrowing unit by unit loses nothing, since hex digits, dashes and braces are ASCII.
    EXPECT_EQ(qvsrv::GUIDtoCStrA(guid, true), std::string(wide.begin(), wide.end()));
  }
  const std::string peer = qvsrv::testing::RunPython(
      "import sys, uuid\n"
      "for line in sys.stdin.read().split():\n"
      "    u = uuid.UUID(bytes_le=bytes.fromhex(line))\n"
      "    print(str(u), '{' + str(u) + '}')\n",
      input.str());
  EXPECT_EQ(ours.str(), peer);
}

TEST(QvsrvText, GuidBuffersCutWithoutTerminator) {
  const GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  char narrow[40];
  std::memset(narrow, '#', sizeof narrow);
  // 39 is the 38 characters in braces plus the NUL.
  EXPECT_STREQ("{12345678-9abc-def0-0123-456789abcdef}", qvsrv::GUIDtoStringA(guid, narrow, 39, true));
  std::memset(narrow, '#', sizeof narrow);
  qvsrv::GUIDtoStringA(guid, narrow, 8, false);
  // The ninth character is still the filler, which shows that nothing was written past the given
  // size of 8.
  EXPECT_EQ("12345678#", std::string(narrow, 9));  // cut, no terminator
  WCHAR wide[37];
  EXPECT_EQ(u"12345678-9abc-def0-0123-456789abcdef",
            std::u16string(qvsrv::GUIDtoStringW(guid, wide, 37, false)));
}

TEST(QvsrvText, HexDumpLines) {
  unsigned char data[20];
  for (int i = 0; i < 20; ++i)
    data[i] = static_cast<unsigned char>(0x41 + i);
  data[3] = 0x00;
  const std::vector<std::u16string> lines = qvsrv::HexDump(data, 20, 0x1F0);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(u"01F0:  41 42 43 00 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  ABC.EFGHIJKLMNOP", lines[0]);
  // The second line starts at 0x1F0 + 16 = 0x200. Its 12 absent bytes take three blanks each,
  // hence 36, and 12 more in the character column.
  EXPECT_EQ(u"0200:  51 52 53 54" + std::u16string(36, u' ') + u"  QRST" + std::u16string(12, u' '),
            lines[1]);
  EXPECT_TRUE(qvsrv::HexDump(data, 0).empty());
  EXPECT_EQ(u"[16] 51", qvsrv::HexDump(data + 16, 1, 16, u"[%llu]").front().substr(0, 7));
}

}  // namespace
