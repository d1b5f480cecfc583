/*
 * Fills a caller's OSInformation record with telnet port state, host name, OS texts, type code and
 * memory sizes, and writes it to the store as one binary value. BuildOsInformation first clears
 * its text fields, so a lookup that fails leaves an empty field and not an old one, then takes
 * either the appliance INI texts or the Windows ones. Memory counts and the write are separate
 * calls, and the write stores whatever the record holds, so it belongs last. The host flags are
 * cached for the process under a mutex.
 */
#include "dunmore/os_information.h"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mib_store.h"
#include "dunmore/appliance.h"
#include "dunmore/host_event.h"
#include "dunmore/store_keys.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/files/drive_files.h"
#include "platform/perf/perf.h"
#include "platform/registry/registry.h"
#include "platform/winsock/winsock.h"

namespace dunmore {

namespace osi = os_information;

namespace {

constexpr std::size_t kTextLimit = 255;
constexpr WCHAR kHostFlagsValue[] = u"HostFlags";
constexpr char kCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr WORD kTelnetPort = 23;

// A REG_SZ value of at most `limit` characters; empty when it is missing, longer, or of another type.
// With `cut`, a longer value gives its first `limit` characters instead.
std::string ReadText(HKEY key, const char* name, std::size_t limit, bool cut = false) {
  if (key == nullptr) return {};
  DWORD type = 0;
  DWORD size = 0;
  // The first query gets only type and size, so that the buffer can be made to fit.
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
    return {};
  std::vector<BYTE> data(static_cast<std::size_t>(size) + 1, 0);
  // The buffer's capacity goes in and the bytes read come out. A value that grew since the first
  // query fails with ERROR_MORE_DATA and gives an empty text.
  DWORD read = size;
  if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &read) != ERROR_SUCCESS || type != REG_SZ)
    return {};
  // The text ends at the first NUL within the bytes really read.
  std::string text(reinterpret_cast<const char*>(data.data()), std::min<std::size_t>(read, size));
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  if (text.size() > limit) {
    if (!cut) return {};
    text.resize(limit);
  }
  return text;
}

// The leading decimal number of a text; 0 when it does not start with a digit or overflows.
DWORD DecimalOf(std::string_view text) {
  DWORD value = 0;
  // Parsing stops at the first character that isn't a digit, so "9600" gives 9600 and "6.3" gives
  // 6. On overflow from_chars reports an error, which becomes 0.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() ? value : 0;
}

std::string Format(const char* format, DWORD a, DWORD b) {
  // Large enough for "%u.%u": two numbers of at most 10 digits, the dot and the NUL take 22 bytes.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(a), static_cast<unsigned>(b));
  return buffer;
}

std::string BuildText(const std::string& service_pack, DWORD build) {
  // "Service Pack 1" and 7601 give "Service Pack 1, Build 7601"; without a service pack it is
  // "Build 7601".
  std::string text = "Build " + std::to_string(build);
  return service_pack.empty() ? text : service_pack + ", " + text;
}

const char* EditionOf(DWORD product_type) {
  switch (product_type) {
    case 1:
      return "Ultimate Edition";
    case 2:
      return "Home Basic Edition";
    case 3:
      return "Home Premium Edition";
    case 4:
    case 10:
      return "Enterprise Edition";
    case 6:
      return "Business Edition";
    case 8:
      return "Datacenter Edition";
    case 11:
      return "Starter Edition";
    case 12:
      return "Datacenter Edition (core installation)";
    case 13:
      return "Standard Edition (core installation)";
    case 14:
      return "Enterprise Edition (core installation)";
    case 17:
      return "Web Server Edition";
    case 18:
      return "Cluster Server Edition";
    case 25:
      return "Premium Edition";
    case 33:
      return "Foundation Edition";
    // Also reached with product type 0, which is what remains when GetProductInfo can't tell the
    // edition.
    default:
      return "Standard Edition";
  }
}

