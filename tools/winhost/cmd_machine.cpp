// winhost machine: the simulated server's identity, as the platform answers it.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/base/system.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/machine/identity.h"
#include "platform/machine/machine.h"
#include "tools/winhost/command.h"

namespace {

// Prints a fixed report of the simulated server, gathered through Windows API calls and the
// platform's own identity record. RunMachine first deals with arguments, then takes the version,
// time zone and local time, and only then prints. ComputerName and ProductType turn single API
// answers into text for it, with a placeholder where there is no usable answer. It changes nothing
// on the host.
std::string ComputerName(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  // This call only asks for the size, which counts the terminating null.
  GetComputerNameExW(format, nullptr, &size);
  std::u16string name(size, u'\0');
  if (size == 0 || !GetComputerNameExW(format, name.data(), &size)) return "(unavailable)";
  // On success the size no longer counts the null, so this trims it: a name of 4 letters asks for
  // 5 units and ends with 4.
  name.resize(size);
  return winhost::WideToUtf8(name);
}

const char* ProductType(BYTE type) {
  switch (type) {
    case VER_NT_WORKSTATION:
      return "workstation";
    case VER_NT_DOMAIN_CONTROLLER:
      return "domain controller";
    case VER_NT_SERVER:
      return "server";
    default:
      return "unknown";
  }
}

int RunMachine(int argc, char** argv) {
  // Help goes to standard output with code 0; other arguments get the same text on standard error
  // with kUsageError.
  if (argc > 1) {
    const bool help = winhost::tool::AsksForUsage(argc, argv);
    if (!help) std::fprintf(stderr, "winhost machine: takes no arguments\n");
    std::fprintf(help ? stdout : stderr,
                 "Usage: winhost machine\n"
                 "Prints the identity of the simulated server: names, OS version and time zone.\n");
    return help ? 0 : winhost::tool::kUsageError;
  }
  OSVERSIONINFOEXW version{};
  // The size must be set before the call, because it tells GetVersionExW that the longer
  // structure, with product type and suite mask, was passed.
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version));
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  // The return value tells whether daylight time is in force now; the offset and the zone name
  // below both depend on it.
  DWORD zone_id = GetDynamicTimeZoneInformation(&zone);
  SYSTEMTIME local{};
  GetLocalTime(&local);
  const winhost::HostIdentity& identity = winhost::Identity();

  std::printf("Machine description:  %s\n", winhost::MachineDir().c_str());
  std::printf("Computer name:        %s\n", ComputerName(ComputerNameNetBIOS).c_str());
  std::printf("DNS host name:        %s\n", ComputerName(ComputerNameDnsHostname).c_str());
  std::printf("DNS domain:           %s\n", ComputerName(ComputerNameDnsDomain).c_str());
  std::printf("Fully qualified name: %s\n", ComputerName(ComputerNamePhysicalDnsFullyQualified).c_str());
  std::printf("OS:                   %s\n", identity.os.product_name.c_str());
  std::printf("OS version:           %lu.%lu.%lu", static_cast<unsigned long>(version.dwMajorVersion),
              static_cast<unsigned long>(version.dwMinorVersion),
              static_cast<unsigned long>(version.dwBuildNumber));
  // The service pack text is empty on a system without one, and then no trailing space is printed.
  if (version.szCSDVersion[0] != u'\0') std::printf(" %s", winhost::WideToUtf8(version.szCSDVersion).c_str());
  std::printf("\n");
  std::printf("Product type:         %s (suite mask 0x%04X)\n", ProductType(version.wProductType),
              version.wSuiteMask);
  // Windows gives the bias as minutes to add to local time to reach UTC, so the sign is turned to
  // get minutes east. A Bias of -60 with a DaylightBias of -60 gives 120 in summer, printed as
  // UTC+02:00.
  long east = -static_cast<long>(zone.Bias + (zone_id == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0));
  std::string now_named =
      winhost::WideToUtf8(zone_id == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightName : zone.StandardName);
  // The sign is printed apart from the digits because division would lose it: -30 minutes has 0
  // whole hours, yet must show as -00:30.
  std::printf("Time zone:            %s (%s), now %s, UTC%c%02ld:%02ld\n",
              winhost::WideToUtf8(zone.TimeZoneKeyName).c_str(), identity.time_zone.c_str(),
              now_named.c_str(), east < 0 ? '-' : '+', (east < 0 ? -east : east) / 60,
              (east < 0 ? -east : east) % 60);
  std::printf("Local time:           %04u-%02u-%02u %02u:%02u:%02u\n", local.wYear, local.wMonth, local.wDay,
              local.wHour, local.wMinute, local.wSecond);
  return 0;
}

}  // namespace

WINHOST_COMMAND(machine, "Shows the simulated server's identity (names, OS version, time zone)", RunMachine);
