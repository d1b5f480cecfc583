/*
 * Pins down the edges of the text helpers: where long output is cut, what an embedded NUL does,
 * and how odd counts and patterns are answered. Several outputs start with old text, to show that
 * a result replaces it.
 */
#include "common/strformat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StrFormat, CutsAtTheFormatLengthPlus1023) {
  std::string out = "old content";
  std::string long_text(2000, 'x');
  StrFormat(out, "%s", long_text.c_str());
  EXPECT_EQ(out, long_text.substr(0, 2 + 1023));
  StrFormat(out, "[%s]", long_text.c_str());
  // The format has 4 characters, so the limit is 1027: the opening bracket and 1026 letters, with
  // the closing bracket cut off.
  EXPECT_EQ(out, std::string("[").append(long_text, 0, 1026));
  EXPECT_EQ(out.size(), 4u + 1023);
  // Exactly 2 + 1023 characters, the longest text "%s" passes whole.
  std::string fits(1025, 'y');
  StrFormat(out, "%s", fits.substr(0, 1025).c_str());
  EXPECT_EQ(out.size(), 1025u);
}

TEST(StrFormat, EndsAtTheFirstNulAndReplacesTheContent) {
  std::string out = "previous";
  // The 0 becomes a NUL in the middle, and "de" behind it is dropped.
  StrFormat(out, "ab%cde", 0);
  EXPECT_EQ(out, "ab");
  StrFormat(out, "%d-%s", 42, "x");
  EXPECT_EQ(out, "42-x");
}

TEST(StrFormat, VersionAndDateTime) {
  std::string out;
  WORD v[4] = {1, 2, 3, 65535};
  StrFormatVersion(out, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ(out, "1.2.3.65535");
  WORD t[6] = {2024, 3, 5, 7, 8, 9};
  StrFormatDateTime(out, "%04d/%02d/%02d %02d:%02d:%02d", &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]);
  EXPECT_EQ(out, "2024/03/05 07:08:09");
}

TEST(StrFormat, LowerAndLeft) {
  std::string text = "Hello World 42";
  StrToLower(text);
  EXPECT_EQ(text, "hello world 42");
  struct Case {
    int n;
    std::string expected;
  } cases[] = {{0, ""}, {-3, ""}, {5, "hello"}, {100, "hello world 42"}};
  for (const Case& c : cases) {
    std::string out = "junk";
    StrLeft(text, out, c.n);
    EXPECT_EQ(out, c.expected) << c.n;
  }
  StrLeft(text, text, 5);  // the same string as source and result
  EXPECT_EQ(text, "hello");
}

}  // namespace

TEST(StrFormat, StringFindGivesThePositionOrMinusOne) {
  // Each doubled backslash is one character, so ".sys" starts at 3 + 8 + 9 + 8 + 3 = 31.
  EXPECT_EQ(StringFind("c:\\windows\\system32\\drivers\\abc.sys", ".sys"), 31);
  EXPECT_EQ(StringFind("abc", "abc"), 0);
  EXPECT_EQ(StringFind("abc", ""), 0);
  EXPECT_EQ(StringFind("abc", "abcd"), -1);
  EXPECT_EQ(StringFind("", "a"), -1);
  EXPECT_EQ(StringFind("abc", nullptr), -1);
}
