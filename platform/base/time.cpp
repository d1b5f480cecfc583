/*
 * Converts between FILETIME ticks, SYSTEMTIME fields and local time, and reports the host's zone
 * in the Windows structures. A local-time conversion turns its input into a 64-bit tick count,
 * finds an offset in seconds east of UTC, and adds or subtracts it with Shift. Offsets come from
 * the host's zone through CurrentZone, or from a caller's TIME_ZONE_INFORMATION through
 * TziOffsetAt. The shared state is one ZoneState: a cache of loaded zones and an optional test
 * override, both guarded by its mutex. Conversions that report failure write their output last, so
 * a failed call leaves the caller's buffer as it was.
 */
#include "platform/base/time.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/program_start.h"
#include "platform/base/text.h"
#include "platform/base/time_zone.h"
#include "platform/machine/identity.h"
#include "platform/machine/machine.h"

namespace winhost {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMillisecond = 10'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
// FILETIMEs at or above 2^63 are not times (FileTimeToSystemTime refuses them).
constexpr std::uint64_t kFileTimeLimit = 0x8000000000000000ull;
// Needed beside kFileTimeLimit because 2^63 ticks falls inside year 30828: a tick count can pass
// the limit check and still lie past the last accepted year.
constexpr WORD kMaxYear = 30827;

// Division rounding towards minus infinity, for instants before 1970. FloorDiv(-1, 86400) is -1,
// so one second before the Unix epoch lands on 31 December 1969, where plain division would give
// day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// Unix seconds of a FILETIME value (rounded down).
std::int64_t UnixSecondsOf(std::uint64_t ticks) {
  return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
}

// Splits ticks into days and seconds of the day, then into fields. For 131690574101230000 the
// seconds are 13169057410, which is day 152419 and second 55810: 24 April 2018, 15:30:10, with 123
// ms from the remainder. Anything finer than a millisecond is dropped. On false, `out` is
// untouched.
bool TicksToSystemTime(std::uint64_t ticks, SYSTEMTIME& out) {
  if (ticks >= kFileTimeLimit) return false;
  std::int64_t seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond);
  std::int64_t days_since_1601 = seconds / 86400;
  std::int64_t second_of_day = seconds % 86400;
  std::int64_t year;
  unsigned month, day;
  CivilFromDays(days_since_1601 + DaysFromCivil(1601, 1, 1), year, month, day);
  out.wYear = static_cast<WORD>(year);
  out.wMonth = static_cast<WORD>(month);
  out.wDay = static_cast<WORD>(day);
  // Sunday is 0, so day 0 must give 1; day 152419 gives 152420 % 7 = 2, a Tuesday.
  out.wDayOfWeek = static_cast<WORD>((days_since_1601 + 1) % 7);  // 1 January 1601 was a Monday
  out.wHour = static_cast<WORD>(second_of_day / 3600);
  out.wMinute = static_cast<WORD>(second_of_day / 60 % 60);
  out.wSecond = static_cast<WORD>(second_of_day % 60);
  out.wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / kTicksPerMillisecond);
  return true;
}

// The FILETIME value of a SYSTEMTIME; false when a field is out of range (wDayOfWeek is ignored).
bool SystemTimeToTicks(const SYSTEMTIME& time, std::uint64_t& ticks) {
  // The month is checked before DaysInMonth uses it; the short-circuit order keeps an invalid
  // month from reaching that call.
  if (time.wYear < 1601 || time.wYear > kMaxYear || time.wMonth < 1 || time.wMonth > 12 || time.wDay < 1 ||
      time.wDay > DaysInMonth(time.wYear, time.wMonth) || time.wHour > 23 || time.wMinute > 59 ||
      time.wSecond > 59 || time.wMilliseconds > 999) {
    return false;
  }
  // Both day numbers count from the same epoch, so their difference is days since 1601. The year
  // check above keeps it from going negative.
  std::int64_t days = DaysFromCivil(time.wYear, time.wMonth, time.wDay) - DaysFromCivil(1601, 1, 1);
  std::int64_t seconds = days * 86400 + time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
  ticks = static_cast<std::uint64_t>(seconds * kTicksPerSecond + time.wMilliseconds * kTicksPerMillisecond);
  return true;
}

