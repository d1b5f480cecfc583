/*
 * Checks rule parsing, daylight decisions, wall-clock conversion and the reading of TZif data. The
 * rule tests work on text alone, while the system zone test needs the tz database installed on the
 * machine. The binary tests build a small file in memory and then damage it, expecting a refusal
 * with a message for each damaged form. Expected instants come from a helper built on the
 * library's own DaysFromCivil, so an error there could shift both sides of a comparison.
 */
#include "platform/base/time_zone.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using winhost::DaysFromCivil;
using winhost::PosixTzRule;
using winhost::TimeZone;

// Reads the fields as UTC. The same number also serves as the local seconds FromLocal expects,
// since those are the wall-clock fields counted without an offset.
std::int64_t Unix(std::int64_t year, unsigned month, unsigned day, int hour = 0, int minute = 0) {
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60;
}

TEST(PosixTzRule, ParsesTheFormsZoneFilesUse) {
  // The expected offsets are seconds east, so their sign is opposite to the text: "<+0545>-5:45"
  // gives 5 * 3600 + 45 * 60 = 20700. "EST5EDT" covers the default dates.
  struct {
    const char* text;
    std::int32_t standard;
    bool daylight;
    std::int32_t daylight_offset;
  } cases[] = {
      {"UTC0", 0, false, 0},
      {"JST-9", 32400, false, 0},
      {"<+0545>-5:45", 20700, false, 0},
      {"GMT0BST,M3.5.0/1,M10.5.0", 0, true, 3600},
      {"EST5EDT,M3.2.0,M11.1.0", -18000, true, -14400},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 36000, true, 39600},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", -7200, true, -3600},
      {"IST-2IDT,M3.4.4/26,M10.5.0", 7200, true, 10800},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 37800, true, 39600},
      {"EST5EDT", -18000, true, -14400},
      {"XXX3YYY,J60/2,300/3", -10800, true, -7200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto rule = PosixTzRule::Parse(c.text);
    // A failed ASSERT leaves the whole test, so the dereferences below run on a parsed rule.
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->standard_offset, c.standard);
    EXPECT_EQ(rule->has_daylight, c.daylight);
    if (c.daylight) {
      EXPECT_EQ(rule->daylight_offset, c.daylight_offset);
    }
  }
  // Among these are a two-letter name, a missing offset, a single date, month 13, week 6, weekday
  // 7, a trailing character, an unclosed bracket, 168 hours and J0, each just outside what the
  // parser accepts.
  for (const char* bad :
       {"", "GM0", "GMT", "GMT0BST,M3.5.0", "GMT0BST,M13.5.0,M10.5.0", "GMT0BST,M3.6.0,M10.5.0",
        "GMT0BST,M3.5.7,M10.5.0", "GMT0BST,M3.5.0/1,M10.5.0x", "<+05", "GMT168", "XXX3YYY,J0,J5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(PosixTzRule::Parse(bad).has_value());
  }
}

