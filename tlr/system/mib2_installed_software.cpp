// The host-resources installed-software group (1.3.6.1.2.1.25.6) and the health log's "Software" and
// "OS Update" records.
//
// Outside input is handled warily: uninstall values of another type count as absent; an InstalledOn
// whose fields are garbage, overflow or lie out of range gives no date (published as the MIB's unknown
// date, 0000-01-01); the package list file, which any account could plant in TEMP, is read only when no
// other account can write it, and only local drive paths are opened for its entries' dates.
#include "tlr/system/mib2_installed_software.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "common/regkey.h"
#include "common/strformat.h"
#include "common/wmi.h"
#include "platform/base/environment.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/devio/devio.h"
#include "platform/files/file_api.h"
#include "platform/security/security.h"
#include "platform/shutdown/privilege.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/blackbox/blackbox_codes.h"
#include "tlr/collect/scheduler.h"
#include "tlr/collect/software_schedule.h"
#include "tlr/mib/date_and_time.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/system/mib2_collector.h"

namespace {

constexpr WCHAR kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr WCHAR kCimv2[] = u"\\\\.\\root\\CIMv2";
constexpr char kPackageListName[] = "\\qvetlrswcollection.txt";
constexpr std::size_t kMaxPackageListPath = 1023;
// The package list file is read up to this size; what lies beyond is not read.
constexpr std::size_t kMaxPackageListBytes = 16u << 20;
// hrSWInstalledName holds at most this many bytes (HOST-RESOURCES-MIB).
constexpr std::size_t kNameBytes = 64;
// The MIB's DateAndTime for "unknown": year 0, January 1st, midnight.
constexpr DateAndTime kUnknownDate = {0, 0, 1, 1, 0, 0, 0, 0};

constexpr INT kTypeOperatingSystem = 2;
constexpr INT kTypeDeviceDriver = 3;
constexpr INT kTypeApplication = 4;

// Lower-cased product names that are parts of the server's own firmware support, not products.
constexpr const char* kNotProducts[] = {"channel interface driver", "pci-express power management update",
                                        "whea driver", "mpc driver", "core driver"};

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A REG_SZ or REG_EXPAND_SZ value; absent (empty) for any other type.
std::u16string TextValue(RegKey& key, const WCHAR* name) {
  DWORD type = 0;
  DWORD size = 0;
  std::u16string text;
  if (!key.GetValueInfo(name, type, size) || (type != REG_SZ && type != REG_EXPAND_SZ)) return text;
  key.GetValue(name, text);
  if (const std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  return text;
}

SYSTEMTIME LocalSystemTime(const FILETIME& utc) {
  FILETIME local{};
  SYSTEMTIME time{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &time)) return SYSTEMTIME{};
  return time;
}

// The last-write time of a file in local time, to the second; all zero when it can't be opened. Only
// local drive paths are opened: no share (which would hand the machine's credentials to its server)
// and no device (which could block).
SYSTEMTIME FileDate(const std::string& path) {
  const bool drive_path = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                          path[1] == ':' && path[2] == '\\';
  if (!drive_path) return SYSTEMTIME{};
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SYSTEMTIME{};
  FILETIME written{};
  SYSTEMTIME date{};
  if (GetFileTime(file, nullptr, nullptr, &written)) {
    date = LocalSystemTime(written);
    date.wMilliseconds = 0;
    date.wDayOfWeek = 0;
  }
  CloseHandle(file);
  return date;
}

bool ValidDate(const SYSTEMTIME& date) {
  return date.wYear != 0 && date.wMonth >= 1 && date.wMonth <= 12 && date.wDay >= 1 && date.wDay <= 31 &&
         date.wHour <= 23 && date.wMinute <= 59 && date.wSecond <= 60 && date.wMilliseconds <= 999;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[(month - 1) % 12];
}

DateAndTime PublishedDate(const SYSTEMTIME& date) {
  return ValidDate(date) ? SystemTimeToDateAndTime(date) : kUnknownDate;
}

// A decimal number of at most nine digits; nothing otherwise.
std::optional<unsigned> SmallNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// The value of a package-list line: from the second character after its first colon; none when the
// line has no colon or ends within `reach` characters after it.
std::optional<std::string_view> LineValue(std::string_view line, std::size_t reach) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || line.size() - colon - 1 <= reach) return std::nullopt;
  return line.substr(colon + 2);
}