// ticks + seconds, or nullopt when the result leaves the range of FILETIME times.
std::optional<std::uint64_t> Shift(std::uint64_t ticks, std::int64_t seconds) {
  std::int64_t delta = seconds * kTicksPerSecond;
  if (ticks >= kFileTimeLimit) return std::nullopt;
  std::int64_t result = static_cast<std::int64_t>(ticks) + delta;  // |delta| < 2^43: no overflow below 2^63
  if (result < 0 || static_cast<std::uint64_t>(result) >= kFileTimeLimit) return std::nullopt;
  return static_cast<std::uint64_t>(result);
}

// --- the host's zone -----------------------------------------------------------------------------------

struct HostZone {
  const TimeZone* zone = nullptr;
  std::string key;
  std::string standard_name;
  std::string daylight_name;
};

// The unique_ptr keeps each TimeZone at a fixed address, so a pointer taken under the mutex can
// still be used after the lock is released. While `testing` is set it takes precedence over the
// machine description.
struct ZoneState {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<const TimeZone>> loaded;  // by IANA name; never erased
  std::optional<HostZone> testing;
};

// The initializer of a local static runs once even when several threads arrive together, so the
// mutex inside exists before anyone can lock it.
ZoneState& TheZoneState() {
  alignas(ZoneState) static unsigned char storage[sizeof(ZoneState)];
  static ZoneState* state = ::new (storage) ZoneState();  // never destroyed: used by detached threads
  return *state;
}

// Loads a zone once; null with `error` set when it cannot be read. Caller holds the mutex.
const TimeZone* LoadZoneLocked(ZoneState& state, const std::string& name, std::string* error) {
  auto it = state.loaded.find(name);
  if (it != state.loaded.end()) return it->second.get();
  std::optional<TimeZone> zone = TimeZone::Load(name, error);
  if (!zone) return nullptr;
  return state.loaded.emplace(name, std::make_unique<const TimeZone>(std::move(*zone))).first->second.get();
}

// Picks the test override if there is one, otherwise the machine description's zone. It never
// returns a null `zone`, which is why callers dereference it without a check: an override is
// stored only after a successful load, and a machine zone that cannot be loaded ends the process.
HostZone CurrentZone() {
  ZoneState& state = TheZoneState();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.testing) return *state.testing;
  }
  // Identity() is called between the two lock scopes, so the mutex is not held while it runs.
  const HostIdentity& identity = Identity();
  std::lock_guard<std::mutex> lock(state.mutex);
  std::string error;
  const TimeZone* zone = LoadZoneLocked(state, identity.time_zone, &error);
  if (zone == nullptr) {
    std::fprintf(stderr, "%s: fatal configuration error: machine description %s: identity.time_zone: %s\n",
                 winhost::ProgramName(), MachineDir().c_str(), error.c_str());
    // _Exit skips the normal exit handlers, so the message is flushed by hand first.
    std::fflush(stderr);
    std::_Exit(kMachineErrorExitCode);
  }
  return HostZone{zone, identity.time_zone_key, identity.standard_name, identity.daylight_name};
}

// --- TIME_ZONE_INFORMATION rules -------------------------------------------------------------------------

// Local wall-clock seconds (Unix-based) at which a transition date of the structure falls in `year`.
std::optional<std::int64_t> TransitionLocal(const SYSTEMTIME& date, std::int64_t year) {
  if (date.wMonth < 1 || date.wMonth > 12 || date.wHour > 23 || date.wMinute > 59 || date.wSecond > 59) {
    return std::nullopt;
  }
  unsigned day;
  if (date.wYear == 0) {  // the wDay-th (5 = last) wDayOfWeek of the month, every year
    if (date.wDay < 1 || date.wDay > 5 || date.wDayOfWeek > 6) return std::nullopt;
    day = NthWeekdayOfMonth(year, date.wMonth, date.wDay, date.wDayOfWeek);
  } else {
    if (date.wDay < 1 || date.wDay > DaysInMonth(year, date.wMonth)) return std::nullopt;
    day = date.wDay;
  }
  return DaysFromCivil(year, date.wMonth, day) * 86400 + date.wHour * 3600 + date.wMinute * 60 + date.wSecond;
}

