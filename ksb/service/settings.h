// The settings the bridge service reads: `PollInterval` and `TrapPollCycleInMilliSeconds` from the
// main service's Parameters key (never written here), `CollectionAge` in the MIB store root.
#pragma once

#include "common/regkey.h"
#include "platform/base/types.h"

inline constexpr WCHAR kParametersKey[] = u"SYSTEM\\CurrentControlSet\\services\\qvetlr\\Parameters";
inline constexpr WCHAR kPollIntervalValue[] = u"PollInterval";
inline constexpr WCHAR kTrapPollCycleValue[] = u"TrapPollCycleInMilliSeconds";
inline constexpr WCHAR kCollectionAgeValue[] = u"CollectionAge";

constexpr DWORD kDefaultPollInterval = 300;
constexpr DWORD kMinPollInterval = 10;
constexpr DWORD kMaxPollInterval = 3600;
constexpr DWORD kDefaultTrapPollCycleMs = 500;

// The poll interval in seconds: 300 unless the value is a REG_DWORD of 4 bytes, else that value held
// to 10..3600.
DWORD ReadPollInterval(RegKey& parameters);
// The trap-poll cycle in milliseconds: 500 unless the value is a REG_DWORD of 4 bytes, else that value
// as it is (0 polls in every pass).
DWORD ReadTrapPollCycle(RegKey& parameters);
// `CollectionAge`, or `fallback` when it is absent or not a REG_DWORD of 4 bytes.
DWORD ReadCollectionAge(RegKey& store, DWORD fallback);