// Whether no account but the service's own, the local system and the administrators may write the
// drive file: the owner is one of them and no entry of its DACL lets another write.
bool OnlyTrustedWriters(const std::string& path) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  BYTE user_buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  DWORD needed = 0;
  const bool have_user =
      GetTokenInformation(token, TokenUser, user_buffer, sizeof user_buffer, &needed) != FALSE;
  CloseHandle(token);
  if (!have_user) return false;
  BYTE system[SECURITY_MAX_SID_SIZE];
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system;
  DWORD administrators_size = sizeof administrators;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &administrators_size))
    return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;
  auto trusted = [&](PSID sid) {
    return EqualSid(sid, user) || EqualSid(sid, system) || EqualSid(sid, administrators);
  };

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  // A missing DACL lets everyone in.
  bool safe = owner != nullptr && dacl != nullptr && trusted(owner);
  constexpr ACCESS_MASK kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                   FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                   GENERIC_ALL;
  for (DWORD i = 0; safe && i < dacl->AceCount; ++i) {
    LPVOID ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      safe = false;
      break;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if ((allowed->Mask & kWriting) != 0 && !trusted(const_cast<DWORD*>(&allowed->SidStart))) safe = false;
  }
  LocalFree(descriptor);
  return safe;
}

// The package list file's bytes; nothing when it can't be opened.
std::optional<std::string> ReadPackageListText(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char chunk[65536];
  DWORD got = 0;
  while (text.size() < kMaxPackageListBytes && ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
    text.append(chunk, std::min<std::size_t>(got, kMaxPackageListBytes - text.size()));
  CloseHandle(file);
  return text;
}

// The image paths of the running processes, one WMI pass; empty when WMI can't be asked.
std::vector<std::string> ProcessPaths() {
  std::vector<std::string> paths;
  WmiBase base;
  WmiNamespace cimv2 = base.Connect(kCimv2);
  if (!cimv2.IsConnected()) return paths;
  WmiEnumerator rows = cimv2.Query(u"SELECT ExecutablePath FROM Win32_Process");
  while (rows.GetNextInstance() != nullptr) {
    std::string path;
    if (rows.GetCurrentInstance().Get(u"ExecutablePath", path)) paths.push_back(std::move(path));
  }
  return paths;
}

// The health-log records of one list, the first flagged 1 and the last 2.
template <typename Log>
void LogList(const std::vector<InstalledSoftwareEntry>& list, Log log) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    WORD flags = list[i].flags;
    if (i == 0) flags |= 1;
    if (i + 1 == list.size()) flags |= 2;
    log(flags, list[i], InstalledDateText(list[i].date));
  }
}

// The rows of one list from `row`, which moves on.
void WriteRows(MIBTABLE& table, const std::vector<InstalledSoftwareEntry>& list, INT type, DWORD& row) {
  const MIBOID zero_dot_zero{0, 0};
  for (const InstalledSoftwareEntry& entry : list) {
    const std::string name = Utf8Prefix(entry.name, kNameBytes);
    const DateAndTime date = PublishedDate(entry.date);
    table.SetIndex(row);
    table.SetInteger(1, static_cast<INT>(row));
    table.SetOctets(2, static_cast<DWORD>(name.size()), name.data());
    table.SetOid(3, zero_dot_zero);
    table.SetInteger(4, type);
    table.SetOctets(5, static_cast<DWORD>(date.size()), date.data());
    ++row;
  }
}

}  // namespace

std::vector<InstalledSoftwareEntry>& SoftwareList() {
  static auto* list = new std::vector<InstalledSoftwareEntry>();
  return *list;
}

std::vector<InstalledSoftwareEntry>& HotFixList() {
  static auto* list = new std::vector<InstalledSoftwareEntry>();
  return *list;
}

