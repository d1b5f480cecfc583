/*
 * Tests the conversions between multi-byte text and UTF-16, mostly through two tables of cases.
 * Each table row runs through one test body that asks for the size, converts into a buffer of
 * exactly that size, and then tries one unit less to see it fail. Rows with an error code stop
 * after the first call, because a size probe must already report the error. The separate tests at
 * the end cover the -1 length, refused arguments, the default character and the convenience
 * functions.
 */
#include "platform/base/text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/base/errors.h"

namespace {

struct ToWideCase {
  const char* name;
  UINT code_page;
  DWORD flags;
  std::string input;  // converted with its exact length
  std::u16string expected;
  DWORD error;  // 0: success expected
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in place of a raw
// dump of the structure.
void PrintTo(const ToWideCase& c, std::ostream* os) {
  *os << c.name;
}

class ToWide : public ::testing::TestWithParam<ToWideCase> {};

TEST_P(ToWide, ConvertsAndProbes) {
  const ToWideCase& c = GetParam();
  SetLastError(0);
  int needed =
      MultiByteToWideChar(c.code_page, c.flags, c.input.data(), static_cast<int>(c.input.size()), nullptr, 0);
  if (c.error != 0) {
    EXPECT_EQ(needed, 0);
    EXPECT_EQ(GetLastError(), c.error);
    return;
  }
  ASSERT_EQ(needed, static_cast<int>(c.expected.size()));
  // The four spare units hold a known mark, so a write past the count lands in memory the string
  // owns and shows up below.
  std::u16string out(c.expected.size() + 4, u'#');
  // Only `needed` is passed as the size, not the real size of the buffer. No NUL is added for an
  // explicit length, so the unit after the text must still be the mark.
  int written = MultiByteToWideChar(c.code_page, c.flags, c.input.data(), static_cast<int>(c.input.size()),
                                    out.data(), needed);
  ASSERT_EQ(written, needed);
  EXPECT_EQ(out.substr(0, static_cast<std::size_t>(written)), c.expected);
  EXPECT_EQ(out[static_cast<std::size_t>(written)], u'#') << "wrote past the count";
  if (needed > 1) {  // (a size of 0 would be a probe)
    SetLastError(0);
    // One unit less than needed is the largest size that must still be refused.
    EXPECT_EQ(MultiByteToWideChar(c.code_page, c.flags, c.input.data(), static_cast<int>(c.input.size()),
                                  out.data(), needed - 1),
              0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  }
}

// The number of U+FFFD follows from where decoding stops. After ED the second byte may be at most
// 9F, so ED A0 80 fails at once and its three bytes are three errors. E2 82 at the end of the text
// is a good start cut short, so it is one error. The input with a NUL inside gives its length, as
// the literal alone would end at the NUL. The last argument turns the case names into test names,
// which must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToWide,
    ::testing::Values(
        ToWideCase{"Ascii", CP_UTF8, 0, "Tallyr", u"Tallyr", 0},
        ToWideCase{"Euro3Byte", CP_UTF8, 0, "\xE2\x82\xAC", u"\u20AC", 0},
        ToWideCase{"FourByteToSurrogatePair", CP_UTF8, 0, "\xF0\x9F\x98\x80", u"\xD83D\xDE00", 0},
        ToWideCase{"HighestCodePoint", CP_UTF8, MB_ERR_INVALID_CHARS, "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", 0},
        ToWideCase{"BadContinuationReplaced", CP_UTF8, 0, "\xC3\x28", u"\uFFFD(", 0},
        ToWideCase{"BadContinuationStrict", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3\x28", u"",
                   ERROR_NO_UNICODE_TRANSLATION},
        ToWideCase{"OverlongEachByteReplaced", CP_UTF8, 0, "\xC0\xAF", u"\uFFFD\uFFFD", 0},
        ToWideCase{"EncodedSurrogateReplaced", CP_UTF8, 0, "a\xED\xA0\x80z", u"a\uFFFD\uFFFD\uFFFDz", 0},
        ToWideCase{"EncodedSurrogateStrict", CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", u"",
                   ERROR_NO_UNICODE_TRANSLATION},
        ToWideCase{"AboveUnicodeReplaced", CP_UTF8, 0, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", 0},
        ToWideCase{"TruncatedAtEndIsOneError", CP_UTF8, 0, "ab\xE2\x82", u"ab\uFFFD", 0},
        ToWideCase{"EmbeddedNulKept", CP_UTF8, 0, std::string("a\0b", 3), std::u16string(u"a\0b", 3), 0},
        ToWideCase{"Cp1252Euro", CP_1252, 0, "\x80", u"\u20AC", 0},
        ToWideCase{"Cp1252Specials", CP_ACP, 0, "\x85\x8A\x99\x9F\xA9\xFF",
                   u"\u2026\u0160\u2122\u0178\u00A9\u00FF", 0},
        ToWideCase{"Cp1252UndefinedKeepValue", CP_ACP, MB_ERR_INVALID_CHARS, "\x81\x8D\x8F\x90\x9D",
                   u"\u0081\u008D\u008F\u0090\u009D", 0},
        ToWideCase{"OemIs1252", CP_OEMCP, 0, "\x80", u"\u20AC", 0},
        ToWideCase{"UnknownCodePage", 437, 0, "a", u"", ERROR_INVALID_PARAMETER},
        ToWideCase{"Utf8RefusesOtherFlags", CP_UTF8, MB_PRECOMPOSED, "a", u"", ERROR_INVALID_FLAGS}),
    [](const ::testing::TestParamInfo<ToWideCase>& info) { return std::string(info.param.name); });

struct ToMultiByteCase {
  const char* name;
  UINT code_page;
  DWORD flags;
  std::u16string input;
  std::string expected;
  // Compared only for the 1252 rows, because the UTF-8 rows can't ask for it.
  bool used_default;
  DWORD error;
};

void PrintTo(const ToMultiByteCase& c, std::ostream* os) {
  *os << c.name;
}

class ToMultiByte : public ::testing::TestWithParam<ToMultiByteCase> {};

TEST_P(ToMultiByte, ConvertsAndProbes) {
  const ToMultiByteCase& c = GetParam();
  // 7 is neither TRUE nor FALSE, so the comparison below also proves that the call wrote the
  // variable.
  BOOL used = 7;
  // A UTF-8 conversion refuses a non-null pointer here with ERROR_INVALID_PARAMETER, which would
  // hide the result under test.
  BOOL* used_out = c.code_page == CP_UTF8 ? nullptr : &used;
  SetLastError(0);
  int needed = WideCharToMultiByte(c.code_page, c.flags, c.input.data(), static_cast<int>(c.input.size()),
                                   nullptr, 0, nullptr, used_out);
  if (c.error != 0) {
    EXPECT_EQ(needed, 0);
    EXPECT_EQ(GetLastError(), c.error);
    return;
  }
  ASSERT_EQ(needed, static_cast<int>(c.expected.size()));
  std::string out(c.expected.size() + 4, '#');
  // The size is again exactly what the probe reported, so this also shows that the probe and the
  // real conversion agree.
  int written = WideCharToMultiByte(c.code_page, c.flags, c.input.data(), static_cast<int>(c.input.size()),
                                    out.data(), needed, nullptr, used_out);
  ASSERT_EQ(written, needed);
  EXPECT_EQ(out.substr(0, static_cast<std::size_t>(written)), c.expected);
  EXPECT_EQ(out[static_cast<std::size_t>(written)], '#') << "wrote past the count";
  if (used_out != nullptr) {
    EXPECT_EQ(used, c.used_default ? TRUE : FALSE);
  }
  if (needed > 1) {  // (a size of 0 would be a probe)
    SetLastError(0);
    // The flag pointer is passed here too, but its value was checked before this call, which may
    // write it again.
    EXPECT_EQ(WideCharToMultiByte(c.code_page, c.flags, c.input.data(), static_cast<int>(c.input.size()),
                                  out.data(), needed - 1, nullptr, used_out),
              0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToMultiByte,
    ::testing::Values(
        ToMultiByteCase{"Utf8Ascii", CP_UTF8, 0, u"ksb", "ksb", false, 0},
        ToMultiByteCase{"Utf8TwoAndThreeBytes", CP_UTF8, 0, u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC", false,
                        0},
        ToMultiByteCase{"Utf8SurrogatePair", CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD83D\xDE00",
                        "\xF0\x9F\x98\x80", false, 0},
        ToMultiByteCase{"Utf8LoneSurrogateReplaced", CP_UTF8, 0, u"a\xD800z", "a\xEF\xBF\xBDz", false, 0},
        ToMultiByteCase{"Utf8ReversedPairReplaced", CP_UTF8, 0, u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD",
                        false, 0},
        ToMultiByteCase{"Utf8LoneSurrogateStrict", CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xDC00", "", false,
                        ERROR_NO_UNICODE_TRANSLATION},
        ToMultiByteCase{"Cp1252Specials", CP_ACP, 0, u"\u20AC\u2122\u0178\u00FF", "\x80\x99\x9F\xFF", false,
                        0},
        ToMultiByteCase{"Cp1252UndefinedRoundTrip", CP_1252, 0, u"\u0081\u009D", "\x81\x9D", false, 0},
        ToMultiByteCase{"Cp1252Unmappable", CP_ACP, 0, u"A\u0100\xD83D\xDE00", "A???", true, 0},
        ToMultiByteCase{"Cp1252RefusesUtf8Flag", CP_ACP, WC_ERR_INVALID_CHARS, u"a", "", false,
                        ERROR_INVALID_FLAGS}),
    [](const ::testing::TestParamInfo<ToMultiByteCase>& info) { return std::string(info.param.name); });

TEST(TextConversion, MinusOneLengthCountsTheTerminator) {
  // Three letters and the NUL make 4. The euro sign below is a single byte in 1252, so with its
  // NUL it needs 2.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  WCHAR wide[4];
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 4), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20AC", -1, nullptr, 0, nullptr, nullptr), 2);
  char narrow[2];
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20AC", -1, narrow, 2, nullptr, nullptr), 2);
  EXPECT_EQ(narrow[0], '\x80');
  EXPECT_EQ(narrow[1], '\0');
}

TEST(TextConversion, RejectsInvalidArguments) {
  WCHAR wide[4];
  char narrow[4];
  // The calls run while this array is being filled, before the loop starts. By then the last error
  // belongs to the final row, so the loop checks only the results.
  struct {
    const char* what;
    int result;
  } cases[] = {
      {"null source", MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, wide, 4)},
      {"zero length", MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 4)},
      {"length below -1", MultiByteToWideChar(CP_UTF8, 0, "a", -2, wide, 4)},
      {"null destination with size", MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 4)},
      {"negative destination size", MultiByteToWideChar(CP_UTF8, 0, "a", 1, wide, -1)},
      {"wide null source", WideCharToMultiByte(CP_UTF8, 0, nullptr, 1, narrow, 4, nullptr, nullptr)},
      {"default char with UTF-8", WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, "?", nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, 0);
  }
  // The error code is checked on a separate call, cleared first so that a value left by the table
  // can't satisfy the test.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(TextConversion, DefaultCharacterIsUsedFor1252) {
  BOOL used = FALSE;
  char out[8] = {};
  // The source length 2 leaves out the NUL, so none is written and the string below is built with
  // an explicit length. U+4E2D has no 1252 byte and becomes the given "*".
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"x\u4E2D", 2, out, 8, "*", &used), 2);
  EXPECT_EQ(std::string(out, 2), "x*");
  EXPECT_EQ(used, TRUE);
}

