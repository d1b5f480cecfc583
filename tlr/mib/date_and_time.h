// The SNMP DateAndTime of a Windows date: the 8-byte form without a time zone (RFC 2579).
#pragma once

#include <array>

#include "platform/base/types.h"

using DateAndTime = std::array<BYTE, 8>;

// Year big-endian, then month, day, hour, minutes and seconds (the low byte of each field) and the
// deci-seconds (milliseconds / 100, rounded down). The day of week is not used. The fields are copied
// as they come: checking the date is the caller's business.
DateAndTime SystemTimeToDateAndTime(const SYSTEMTIME& time);