std::vector<InstalledSoftwareEntry>& DriverList() {
  static auto* list = new std::vector<InstalledSoftwareEntry>();
  return *list;
}

std::string InstalledDateText(const SYSTEMTIME& date) {
  if (date.wYear == 0) return "n/a";
  char text[64];
  if (date.wHour != 0 || date.wMinute != 0 || date.wSecond != 0)
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", date.wYear, date.wMonth, date.wDay,
                  date.wHour, date.wMinute, date.wSecond);
  else
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", date.wYear, date.wMonth, date.wDay);
  return text;
}

void ReadUninstallKeys(REGSAM view) {
  std::unordered_set<std::u16string> seen;  // the DisplayNames of this view
  RegKeyEnum keys(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_READ | view);
  RegKey entry;
  while (keys.GetNext(entry)) {
    const std::u16string display_name = TextValue(entry, u"DisplayName");
    if (display_name.empty() || !seen.insert(display_name).second) continue;
    if (TextValue(entry, u"UninstallString").empty()) continue;
    const std::u16string display_version = TextValue(entry, u"DisplayVersion");
    const std::u16string publisher = TextValue(entry, u"Publisher");

    InstalledSoftwareEntry product;
    // The registered sign becomes one blank.
    std::u16string shown = display_name;
    std::replace(shown.begin(), shown.end(), u'\u00AE', u' ');
    product.name = winhost::WideToUtf8(shown);
    WideToAnsiString(product.version, display_version);
    WideToAnsiString(product.publisher, publisher);
    product.date = LocalSystemTime(keys.GetLastWriteTime());
    if (product.publisher == "QV" ||
        (product.publisher.size() >= 15 && AsciiLower(product.publisher.substr(0, 15)) == "marlowe-pendrel"))
      product.flags = kMakerProduct;
    product.name = AsciiLower(product.name);
    if (std::none_of(std::begin(kNotProducts), std::end(kNotProducts),
                     [&](const char* part) { return product.name.find(part) != std::string::npos; }))
      SoftwareList().push_back(std::move(product));
  }
}

std::optional<SYSTEMTIME> ParseInstalledOn(std::string_view text) {
  const std::size_t first = text.find('/');
  const std::size_t second = first == std::string_view::npos ? first : text.find('/', first + 1);
  if (second != std::string_view::npos) {
    const std::optional<unsigned> a = SmallNumber(text.substr(0, first));
    const std::optional<unsigned> b = SmallNumber(text.substr(first + 1, second - first - 1));
    const std::optional<unsigned> c = SmallNumber(text.substr(second + 1));
    if (a && b && c) {
      SYSTEMTIME date{};
      if (*a > 1000) {
        date.wYear = static_cast<WORD>(std::min(*a, 0xFFFFu));
        date.wMonth = static_cast<WORD>(std::min(*b, 0xFFFFu));
        date.wDay = static_cast<WORD>(std::min(*c, 0xFFFFu));
      } else if (*c > 1000) {
        date.wYear = static_cast<WORD>(std::min(*c, 0xFFFFu));
        date.wMonth = static_cast<WORD>(std::min(*a, 0xFFFFu));
        date.wDay = static_cast<WORD>(std::min(*b, 0xFFFFu));
      } else {
        return std::nullopt;
      }
      // Out-of-range fields are no date: 14/3/2019 is not the fourteenth month, 2/30/2019 no day.
      if (date.wYear > 30827 || !ValidDate(date) || date.wDay > DaysInMonth(date.wYear, date.wMonth))
        return std::nullopt;
      return date;
    }
  }
  if (text.empty() || text.size() > 16) return std::nullopt;
  ULONGLONG value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value << 4 | static_cast<ULONGLONG>(digit);
  }
  const FILETIME utc{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
  FILETIME local{};
  SYSTEMTIME date{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &date)) return std::nullopt;
  date.wMilliseconds = 0;
  date.wDayOfWeek = 0;
  return date;
}

