/*
 * Builds one record that describes the running Windows, and keeps it for the life of the process.
 * The order of the steps matters: version numbers come first because the product query and the
 * release name use them, and the product number then selects edition and flags from a table.
 * Registry values can add the server-core or nano flag afterwards. The short edition code is
 * chosen last from edition and flags together, so a step that changes either must come before it.
 */
#include "libqvsrv/winapi/windows_version.h"

#include <cstring>
#include <initializer_list>

#include "libqvsrv/winapi/regkey.h"
#include "platform/loader/loader.h"

namespace qvsrv {
namespace {

// Several product numbers share one edition. The name alone is not unique: "Enterprise" is edition
// 4 for clients and 10 for servers, so the flags are needed to tell them apart.
struct EditionRow {
  std::initializer_list<DWORD> products;
  DWORD edition;
  const WCHAR* name;
  DWORD flags;
};

constexpr DWORD kClient = kWinVersionClient;
constexpr DWORD kServer = kWinVersionServer;

// No product number stands in two rows, so the order of rows is free and a new number must be
// added to one row only. Product 146, for example, gives edition 7, "Standard", with the server
// flag.
const EditionRow kEditions[] = {
    {{1, 28, 71}, 1, u"Ultimate", kClient},
    {{2, 5, 67}, 2, u"Home Basic", kClient},
    {{3, 26, 34, 68}, 3, u"Home Premium", kClient},
    {{4, 27, 70, 72, 84, 125, 126, 129, 130, 140, 141}, 4, u"Enterprise", kClient},
    {{6, 16}, 6, u"Business", kClient},
    {{7, 13, 36, 40, 52, 53, 79, 120, 146, 148, 160}, 7, u"Standard", kServer},
    {{8, 12, 37, 39, 80, 145, 147, 159}, 8, u"Data Center", kServer},
    {{9, 24, 25, 35, 50, 51, 54, 55, 63}, 9, u"Small Business", kServer},
    {{10, 14, 15, 38, 41}, 10, u"Enterprise", kServer},
    {{11, 47, 66}, 11, u"Starter", kClient},
    {{17, 29}, 17, u"Web", kServer},
    {{18, 64}, 18, u"Cluster", kServer},
    {{20, 21, 22, 23, 43, 44, 45, 46, 95, 96}, 23, u"Storage", kServer},
    {{30, 31, 32, 59, 60, 61, 62}, 60, u"Essentials", kServer},
    {{33}, 33, u"Foundation", kServer},
    {{48, 49, 69, 103, 112, 114, 127, 128, 138, 139, 161, 162, 164, 165}, 48, u"Professional", kClient},
    {{56, 57}, 65, u"Embedded", kServer | kWinVersionEmbedded},
    {{58, 65, 85, 86, 88, 89, 90, 91, 92, 105, 106, 107, 108},
     65,
     u"Embedded",
     kClient | kWinVersionEmbedded},
    {{97, 98, 99, 100, 101, 111, 113}, 101, u"Home", kClient},
    {{109, 143, 144}, 109, u"Nano", kServer | kWinVersionNano},
};

// These products set the server-core flag by themselves, without a look at the registry.
constexpr DWORD kCoreProducts[] = {12, 13, 14, 29, 39,  40,  41,  43,  44,  45,
                                   46, 53, 57, 63, 145, 146, 147, 148, 159, 160};

struct ShortRow {
  DWORD edition;   // 0: any
  DWORD required;  // flags that must be set
  DWORD number;
  const WCHAR* code;
};

// The first matching row wins, so within an edition the rows that need more flags must stand
// first. Edition 8 with both R2 and server core gives 1032; were the row without flags on top, it
// would give 1029. The rows for any edition come last as the fallback.
const ShortRow kShortEditions[] = {
    {8, kWinVersionR2 | kWinVersionServerCore, 1032, u"dcr2core"},
    {8, kWinVersionR2, 1028, u"dcr2srvr"},
    {8, kWinVersionServerCore, 1034, u"dccore"},
    {8, 0, 1029, u"dcsrvr"},
    {9, kWinVersionR2, 516, u"sbsr2"},
    {9, 0, 517, u"sbs"},
    {60, kWinVersionR2, 519, u"ebsr2"},
    {60, 0, 518, u"ebs"},
    {109, 0, 1281, u"nano"},
    {0, kWinVersionServerCore | kWinVersionR2, 65288, u"r2core"},
    {0, kWinVersionServerCore, 65290, u"core"},
    {0, kWinVersionServer | kWinVersionR2, 65284, u"r2srvr"},
    {0, kWinVersionServer, 65285, u"srvr"},
};

struct ReleaseRow {
  BYTE product_class;
  DWORD major, minor;
  DWORD first_build;  // the release's first build (0: any)
  const WCHAR* name;
};

// Newest first within one version, so that the first row at or below the build names it.
const ReleaseRow kReleases[] = {
    {1, 5, 0, 0, u"2000"},
    {1, 5, 1, 0, u"XP"},
    {1, 6, 0, 0, u"Vista"},
    {1, 6, 1, 0, u"7"},
    {1, 6, 2, 0, u"8"},
    {1, 6, 3, 0, u"8.1"},
    {1, 10, 0, 22000, u"11"},
    {1, 10, 0, 0, u"10"},
    {3, 5, 0, 0, u"2000 Server"},
    {3, 5, 2, 0, u"Server 2003"},
    {3, 6, 0, 0, u"Server 2008"},
    {3, 6, 1, 0, u"Server 2008 R2"},
    {3, 6, 2, 0, u"Server 2012"},
    {3, 6, 3, 0, u"Server 2012 R2"},
    {3, 10, 0, 26100, u"Server 2025"},
    {3, 10, 0, 20348, u"Server 2022"},
    {3, 10, 0, 17763, u"Server 2019"},
    {3, 10, 0, 0, u"Server 2016"},
};

// False when the key is not open or the value can't be read, so callers can treat both as "not
// set".
bool ServerLevel(RegKey& key, bool opened, const WCHAR* name, DWORD* value) {
  return opened && key.GetValue(name, *value);
}

// GetSystemMetrics(SM_SERVERR2) from "user32.dll" in the system folder, asked once per process.
bool IsR2() {
  static const bool r2 = [] {
    HMODULE user32 = LoadLibraryExW(u"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // A system without this library counts as not R2.
    if (user32 == nullptr) return false;
    int answer = 0;
    if (auto metrics = winhost::ProcAs<int (*)(int)>(GetProcAddress(user32, "GetSystemMetrics")))
      answer = metrics(SM_SERVERR2);
    // Freed only after the call, since the function's address is valid only while the library is
    // loaded.
    FreeLibrary(user32);
    return answer != 0;
  }();
  return r2;
}

}  // namespace

const WCHAR* WindowsReleaseName(BYTE product_type, DWORD major, DWORD minor, DWORD build) {
  // Type 1 is a workstation. Domain controllers (2) and servers (3) share the server rows.
  const BYTE product_class = product_type == 1 ? 1 : 3;
  for (const ReleaseRow& row : kReleases) {
    // With version 10.0 on a client, build 22631 reaches the 22000 row and is "11", while 19045
    // passes it by and is "10".
    if (row.product_class == product_class && row.major == major && row.minor == minor &&
        build >= row.first_build)
      return row.name;
  }
  return u"";
}

WINVERSIONINFO BuildWindowsVersionInfo() {
  WINVERSIONINFO info;
  std::memset(&info, 0, sizeof info);
  // The texts start empty instead of null, so readers can use them even when no table row matches.
  info.editionName = u"";
  info.shortEditionCode = u"";
  info.releaseName = u"";
  OSVERSIONINFOEXW& v = info.version;
  // The call needs the structure's size filled in beforehand to know which form it is given.
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&v))) {
    std::memset(&v, 0, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
    // The fallback packs the major version in the lowest byte and the minor in the next: 0x0106 is
    // 6.1. The build stays 0 unless the next step supplies it.
    const DWORD version = GetVersion();
    v.dwMajorVersion = version & 0xFF;
    v.dwMinorVersion = (version >> 8) & 0xFF;
    v.dwBuildNumber = 0;
  }
  using VersionNumbers = void (*)(DWORD*, DWORD*, DWORD*);
  // GetVersionExW may report an older version to programs that don't declare support for the
  // current one; these numbers are not adjusted that way and replace it. ntdll is loaded in every
  // process, so its handle is only looked up and must not be freed.
  static const VersionNumbers numbers = [] {
    HMODULE ntdll = GetModuleHandleW(u"ntdll");
    return ntdll != nullptr ? winhost::ProcAs<VersionNumbers>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"))
                            : nullptr;
  }();
  if (numbers != nullptr) numbers(&v.dwMajorVersion, &v.dwMinorVersion, &v.dwBuildNumber);
  // The high bits of this build number carry the build type: 0xF0004A61 becomes 0x4A61, build
  // 19041. Without the mask the release thresholds would all be passed.
  v.dwBuildNumber &= 0xFFFF;
  if (IsR2()) info.flags |= kWinVersionR2;
  DWORD product = 0;
  GetProductInfo(v.dwMajorVersion, v.dwMinorVersion, v.wServicePackMajor, v.wServicePackMinor, &product);
  info.productType = product;
  bool known = false;
  for (const EditionRow& row : kEditions) {
    for (DWORD p : row.products) {
      if (p != product) continue;
      info.edition = row.edition;
      info.editionName = row.name;
      info.flags |= row.flags;
      known = true;
    }
    if (known) break;
  }
  // An unlisted product keeps edition 0 but still gets a client or server flag from the product
  // type.
  if (!known) info.flags |= v.wProductType == 1 ? kWinVersionClient : kWinVersionServer;
  bool core = false;
  for (DWORD p : kCoreProducts)
    core = core || p == product;
  RegKey levels;
  const bool opened = levels.Open(
      HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Server\\ServerLevels", KEY_READ);
  if (core) {
    info.flags |= kWinVersionServerCore;
  } else if (opened) {
    DWORD gui = 0, server_core = 0;
    // A missing graphical shell value counts the same as 0, but the server-core value must be
    // present and not 0.
    if ((!ServerLevel(levels, opened, u"Server-Gui-Shell", &gui) || gui == 0) &&
        ServerLevel(levels, opened, u"ServerCore", &server_core) && server_core != 0)
      info.flags |= kWinVersionServerCore;
  }
  DWORD nano = 0;
  // Nano takes the place of server core, so that flag is removed. An edition found in the table is
  // kept, and only an unknown one becomes 109, which then selects the short code "nano".
  if ((info.flags & kWinVersionNano) == 0 && ServerLevel(levels, opened, u"NanoServer", &nano) && nano != 0) {
    if (info.edition == 0) {
      info.edition = 109;
      info.editionName = u"Nano";
    }
    info.flags = (info.flags & ~kWinVersionServerCore) | kWinVersionNano;
  }
  for (const ShortRow& row : kShortEditions) {
    // The last condition keeps a row with neither edition nor flags from matching everything.
    if ((row.edition == 0 || row.edition == info.edition) && (info.flags & row.required) == row.required &&
        (row.edition != 0 || row.required != 0)) {
      info.shortEdition = row.number;
      info.shortEditionCode = row.code;
      break;
    }
  }
  info.releaseName = WindowsReleaseName(v.wProductType, v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber);
  return info;
}

const WINVERSIONINFO& GetWindowsVersionInfo() {
  static WINVERSIONINFO info = {};
  // The size field serves as the "already built" mark, because both paths of the build set it to a
  // value other than 0. Callers all share this one record.
  if (info.version.dwOSVersionInfoSize == 0) info = BuildWindowsVersionInfo();
  return info;
}

}  // namespace qvsrv
