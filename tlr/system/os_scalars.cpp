/*
 * Gathers what identifies the operating system and hands it out as MIB scalars, a log record and a
 * host type code. The version numbers, product type and architecture are read once into a shared
 * structure, which the formatting and type functions then use, so the fill must come before them.
 * The caption, computer name and registry texts are read afresh at each use. The scalars are
 * written on the first cycle only, while the log record is written once and again whenever the
 * health log asks for it.
 */
#include "tlr/system/os_scalars.h"

#include <cstdint>

#include "common/regkey.h"
#include "common/wmi.h"
#include "platform/base/system.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/collect/scheduler.h"
#include "tlr/collect/software_schedule.h"
#include "tlr/mib/mib_writers.h"

namespace {

constexpr WCHAR kCimv2[] = u"\\\\.\\root\\cimv2";
constexpr WCHAR kOsQuery[] = u"SELECT * FROM Win32_OperatingSystem";
constexpr WCHAR kHostOsType[] = u"HostOsType";
constexpr WCHAR kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr WCHAR kSystemKey[] = u"HARDWARE\\DESCRIPTION\\System";
constexpr WCHAR kProcessorKey[] = u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr DWORD kComputerNameBuffer = 260;
constexpr std::size_t kMaxDescription = 259;  // the 260-byte buffer less its NUL

// Columns of the OS scalar group tornel.11.2.2.
constexpr UINT kColumnCaption = 1;
constexpr UINT kColumnVersion = 2;
constexpr UINT kColumnBuild = 3;
constexpr UINT kColumnHostOsType = 4;
constexpr UINT kColumnFive = 5;
constexpr INT kColumnFiveValue = 3;
constexpr UINT kColumnComputerName = 12;
constexpr UINT kColumnDescription = 13;

// Touched by the collection thread only.
OsVersionInfo g_os;
// Tells whether the fill has run, not whether WMI gave an answer.
bool g_os_filled = false;
bool g_os_info_logged = false;

// The version text "a.b.c": a and b are numbers only when both dots are there (after at least one
// character each); otherwise, or when either is out of range, 4.0.
void ParseVersion(const std::string& text, INT& major, INT& minor) {
  // Set first, so that every early return leaves 4.0. "10.0.17763" gives 10 and 0, while "10.0"
  // lacks the second dot and stays 4.0.
  major = 4;
  minor = 0;
  const std::size_t first = text.find('.');
  if (first == std::string::npos || first == 0) return;
  const std::string rest = text.substr(first + 1);
  const std::size_t second = rest.find('.');
  if (second == std::string::npos || second == 0) return;
  INT parsed_major = 0;
  INT parsed_minor = 0;
  if (!ParseDecimal(std::string_view(text).substr(0, first), parsed_major) ||
      !ParseDecimal(std::string_view(rest).substr(0, second), parsed_minor))
    return;
  // Assigned only after both parts have parsed, so a good major is not paired with a default
  // minor.
  major = parsed_major;
  minor = parsed_minor;
}

void FillOsVersionInfo() {
  WmiBase wmi;
  WmiNamespace cimv2 = wmi.Connect(kCimv2);
  WmiEnumerator instances = cimv2.Query(kOsQuery);
  if (instances.GetNextInstance() != nullptr) {
    const WmiPropertyCollection os = instances.GetCurrentInstance();
    std::string text;
    // A missing version becomes empty text, which the parser turns into 4.0.
    if (!os.Get(u"Version", text)) text.clear();
    ParseVersion(text, g_os.major, g_os.minor);
    INT build = 0;
    if (!os.Get(u"BuildNumber", text) || !ParseDecimal(text, build)) build = 0;
    g_os.build = build;
    WORD service_pack = 0;
    g_os.service_pack_major = os.Get(u"ServicePackMajorVersion", service_pack) ? service_pack : 0;
    DWORD product_type = 0;
    g_os.product_type = os.Get(u"ProductType", product_type) ? static_cast<BYTE>(product_type) : 0;
  }
  SYSTEM_INFO system{};
  // The native call reports the machine's real architecture even to a 32-bit process on 64-bit
  // Windows.
  GetNativeSystemInfo(&system);
  g_os.processor_architecture = system.wProcessorArchitecture;
  // Set even when the query returned no row, so the fill is not repeated on later cycles.
  g_os_filled = true;
}

// A REG_SZ value narrowed to the ANSI code page; false when missing, of another type or unconvertible.
bool ReadRegistryText(const WCHAR* key_path, const WCHAR* name, std::string& text) {
  RegKey key(HKEY_LOCAL_MACHINE, key_path, KEY_READ);
  DWORD type = 0;
  DWORD size = 0;
  std::u16string wide;
  if (!key.GetValueInfo(name, type, size) || type != REG_SZ || !key.GetValue(name, wide)) return false;
  text.clear();
  // An empty value counts as read. It has to be caught here because WideCharToMultiByte treats a
  // length of 0 as an error.
  if (wide.empty()) return true;
  const int length = static_cast<int>(wide.size());
  // The first call only measures. The length is passed explicitly, so no NUL is counted and the
  // string gets exactly the converted bytes.
  const int needed = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  text.assign(static_cast<std::size_t>(needed), '\0');
  return WideCharToMultiByte(CP_ACP, 0, wide.data(), length, text.data(), needed, nullptr, nullptr) == needed;
}

// A registry piece of the description: the text, or empty when it can't be read.
std::string RegistryPiece(const WCHAR* key_path, const WCHAR* name) {
  std::string text;
  // Returns a new empty string on failure, since the conversion may have left filler bytes in the
  // text.
  return ReadRegistryText(key_path, name, text) ? text : std::string();
}

// "%d.%d" of CurrentMajorVersionNumber and CurrentMinorVersionNumber when both read, else CurrentVersion.
std::string WindowsVersionPiece() {
  RegKey key(HKEY_LOCAL_MACHINE, kCurrentVersionKey, KEY_READ);
  DWORD major = 0;
  DWORD minor = 0;
  // The two numbers come first because CurrentVersion stays at 6.3 on Windows 10 and later, where
  // they give "10.0".
  if (key.GetValue(u"CurrentMajorVersionNumber", major) && key.GetValue(u"CurrentMinorVersionNumber", minor))
    return std::to_string(major) + "." + std::to_string(minor);
  return RegistryPiece(kCurrentVersionKey, u"CurrentVersion");
}

void LogOsInfo() {
  // Every architecture other than Intel x86 is logged as 64-bit.
  const WORD bits = g_os.processor_architecture == PROCESSOR_ARCHITECTURE_INTEL ? 32 : 64;
  const std::string caption = GetOsCaption();
  const std::string version = FormatOsVersion(true);
  // Each part is cut to 16 bits: build 17763 fits, while 70000 would be stored as 4464.
  const WORD words[4] = {static_cast<WORD>(g_os.major), static_cast<WORD>(g_os.minor),
                         static_cast<WORD>(g_os.build & 0xFFFF), 0};
  // A record the writer refuses is not offered again.
  BlackboxLogOsInfo(0, 0, bits, caption.c_str(), version.c_str(), words, g_os.service_pack_major);
}

void WriteScalars(MIBTREE* snapshot) {
  MIBSCALARS scalars(snapshot);
  if (!scalars.Open(TornelOid({11, 2, 2}), true)) return;
  scalars.SetString(kColumnCaption, GetOsCaption().c_str());
  scalars.SetString(kColumnVersion, FormatOsVersion(true).c_str());
  scalars.SetString(kColumnBuild, FormatOsBuild().c_str());
  // Besides giving the number to publish, this call stores it in the host state key.
  scalars.SetInteger(kColumnHostOsType, static_cast<INT>(ComputeHostOsType()));
  scalars.SetInteger(kColumnFive, kColumnFiveValue);
  scalars.SetString(kColumnComputerName, GetComputerNameText().c_str());
  scalars.SetString(kColumnDescription, BuildSystemDescription().c_str());
}

}  // namespace

