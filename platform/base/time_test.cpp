/*
 * Tests the time conversions against fixed instants, zone rules and the platform clock. A
 * parameterised table checks FILETIME and SYSTEMTIME in both directions, and a list of bad values
 * checks the error path. The LocalTime tests mostly choose a zone through the test override, which
 * the fixture removes afterwards; the explicit-rule test passes its own structure, and one test
 * reads the machine description's zone. Times are compared as text, so a mismatch shows every
 * field. The last test switches the process to a manual clock and must switch it back.
 */
#include "platform/base/time.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/time_zone.h"

namespace {

// Takes the weekday last so that most calls can omit it, although SYSTEMTIME stores it third,
// before the day.
SYSTEMTIME St(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0, WORD ms = 0,
              WORD weekday = 0) {
  return SYSTEMTIME{year, month, weekday, day, hour, minute, second, ms};
}

// Prints all eight fields, weekday included, so equal strings mean equal structures.
std::string Text(const SYSTEMTIME& t) {
  char out[64];
  std::snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow%u", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return out;
}

struct FileTimeCase {
  const char* name;
  ULONGLONG ticks;
  SYSTEMTIME time;  // with its day of the week
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FileTimeCase. Failures then show the case name instead of raw bytes.
void PrintTo(const FileTimeCase& c, std::ostream* os) {
  *os << c.name;
}

class FileTimeConversion : public ::testing::TestWithParam<FileTimeCase> {};

TEST_P(FileTimeConversion, BothWays) {
  const FileTimeCase& c = GetParam();
  FILETIME ft = winhost::UInt64ToFileTime(c.ticks);
  SYSTEMTIME st{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  EXPECT_EQ(Text(st), Text(c.time));
  SYSTEMTIME input = c.time;
  // A deliberately fixed weekday: the conversion back must yield the same ticks whatever this
  // field holds.
  input.wDayOfWeek = 6;  // ignored on the way back
  FILETIME back{};
  ASSERT_TRUE(SystemTimeToFileTime(&input, &back));
  // For 132539327999999999 the last 9999 ticks are lost and 132539327999990000 comes back.
  EXPECT_EQ(winhost::FileTimeToUInt64(back), c.ticks - c.ticks % 10'000);  // SYSTEMTIME keeps milliseconds
}

// The rows sit on calendar edges: 1900 is divisible by 100 but not by 400, so it has no 29
// February, while 2000 has one. The first row is tick 0 and the last is the final tick of year
// 30827.
INSTANTIATE_TEST_SUITE_P(
    Table, FileTimeConversion,
    ::testing::Values(
        FileTimeCase{"Epoch1601", 0, St(1601, 1, 1, 0, 0, 0, 0, 1)},
        FileTimeCase{"Unix1970", 116444736000000000ull, St(1970, 1, 1, 0, 0, 0, 0, 4)},
        FileTimeCase{"LeapDay2000", 125962560000000000ull, St(2000, 2, 29, 0, 0, 0, 0, 2)},
        FileTimeCase{"DayAfterLeapDay2024", 133537248000000000ull, St(2024, 3, 1, 0, 0, 0, 0, 5)},
        FileTimeCase{"NoLeapDay1900", 94405824000000000ull, St(1900, 3, 1, 0, 0, 0, 0, 4)},
        FileTimeCase{"EndOfYearMilliseconds", 132539327999999999ull, St(2020, 12, 31, 23, 59, 59, 999, 4)},
        FileTimeCase{"TrapRecordMoment", 131690574101230000ull, St(2018, 4, 24, 15, 30, 10, 123, 2)},
        FileTimeCase{"LastSystemTimeYear", 0x7FFF35F4F06C7FFFull, St(30827, 12, 31, 23, 59, 59, 999, 5)}),
    [](const ::testing::TestParamInfo<FileTimeCase>& info) { return std::string(info.param.name); });

TEST(FileTime, RejectsWhatIsNotATime) {
  FILETIME too_large = winhost::UInt64ToFileTime(0x8000000000000000ull);
  SYSTEMTIME st{};
  // Clears the error first, so a code left by an earlier call cannot satisfy the check below.
  SetLastError(0);
  EXPECT_FALSE(FileTimeToSystemTime(&too_large, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Each entry breaks a single rule, so a missing range check shows up as one failing trace. The
  // first of January 30828 would still fit below 2^63 ticks; it is the year limit that refuses it.
  const SYSTEMTIME invalid[] = {
      St(1600, 12, 31),      St(2023, 2, 29),          St(2024, 13, 1),
      St(2024, 4, 31),       St(2024, 1, 0),           St(2024, 1, 1, 24),
      St(2024, 1, 1, 0, 60), St(2024, 1, 1, 0, 0, 60), St(2024, 1, 1, 0, 0, 0, 1000),
      St(30828, 1, 1)};
  for (const SYSTEMTIME& t : invalid) {
    SCOPED_TRACE(Text(t));
    FILETIME ft{};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&t, &ft));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

// The zone override is shared by the whole process. TearDown also runs after a failed ASSERT, so a
// test cannot leave its zone to the next one.
class LocalTime : public ::testing::Test {
 protected:
  void TearDown() override { winhost::ResetTimeZoneForTesting(); }
};

// Converts each UTC time to local time and back through the host's zone, with cases one second
// before and exactly at each 2024 change.
TEST_F(LocalTime, HostZoneFollowsTheTzDatabaseAcrossTransitions) {
  ASSERT_TRUE(winhost::SetTimeZoneForTesting("Europe/London", "GMT Standard Time"));
  struct {
    SYSTEMTIME utc;
    SYSTEMTIME local;
  } cases[] = {
      // 2024: summer time from 31 March 01:00 UTC to 27 October 01:00 UTC.
      {St(2024, 3, 31, 0, 59, 59), St(2024, 3, 31, 0, 59, 59, 0, 0)},
      {St(2024, 3, 31, 1, 0, 0), St(2024, 3, 31, 2, 0, 0, 0, 0)},
      {St(2024, 10, 27, 0, 59, 59, 500), St(2024, 10, 27, 1, 59, 59, 500, 0)},
      {St(2024, 10, 27, 1, 0, 0), St(2024, 10, 27, 1, 0, 0, 0, 0)},
      {St(2024, 7, 1, 23, 30), St(2024, 7, 2, 0, 30, 0, 0, 2)},
      // Far beyond the zone file's last transition: the footer rule applies.
      {St(2090, 7, 1, 12), St(2090, 7, 1, 13, 0, 0, 0, 6)},
      // British Standard Time: GMT+1 all year round in 1970.
      {St(1970, 1, 1, 12), St(1970, 1, 1, 13, 0, 0, 0, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.utc));
    SYSTEMTIME local{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
    EXPECT_EQ(Text(local), Text(c.local));
    SYSTEMTIME back{};
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &back));
    SYSTEMTIME expected = c.utc;
    // The UTC inputs leave their weekday at 0, so the computed one is copied over to keep it out
    // of the comparison.
    expected.wDayOfWeek = back.wDayOfWeek;
    // 01:00-02:00 on 27 October happens twice; its first (summer) reading comes back.
    if (c.utc.wMonth == 10 && c.utc.wHour == 1) expected.wHour = 0;
    // 01:00 UTC on 27 October becomes 01:00 local time, which is read back as summer time and
    // gives 00:00 UTC.
    EXPECT_EQ(Text(back), Text(expected));
  }
}

// Needs no zone override, since the rules are passed in. The last row is already 2031 in UTC but
// still 2030 locally, so it crosses a year boundary as well.
TEST_F(LocalTime, ExplicitZoneRulesApplyToEveryYear) {
  // US Eastern as the structure holds it: second Sunday of March 2:00, first Sunday of November 2:00.
  TIME_ZONE_INFORMATION eastern{};
  // Minutes to add to local time: 300 in winter, and 300 - 60 = 240 in summer.
  eastern.Bias = 300;
  eastern.DaylightBias = -60;
  // The initializer follows the structure's order of year, month, weekday, day, hour: month 3,
  // Sunday (0), second occurrence, 2:00.
  eastern.DaylightDate = SYSTEMTIME{0, 3, 0, 2, 2, 0, 0, 0};
  eastern.StandardDate = SYSTEMTIME{0, 11, 0, 1, 2, 0, 0, 0};
  struct {
    SYSTEMTIME utc;
    SYSTEMTIME local;
  } cases[] = {
      {St(2023, 3, 12, 6, 59), St(2023, 3, 12, 1, 59, 0, 0, 0)},
      {St(2023, 3, 12, 7, 0), St(2023, 3, 12, 3, 0, 0, 0, 0)},
      {St(2023, 11, 5, 5, 59), St(2023, 11, 5, 1, 59, 0, 0, 0)},
      {St(2023, 11, 5, 6, 0), St(2023, 11, 5, 1, 0, 0, 0, 0)},
      {St(2031, 1, 1, 4, 0), St(2030, 12, 31, 23, 0, 0, 0, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.utc));
    SYSTEMTIME local{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&eastern, &c.utc, &local));
    EXPECT_EQ(Text(local), Text(c.local));
  }
  // Noon in July is daylight time, four hours behind UTC, hence 16.
  SYSTEMTIME local = St(2023, 7, 4, 12), utc{};
  ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&eastern, &local, &utc));
  EXPECT_EQ(utc.wHour, 16);

  TIME_ZONE_INFORMATION broken = eastern;
  broken.DaylightDate.wDay = 6;  // there is no sixth Sunday
  SetLastError(0);
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&broken, &cases[0].utc, &local));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Checks the reported rule for a zone with daylight time, then for one without, and finally that a
// failed change has no effect.
TEST_F(LocalTime, ZoneInformationDescribesTheRule) {
  ASSERT_TRUE(winhost::SetTimeZoneForTesting("Europe/London", "GMT Standard Time"));
  TIME_ZONE_INFORMATION tz{};
  DWORD id = GetTimeZoneInformation(&tz);
  std::uint64_t now = winhost::clock::NowFileTime();
  winhost::TimeZone london = *winhost::TimeZone::Load("Europe/London", nullptr);
  // The expected id depends on the day the test runs, so it is worked out from a separately loaded
  // copy of the zone.
  bool summer = london.At(static_cast<std::int64_t>(now / 10'000'000) - 11'644'473'600).daylight;
  EXPECT_EQ(id, summer ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD);
  EXPECT_EQ(tz.Bias, 0);
  EXPECT_EQ(tz.StandardBias, 0);
  EXPECT_EQ(tz.DaylightBias, -60);
  EXPECT_EQ(std::u16string(tz.StandardName), u"GMT Standard Time");
  EXPECT_EQ(std::u16string(tz.DaylightName), u"GMT Daylight Time");
  EXPECT_EQ(Text(tz.DaylightDate), Text(SYSTEMTIME{0, 3, 0, 5, 1, 0, 0, 0}));  // last Sunday of March, 1:00
  // The hour is local daylight time, so 2:00 here is 01:00 UTC, the same UTC hour as the March
  // change.
  EXPECT_EQ(Text(tz.StandardDate),
            Text(SYSTEMTIME{0, 10, 0, 5, 2, 0, 0, 0}));  // last Sunday of October, 2:00

  // The structure's rule converts as the tz database does.
  SYSTEMTIME utc = St(2031, 3, 30, 1, 30), by_rule{}, by_database{};
  // Half an hour after the 2031 spring change, so both routes must already add the summer hour and
  // give 02:30.
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tz, &utc, &by_rule));
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &by_database));
  EXPECT_EQ(Text(by_rule), Text(by_database));

  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  EXPECT_EQ(GetDynamicTimeZoneInformation(&dynamic), id);
  EXPECT_EQ(std::u16string(dynamic.TimeZoneKeyName), u"GMT Standard Time");
  EXPECT_EQ(dynamic.DaylightBias, -60);

  ASSERT_TRUE(winhost::SetTimeZoneForTesting("Asia/Tokyo", "Tokyo Standard Time"));
  EXPECT_EQ(GetTimeZoneInformation(&tz), TIME_ZONE_ID_UNKNOWN);
  // Nine hours ahead of UTC is 540 minutes, negative because Bias is added to local time.
  EXPECT_EQ(tz.Bias, -540);
  // `tz` still held London's dates before this call, so a zero month also shows that the structure
  // was cleared.
  EXPECT_EQ(tz.DaylightDate.wMonth, 0);

  // With the key omitted the IANA name would serve as the key, but neither of these names can be
  // loaded, so Tokyo must stay in place.
  EXPECT_FALSE(winhost::SetTimeZoneForTesting("Nowhere/Atlantis"));
  EXPECT_FALSE(winhost::SetTimeZoneForTesting("../../etc/passwd"));
  EXPECT_EQ(GetTimeZoneInformation(&tz), TIME_ZONE_ID_UNKNOWN) << "a failed change keeps the zone";
}