void ReadHotFixes() {
  std::vector<InstalledSoftwareEntry>& list = HotFixList();
  list.clear();
  WmiBase base;
  WmiNamespace cimv2 = base.Connect(kCimv2);
  if (!cimv2.IsConnected()) return;
  WmiEnumerator rows =
      cimv2.Query(u"SELECT Description, HotFixID, InstalledOn FROM Win32_QuickFixEngineering");
  while (rows.GetNextInstance() != nullptr) {
    const WmiPropertyCollection properties = rows.GetCurrentInstance();
    std::string description, id, installed_on;
    properties.Get(u"Description", description, true);
    properties.Get(u"HotFixID", id, true);
    properties.Get(u"InstalledOn", installed_on, true);
    if (description.empty() && id.empty()) continue;
    InstalledSoftwareEntry fix;
    fix.flags = description == "Service Pack" ? kServicePack : kOtherHotFix;
    if (!description.empty() && !id.empty())
      fix.name = description + " (" + id + ")";
    else if (!id.empty())
      fix.name = "Hotfix " + id;
    else
      fix.name = description;
    fix.version = id.empty() ? "n/a" : id;
    if (std::optional<SYSTEMTIME> date = ParseInstalledOn(installed_on)) fix.date = *date;
    list.push_back(std::move(fix));
  }
}

bool MIB2DataCollector::ListDrivers(const char* state, std::vector<DriverEntry>& drivers) {
  drivers.clear();
  WmiBase base;
  WmiNamespace cimv2 = base.Connect(kCimv2);
  if (!cimv2.IsConnected()) return false;
  WmiEnumerator rows = cimv2.Query(u"SELECT DisplayName, PathName, State FROM Win32_SystemDriver");
  while (rows.GetNextInstance() != nullptr) {
    const WmiPropertyCollection properties = rows.GetCurrentInstance();
    std::string driver_state;
    properties.Get(u"State", driver_state, true);
    const bool running = AsciiLower(driver_state) == "running";
    if (state != nullptr && AsciiLower(driver_state) != AsciiLower(state)) continue;
    DriverEntry driver;
    driver.running = running;
    std::string path;
    properties.Get(u"DisplayName", driver.name, true);
    properties.Get(u"PathName", path, true);
    // The wide readings, in UTF-8, replace the narrow ones.
    std::u16string wide;
    if (properties.Get(u"DisplayName", wide, true)) driver.name = winhost::WideToUtf8(wide);
    if (properties.Get(u"PathName", wide, true)) path = winhost::WideToAnsi(wide);
    driver.date = FileDate(path);
    drivers.push_back(std::move(driver));
  }
  return true;
}

void MIB2DataCollector::ReadRunningDrivers() {
  std::vector<InstalledSoftwareEntry>& list = DriverList();
  list.clear();
  std::vector<DriverEntry> drivers;
  if (!ListDrivers("running", drivers)) return;
  // A driver that a product of the same name (without case) brought is not listed again.
  std::unordered_set<std::string> products;
  for (const InstalledSoftwareEntry& product : SoftwareList())
    products.insert(AsciiLower(product.name));
  for (DriverEntry& driver : drivers) {
    if (products.count(AsciiLower(driver.name)) != 0) continue;
    InstalledSoftwareEntry entry;
    entry.name = std::move(driver.name);
    entry.date = driver.date;
    list.push_back(std::move(entry));
  }
}