TEST(TextConversion, ConvenienceForms) {
  EXPECT_EQ(winhost::Utf8ToWide("caf\xC3\xA9 \xF0\x9F\x98\x80"), u"caf\u00E9 \xD83D\xDE00");
  // FF can't begin a UTF-8 sequence, so it is one error by itself.
  EXPECT_EQ(winhost::Utf8ToWide("bad\xFF"), u"bad\uFFFD");
  EXPECT_EQ(winhost::WideToUtf8(u"caf\u00E9 \xD83D\xDE00"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // The lone low surrogate becomes U+FFFD, which takes three bytes in UTF-8.
  EXPECT_EQ(winhost::WideToUtf8(u"x\xDC00"), "x\xEF\xBF\xBD");
  EXPECT_EQ(winhost::AnsiToWide("\x80\xAE"), u"\u20AC\u00AE");
  // U+0100 has no 1252 byte, and this form has no way to report that beyond the "?".
  EXPECT_EQ(winhost::WideToAnsi(u"\u20AC\u0100"), "\x80?");
  EXPECT_EQ(winhost::WideLength(nullptr), 0u);
  EXPECT_EQ(winhost::WideLength(u"four"), 4u);
  // Every 1252 byte survives a round trip.
  std::string all;
  for (int b = 1; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  // This includes the five bytes that 1252 leaves undefined. They come back because both
  // directions use the same table, where those entries hold their own value.
  EXPECT_EQ(winhost::WideToAnsi(winhost::AnsiToWide(all)), all);
}

}  // namespace