// Sets no override, so the zone comes from the machine description.
TEST_F(LocalTime, MachineDescriptionNamesTheZone) {
  // The bundled sample server sits in London.
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  EXPECT_NE(GetDynamicTimeZoneInformation(&dynamic), TIME_ZONE_ID_INVALID);
  EXPECT_EQ(std::u16string(dynamic.TimeZoneKeyName), u"GMT Standard Time");
  EXPECT_EQ(dynamic.Bias, 0);
}

// India keeps one offset all year, so the expected 19800 seconds hold whatever the date of the
// run.
TEST_F(LocalTime, FileTimeConversionsUseTheOffsetInForceNow) {
  ASSERT_TRUE(winhost::SetTimeZoneForTesting("Asia/Kolkata", "India Standard Time"));
  const ULONGLONG ticks = 133538112000000000ull;
  FILETIME utc = winhost::UInt64ToFileTime(ticks), local{}, back{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(winhost::FileTimeToUInt64(local), ticks + 19800ull * 10'000'000);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(winhost::FileTimeToUInt64(back), ticks);
  // Tick 0 is the earliest FILETIME; taking 5:30 from it would go below zero, so the call must
  // fail.
  FILETIME start = winhost::UInt64ToFileTime(0);
  EXPECT_FALSE(LocalFileTimeToFileTime(&start, &back));

  SYSTEMTIME now_utc{}, now_local{};
  GetSystemTime(&now_utc);
  GetLocalTime(&now_local);
  FILETIME a{}, b{};
  ASSERT_TRUE(SystemTimeToFileTime(&now_utc, &a));
  // The difference below is unsigned, which works because the local reading is ahead of UTC.
  ASSERT_TRUE(SystemTimeToFileTime(&now_local, &b));
  // 5:30 ahead, give or take the moment between the two readings.
  EXPECT_NEAR(static_cast<double>(winhost::FileTimeToUInt64(b) - winhost::FileTimeToUInt64(a)) / 1e7, 19800,
              60);
}

// With the manual clock, time moves by exact amounts: 90,000 ms must appear as 90,000 in both tick
// counts and as 900,000,000 units of 100 ns in the file time.
TEST(Ticks, FollowThePlatformClock) {
  winhost::clock::UseManualClock();
  ULONGLONG start = GetTickCount64();
  FILETIME before{}, after{};
  GetSystemTimeAsFileTime(&before);
  winhost::clock::Advance(90'000);
  GetSystemTimeAsFileTime(&after);
  EXPECT_EQ(GetTickCount64() - start, 90'000u);
  // Subtracting as DWORD keeps the result right even if the 32-bit count wraps between the
  // readings.
  EXPECT_EQ(static_cast<DWORD>(GetTickCount() - static_cast<DWORD>(start)), 90'000u);
  EXPECT_EQ(winhost::FileTimeToUInt64(after) - winhost::FileTimeToUInt64(before), 900'000'000ull);
  // The checks above are EXPECTs, which continue after a failure, so the real clock is restored
  // for later tests either way.
  winhost::clock::UseRealClock();
}

}  // namespace
