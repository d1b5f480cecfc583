// The running Windows in one process-wide record: the version (corrected by the true version numbers),
// the edition from the product number, Server Core and Nano Server installations, the short edition
// code and the release name. Filled on the first call to GetWindowsVersionInfo; make that call before
// other threads make theirs.
#pragma once

#include "platform/base/system.h"
#include "platform/base/types.h"

namespace qvsrv {

constexpr DWORD kWinVersionR2 = 0x01;
constexpr DWORD kWinVersionClient = 0x02;
constexpr DWORD kWinVersionServer = 0x04;
constexpr DWORD kWinVersionEmbedded = 0x08;
constexpr DWORD kWinVersionServerCore = 0x10;
constexpr DWORD kWinVersionNano = 0x20;

struct WINVERSIONINFO {
  OSVERSIONINFOEXW version;
  DWORD productType;         // GetProductInfo's product number
  DWORD edition;             // 0 when unknown
  DWORD shortEdition;        // 0 for a client edition
  DWORD flags;               // kWinVersion...
  const WCHAR* editionName;  // static texts; empty when unknown
  const WCHAR* shortEditionCode;
  const WCHAR* releaseName;
};

const WINVERSIONINFO& GetWindowsVersionInfo();

// Builds the record afresh from the system (what the first GetWindowsVersionInfo call keeps).
WINVERSIONINFO BuildWindowsVersionInfo();

// The release name for a version: class 1 workstation, 3 server (and domain controller). Windows 10.0
// is told apart by its build: servers 14393 "Server 2016", 17763 "Server 2019", 20348 "Server 2022",
// 26100 "Server 2025" (the newest at or below the build), clients from 22000 "11".
const WCHAR* WindowsReleaseName(BYTE product_type, DWORD major, DWORD minor, DWORD build);

}  // namespace qvsrv