// Most cases come in pairs, a minute before a change and the change itself, to pin down which side
// the boundary instant belongs to.
TEST(PosixTzRule, FindsDaylightTimeInBothHemispheres) {
  auto london = *PosixTzRule::Parse("GMT0BST,M3.5.0/1,M10.5.0");
  auto sydney = *PosixTzRule::Parse("AEST-10AEDT,M10.1.0,M4.1.0/3");
  auto nuuk = *PosixTzRule::Parse("<-02>2<-01>,M3.5.0/-1,M10.5.0/0");
  struct {
    const PosixTzRule* rule;
    std::int64_t at;
    bool daylight;
  } cases[] = {
      {&london, Unix(2035, 3, 25, 0, 59), false},  // last Sunday of March 2035 is the 25th; 01:00 UTC
      {&london, Unix(2035, 3, 25, 1, 0), true},
      {&london, Unix(2035, 10, 28, 0, 59), true},
      {&london, Unix(2035, 10, 28, 1, 0), false},
      {&sydney, Unix(2035, 1, 15), true},  // summer over the new year
      {&sydney, Unix(2035, 6, 15), false},
      {&sydney, Unix(2035, 3, 31, 15, 59), true},  // Sunday 1 April 2035, 03:00 AEDT = 31 March 16:00 UTC
      {&sydney, Unix(2035, 3, 31, 16, 0), false},
      {&sydney, Unix(2035, 10, 6, 15, 59), false},  // 7 October 02:00 AEST = 6 October 16:00 UTC
      {&sydney, Unix(2035, 10, 6, 16, 0), true},
      {&nuuk, Unix(2035, 3, 25, 0, 59), false},  // the Saturday before, 23:00 local = Sunday 01:00 UTC
      {&nuuk, Unix(2035, 3, 25, 1, 0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(c.rule->IsDaylightAt(c.at), c.daylight);
  }
}

TEST(TimeZone, SystemZonesResolveWallTimes) {
  std::string error;
  auto london = TimeZone::Load("Europe/London", &error);
  ASSERT_TRUE(london.has_value()) << error;
  // Clocks go forward at 01:00 GMT on 31 March 2024; 01:30 local does not exist and reads as GMT.
  EXPECT_EQ(london->FromLocal(Unix(2024, 3, 31, 0, 30)), Unix(2024, 3, 31, 0, 30));
  EXPECT_EQ(london->FromLocal(Unix(2024, 3, 31, 1, 30)), Unix(2024, 3, 31, 1, 30));
  // The skipped 01:30 and the real 02:30 lead to the same instant, 01:30 UTC: the first is read at
  // offset 0, the second at +3600.
  EXPECT_EQ(london->FromLocal(Unix(2024, 3, 31, 2, 30)), Unix(2024, 3, 31, 1, 30));
  // Clocks go back at 02:00 BST on 27 October 2024; 01:30 happens twice, the first time in BST.
  EXPECT_EQ(london->FromLocal(Unix(2024, 10, 27, 1, 30)), Unix(2024, 10, 27, 0, 30));
  EXPECT_EQ(london->FromLocal(Unix(2024, 10, 27, 2, 30)), Unix(2024, 10, 27, 2, 30));

  auto sydney = TimeZone::Load("Australia/Sydney", &error);
  ASSERT_TRUE(sydney.has_value()) << error;
  // January is summer in Sydney, so the larger offset, 11 hours, is the daylight one.
  EXPECT_EQ(sydney->At(Unix(2024, 1, 10)).seconds_east, 39600);
  EXPECT_TRUE(sydney->At(Unix(2024, 1, 10)).daylight);
  EXPECT_EQ(sydney->At(Unix(2024, 7, 10)).seconds_east, 36000);

  auto utc = TimeZone::Load("UTC", &error);
  ASSERT_TRUE(utc.has_value());
  EXPECT_EQ(utc->At(Unix(2024, 7, 10)).seconds_east, 0);

  // "Nowhere/Atlantis" is a well-formed name and fails when its file is opened; the path-like
  // names and the one with a semicolon are refused before that.
  for (const char* bad : {"Nowhere/Atlantis", "../etc/passwd", "/etc/localtime", "Europe/London;rm", ""}) {
    SCOPED_TRACE(bad);
    // Cleared on each round, so a message left by an earlier name cannot satisfy the check.
    error.clear();
    EXPECT_FALSE(TimeZone::Load(bad, &error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

// A small version-2 TZif file: one transition to daylight time, a footer rule.
class TzifBuilder {
 public:
  std::string Build(bool footer = true) const {
    std::string out;
    // The version byte is '2', so the reader skips the block with 4-byte times and takes its data
    // from the one with 8-byte times. Both are written with the same content.
    Block(out, 4);
    Block(out, 8);
    if (footer) out += "\nAAA3BBB,M3.2.0,M11.1.0\n";
    return out;
  }
  // The defaults give a valid file. The damage tests change one of these fields at a time, so each
  // refusal has a single cause.
  std::uint32_t type_count = 2;
  std::uint8_t transition_type = 1;
  std::int64_t second_transition = 1'700'000'000;

 private:
  static void Be(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
      out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  void Block(std::string& out, int time_size) const {
    out += "TZif2";
    out.append(15, '\0');
    // Indicator and leap counts are 0; then come 2 transitions, the types and 8 abbreviation
    // characters, in the order ReadHeader takes them.
    for (std::uint32_t count : {0u, 0u, 0u, 2u, type_count, 8u})
      Be(out, count, 4);
    Be(out, 1'600'000'000, time_size);
    Be(out, static_cast<std::uint64_t>(second_transition), time_size);
    // The first transition's type can be set; the second returns to type 0.
    out.push_back(static_cast<char>(transition_type));
    out.push_back(0);
    for (std::uint32_t i = 0; i < type_count; ++i) {
      // Type 0 is standard time at -3 hours, the others daylight time at -2 hours. The cast keeps
      // the negative value's 32-bit pattern for Be to write out.
      Be(out, static_cast<std::uint32_t>(i == 0 ? -10800 : -7200), 4);
      out.push_back(static_cast<char>(i == 0 ? 0 : 1));
      out.push_back(static_cast<char>(i == 0 ? 0 : 4));
    }
    // The explicit length is needed because the text contains zero bytes and would otherwise end
    // after "AAA".
    out += std::string("AAA\0BBB\0", 8);
  }
};

TEST(TimeZone, ReadsTzifData) {
  std::string error;
  auto zone = TimeZone::FromTzif("Test/Zone", TzifBuilder().Build(), &error);
  ASSERT_TRUE(zone.has_value()) << error;
  // The three instants lie before, exactly at and after the first transition, all before the
  // second, so the answers come from the file's types and not from the footer.
  EXPECT_EQ(zone->At(1'500'000'000).seconds_east, -10800);  // before the first transition: type 0
  EXPECT_EQ(zone->At(1'600'000'000).seconds_east, -7200);
  EXPECT_TRUE(zone->At(1'650'000'000).daylight);
  EXPECT_EQ(zone->At(1'650'000'000).seconds_east, -7200);
  ASSERT_TRUE(zone->rule().has_value());
  EXPECT_FALSE(zone->At(Unix(2040, 1, 15)).daylight);  // after the last transition: the footer
  EXPECT_TRUE(zone->At(Unix(2040, 7, 15)).daylight);
}

TEST(TimeZone, RefusesDamagedTzifWithoutReadingPastTheEnd) {
  const std::string good = TzifBuilder().Build();
  // Every proper prefix must be refused, down to the one lacking just the final newline, which
  // leaves the footer unterminated.
  for (std::size_t length = 0; length < good.size(); ++length) {
    std::string truncated = good.substr(0, length);
    std::string error;
    EXPECT_FALSE(TimeZone::FromTzif("Test/Zone", truncated, &error).has_value()) << "length " << length;
    EXPECT_FALSE(error.empty());
  }
  TzifBuilder bad_type;
  // Two types have indexes 0 and 1, so 2 is the first invalid one.
  bad_type.transition_type = 2;
  TzifBuilder no_types;
  no_types.type_count = 0;
  TzifBuilder unordered;
  // Earlier than the first transition at 1'600'000'000, which breaks the ascending order.
  unordered.second_transition = 1'500'000'000;
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  // The builder's footer is 24 characters with its two newlines. Cutting exactly that leaves both
  // data blocks whole, so the refusal comes from the rule text.
  std::string bad_footer = good.substr(0, good.size() - 24) + "\nnot a rule\n";
  for (const std::string& bytes :
       {bad_type.Build(), no_types.Build(), unordered.Build(), bad_magic, bad_footer}) {
    std::string error;
    EXPECT_FALSE(TimeZone::FromTzif("Test/Zone", bytes, &error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
