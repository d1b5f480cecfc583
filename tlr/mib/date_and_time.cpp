/*
 * Builds the eight bytes by plain casts: the year 2024 (0x07E8) gives 7 and 232, and 987
 * milliseconds give 9.
 */
#include "tlr/mib/date_and_time.h"

DateAndTime SystemTimeToDateAndTime(const SYSTEMTIME& time) {
  return DateAndTime{static_cast<BYTE>(time.wYear >> 8), static_cast<BYTE>(time.wYear),
                     static_cast<BYTE>(time.wMonth),     static_cast<BYTE>(time.wDay),
                     static_cast<BYTE>(time.wHour),      static_cast<BYTE>(time.wMinute),
                     static_cast<BYTE>(time.wSecond),    static_cast<BYTE>(time.wMilliseconds / 100)};
}