// Whether daylight time is in force at a UTC instant under the structure's rules; nullopt when its
// dates are invalid.
std::optional<bool> TziIsDaylight(const TIME_ZONE_INFORMATION& tz, std::int64_t unix_seconds) {
  if (tz.DaylightDate.wMonth == 0 || tz.StandardDate.wMonth == 0) return false;
  std::int64_t standard_bias = (std::int64_t{tz.Bias} + tz.StandardBias) * 60;
  std::int64_t daylight_bias = (std::int64_t{tz.Bias} + tz.DaylightBias) * 60;
  std::int64_t year;
  unsigned month, day;
  // The year is taken from local standard time, since the rules are yearly in local time: 04:00
  // UTC on 1 January 2031 is still 2030 at Bias 300. Early instants are negative, hence FloorDiv.
  CivilFromDays(FloorDiv(unix_seconds - standard_bias, 86400), year, month, day);
  auto start = TransitionLocal(tz.DaylightDate, year);  // in local standard time
  auto end = TransitionLocal(tz.StandardDate, year);    // in local daylight time
  if (!start || !end) return std::nullopt;
  // The bias is UTC minus local time, so adding it gives UTC. Each date uses the bias that applies
  // until that change.
  std::int64_t begins = *start + standard_bias, ends = *end + daylight_bias;
  if (begins < ends) return unix_seconds >= begins && unix_seconds < ends;
  // Daylight time that starts late in the year and ends early in the next, as in the southern
  // hemisphere, covers everything outside the span from `ends` to `begins`.
  return !(unix_seconds >= ends && unix_seconds < begins);
}

// Seconds east of UTC under the structure's rules at a UTC instant.
std::optional<std::int64_t> TziOffsetAt(const TIME_ZONE_INFORMATION& tz, std::int64_t unix_seconds) {
  std::optional<bool> daylight = TziIsDaylight(tz, unix_seconds);
  if (!daylight) return std::nullopt;
  return -(std::int64_t{tz.Bias} + (*daylight ? tz.DaylightBias : tz.StandardBias)) * 60;
}

// Keeps at most 31 UTF-16 units, leaving room for the terminator. Units after the terminator are
// not written, so the caller clears the array beforehand if they matter.
void CopyName(WCHAR (&target)[32], const std::string& name) {
  std::u16string wide = Utf8ToWide(name);
  std::size_t count = std::min<std::size_t>(wide.size(), 31);
  std::memcpy(target, wide.data(), count * sizeof(WCHAR));
  target[count] = u'\0';
}