const char* EditionOfSuite(WORD suite_mask) {
  // Several bits can be set at once and the first match wins: a mask with both the datacenter and
  // the enterprise bit is a Datacenter Edition.
  if (suite_mask & VER_SUITE_DATACENTER) return "Datacenter Edition";
  if (suite_mask & VER_SUITE_ENTERPRISE) return "Enterprise Edition";
  if (suite_mask & VER_SUITE_STORAGE_SERVER) return "Storage Server";
  if (suite_mask & VER_SUITE_BLADE) return "Web Edition";
  if (suite_mask & VER_SUITE_SMALLBUSINESS) return "Small Business Server";
  return "Standard Edition";
}

// Ends `name` right after the first `part`; false when it does not hold it.
bool EndAfter(std::string& name, std::string_view part) {
  const std::size_t at = name.find(part);
  if (at == std::string::npos) return false;
  name.resize(at + part.size());
  return true;
}

// Later releases that report registry version 6.3 keep their own name: "Windows Server <year>" for a
// server year above 2016, "Windows <n>" for a client n above 8.1. None for any other product name.
std::optional<std::string> LaterReleaseName(const std::string& product_name, bool server) {
  if (server) {
    constexpr std::string_view kPrefix = "Windows Server ";
    if (product_name.rfind(kPrefix, 0) != 0) return std::nullopt;
    const std::string_view rest = std::string_view(product_name).substr(kPrefix.size());
    // The year must be exactly four characters, ended by a space or the end of the name. "Windows
    // Server 2019 Standard" gives "Windows Server 2019", while "Windows Server 20190" is refused.
    if (rest.size() < 4 || (rest.size() > 4 && rest[4] != ' ')) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i)
      if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
    if (DecimalOf(rest.substr(0, 4)) <= 2016) return std::nullopt;
    return std::string(kPrefix) + std::string(rest.substr(0, 4));
  }
  constexpr std::string_view kPrefix = "Windows ";
  if (product_name.rfind(kPrefix, 0) != 0) return std::nullopt;
  const std::string_view rest = std::string_view(product_name).substr(kPrefix.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
    ++digits;
  // "Windows 10 Pro" gives "Windows 10". In "Windows 8.1 Pro" the digit is followed by a dot, so
  // there is no later name and the caller's own default applies.
  if (digits == 0 || (digits < rest.size() && rest[digits] != ' ')) return std::nullopt;
  // Whole numbers only: above 8.1 means 9 or more.
  if (DecimalOf(rest.substr(0, digits)) < 9) return std::nullopt;
  return std::string(kPrefix) + std::string(rest.substr(0, digits));
}

struct CurrentVersion {
  std::string product_name;
  std::string current_type;
  std::string current_version;
  std::string installation_type;
  std::string current_build;
  std::string csd_version;
  DWORD build = 0;
  DWORD rmajor = 0;
  DWORD rminor = 0;
};

CurrentVersion ReadCurrentVersion() {
  CurrentVersion v;
  OpenKey key;
  // Without the key the texts stay empty and the numbers 0. BuildOsTexts then sees a registry
  // major version below 6 and takes version and build from GetVersionExA.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_READ, key.Out()) != ERROR_SUCCESS)
    return v;
  // A product name of 64 characters or more keeps its first 63 rather than none.
  v.product_name = ReadText(key.Get(), "ProductName", 63, true);
  v.current_type = ReadText(key.Get(), "CurrentType", 63);
  v.current_version = ReadText(key.Get(), "CurrentVersion", 31);
  v.installation_type = ReadText(key.Get(), "InstallationType", 63);
  v.current_build = ReadText(key.Get(), "CurrentBuild", 31);
  v.csd_version = ReadText(key.Get(), "CSDVersion", 63);
  v.build = DecimalOf(v.current_build);
  const std::string_view version = v.current_version;
  const std::size_t dot = version.find('.');
  // Without a dot, substr takes the whole text as the major number and the minor stays 0. "6.3"
  // gives 6 and 3; a third part would be dropped.
  v.rmajor = DecimalOf(version.substr(0, dot));
  if (dot != std::string_view::npos) {
    const std::string_view rest = version.substr(dot + 1);
    v.rminor = DecimalOf(rest.substr(0, rest.find('.')));
  }
  return v;
}