// Reads a leading number much as atoi does: blanks, one sign, then digits up to the first other
// character. " -12abc" gives -12, and text without digits gives 0 and still succeeds. When the
// number is out of range the result is false and the value is left untouched.
bool ParseDecimal(std::string_view text, INT& value) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
    ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::int64_t number = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    number = number * 10 + (text[at] - '0');
    // Checked at every digit, so the 64-bit number cannot overflow however long the text is. One
    // above INT32_MAX is let through because it may still become the lowest negative value.
    if (number > std::int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) number = -number;
  // Refuses +2147483648, while -2147483648 has already been negated and passes.
  if (number > INT32_MAX) return false;
  value = static_cast<INT>(number);
  return true;
}

// Gives the shared structure itself, which holds its initial values until the first collection
// fills it.
const OsVersionInfo& GetOsVersionInfo() {
  return g_os;
}

// Picks the code by version first, then by workstation or server, then by architecture; 1 is the
// answer when nothing matches. Version 6.1 on AMD64 gives 28 for product type 1 and 37 for any
// other type, including the 0 of an unread one.
DWORD HostOsTypeFor(const OsVersionInfo& os) {
  const bool workstation = os.product_type == 1;
  const WORD arch = os.processor_architecture;
  const bool x64 = arch == PROCESSOR_ARCHITECTURE_AMD64;
  const bool ia64 = arch == PROCESSOR_ARCHITECTURE_IA64;
  if (os.major == 5) {
    switch (os.minor) {
      case 0:
        return 15;
      case 1:
        return x64 ? 34 : 33;
      case 2:
        return x64 ? 18 : ia64 ? 20 : 17;
      default:
        return 1;
    }
  }
  if (os.major == 6) {
    switch (os.minor) {
      case 0:
        if (workstation) return x64 ? 36 : 35;
        return x64 ? 22 : ia64 ? 23 : 21;
      case 1:
        if (workstation) return x64 ? 28 : 27;
        // From minor version 1 on, the server codes no longer depend on the architecture.
        return 37;
      case 2:
        if (workstation) return x64 ? 30 : 29;
        return 26;
      case 3:
        if (workstation) return x64 ? 32 : 1;
        return 38;
      default:
        return 1;
    }
  }
  // The build separates server releases that share version 10.0: 17763 gives 3 and 14393 gives 55.
  // Workstations and other architectures fall through to 1.
  if (os.major == 10 && os.minor == 0 && !workstation && x64) return os.build >= 17604 ? 3 : 55;
  return 1;
}

