/*
 * Checks how firmware version values are parsed, printed, ordered and cleared, using GoogleTest.
 * One table drives text through Parse and the wide-text constructor and compares each parsed
 * number and the printed form. The other tests cover narrow text, printing and parsing again, the
 * ranking rules of Compare, the packed date index and Clear. Each test builds its own values, so
 * they can run in any order.
 */
#include "libqvsrv/sysinfo/fw_version.h"

#include <gtest/gtest.h>

namespace {

using qvsrv::FwVersion;

// Rows fill these fields by position, so a field added or moved here has to be added or moved in
// each row too.
struct ParseCase {
  const char16_t* text;
  bool ok;
  unsigned generation, major, minor, build, year, month, day, byte, word;
  bool has_build;
  const char16_t* printed;
};

TEST(FwVersion, ParsesTheKnownShapes) {
  // Expected values for an input and its printed form. "2.30 pass 5 Jan 01 2015" gives build 5 and
  // prints as "2.30.5 (01/01/2015)". Hexadecimal codes go to separate fields by size: "0x1A" fills
  // the byte, while "1A2" fills the word and prints padded as "01A2". Rows that fail expect zeros
  // in all numbers.
  const ParseCase cases[] = {
      {u"1.50 (12/15/2014)", true, 0, 1, 50, 0, 2014, 12, 15, 0, 0, false, u"1.50 (12/15/2014)"},
      {u"ABC v1.50 (12/15/2014)", true, 0, 1, 50, 0, 2014, 12, 15, 0, 0, false, u"1.50 (12/15/2014)"},
      {u"v1.50 (12/15/2014)", true, 0, 1, 50, 0, 2014, 12, 15, 0, 0, false, u"1.50 (12/15/2014)"},
      {u"1.50_12/15/2014", true, 0, 1, 50, 0, 2014, 12, 15, 0, 0, false, u"1.50 (12/15/2014)"},
      {u"XMC 5 version 2.10 (01/02/2020)", true, 5, 2, 10, 0, 2020, 1, 2, 0, 0, false, u"2.10 (01/02/2020)"},
      {u"XMC 4 version 2.10", true, 4, 2, 10, 0, 0, 0, 0, 0, 0, false, u"2.10"},
      {u"1.50 Jan 01 2015", true, 0, 1, 50, 0, 2015, 1, 1, 0, 0, false, u"1.50 (01/01/2015)"},
      {u"2.30 pass 5 Jan 01 2015", true, 0, 2, 30, 5, 2015, 1, 1, 0, 0, true, u"2.30.5 (01/01/2015)"},
      {u"2.30 pass 57 Feb 03 2016", true, 0, 2, 30, 57, 2016, 2, 3, 0, 0, true, u"2.30.57 (02/03/2016)"},
      {u"2.30 pass 571 Mar 04 2017", true, 0, 2, 30, 571, 2017, 3, 4, 0, 0, true, u"2.30.571 (03/04/2017)"},
      {u"Version 1.2.3", true, 0, 1, 2, 3, 0, 0, 0, 0, 0, true, u"1.2.3"},
      {u"V1.2", true, 0, 1, 2, 0, 0, 0, 0, 0, 0, false, u"1.02"},
      {u"ver 7.8", true, 0, 7, 8, 0, 0, 0, 0, 0, 0, false, u"7.08"},
      {u"0x1A", true, 0, 0, 0, 0, 0, 0, 0, 0x1A, 0, false, u"1A"},
      {u"1A2", true, 0, 0, 0, 0, 0, 0, 0, 0, 0x1A2, false, u"01A2"},
      {u"2020-01-31", true, 0, 0, 0, 0, 2020, 1, 31, 0, 0, false, u"01/31/2020"},
      {u"2020.01.31", true, 0, 0, 0, 0, 2020, 1, 31, 0, 0, false, u"01/31/2020"},
      {u"31-01-2020", true, 0, 0, 0, 0, 2020, 31, 1, 0, 0, false, u"31/01/2020"},
      {u"", false, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, u"Unknown"},
      {u"garbage", false, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, u"Unknown"},
      {u"1.50 (13/45/20x4)", false, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, u"Unknown"},
  };
  for (const ParseCase& c : cases) {
    // Names the failing row in the test output. Copying each char16_t into a char loses nothing
    // because the table's texts are plain ASCII.
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    FwVersion v;
    EXPECT_EQ(v.Parse(c.text), c.ok);
    // The constructor gives no success flag, so Parse supplies the result check and this second
    // object supplies the fields.
    const FwVersion constructed(c.text);
    EXPECT_EQ(constructed.generation, c.generation);
    EXPECT_EQ(constructed.major, c.major);
    EXPECT_EQ(constructed.minor, c.minor);
    EXPECT_EQ(constructed.build, c.build);
    EXPECT_EQ(constructed.year, c.year);
    EXPECT_EQ(constructed.month, c.month);
    EXPECT_EQ(constructed.day, c.day);
    EXPECT_EQ(constructed.versionByte, c.byte);
    EXPECT_EQ(constructed.versionWord, c.word);
    EXPECT_EQ(constructed.hasBuild, c.has_build);
    EXPECT_EQ(constructed.ToString(), c.printed);
  }
}

TEST(FwVersion, NarrowTextParsesAsWide) {
  const FwVersion v("Version 1.2.3");
  // Compares addresses, not characters: the parser must install the shared constant itself, and an
  // equal copy of the text would fail.
  EXPECT_EQ(v.format, FwVersion::kFormatThreeParts);
  EXPECT_EQ(v.ToStringA(), "1.2.3");
  // The cast selects the narrow overload; a bare nullptr would fit both pointer constructors.
  const FwVersion n(static_cast<const char*>(nullptr));
  EXPECT_FALSE(n.IsValid());
}

TEST(FwVersion, ToStringRoundTrips) {
  // These texts are already in the printed style, so the last check can demand the very same text
  // back.
  for (const char16_t* text : {u"1.50 (12/15/2014)", u"3.07", u"1A", u"01A2", u"01/31/2020"}) {
    const FwVersion v(text);
    const FwVersion again(v.ToString().c_str());
    EXPECT_EQ(FwVersion::Compare(v, again), 0);
    EXPECT_EQ(again.ToString(), text);
  }
}

TEST(FwVersion, ComparesVersionsThenDates) {
  // The minor part is compared as a number, not as a decimal fraction: 50 against 5.
  EXPECT_GT(FwVersion(u"1.50"), FwVersion(u"1.5"));
  EXPECT_LT(FwVersion(u"1.2.3"), FwVersion(u"1.2.4"));
  EXPECT_EQ(FwVersion::CompareVersion(FwVersion(u"1.2"), FwVersion(u"1.2.4")), 0);  // only one has a build
  EXPECT_LT(FwVersion(u"1.50 (12/15/2019)"), FwVersion(u"1.50 (12/15/2020)"));
  // A date missing on one side doesn't break the tie, whereas two different dates do, as the line
  // before shows.
  EXPECT_EQ(FwVersion::Compare(FwVersion(u"1.50 (12/15/2019)"), FwVersion(u"1.50")), 0);
  // Generation ranks ahead of the numbers: 5 with 1.10 beats 4 with 2.10.
  EXPECT_GT(FwVersion(u"XMC 5 version 1.10"), FwVersion(u"XMC 4 version 2.10"));
  EXPECT_GT(FwVersion(u"1B"), FwVersion(u"1A"));
  FwVersion a(u"2.00 (01/01/2020)"), b(u"1.00 (01/01/2021)");
  // With the flag set on both sides the date decides first, so 2.00 from 2020 sorts below 1.00
  // from 2021.
  a.dateFirst = b.dateFirst = true;
  EXPECT_LT(a, b);
  EXPECT_EQ(FwVersion::Compare(a, a), 0);
}

TEST(FwVersion, SystemRomIndexRoundTrips) {
  FwVersion v;
  ASSERT_TRUE(v.SetDate(u"03/15/2010"));
  FwVersion back;
  // By the packing the header gives, the index is (2010 - 1992) * 512 + 3 * 32 + 15 = 9327.
  back.SetDateFromSysRomIndex(v.GetSysRomIndex());
  EXPECT_EQ(back.year, 2010u);
  EXPECT_EQ(back.month, 3u);
  EXPECT_EQ(back.day, 15u);
}

TEST(FwVersion, ClearKeepsNothingAndNullVersionIsCleared) {
  FwVersion v(u"1.2.3.4");
  EXPECT_TRUE(v.hasRevision);
  EXPECT_EQ(v.ToString(), u"1.2.3.4");
  // Unlike ClearVersion, this also resets the flags and the format, which the four-part text had
  // changed.
  v.Clear();
  EXPECT_EQ(v.format, FwVersion::DefaultMajorMinorFormat);
  EXPECT_FALSE(v.hasBuild);
  EXPECT_EQ(FwVersion::NullVersion.ToString(), u"Unknown");
}

}  // namespace
