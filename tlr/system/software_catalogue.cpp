// RefreshSoftwareCatalogue:
//   1. every row reset to status 1 with its found fields empty;
//   2. the service list of every type;
//   3. rows without a path template take the last service whose image path holds their file name;
//   4. rows with one expand it; a ".sys" row is checked only when a running service has that image
//      (so a driver present on disk whose service is stopped keeps status 1), any other at once;
//   5. the Driver and Service records, once per process and again after RDQCleared or
//      RDQDisabledThenEnabled.
#include "tlr/system/software_catalogue.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "common/mib_store.h"
#include "common/regkey.h"
#include "common/strformat.h"
#include "platform/base/environment.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/devio/devio.h"
#include "platform/files/file_api.h"
#include "platform/files/file_attributes.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/system/driver_service_log.h"
#include "tlr/system/file_version.h"
#include "tlr/system/service_list.h"

namespace {

// Driver types are needed as well as services, because the ".sys" rows are checked against the
// images of running services.
constexpr DWORD kEveryServiceType = 0x13F;
constexpr DWORD kExpandCapacity = 261;  // 260 characters and the terminator

// The package's own files. Categories: 2 channel and system drivers (with their co-installer), 3 the
// services, 4 agents and libraries, 5 installer parts and tools.
CatalogueRow kRows[] = {
    {2, "xmcmpc.sys", "Management Processor Channel Driver", "%SystemRoot%\\System32\\drivers\\xmcmpc.sys", 0,
     0},
    {2, "kpzciao.sys", "Management Processor Shared-Ring Channel Driver",
     "%SystemRoot%\\System32\\drivers\\kpzciao.sys", 0, 0},
    {2, "kpzsysio.sys", "System I/O Driver", "%systemroot%\\system32\\drivers\\kpzsysio.sys", 3, 0},
    {2, "xmcmpc6.sys", "Management Processor Channel Driver (2008)",
     "%SystemRoot%\\System32\\drivers\\xmcmpc6.sys", 2008, 0},
    {2, "xmcmpc62.sys", "Management Processor Channel Driver (2012)",
     "%SystemRoot%\\System32\\drivers\\xmcmpc62.sys", 2012, 0},
    {2, "kpzcoi.dll", "Channel Driver Co-Installer", "%SystemRoot%\\System32\\kpzcoi.dll", 0, 0},
    {3, "tlr.exe", "Tallyr Service", "%ProgramFiles%\\OEM\\TLR\\Service\\tlr.exe", 0, 0},
    {3, "ksb.exe", "Kessbar Service", "%ProgramFiles%\\OEM\\TLR\\Service\\ksb.exe", 0, 0},
    {4, "fenwick.dll", "Network Adapter Data Collector", "%ProgramFiles%\\OEM\\TLR\\Service\\fenwick.dll", 0,
     0},
    {4, "drumlin.dll", "Storage SNMP Agent", "%ProgramFiles%\\OEM\\TLR\\Service\\drumlin.dll", 0, 0},
    {4, "bexley.dll", "Server SNMP Agent", "%ProgramFiles%\\OEM\\TLR\\Service\\bexley.dll", 0, 0},
    {4, "ashgrove.dll", "NIC SNMP Agent", "%ProgramFiles%\\OEM\\TLR\\Service\\ashgrove.dll", 0, 0},
    {4, "brackley.dll", "iSCSI SNMP Agent", "%ProgramFiles%\\OEM\\TLR\\Service\\brackley.dll", 0, 0},
    {4, "dunmore.dll", "Host Agent Library", "%ProgramFiles%\\OEM\\TLR\\Service\\dunmore.dll", 0, 0},
    {4, "libqvsrv.dll", "Common Server Library", "%ProgramFiles%\\OEM\\TLR\\Service\\libqvsrv.dll", 0, 0},
    {4, "ngBmapi.dll", "Network Adapter Management Library", "%ProgramFiles%\\OEM\\TLR\\Service\\ngBmapi.dll",
     0, 0},
    {4, "kpzg8hlth.dll", "Gen8 Health Library", "%ProgramFiles%\\OEM\\TLR\\Service\\kpzg8hlth.dll", 0, 8},
    {4, "kpzg9hlth.dll", "Gen9 Health Library", "%ProgramFiles%\\OEM\\TLR\\Service\\kpzg9hlth.dll", 0, 9},
    {5, "pimlet.dll", "Installer Custom Actions", "%ProgramFiles(x86)%\\OEM\\TLR\\Setup\\pimlet.dll", 0, 0},
    {5, "wexford.exe", "Setup Helper", "%ProgramFiles(x86)%\\OEM\\TLR\\Setup\\wexford.exe", 0, 0},
    {5, "Tallyr.exe", "Tallyr Diagnostics Tool", "%ProgramFiles%\\OEM\\Tools\\Tallyr.exe", 0, 0},
    {5, "ZEBINFO.INI", "Appliance Description", "%SystemDrive%\\TORNEL\\ZEBINFO.INI", 0, 0},
    {0, "", "", "", 0, 0},
};

// Starts false, so the first refresh of the process writes the records; from then on only
// HealthLogRestarted or ForgetDriversAndServicesLogged makes a refresh write them again.
bool drivers_and_services_logged = false;

// Takes a copy because StrToLower works in place, so the caller's text keeps its case.
std::string Lower(std::string text) {
  StrToLower(text);
  return text;
}

// A template expanded into 260 characters and the terminator; false when that fails or is longer.
bool Expand(const char* path_template, std::string& out) {
  char buffer[kExpandCapacity];
  // The call returns the length it needs, terminator included, so a result above the capacity
  // means the buffer doesn't hold the whole path and must not be used.
  const DWORD needed = ExpandEnvironmentStringsA(path_template, buffer, kExpandCapacity);
  if (needed == 0 || needed > kExpandCapacity) return false;
  out = buffer;
  return true;
}

// Seven bytes with the year split high byte first: 2024 is 0x07E8 and gives 7, 232. An all-zero
// SYSTEMTIME, the mark of an unread date, gives seven zero bytes.
software_version::FileDate DateOf(const SYSTEMTIME& t) {
  return {static_cast<BYTE>(t.wYear >> 8), static_cast<BYTE>(t.wYear), static_cast<BYTE>(t.wMonth),
          static_cast<BYTE>(t.wDay),       static_cast<BYTE>(t.wHour), static_cast<BYTE>(t.wMinute),
          static_cast<BYTE>(t.wSecond)};
}

// Clears only what a refresh finds; the category, names, template and filters are the fixed part
// of the row. Without this, a file that has gone would keep its old path and versions.
void ResetRow(CatalogueRow& row) {
  row.status = 1;
  row.full_path.clear();
  row.file_version.clear();
  row.fixed_file_version.clear();
  row.company.clear();
  row.product.clear();
  row.file_description.clear();
  row.date = {};
}

// Whether the health log was cleared or disabled and enabled since the end of the last cycle.
bool HealthLogRestarted() {
  // Only reads the two values and leaves them set, so as long as either is non-zero every refresh
  // writes the records again. A key that can't be created, or values that can't be read, count as
  // no restart.
  RegKey host(u"System\\QVTLRHOST");
  if (!host.Create(REG_OPTION_NON_VOLATILE)) return false;
  DWORD cleared = 0, reenabled = 0;
  return (host.GetValue(u"RDQCleared", cleared) && cleared != 0) ||
         (host.GetValue(u"RDQDisabledThenEnabled", reenabled) && reenabled != 0);
}

// Widens char by char without a code page, which is right only for ASCII text such as the
// generated record names.
std::u16string Wide(const char* text) {
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace

// The span covers the table itself, not a copy, and includes the closing row of category 0, where
// a walk has to stop. Found fields hold the result of the latest refresh.
std::span<CatalogueRow> SoftwareCatalogue() {
  return kRows;
}

// Writes nothing itself; the next RefreshSoftwareCatalogue does.
void ForgetDriversAndServicesLogged() {
  drivers_and_services_logged = false;
}

// Gives 0 when the value can't be read. Since 0 matches no os_filter in use, rows bound to a
// system are then left out.
DWORD GetHostOsType() {
  RegKey key(u"SYSTEM\\QVTLRHost", KEY_READ);
  DWORD value = 0;
  return key.GetValue(u"HostOsType", value) ? value : 0;
}

// Takes the one character after "Gen" in the product name: "... Gen9" gives 9, while "... Gen10"
// yields "Gen1" and so 0. A missing name, or one without "Gen", also gives 0, which leaves out
// every row with a generation filter.
DWORD GetServerGeneration() {
  RegKey key(u"HARDWARE\\Description\\System\\BIOS", KEY_READ);
  std::u16string wide;
  DWORD type = 0, size = 0;
  if (!key.GetValueInfo(u"SystemProductName", type, size) || (type != REG_SZ && type != REG_EXPAND_SZ) ||
      !key.GetValue(u"SystemProductName", wide))
    return 0;
  std::string name;
  // Cuts at the first NUL, as registry text may carry its terminator; without one, find gives npos
  // and the whole text is taken.
  WideToAnsiString(name, wide.substr(0, wide.find(u'\0')));
  const int gen = StringFind(name, "Gen");
  if (gen < 0) return 0;
  const std::string four = name.substr(static_cast<std::size_t>(gen), 4);
  if (four.find('8') == 3) return 8;
  if (four.find('9') == 3) return 9;
  return 0;
}

// Accepts "C:\x" but neither the drive-relative "C:x" nor a "\\server\share" path.
bool IsLocalDrivePath(const std::string& path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         path[2] == '\\';
}

// Returns seven zero bytes on any failure, including a file that can't be opened for shared
// reading, so a caller can't tell the causes apart.
software_version::FileDate ReadFileDate(const std::string& path) {
  if (!IsLocalDrivePath(path)) return {};
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  FILETIME written{};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  software_version::FileDate date{};
  if (GetFileTime(file, nullptr, nullptr, &written) && FileTimeToSystemTime(&written, &utc) &&
      SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    date = DateOf(local);
  CloseHandle(file);
  return date;
}

// Leaves status 1 when a filter excludes the row or its template can't be expanded, 3 when the
// file's attributes can't be read and 2 when they can. It doesn't clear the other found fields, so
// ResetRow has to run first.
void CatalogueRow::CollectFromFile() {
  status = 1;
  if (os_filter != 0) {
    const DWORD os = GetHostOsType();
    // A filter matches its own number, and 2008 and 2012 each accept two further type values; a
    // filter of 3 matches only 3.
    const bool applies = os == os_filter || (os_filter == 2008 && (os == 22 || os == 37)) ||
                         (os_filter == 2012 && (os == 26 || os == 38));
    if (!applies) return;
  }
  if (generation_filter != 0 && GetServerGeneration() != generation_filter) return;
  if (!Expand(path_template, full_path)) return;
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExA(full_path.c_str(), GetFileExInfoStandard, &attributes)) {
    // full_path is already set here, so a row with status 3 still tells where the file was looked
    // for.
    status = 3;
    return;
  }
  status = 2;
  date = ReadFileDate(full_path);
  WinFileVersion version(full_path.c_str());
  // A file without readable version data still counts as found: it keeps status 2, its path and
  // its date, with the version texts empty.
  if (!version.Load()) return;
  version.GetFixedFileVersion(fixed_file_version);
  file_version = fixed_file_version;
  version.GetCompanyName(company);
  version.GetProductName(product);
  version.GetFileDescription(file_description);
}

// Works on the shared kRows without a lock. The order matters: rows are reset first, and one
// service list then serves both the matching and the health-log records.
void RefreshSoftwareCatalogue() {
  for (CatalogueRow& row : kRows) {
    if (row.category == 0) break;
    ResetRow(row);
  }
  ServiceList services;
  services.Enumerate(kEveryServiceType);

  for (std::size_t s = 0; const ServiceRecord* service = services.At(s); ++s) {
    const std::string image = Lower(service->image_path);
    for (CatalogueRow& row : kRows) {
      if (row.category == 0) break;
      if (row.path_template != nullptr && row.path_template[0] != '\0') continue;
      // A substring match without regard to case. The first matching row takes the service and
      // ends the inner loop, while a later service that matches the same row overwrites it.
      if (StringFind(image, Lower(row.file_name).c_str()) < 0) continue;
      row.status = service->current_state == SERVICE_RUNNING ? 2 : 3;
      row.full_path = service->image_path;
      row.file_version = service->file_version;
      row.fixed_file_version = service->fixed_file_version;
      row.company = service->company_name;
      row.product = service->product_name;
      row.file_description = service->file_description;
      row.date = DateOf(service->image_date);
      break;
    }
  }

  for (CatalogueRow& row : kRows) {
    if (row.category == 0) break;
    if (row.path_template == nullptr || row.path_template[0] == '\0' || !row.full_path.empty()) continue;
    std::string expanded;
    if (!Expand(row.path_template, expanded)) continue;
    expanded = Lower(expanded);
    // Looks at the expanded, lowercased path, so the case used in the template doesn't matter.
    if (StringFind(expanded, ".sys") < 0) {
      row.CollectFromFile();
      continue;
    }
    for (std::size_t s = 0; const ServiceRecord* service = services.At(s); ++s) {
      // Both sides are expanded and lowercased, so the whole paths must be equal; a driver of the
      // same name running from another folder doesn't count. The filters in CollectFromFile still
      // apply afterwards.
      if (service->current_state == SERVICE_RUNNING && Lower(service->image_path) == expanded) {
        row.CollectFromFile();
        break;
      }
    }
  }

  if (HealthLogRestarted()) drivers_and_services_logged = false;
  if (!drivers_and_services_logged) {
    LogRunningDriversAndServices(services);
    drivers_and_services_logged = true;
  }
}

// Refreshes the catalogue, then publishes the rows with status 2 twice, as a table in the snapshot
// and as binary registry records, with the same values in both.
void CollectSoftwareVersion(DATACOLLECTOR* /*collector*/, bool /*first_cycle*/, MIBTREE* snapshot) {
  RefreshSoftwareCatalogue();
  const std::u16string component =
      std::u16string(kMibStoreKey) + u"\\TornelHost\\Host\\Component\\SoftwareVersion";
  MIBSCALARS group(snapshot);
  if (group.Open(TornelOid({11, 2, 7}), true)) {
    group.SetInteger(1, -1);
    group.SetString(3, kAgentsVersion);
    RegKey key(HKEY_LOCAL_MACHINE, component);
    key.DeleteValue(u"AgentsVer");
    BYTE agents_ver[software_version::kAgentsVerSize] = {};
    records::PutText(agents_ver, sizeof agents_ver, kAgentsVersion);
    key.SetValue(u"AgentsVer", agents_ver, sizeof agents_ver);
  }
  const std::u16string table_key = component + u"\\Table";
  // Records are numbered afresh each time, so the old ones go first; otherwise a shorter list
  // would leave stale records behind its end. This happens before the table is opened, so a failed
  // open leaves no records.
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, table_key);
  MIBTABLE table(snapshot);
  if (!table.Open(TornelOid({11, 2, 7, 2, 1}), 1, true)) return;
  RegKey records_key(HKEY_LOCAL_MACHINE, table_key);
  // Counts published rows only, so skipped rows leave no gaps: if the first and third rows are
  // found, they become 0 and 1.
  DWORD n = 0;
  for (CatalogueRow& row : kRows) {
    if (row.category == 0) break;
    if (row.status != 2) continue;
    // Lowercases the description in the shared row, so this is also what SoftwareCatalogue shows
    // until the next refresh.
    StrToLower(row.file_description);
    // A description that is empty or merely names a ".sys" file says little, so the product name
    // replaces it, in its own case. If there is no product name either, an empty one falls back to
    // the table's fixed description below.
    if ((StringFind(row.file_description, ".sys") >= 0 || row.file_description.empty()) &&
        !row.product.empty())
      row.file_description = row.product;
    const std::string description = row.file_description.empty() ? row.description : row.file_description;
    table.SetIndex(n);
    table.SetInteger(1, static_cast<INT>(n));
    table.SetInteger(2, static_cast<INT>(row.status));
    table.SetInteger(3, static_cast<INT>(row.category));
    table.SetString(4, row.file_name);
    table.SetString(5, description.c_str());
    table.SetOctets(6, static_cast<DWORD>(row.date.size()), row.date.data());
    table.SetString(7, row.full_path.c_str());
    table.SetString(8, row.file_version.c_str());
    table.SetString(9, row.fixed_file_version.c_str());
    software_version::Fields fields;
    fields.row_number = n;
    fields.status = static_cast<BYTE>(row.status);
    fields.category = static_cast<BYTE>(row.category);
    fields.file_name = row.file_name;
    fields.description = description;
    fields.date = row.date;
    fields.full_path = row.full_path;
    fields.file_version = row.file_version;
    fields.fixed_file_version = row.fixed_file_version;
    const software_version::Record record = software_version::Build(fields);
    char name[32];
    // Pads the number to three digits, so row 7 becomes "SWVersion007"; the buffer has room for
    // any int.
    std::snprintf(name, sizeof name, "SWVersion%.3d", static_cast<int>(n));
    records_key.SetValue(Wide(name), record.data(), static_cast<DWORD>(record.size()));
    ++n;
  }
}
