// The host's identity: computer names and the OS version, as the machine description states them.
#pragma once

#include "platform/base/types.h"

enum COMPUTER_NAME_FORMAT {
  ComputerNameNetBIOS,
  ComputerNameDnsHostname,
  ComputerNameDnsDomain,
  ComputerNameDnsFullyQualified,
  ComputerNamePhysicalNetBIOS,
  ComputerNamePhysicalDnsHostname,
  ComputerNamePhysicalDnsDomain,
  ComputerNamePhysicalDnsFullyQualified,
  ComputerNameMax
};

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// Sizes in characters (W) or bytes (A). A buffer too small (or null with *size 0) fails with
// ERROR_MORE_DATA (GetComputerNameEx) or ERROR_BUFFER_OVERFLOW (GetComputerName) and sets *size to the
// size needed, the terminating NUL included; on success *size is the length without the NUL.
// This host is not a cluster node: the physical names equal the others.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT name_type, LPWSTR buffer, LPDWORD size);
BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT name_type, LPSTR buffer, LPDWORD size);
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276);

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXW) == 284);

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156);

using LPOSVERSIONINFOW = OSVERSIONINFOW*;
using POSVERSIONINFOEXW = OSVERSIONINFOEXW*;
using LPOSVERSIONINFOEXW = OSVERSIONINFOEXW*;
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
using RTL_OSVERSIONINFOW = OSVERSIONINFOW;
using PRTL_OSVERSIONINFOW = OSVERSIONINFOW*;
using RTL_OSVERSIONINFOEXW = OSVERSIONINFOEXW;

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
constexpr BYTE VER_NT_SERVER = 3;
constexpr WORD VER_SUITE_SMALLBUSINESS = 0x0001;
constexpr WORD VER_SUITE_ENTERPRISE = 0x0002;
constexpr WORD VER_SUITE_TERMINAL = 0x0010;
constexpr WORD VER_SUITE_DATACENTER = 0x0080;
constexpr WORD VER_SUITE_SINGLEUSERTS = 0x0100;
constexpr WORD VER_SUITE_PERSONAL = 0x0200;
constexpr WORD VER_SUITE_BLADE = 0x0400;
constexpr WORD VER_SUITE_STORAGE_SERVER = 0x2000;
constexpr WORD VER_SUITE_COMPUTE_SERVER = 0x4000;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);

// The version the machine description states (an application here always sees the true version).
// dwOSVersionInfoSize must be the size of the OSVERSIONINFO or OSVERSIONINFOEX form passed; other
// sizes fail with ERROR_INSUFFICIENT_BUFFER.
BOOL GetVersionExW(LPOSVERSIONINFOW version_information);
BOOL GetVersionExA(LPOSVERSIONINFOA version_information);
// Low byte major, second byte minor, high word build number.
DWORD GetVersion();
// The product type (edition) the machine description states ("product_info"), for any version from
// 6.0 on; for an earlier version FALSE with PRODUCT_UNDEFINED. ERROR_INVALID_PARAMETER for a null
// `product_type`.
constexpr DWORD PRODUCT_UNDEFINED = 0;
BOOL GetProductInfo(DWORD os_major, DWORD os_minor, DWORD sp_major, DWORD sp_minor, PDWORD product_type);

extern "C" {
// Exported with C names so that code looking them up in "ntdll" by name finds them.
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW version_information);
// The build number carries 0xF0000000 in its upper bits, as Windows reports a release build.
void RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build);
// "user32": SM_SERVERR2 (89) is non-zero for an R2 release (the description's "server_r2"); every
// other metric is 0 on this host, which has no display.
int GetSystemMetrics(int index);
}
constexpr int SM_SERVERR2 = 89;

// The processor architecture codes of SYSTEM_INFO.
constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
static_assert(sizeof(SYSTEM_INFO) == 48);
using LPSYSTEM_INFO = SYSTEM_INFO*;

// The machine as a native process sees it: the architecture is the machine description's
// `processor_architecture`; the page size is 4096 bytes, the allocation granularity 64 KiB and the
// user address range that of a 64-bit process. The processor count, mask, type, level and revision
// are not described by the machine and stay 0.
void GetNativeSystemInfo(LPSYSTEM_INFO system_info);
// The same for the calling process: every process here is native (64-bit), so both answer alike.
void GetSystemInfo(LPSYSTEM_INFO system_info);
