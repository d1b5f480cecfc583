// The service's configuration: the Enable flags and the global poll interval, read from
// HKLM\SYSTEM\CurrentControlSet\services\qvetlr\Parameters at service start.
#pragma once

#include "platform/base/types.h"

// Each flag is 1 (enabled) or 0. Written by ReadParameters before any thread that reads them starts.
struct TLR_PARAMETERS {
  DWORD EnableDataCollection;
  DWORD EnableBlackbox;
  DWORD EnableAgentX;
  DWORD EnableTraps;
  DWORD EnableUtilization;
  DWORD EnableDeviceWatcher;
  DWORD EnableNetworkWatcher;
  DWORD EnableEventLogWatcher;
  DWORD EnableMIB2;
  DWORD EnableKPZHOST;
  DWORD EnableKPZIDE;
  DWORD EnableKPZNIC;
  DWORD EnableKPZSAS;
  DWORD EnableKPZSTDEQ;
  DWORD EnableKPZFCA;
  DWORD EnableKPZWINOSMGMT;
  DWORD EnableKPZISCSI;
  DWORD PollInterval;  // seconds, the global poll interval
};

extern TLR_PARAMETERS g_Parameters;

inline constexpr WCHAR kTlrParametersKey[] = u"SYSTEM\\CurrentControlSet\\services\\qvetlr\\Parameters";
constexpr DWORD kDefaultPollInterval = 3600;
constexpr DWORD kMinPollInterval = 10;
constexpr DWORD kMaxPollInterval = 3600;

// Sets every flag to 1 and the poll interval to 3600, then reads the key: a REG_DWORD of 4 bytes gives
// 1 (nonzero) or 0; any other value keeps the default. PollInterval is taken when it lies in 10..3600.
// A key that can't be opened leaves the defaults.
void ReadParameters();