// Sets only name and version, each with a default for a missing INI entry. Build text and type
// code keep the cleared values BuildOsInformation gave them.
void BuildApplianceTexts(osi::Record& record) {
  char text[kTextLimit + 1];
  GetPrivateProfileStringA(kApplianceSection, "OsName", "Tornel Appliance Operating System", text,
                           sizeof text, kApplianceIniPath);
  osi::PutText(record, osi::kOsName, osi::kOsNameWidth, text);
  GetPrivateProfileStringA(kApplianceSection, "OsVersion", "1.0", text, sizeof text, kApplianceIniPath);
  osi::PutText(record, osi::kOsVersion, osi::kOsVersionWidth, text);
}

// Combines two sources: GetVersionExA, whose answer Windows may limit for programs that don't
// declare support for later releases, and the registry's CurrentVersion values. The registry
// decides from minor version 2 on; below that the API's numbers do.
void BuildOsTexts(osi::Record& record) {
  const CurrentVersion cv = ReadCurrentVersion();
  std::string name = cv.product_name;
  BYTE code = osi::kOsTypeUnknown;

  OSVERSIONINFOEXA version{};
  version.dwOSVersionInfoSize = sizeof version;
  // On this path only the product name is written; version, build and type code stay as the caller
  // cleared them.
  if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version)) ||
      version.dwPlatformId != VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 5) {
    osi::PutText(record, osi::kOsName, osi::kOsNameWidth, name);
    return;
  }
  std::string service_pack(version.szCSDVersion, strnlen(version.szCSDVersion, sizeof version.szCSDVersion));

  // Both sources must be below 6; an unreadable registry version counts as 0 and so doesn't stand
  // in the way.
  if (version.dwMajorVersion < 6 && cv.rmajor < 6) {
    code = version.dwMinorVersion < 2 ? osi::kOsType50 : osi::kOsType52;
    name += ", x64 ";
    name += EditionOfSuite(version.wSuiteMask);
  } else {
    // Only provisional: the workstation, 2008 R2 and registry branches below may replace it. An
    // API version of 10.0 also has minor 0 and is first named "Windows Vista" on a workstation,
    // until a registry minor of 3 renames it.
    if (version.dwMinorVersion < 2) code = osi::kOsType6x;
    if (version.wProductType == VER_NT_WORKSTATION) {
      name.clear();
      if (version.dwMinorVersion == 0) {
        name = "Windows Vista";
        code = osi::kOsTypeWorkstation60;
      } else if (version.dwMinorVersion == 1) {
        name = "Windows 7";
        code = osi::kOsTypeWorkstation61;
      }
    } else if (EndAfter(name, "2008 R2")) {
      code = osi::kOsTypeServer2008R2;
    } else {
      EndAfter(name, "2008");
    }
    if (cv.rminor >= 2) {
      const bool server = cv.installation_type == "Server";
      if (cv.rminor == 2) {
        name = server ? "Windows Server 2012" : "Windows 8";
        code = server ? osi::kOsTypeServer62 : osi::kOsTypeWorkstation62;
      } else if (cv.rminor == 3) {
        // 2016 is tested here because LaterReleaseName accepts only years above it.
        if (server && name.find("2016") != std::string::npos) {
          name = "Windows Server 2016";
          code = osi::kOsTypeServer2016;
        } else {
          code = server ? osi::kOsTypeServer63 : osi::kOsTypeWorkstation63;
          // The code stays that of the registry version; the name is the release's own.
          name = LaterReleaseName(cv.product_name, server)
                     .value_or(server ? "Windows Server 2012 R2" : "Windows 8.1");
        }
      } else {
        // For a registry minor version above 3 only the code changes; the name stays as built so
        // far.
        code = osi::kOsTypeLater;
      }
    }
    name += ", x64 ";
    DWORD product_type = 0;
    // The edition is asked for with the version numbers of the source that named the release.
    if (cv.rminor < 2) {
      GetProductInfo(version.dwMajorVersion, version.dwMinorVersion, 0, 0, &product_type);
    } else {
      GetProductInfo(cv.rmajor, cv.rminor, 0, 0, &product_type);
    }
    // This edition belongs inside the name, so the text is cut at the year and ", x64 " goes with
    // it: "Windows Server 2012 R2, x64 " becomes "Windows Server 2012 R2 Essentials ". The R2 form
    // is tried first because "2012" matches both.
    if (product_type == 50) {
      if (const std::size_t at = name.find("2012 R2"); at != std::string::npos) {
        name = name.substr(0, at) + "2012 R2 Essentials ";
      } else if (const std::size_t at2 = name.find("2012"); at2 != std::string::npos) {
        name = name.substr(0, at2) + "2012 Essentials ";
      }
    } else {
      name += EditionOf(product_type);
    }
  }

  std::string version_text;
  std::string build_text;
  // Service pack, version and build come from one source together: GetVersionExA below registry
  // version 6, the registry from there on. Version 5.2 with "Service Pack 2" and build 3790 gives
  // "5.2" and "Service Pack 2, Build 3790".
  if (cv.rmajor < 6) {
    if (!service_pack.empty()) name += " " + service_pack;
    version_text = Format("%u.%u", version.dwMajorVersion, version.dwMinorVersion);
    build_text = BuildText(service_pack, version.dwBuildNumber);
  } else {
    version_text = Format("%u.%u", cv.rmajor, cv.rminor);
    if (!cv.csd_version.empty()) name += " " + cv.csd_version;
    build_text = BuildText(cv.csd_version, cv.build);
  }
  if (!cv.current_type.empty()) build_text += " " + cv.current_type;

  osi::PutText(record, osi::kOsName, osi::kOsNameWidth, name);
  osi::PutText(record, osi::kOsVersion, osi::kOsVersionWidth, version_text);
  osi::PutText(record, osi::kOsBuild, osi::kOsBuildWidth, build_text);
  record[osi::kOsType] = code;
}

