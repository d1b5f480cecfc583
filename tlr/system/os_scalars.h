// The host's operating system in the host MIB group (tornel.11.2.2): caption, version and build texts,
// the host OS type code, the computer name and a one-line system description. Also the health-log
// "OS Info" record (once per process, and again after the processor's health log was cleared or
// disabled and enabled) and the OS type code under SYSTEM\QVTLRHost, where the software catalogue
// reads it. The host collector calls CollectOsScalars first in each of its collections.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

class DATACOLLECTOR;
class MIBTREE;

// What the process knows of the OS: filled once from WMI's Win32_OperatingSystem and the native
// system information, then kept until the process ends. All 0 until filled, and when WMI gives no
// instance.
struct OsVersionInfo {
  INT major = 0;
  INT minor = 0;
  INT build = 0;
  WORD service_pack_major = 0;
  BYTE product_type = 0;            // 1 workstation, 2 domain controller, 3 server
  WORD processor_architecture = 0;  // 0 x86, 6 Itanium, 9 x64
};

// The first collection step of the host group: fills OsVersionInfo once per process; on the first
// cycle (`first_cycle`) writes the OS scalars into the snapshot and stores HostOsType; writes "OS Info"
// when it is due. `collector` is the host collector (not used).
void CollectOsScalars(DATACOLLECTOR* collector, bool first_cycle, MIBTREE* snapshot);

// The process-wide values (zeros before the first CollectOsScalars).
const OsVersionInfo& GetOsVersionInfo();

// The host OS type code of `info` (first matching row of the type table; 1 for any other system).
DWORD HostOsTypeFor(const OsVersionInfo& info);
// The code of the process-wide values, also stored as the DWORD HostOsType under SYSTEM\QVTLRHost.
DWORD ComputeHostOsType();

// `Caption` of the first Win32_OperatingSystem instance, read anew on each call; empty when none.
std::string GetOsCaption();
// "major.minor.build" (`with_build`) or "major.minor" of the process-wide values.
std::string FormatOsVersion(bool with_build);
// "Build <build>", followed by a blank and CurrentType when that value is readable.
std::string FormatOsBuild();
// The NetBIOS computer name as `get_name` (GetComputerNameA) gives it in a 260-byte buffer, or
// "Unknown" when it fails.
std::string GetComputerNameText(BOOL (*get_name)(LPSTR, LPDWORD) = nullptr);
// "Hardware: <CPU> <system> - Software: Windows Version <version> (Build <build> <type>)" from the
// registry; unreadable pieces are empty; at most 259 characters.
std::string BuildSystemDescription();
std::string StrConcat(std::string_view first, std::string_view second);

// A decimal number as C's atoi reads it (leading blanks, a sign, the digits up to the first other
// character; no digits give 0), but false when the number does not fit in 32 signed bits.
bool ParseDecimal(std::string_view text, INT& value);

// Tests: forget the process-wide values and flags, as in a new process.
void ResetOsScalarsForTesting();
