// System time, tick counts, and conversions between FILETIME, SYSTEMTIME and local time.
//
// All time comes from the platform clock (platform/base/clock.h), so a scaled or manual clock moves
// it too. The local time zone is the machine description's (identity.time_zone: an IANA zone read
// from the system's tz database, and the Windows zone key name); tests may set another.
//
// As on Windows, FileTimeToLocalFileTime and LocalFileTimeToFileTime apply the offset in force now,
// whatever the date converted (a summer time stamp converted in winter comes out an hour off);
// SystemTimeToTzSpecificLocalTime and TzSpecificLocalTimeToSystemTime apply the offset in force at
// the time converted.
#pragma once

#include <string>

#include "platform/base/types.h"

struct TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes: UTC = local time + Bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;  // when standard time begins (wYear 0: wDay-th wDayOfWeek of wMonth, 5 = last)
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;  // when daylight time begins; wMonth 0 when the zone has none
  LONG DaylightBias;
};
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172);
using PTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

struct DYNAMIC_TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
  WCHAR TimeZoneKeyName[128];
  BOOLEAN DynamicDaylightTimeDisabled;
};
static_assert(sizeof(DYNAMIC_TIME_ZONE_INFORMATION) == 432);
using PDYNAMIC_TIME_ZONE_INFORMATION = DYNAMIC_TIME_ZONE_INFORMATION*;

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

void GetSystemTimeAsFileTime(LPFILETIME system_time);
void GetSystemTime(LPSYSTEMTIME system_time);
void GetLocalTime(LPSYSTEMTIME local_time);
DWORD GetTickCount();
ULONGLONG GetTickCount64();

BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time);
BOOL FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_file_time);
BOOL LocalFileTimeToFileTime(const FILETIME* local_file_time, LPFILETIME file_time);
LONG CompareFileTime(const FILETIME* first, const FILETIME* second);

// time_zone null: the host's zone, with the rules of its tz database for the date converted.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* time_zone, const SYSTEMTIME* universal_time,
                                     LPSYSTEMTIME local_time);
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* time_zone, const SYSTEMTIME* local_time,
                                     LPSYSTEMTIME universal_time);

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION time_zone);
DWORD GetDynamicTimeZoneInformation(PDYNAMIC_TIME_ZONE_INFORMATION time_zone);

namespace winhost {

// Makes the host's zone `iana_name` ("America/New_York") with the Windows key `windows_key` ("Eastern
// Standard Time"; empty: the IANA name) until reset. False, leaving the zone as it was, when the zone
// cannot be read. For tests.
bool SetTimeZoneForTesting(const std::string& iana_name, const std::string& windows_key = "");
// Back to the machine description's zone.
void ResetTimeZoneForTesting();

// FILETIME <-> 100 ns units since 1601.
inline ULONGLONG FileTimeToUInt64(const FILETIME& time) {
  return (ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}
inline FILETIME UInt64ToFileTime(ULONGLONG value) {
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

}  // namespace winhost