// HostFlags: read until it has been read once (a missing value counts as read, 0).
std::mutex g_probe_mutex;
bool g_flags_read = false;
DWORD g_host_flags = 0;

DWORD HostFlags() {
  // Held across the registry read as well, so concurrent first callers don't race on the two
  // cached values.
  std::lock_guard lock(g_probe_mutex);
  if (g_flags_read) return g_host_flags;
  OpenKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return 0;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status =
      RegQueryValueExW(key.Get(), kHostFlagsValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  // A missing value is a final answer and is cached. The failures around it, such as a key that
  // can't be opened or a value of another type or size, return 0 uncached, so the next call reads
  // again.
  if (status == ERROR_FILE_NOT_FOUND) {
    g_flags_read = true;
    g_host_flags = 0;
    return 0;
  }
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return 0;
  g_flags_read = true;
  g_host_flags = value;
  return value;
}

bool StartSockets() {
  // The static initialiser runs once even with concurrent callers, and its outcome is kept, so a
  // failed start isn't tried again in this process.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
  }();
  return started;
}

}  // namespace

void ResetTelnetProbeForTesting() {
  std::lock_guard lock(g_probe_mutex);
  g_flags_read = false;
  g_host_flags = 0;
}

bool ProbeTelnetPort() {
  // Bit 0 of the host flags turns the probe off, and the port is then reported as free.
  if ((HostFlags() & 1) != 0) return false;
  if (!StartSockets()) return false;
  bool ipv6 = false;
  // IPv6 is used only where no IPv4 socket can be created.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    s = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    ipv6 = true;
  }
  int result = 0;
  if (ipv6) {
    SOCKADDR_IN6 address{};
    // The address itself stays zero, the wildcard, so the bind asks for the port on all local
    // addresses. The socket never listens.
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(kTelnetPort);
    result = bind(s, reinterpret_cast<const SOCKADDR*>(&address), sizeof address);
  } else {
    SOCKADDR_IN address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kTelnetPort);
    result = bind(s, reinterpret_cast<const SOCKADDR*>(&address), sizeof address);
  }
  // Only a taken address means the port is in use; no right to bind it says nothing of the port.
  bool in_use = false;
  if (result == SOCKET_ERROR) {
    // Read before closesocket, which may replace the thread's last error.
    const int error = WSAGetLastError();
    in_use = error == WSAEADDRINUSE;
    if (!in_use)
      std::fprintf(stderr, "dunmore: debug: port %u not probed, bind failed with %d\n", kTelnetPort, error);
  }
  closesocket(s);
  return in_use;
}