// A POSIX rule date in the structure's form. Times outside one day (some zones change at 24:00 or
// -1:00) move to the neighbouring weekday, which the structure can express; J and day-of-year dates,
// which it cannot, become this year's absolute date.
SYSTEMTIME ToTziDate(const PosixTzRule::Date& date, std::int64_t year) {
  SYSTEMTIME out{};
  std::int32_t time = date.time;
  int weekday_shift = 0;
  // Brings the time into 0 to 86399 and counts the days moved: -3600 becomes 82800 (23:00) with a
  // shift of -1, and 86400 becomes 0 with a shift of +1.
  while (time < 0) {
    time += 86400;
    --weekday_shift;
  }
  while (time >= 86400) {
    time -= 86400;
    ++weekday_shift;
  }
  out.wHour = static_cast<WORD>(time / 3600);
  out.wMinute = static_cast<WORD>(time / 60 % 60);
  out.wSecond = static_cast<WORD>(time % 60);
  if (date.kind == PosixTzRule::Date::Kind::kMonthWeekDay) {
    out.wMonth = static_cast<WORD>(date.month);
    out.wDay = static_cast<WORD>(date.week);
    // In C++ the remainder keeps the sign of the dividend, so 7 is added before the second one:
    // Sunday (0) shifted by -1 becomes 6, not -1. wYear stays 0, marking the yearly form.
    out.wDayOfWeek = static_cast<WORD>(((date.weekday + weekday_shift) % 7 + 7) % 7);
  } else {
    std::int64_t day_number = DaysFromCivil(year, 1, 1) + weekday_shift;
    if (date.kind == PosixTzRule::Date::Kind::kJulianNoLeap) {
      // This kind counts from 1 and skips 29 February, so day 60 is 1 March in every year. In a
      // leap year one more day is added from there on: for 2024, 1 January + 59 + 1 is 1 March.
      // The other kind counts from 0 and includes the leap day.
      day_number += date.day - 1 + (IsLeapYear(year) && date.day >= 60 ? 1 : 0);
    } else {
      day_number += date.day;
    }
    std::int64_t y;
    unsigned month, day;
    CivilFromDays(day_number, y, month, day);
    // The year is taken from the computed day, since a weekday_shift can carry a date across New
    // Year.
    out.wYear = static_cast<WORD>(y);
    out.wMonth = static_cast<WORD>(month);
    out.wDay = static_cast<WORD>(day);
  }
  return out;
}

// Describes the zone by its recurring rule and returns which half of the year is in force. The
// clock is read once, so the offset, the returned id and the year used for dates belong to the
// same instant.
DWORD FillZoneInformation(TIME_ZONE_INFORMATION& out, const HostZone& host) {
  std::memset(&out, 0, sizeof(out));
  CopyName(out.StandardName, host.standard_name);
  CopyName(out.DaylightName, host.daylight_name);
  std::uint64_t now = clock::NowFileTime();
  std::int64_t unix_now = UnixSecondsOf(now);
  TimeZone::Offset offset = host.zone->At(unix_now);
  const std::optional<PosixTzRule>& rule = host.zone->rule();
  // Without a daylight rule the transition dates stay zero, which readers of the structure take as
  // no daylight time. A zone with no rule at all reports the offset in force now. Tokyo's 32400
  // seconds give a Bias of -540.
  if (!rule || !rule->has_daylight) {
    std::int32_t standard = rule ? rule->standard_offset : offset.seconds_east;
    out.Bias = -standard / 60;
    return TIME_ZONE_ID_UNKNOWN;
  }
  SYSTEMTIME today{};
  TicksToSystemTime(now, today);
  out.Bias = -rule->standard_offset / 60;
  out.StandardBias = 0;
  // Relative to standard time, not to UTC: offsets of 3600 and 0 give -60.
  out.DaylightBias = -(rule->daylight_offset - rule->standard_offset) / 60;
  // The end of daylight time is the moment standard time begins, so `end` fills StandardDate and
  // `start` fills DaylightDate.
  out.StandardDate = ToTziDate(rule->end, today.wYear);
  out.DaylightDate = ToTziDate(rule->start, today.wYear);
  return offset.daylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

// Lets a caller set the error and return FALSE in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

// The zone is loaded before the override is assigned, so a failure keeps the previous choice. The
// key also serves as the standard name, and the daylight name is derived from it.
bool SetTimeZoneForTesting(const std::string& iana_name, const std::string& windows_key) {
  ZoneState& state = TheZoneState();
  std::lock_guard<std::mutex> lock(state.mutex);
  std::string error;
  const TimeZone* zone = LoadZoneLocked(state, iana_name, &error);
  if (zone == nullptr) return false;
  std::string key = windows_key.empty() ? iana_name : windows_key;
  state.testing = HostZone{zone, key, key, DaylightZoneName(key)};
  return true;
}

// Drops the override but keeps the loaded zones, so HostZone copies already handed out stay
// usable.
void ResetTimeZoneForTesting() {
  ZoneState& state = TheZoneState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.testing.reset();
}

}  // namespace winhost

using winhost::Fail;

void GetSystemTimeAsFileTime(LPFILETIME system_time) {
  if (system_time != nullptr) *system_time = winhost::UInt64ToFileTime(winhost::clock::NowFileTime());
}