// The code is returned whether or not the registry write succeeds.
DWORD ComputeHostOsType() {
  const DWORD code = HostOsTypeFor(g_os);
  RegKey host(HKEY_LOCAL_MACHINE, kHostStateKey, KEY_WRITE);
  host.SetValue(kHostOsType, code);
  return code;
}

// Runs its own query at each call and gives empty text when there is no row or no caption.
std::string GetOsCaption() {
  WmiBase wmi;
  WmiNamespace cimv2 = wmi.Connect(kCimv2);
  WmiEnumerator instances = cimv2.Query(kOsQuery);
  std::string caption;
  if (instances.GetNextInstance() == nullptr || !instances.GetCurrentInstance().Get(u"Caption", caption))
    return std::string();
  return caption;
}

std::string FormatOsVersion(bool with_build) {
  std::string text = std::to_string(g_os.major) + "." + std::to_string(g_os.minor);
  if (with_build) {
    text += '.';
    text += std::to_string(g_os.build);
  }
  return text;
}

// The type is appended only when the registry has it as a REG_SZ; otherwise the text ends after
// the number, as in "Build 17763".
std::string FormatOsBuild() {
  std::string text = "Build " + std::to_string(g_os.build);
  std::string type;
  if (ReadRegistryText(kCurrentVersionKey, u"CurrentType", type)) text = StrConcat(text + " ", type);
  return text;
}

std::string GetComputerNameText(BOOL (*get_name)(LPSTR, LPDWORD)) {
  // A null argument means the system function; another function can be passed in its place.
  if (get_name == nullptr) get_name = GetComputerNameA;
  char name[kComputerNameBuffer] = {};
  DWORD size = kComputerNameBuffer;
  if (!get_name(name, &size)) return "Unknown";
  // Ends the text inside the buffer even if the function filled all 260 bytes.
  name[kComputerNameBuffer - 1] = '\0';
  return name;
}

// Pieces that cannot be read are left empty while the fixed words and spaces around them stay, so
// the layout does not change.
std::string BuildSystemDescription() {
  std::string text = "Hardware: ";
  text += RegistryPiece(kProcessorKey, u"Identifier");
  text += " ";
  text += RegistryPiece(kSystemKey, u"Identifier");
  text += " - Software: Windows Version ";
  text += WindowsVersionPiece();
  text += " (Build ";
  text += RegistryPiece(kCurrentVersionKey, u"CurrentBuild");
  text += " ";
  text += RegistryPiece(kCurrentVersionKey, u"CurrentType");
  text += ")";
  // Cuts the end off: a text of 300 bytes keeps its first 259.
  if (text.size() > kMaxDescription) text.resize(kMaxDescription);
  return text;
}

std::string StrConcat(std::string_view first, std::string_view second) {
  std::string text(first);
  text += second;
  return text;
}

void CollectOsScalars(DATACOLLECTOR* /*collector*/, bool first_cycle, MIBTREE* snapshot) {
  // Has to come first, because both the scalars and the log record are built from the filled
  // structure.
  if (!g_os_filled) FillOsVersionInfo();
  if (first_cycle) WriteScalars(snapshot);
  // A new request clears the flag, so the record is written in this same cycle.
  if (HealthLogAskedAgain()) g_os_info_logged = false;
  if (!g_os_info_logged) {
    LogOsInfo();
    g_os_info_logged = true;
  }
}

// Makes the next collection read the system and log again, as in a new process.
void ResetOsScalarsForTesting() {
  g_os = OsVersionInfo{};
  g_os_filled = false;
  g_os_info_logged = false;
}
