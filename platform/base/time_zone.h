// Time zones of the tz database: a zone read from its TZif file (RFC 8536) under /usr/share/zoneinfo
// (or TZDIR), with the POSIX TZ rule of its footer for the times after its last transition.
//
// A TimeZone is immutable once built and may be used from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winhost {

// A POSIX TZ rule such as "GMT0BST,M3.5.0/1,M10.5.0". Offsets are seconds east of UTC (the opposite
// sign of the POSIX text); times of day are seconds after local midnight, possibly negative or past 24h.
struct PosixTzRule {
  struct Date {
    enum class Kind { kMonthWeekDay, kJulianNoLeap, kDayOfYear };
    Kind kind = Kind::kMonthWeekDay;
    int month = 0;    // 1..12 (kMonthWeekDay)
    int week = 0;     // 1..5, 5 = last (kMonthWeekDay)
    int weekday = 0;  // 0 = Sunday (kMonthWeekDay)
    int day = 0;      // 1..365 (kJulianNoLeap) or 0..365 (kDayOfYear)
    std::int32_t time = 7200;
  };
  std::string standard_abbreviation;
  std::int32_t standard_offset = 0;
  bool has_daylight = false;
  std::string daylight_abbreviation;
  std::int32_t daylight_offset = 0;
  Date start;  // daylight time begins, in local standard time
  Date end;    // daylight time ends, in local daylight time

  // Parses the rule; nullopt when the text is not a valid rule.
  static std::optional<PosixTzRule> Parse(std::string_view text);

  // The instants (Unix seconds, UTC) at which daylight time starts and ends in `year`.
  std::int64_t StartOf(std::int64_t year) const;
  std::int64_t EndOf(std::int64_t year) const;
  bool IsDaylightAt(std::int64_t unix_seconds) const;
};

class TimeZone {
 public:
  struct Offset {
    std::int32_t seconds_east = 0;  // local time = UTC + seconds_east
    bool daylight = false;
  };

  // Coordinated Universal Time, without any file.
  static TimeZone Utc();
  // The zone `name` ("Europe/London") from the zoneinfo directory; nullopt with `error` set when the name
  // is not a zone name, the file is missing or it is not a valid TZif file.
  static std::optional<TimeZone> Load(const std::string& name, std::string* error);
  // A zone from the bytes of a TZif file; nullopt with `error` set when they are not valid.
  static std::optional<TimeZone> FromTzif(const std::string& name, std::string_view bytes,
                                          std::string* error);

  const std::string& name() const { return name_; }

  // The offset in force at a UTC instant (Unix seconds).
  Offset At(std::int64_t unix_seconds) const;

  // The UTC instant of a local wall-clock time (Unix seconds of the local fields). A time that occurs
  // twice (clocks set back) is taken in daylight time, its first occurrence; a time skipped when clocks
  // go forward is read with the offset in force before the change.
  std::int64_t FromLocal(std::int64_t local_seconds) const;

  // The rule for times after the last transition (the file's footer), when the zone has one.
  const std::optional<PosixTzRule>& rule() const { return rule_; }

 private:
  struct Type {
    std::int32_t seconds_east;
    bool daylight;
  };
  std::string name_;
  std::vector<std::int64_t> transitions_;  // ascending
  std::vector<std::uint8_t> transition_types_;
  std::vector<Type> types_;
  std::optional<PosixTzRule> rule_;
};

// Calendar arithmetic on the proleptic Gregorian calendar (shared by the time functions).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);  // days since 1970-01-01
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);
bool IsLeapYear(std::int64_t year);
unsigned DaysInMonth(std::int64_t year, unsigned month);
// The day of the month of the `week`-th (5 = last) `weekday` (0 = Sunday) of a month.
unsigned NthWeekdayOfMonth(std::int64_t year, unsigned month, unsigned week, unsigned weekday);

}  // namespace winhost
