// The installed-software inventory behind the host-resources hrSWInstalled table and the health log's
// "Software" and "OS Update" records: the products of both uninstall views, the installed hotfixes, the
// running drivers and the package list file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

struct InstalledSoftwareEntry {
  WORD flags = 0;         // kMakerProduct, kServicePack or kOtherHotFix
  std::string name;       // product (UTF-8, lower case), hotfix or driver name
  std::string version;    // product version; a hotfix's HotFixID or "n/a"
  std::string publisher;  // empty for hotfixes, drivers and most packages
  SYSTEMTIME date{};      // local time; all zero when unknown
};

constexpr WORD kMakerProduct = 0x100;
constexpr WORD kServicePack = 0x200;
constexpr WORD kOtherHotFix = 0x400;

// The lists of the inventory (process-wide, the collection thread's alone): the products, rebuilt and
// emptied in each collection; the hotfixes, kept between collections and rebuilt when due; the running
// drivers, rebuilt in each collection.
std::vector<InstalledSoftwareEntry>& SoftwareList();
std::vector<InstalledSoftwareEntry>& HotFixList();
std::vector<InstalledSoftwareEntry>& DriverList();

// Appends the products of one uninstall view (0 or KEY_WOW64_32KEY): each sub-key with a DisplayName
// not seen before in this view and an UninstallString.
void ReadUninstallKeys(REGSAM view);
// Rebuilds the hotfix list from Win32_QuickFixEngineering (empty when WMI can't be asked).
void ReadHotFixes();

// One entry of the package list file before its date is known.
struct PackageListEntry {
  std::string name;
  std::string publisher;
  std::string version;
  std::string install_location;
};
// The entries of the package list file's text: a block starts at a line that begins with "Name" and
// ends at an empty line; its "Publisher ", "Version " and "InstallLocation " lines give those fields. A
// line's value starts at the second character after its first colon. CR LF ends lines too; a NUL ends
// its line's text.
std::vector<PackageListEntry> ParsePackageList(std::string_view text);
// Empties `list` and fills it from "%TEMP%\qvetlrswcollection.txt": only a local drive file that no
// other account can write (owner and writers the service itself, the local system or the
// administrators) is read, and only local drive paths are opened for an entry's date.
void ReadPackageListFile(std::vector<InstalledSoftwareEntry>& list);

// A hotfix's InstalledOn: three numbers "a/b/c" (year first when a > 1000, else month/day/year when
// c > 1000), or a FILETIME in hexadecimal (to local time). Nothing for anything else, fields out of
// range included.
std::optional<SYSTEMTIME> ParseInstalledOn(std::string_view text);

// "%04d/%02d/%02d", with " %02d:%02d:%02d" when the time is not midnight; "n/a" for year 0.
std::string InstalledDateText(const SYSTEMTIME& date);