std::vector<PackageListEntry> ParsePackageList(std::string_view text) {
  // The lines, without their CR LF; a NUL ends a line's text.
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (end < text.size() || !line.empty()) lines.push_back(line);
    at = end + 1;
  }
  std::vector<PackageListEntry> entries;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (lines[n].substr(0, 4) != "Name") continue;
    PackageListEntry entry;
    if (std::optional<std::string_view> value = LineValue(lines[n], 1)) entry.name = std::string(*value);
    for (++n; n < lines.size() && !lines[n].empty(); ++n) {
      const std::optional<std::string_view> value = LineValue(lines[n], 2);
      if (!value) continue;
      if (lines[n].substr(0, 10) == "Publisher ")
        entry.publisher = std::string(*value);
      else if (lines[n].substr(0, 8) == "Version ")
        entry.version = std::string(*value);
      else if (lines[n].substr(0, 16) == "InstallLocation ")
        entry.install_location = std::string(*value);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void ReadPackageListFile(std::vector<InstalledSoftwareEntry>& list) {
  list.clear();
  char temp[kMaxPackageListPath + 1] = {};
  const DWORD length = GetEnvironmentVariableA("TEMP", temp, sizeof temp);
  if (length == 0 || length >= sizeof temp) return;
  const std::string path = std::string(temp, length) + kPackageListName;
  if (path.size() > kMaxPackageListPath) return;
  // Only a file on a local drive, and only one that no other account could have written.
  if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
      path[2] != '\\')
    return;
  if (!OnlyTrustedWriters(path)) return;
  const std::optional<std::string> text = ReadPackageListText(path);
  if (!text) return;
  const std::vector<PackageListEntry> packages = ParsePackageList(*text);
  if (packages.empty()) return;
  // One pass over the processes serves every entry.
  const std::vector<std::string> processes = ProcessPaths();
  for (const PackageListEntry& package : packages) {
    InstalledSoftwareEntry entry;
    entry.name = package.name;
    entry.publisher = package.publisher;
    entry.version = package.version;
    const bool in_use = std::any_of(processes.begin(), processes.end(), [&](const std::string& process) {
      return process.find(package.install_location) != std::string::npos;
    });
    if (in_use) entry.date = FileDate(package.install_location);
    list.push_back(std::move(entry));
  }
}

void MIB2DataCollector::CollectInstalledSoftware(int first, MIBTREE* snapshot) {
  SoftwareList().clear();
  DriverList().clear();
  ReadUninstallKeys(0);
  ReadUninstallKeys(KEY_WOW64_32KEY);
  ReadRunningDrivers();
  if (IsHotFixCollectionDue()) {
    ReadHotFixes();
    SetHotFixCollectionTime(true);
  }

  MIBSCALARS group(snapshot);
  if (group.Open(MIBOID{1, 3, 6, 1, 2, 1, 25, 6}, true)) {
    const DWORD uptime = static_cast<DWORD>(GetTickCount64() / 10);
    group.SetTimeTicks(1, uptime);
    group.SetTimeTicks(2, uptime);
  }
  MIBTABLE table(snapshot);
  if (table.Open(MIBOID{1, 3, 6, 1, 2, 1, 25, 6, 3, 1}, 1, true)) {
    DWORD row = 0;  // counted from 0, without gaps, over the four lists
    WriteRows(table, SoftwareList(), kTypeApplication, row);
    WriteRows(table, HotFixList(), kTypeOperatingSystem, row);
    WriteRows(table, DriverList(), kTypeDeviceDriver, row);
    std::vector<InstalledSoftwareEntry> packages;
    ReadPackageListFile(packages);
    WriteRows(table, packages, kTypeApplication, row);
  }

  // The records go out in the first cycle, and again after the processor's log was cleared or
  // re-enabled (the flags seen at the cycle's start stay set until its end).
  DWORD first_done = 0;
  RegKey(HKEY_LOCAL_MACHINE, kTlrServiceKey, KEY_READ).GetValue(kFirstDataCollectionDone, first_done);
  if ((first != 0 && first_done == 0) || HealthLogAskedAgain()) {
    LogList(SoftwareList(), [](WORD flags, const InstalledSoftwareEntry& e, const std::string& date) {
      BlackboxLogSoftware(BB_SOFTWARE, flags, e.publisher.c_str(), e.name.c_str(), e.version.c_str(),
                          date.c_str());
    });
    LogList(HotFixList(), [](WORD flags, const InstalledSoftwareEntry& e, const std::string& date) {
      BlackboxLogOsUpdate(BB_OS_UPDATE, flags, e.name.c_str(), e.version.c_str(), date.c_str());
    });
  }
  SoftwareList().clear();
}