void GetSystemTime(LPSYSTEMTIME system_time) {
  if (system_time != nullptr) winhost::TicksToSystemTime(winhost::clock::NowFileTime(), *system_time);
}

// One clock reading serves both the offset lookup and the result, so a transition cannot fall
// between them. If the shifted time leaves the valid range, UTC is written instead.
void GetLocalTime(LPSYSTEMTIME local_time) {
  if (local_time == nullptr) return;
  std::uint64_t now = winhost::clock::NowFileTime();
  winhost::HostZone host = winhost::CurrentZone();
  auto local = winhost::Shift(now, host.zone->At(winhost::UnixSecondsOf(now)).seconds_east);
  winhost::TicksToSystemTime(local.value_or(now), *local_time);
}

// Keeps the low 32 bits, so the count wraps after 2^32 ms, about 49.7 days. Differences taken in
// DWORD arithmetic survive one wrap: 0x10 - 0xFFFFFFF0 is 32.
DWORD GetTickCount() {
  return static_cast<DWORD>(winhost::clock::NowMs());
}

ULONGLONG GetTickCount64() {
  return winhost::clock::NowMs();
}

BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
  if (file_time == nullptr || system_time == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  SYSTEMTIME result{};
  if (!winhost::TicksToSystemTime(winhost::FileTimeToUInt64(*file_time), result)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *system_time = result;
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time) {
  if (system_time == nullptr || file_time == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::uint64_t ticks = 0;
  if (!winhost::SystemTimeToTicks(*system_time, ticks)) return Fail(ERROR_INVALID_PARAMETER);
  *file_time = winhost::UInt64ToFileTime(ticks);
  return TRUE;
}

// Fails when the shifted value would leave the FILETIME range.
BOOL FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_file_time) {
  if (file_time == nullptr || local_file_time == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::uint64_t value = winhost::FileTimeToUInt64(*file_time);
  winhost::HostZone host = winhost::CurrentZone();
  std::int64_t offset = host.zone->At(winhost::UnixSecondsOf(winhost::clock::NowFileTime())).seconds_east;
  auto local = winhost::Shift(value, offset);
  if (!local) return Fail(ERROR_INVALID_PARAMETER);
  *local_file_time = winhost::UInt64ToFileTime(*local);
  return TRUE;
}

// Subtracts the current offset, so it undoes FileTimeToLocalFileTime exactly as long as the offset
// has not changed between the two calls.
BOOL LocalFileTimeToFileTime(const FILETIME* local_file_time, LPFILETIME file_time) {
  if (local_file_time == nullptr || file_time == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::uint64_t value = winhost::FileTimeToUInt64(*local_file_time);
  winhost::HostZone host = winhost::CurrentZone();
  std::int64_t offset = host.zone->At(winhost::UnixSecondsOf(winhost::clock::NowFileTime())).seconds_east;
  auto utc = winhost::Shift(value, -offset);
  if (!utc) return Fail(ERROR_INVALID_PARAMETER);
  *file_time = winhost::UInt64ToFileTime(*utc);
  return TRUE;
}

// Both pointers must be valid. The values are compared rather than subtracted, because a 64-bit
// difference does not fit a LONG.
LONG CompareFileTime(const FILETIME* first, const FILETIME* second) {
  std::uint64_t a = winhost::FileTimeToUInt64(*first), b = winhost::FileTimeToUInt64(*second);
  return a < b ? -1 : (a > b ? 1 : 0);
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* time_zone, const SYSTEMTIME* universal_time,
                                     LPSYSTEMTIME local_time) {
  if (universal_time == nullptr || local_time == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::uint64_t ticks = 0;
  if (!winhost::SystemTimeToTicks(*universal_time, ticks)) return Fail(ERROR_INVALID_PARAMETER);
  std::int64_t unix_seconds = winhost::UnixSecondsOf(ticks);
  std::int64_t offset = 0;
  if (time_zone == nullptr) {
    offset = winhost::CurrentZone().zone->At(unix_seconds).seconds_east;
  } else {
    std::optional<std::int64_t> tz_offset = winhost::TziOffsetAt(*time_zone, unix_seconds);
    if (!tz_offset) return Fail(ERROR_INVALID_PARAMETER);
    offset = *tz_offset;
  }
  auto local = winhost::Shift(ticks, offset);
  SYSTEMTIME result{};
  // The year check catches results that an offset pushes past the end of 30827 while they are
  // still below kFileTimeLimit.
  if (!local || !winhost::TicksToSystemTime(*local, result) || result.wYear > winhost::kMaxYear) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *local_time = result;
  return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* time_zone, const SYSTEMTIME* local_time,
                                     LPSYSTEMTIME universal_time) {
  if (local_time == nullptr || universal_time == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::uint64_t ticks = 0;
  if (!winhost::SystemTimeToTicks(*local_time, ticks)) return Fail(ERROR_INVALID_PARAMETER);
  // The wall-clock reading counted as if it were UTC. Subtracting the zone's offset from it gives
  // the real instant.
  std::int64_t local_seconds = winhost::UnixSecondsOf(ticks);
  std::int64_t offset = 0;
  if (time_zone == nullptr) {
    offset = local_seconds - winhost::CurrentZone().zone->FromLocal(local_seconds);
  } else {
    // Daylight time first (the first occurrence of a repeated hour), then standard time.
    std::int64_t daylight = -(std::int64_t{time_zone->Bias} + time_zone->DaylightBias) * 60;
    std::int64_t standard = -(std::int64_t{time_zone->Bias} + time_zone->StandardBias) * 60;
    // Assumes daylight time, then asks whether it is in force at the resulting instant. With US
    // Eastern rules, 01:30 on 5 November 2023 becomes 05:30 UTC, before the 06:00 change, so
    // daylight holds. The skipped 02:30 on 12 March becomes 06:30 UTC, before the 07:00 start, so
    // the standard offset is used and gives 07:30 UTC.
    std::optional<std::int64_t> at_daylight = winhost::TziOffsetAt(*time_zone, local_seconds - daylight);
    if (!at_daylight) return Fail(ERROR_INVALID_PARAMETER);
    offset = *at_daylight == daylight && time_zone->DaylightDate.wMonth != 0 ? daylight : standard;
  }
  auto utc = winhost::Shift(ticks, -offset);
  SYSTEMTIME result{};
  if (!utc || !winhost::TicksToSystemTime(*utc, result) || result.wYear > winhost::kMaxYear) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *universal_time = result;
  return TRUE;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION time_zone) {
  if (time_zone == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  return winhost::FillZoneInformation(*time_zone, winhost::CurrentZone());
}

// Fills the basic structure first and copies it across field by field, so both calls describe the
// zone alike; only the key name and the disabled flag are added here.
DWORD GetDynamicTimeZoneInformation(PDYNAMIC_TIME_ZONE_INFORMATION time_zone) {
  if (time_zone == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  winhost::HostZone host = winhost::CurrentZone();
  TIME_ZONE_INFORMATION basic{};
  DWORD id = winhost::FillZoneInformation(basic, host);
  std::memset(time_zone, 0, sizeof(*time_zone));
  time_zone->Bias = basic.Bias;
  std::memcpy(time_zone->StandardName, basic.StandardName, sizeof(basic.StandardName));
  time_zone->StandardDate = basic.StandardDate;
  time_zone->StandardBias = basic.StandardBias;
  std::memcpy(time_zone->DaylightName, basic.DaylightName, sizeof(basic.DaylightName));
  time_zone->DaylightDate = basic.DaylightDate;
  time_zone->DaylightBias = basic.DaylightBias;
  std::u16string key = winhost::Utf8ToWide(host.key);
  // At most 127 units are copied; the memset above supplies the terminator.
  std::size_t count = std::min<std::size_t>(key.size(), 127);
  std::memcpy(time_zone->TimeZoneKeyName, key.data(), count * sizeof(WCHAR));
  time_zone->DynamicDaylightTimeDisabled = FALSE;
  return id;
}