void BuildOsInformation(osi::Record& record) {
  record[osi::kTelnetState] = ProbeTelnetPort() ? osi::kTelnetInUse : osi::kTelnetFree;
  record[osi::kAlwaysOne] = 1;
  osi::PutText(record, osi::kOsName, osi::kOsNameWidth, "");
  osi::PutText(record, osi::kOsVersion, osi::kOsVersionWidth, "");
  osi::PutText(record, osi::kOsBuild, osi::kOsBuildWidth, "");
  osi::PutText(record, osi::kHostName, osi::kHostNameWidth, "");
  std::fill_n(record.begin() + osi::kHealthStatus, osi::kHealthStatusWidth, BYTE{0});
  record[osi::kOsType] = osi::kOsTypeUnknown;

  char host_name[kTextLimit + 1] = {};
  DWORD size = sizeof host_name;
  // The size passed in is the buffer's, including room for the NUL. If the call fails, the host
  // name stays empty.
  if (GetComputerNameExA(ComputerNameDnsHostname, host_name, &size))
    osi::PutText(record, osi::kHostName, osi::kHostNameWidth, host_name);

  if (IsAppliance()) {
    BuildApplianceTexts(record);
    return;
  }
  BuildOsTexts(record);
}

void FillOsMemoryCounts(osi::Record& record) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  // On failure the four counts keep whatever the record already held.
  if (!GlobalMemoryStatusEx(&status)) return;
  // Rounds down to whole megabytes before adding one: 4 GiB is 4096 MB and is stored as 4097, and
  // 0 bytes as 1.
  const auto mb_plus_one = [](DWORDLONG bytes) { return static_cast<DWORD>((bytes >> 20) + 1); };
  osi::PutU32(record, osi::kPhysicalTotalMb, mb_plus_one(status.ullTotalPhys));
  osi::PutU32(record, osi::kPhysicalAvailMb, mb_plus_one(status.ullAvailPhys));
  osi::PutU32(record, osi::kCommitLimitMb, mb_plus_one(status.ullTotalPageFile));
  osi::PutU32(record, osi::kCommitAvailMb, mb_plus_one(status.ullAvailPageFile));
}

DWORD WriteOsInformation(const osi::Record& record) {
  OpenKey component;
  // If the key can't be opened, its error is returned and nothing is written.
  if (DWORD error = OpenStoreKey(osi::kSubKey, KEY_READ | KEY_SET_VALUE, component); error != 0) return error;
  // The write's own outcome is the result: a failed write is not reported as success.
  return static_cast<DWORD>(RegSetValueExW(component.Get(), osi::kValueName, 0, REG_BINARY, record.data(),
                                           static_cast<DWORD>(record.size())));
}

}  // namespace dunmore
