/*
 * Answers questions about the machine and acts on it by wrapping operating system calls, the IPMI
 * functions, the SMBIOS reader and the system I/O driver. Overloads narrow down to a few working
 * forms: GUIDs become text and wide log texts become narrow before the real call. IPMI and driver
 * objects are created for a single call, so nothing stays open between calls. What does persist is
 * the process-wide SMBios instance and the cached operating system information. ExecuteCommand
 * builds an interpreter command line and leaves starting, waiting and clean-up to RunProcess.
 */
#include "libqvsrv/sysinfo/system_functions.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "libqvsrv/sysinfo/smbios.h"
#include "libqvsrv/util/system_folders.h"
#include "libqvsrv/util/text.h"
#include "libqvsrv/winapi/kernel_driver.h"
#include "libqvsrv/winapi/win_utils.h"
#include "libqvsrv/winapi/windows_version.h"
#include "platform/base/environment.h"
#include "platform/base/text.h"
#include "platform/files/volume_calls.h"
#include "platform/firmware/variables.h"
#include "platform/process/create_process.h"
#include "platform/shutdown/privilege.h"
#include "platform/shutdown/shutdown.h"
#include "platform/sync/sync.h"

namespace qvsrv::System {
namespace {

constexpr DWORD kErrorTimeout = 1460;
constexpr DWORD kFlashEventCode = 32;
constexpr DWORD kMaintenanceNoteCode = 33;

std::u16string GuidText(const GUID& guid) {
  return GUIDtoCStrW(guid, true);
}

// The runtime's wide-to-narrow conversion (as wcstombs); a null text counts as empty.
std::string Narrow(const WCHAR* text) {
  return text != nullptr ? winhost::WideToAnsi(text) : std::string();
}

// Product type 1 is a workstation. Domain controllers (2) and servers (3) both count as server
// editions.
bool IsServerEdition(const WINVERSIONINFO& info) {
  return info.version.wProductType != 1;
}

}  // namespace

// The result is sectors per cluster times bytes per sector times free clusters. A failed query
// gives 0, which a caller can't tell from a full disk.
std::uint64_t GetFreeDiskSpace(const WCHAR* root_path) {
  DWORD sectors = 0;
  DWORD bytes = 0;
  DWORD free_clusters = 0;
  DWORD total = 0;
  if (!GetDiskFreeSpaceW(root_path, &sectors, &bytes, &free_clusters, &total)) return 0;
  // The first factor is widened so that the whole product is computed in 64 bits: 8 * 512 *
  // 2,000,000 is 8,192,000,000, which doesn't fit in 32.
  return std::uint64_t{sectors} * bytes * free_clusters;
}

std::uint64_t GetFreeDiskSpace(WCHAR drive_letter) {
  std::u16string root;
  if (drive_letter == 0) {
    const std::u16string drive = GetSystemDrive();
    if (drive.empty()) return 0;
    // Only the letter is kept, because the colon and the backslash are added below for both
    // branches.
    root = drive.substr(0, 1);
  } else {
    root = std::u16string(1, drive_letter);
  }
  root += u":\\";
  return GetFreeDiskSpace(root.c_str());
}

// Asks for the size first and then reads. The first call counts the terminating NUL and the second
// doesn't: for "abc" needed is 4 and got is 3. An undefined variable and an empty one both give an
// empty text.
std::u16string GetEnvVar(const WCHAR* name) {
  if (name == nullptr) return {};
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return {};
  std::u16string value(needed, u'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), needed);
  // If the variable grew between the two calls, the second returns the new size needed, which is
  // at least the old one, and the buffer holds no usable value.
  if (got == 0 || got >= needed) return {};
  value.resize(got);
  return value;
}

std::u16string ExpandEnvVar(const WCHAR* text) {
  if (text == nullptr) return {};
  std::u16string source = text;
  // "~" and "~\logs" are replaced, while "~name" stays as it is, since only the caller's own home
  // folder is known here.
  if (!source.empty() && source[0] == u'~' && (source.size() == 1 || source[1] == u'/' || source[1] == u'\\'))
    source = GetHomeDir() + source.substr(1);
  const DWORD needed = ExpandEnvironmentStringsW(source.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::u16string expanded(needed, u'\0');
  // Unlike GetEnvironmentVariableW, this call counts the terminating NUL both times, so the two
  // results must be equal. A difference means the environment changed in between. The NUL is then
  // cut off.
  if (ExpandEnvironmentStringsW(source.c_str(), expanded.data(), needed) != needed) return {};
  expanded.resize(needed - 1);
  return expanded;
}

bool GetEV(const char* name, void* buffer, int* size) {
  IPMI::OverKCS transport;
  return IPMI::GetEV(&transport, name, buffer, size);
}

bool SetEV(const char* name, const void* value, int size) {
  IPMI::OverKCS transport;
  return IPMI::SetEV(&transport, name, value, size);
}

// The call returns the number of bytes read, or 0 on failure. A buffer that is too small therefore
// leaves 0 in the size, not the size needed, and the caller must set the capacity again before
// another try.
bool GetEV(const char* guid, const char* name, void* buffer, DWORD* size) {
  if (size == nullptr) return false;
  *size = GetFirmwareEnvironmentVariableA(name, guid, buffer, *size);
  return *size != 0;
}

bool GetEV(const WCHAR* guid, const WCHAR* name, void* buffer, DWORD* size) {
  if (size == nullptr) return false;
  *size = GetFirmwareEnvironmentVariableW(name, guid, buffer, *size);
  return *size != 0;
}

bool GetEV(const GUID& vendor, const char* name, void* buffer, DWORD* size) {
  // The temporary text lives until the end of the full expression, so its pointer stays valid
  // during the call.
  return GetEV(GUIDtoCStrA(vendor, true).c_str(), name, buffer, size);
}

bool GetEV(const GUID& vendor, const WCHAR* name, void* buffer, DWORD* size) {
  return GetEV(GuidText(vendor).c_str(), name, buffer, size);
}

// The cast is needed only because the Windows call takes a non-const pointer. In that API a size
// of 0 deletes the variable.
bool SetEV(const char* guid, const char* name, const void* value, DWORD size) {
  return SetFirmwareEnvironmentVariableA(name, guid, const_cast<void*>(value), size) != FALSE;
}

bool SetEV(const WCHAR* guid, const WCHAR* name, const void* value, DWORD size) {
  return SetFirmwareEnvironmentVariableW(name, guid, const_cast<void*>(value), size) != FALSE;
}

bool SetEV(const GUID& vendor, const char* name, const void* value, DWORD size) {
  return SetEV(GUIDtoCStrA(vendor, true).c_str(), name, value, size);
}

bool SetEV(const GUID& vendor, const WCHAR* name, const void* value, DWORD size) {
  return SetEV(GuidText(vendor).c_str(), name, value, size);
}

// Reads a variable that can't exist and judges by the error. Legacy firmware has no variable
// service and fails with ERROR_INVALID_FUNCTION; other errors, such as a missing variable or
// privilege, mean that the service is there. GetLastError must follow the probe directly, before
// another call can change the code.
SystemFirmwareType GetSystemFirmwareType() {
  BYTE probe = 0;
  if (GetFirmwareEnvironmentVariableW(u"", u"{00000000-0000-0000-0000-000000000000}", &probe, 1) != 0)
    return kFirmwareUefi;
  return GetLastError() == ERROR_INVALID_FUNCTION ? kFirmwareLegacyBios : kFirmwareUefi;
}

bool LogFlashEventToZEV(const char* text) {
  IPMI::OverKCS transport;
  // A null text is logged as an empty one.
  return IPMI::LogTextEventToZEV(&transport, kFlashEventCode, text != nullptr ? text : "");
}

bool LogFlashEventToZEV(const WCHAR* text) {
  return LogFlashEventToZEV(Narrow(text).c_str());
}

bool LogMaintenanceNoteToZEV(const char* text) {
  IPMI::OverKCS transport;
  return IPMI::LogTextEventToZEV(&transport, kMaintenanceNoteCode, text != nullptr ? text : "");
}

bool LogMaintenanceNoteToZEV(const WCHAR* text) {
  return LogMaintenanceNoteToZEV(Narrow(text).c_str());
}

void InitZEVEvent(IPMI::_evtLogEntry* record) {
  IPMI::InitZEVEvent(record);
}

bool InitZEVEvent(IPMI::_evtLogEntry* record, BYTE event_class, WORD code, WORD qualifier, int data_length) {
  return IPMI::InitZEVEvent(record, event_class, code, qualifier, data_length);
}

bool LogEventToZEV(IPMI::_evtLogEntry* record) {
  IPMI::OverKCS transport;
  return IPMI::LogZEVEvent(&transport, record, 0, nullptr);
}

// The first query on the shared instance loads the SMBIOS table; without one the answer is false.
bool IsTPMInstalled() {
  return SMBios.IsTPMInstalled();
}

bool IsTPMEnabled() {
  return SMBios.IsTPMEnabled();
}

bool ReadPhysicalMemory(std::uint64_t address, void* buffer, std::uint64_t length) {
  // The length is tested for 0 first, because length - 1 would wrap. The sum is the address of the
  // last byte, so a read that ends exactly at the top passes: at 0xFFFFFFFFFFFFFFFF a length of 1
  // is accepted, and 2 wraps to 0 and is refused.
  if (length == 0 || buffer == nullptr || address + (length - 1) < address) return false;
  // The driver counts in 32 bits: a longer read would be cut, so it is refused.
  if (length > std::numeric_limits<DWORD>::max()) return false;
  SystemIoDriver driver;
  return driver.ReadPhysicalMemory(address, buffer, static_cast<DWORD>(length));
}

bool InstallSystemIoDriver() {
  return SystemIoDriver::Install();
}

void RemoveSystemIoDriver(bool force) {
  SystemIoDriver::Remove(force);
}

std::u16string GetOSType() {
  return u"Windows";
}

std::u16string GetOSName() {
  return IsServerEdition(GetWindowsVersionInfo()) ? u"Microsoft Windows Server" : u"Microsoft Windows";
}

void GetOSVersion(int* major, int* minor, int* build) {
  const WINVERSIONINFO& info = GetWindowsVersionInfo();
  if (major != nullptr) *major = static_cast<int>(info.version.dwMajorVersion);
  if (minor != nullptr) *minor = static_cast<int>(info.version.dwMinorVersion);
  if (build != nullptr) *build = static_cast<int>(info.version.dwBuildNumber);
}

std::u16string GetOSVersionString() {
  int major = 0;
  int minor = 0;
  int build = 0;
  GetOSVersion(&major, &minor, &build);
  // A build number of 0 counts as unknown and is left out: "10.0" instead of "10.0 (build 19045)".
  return build == 0 ? FormatText(u"%d.%d", major, minor)
                    : FormatText(u"%d.%d (build %d)", major, minor, build);
}

// The word order depends on the edition. With release "7", edition "Professional" and service pack
// 1 a workstation gives "Microsoft Windows 7 Professional SP1 (x64)"; a server puts the service
// pack before the edition and adds the word "Edition".
std::u16string GetOSNameAndVersion() {
  const WINVERSIONINFO& info = GetWindowsVersionInfo();
  const bool server = IsServerEdition(info);
  // A null edition name becomes empty here, since a string can't be built from a null pointer.
  const std::u16string edition = info.editionName != nullptr ? info.editionName : u"";
  std::u16string text = u"Microsoft Windows ";
  if (info.releaseName != nullptr && info.releaseName[0] != 0) {
    text += info.releaseName;
    if (!server && !edition.empty()) text += u" " + edition;
    if (info.version.wServicePackMajor != 0)
      text += FormatText(u" SP%d", static_cast<int>(info.version.wServicePackMajor));
    if (server && !edition.empty()) text += u" " + edition + u" Edition";
  } else {
    // Without a release name the numbers stand in, as in "Microsoft Windows Server version 10.0
    // (build 20348) (x64)".
    if (server) text += u"Server ";
    text += u"version " + GetOSVersionString();
  }
  return text + u" (x64)";
}

const OpSysInfo& GetOSInfo() {
  static OpSysInfo info;
  // Version 0.0 marks the cache as not yet filled. The numbers are set after the texts, so if
  // building a text throws, the next call starts over. The returned reference stays valid for the
  // life of the process.
  if (info.major == 0 && info.minor == 0) {
    const WINVERSIONINFO& version = GetWindowsVersionInfo();
    info.name = GetOSNameAndVersion();
    info.platform = u"nt_x86-64";
    info.edition = version.shortEditionCode != nullptr ? version.shortEditionCode : u"";
    info.sr = u"OEM";
    info.minor = static_cast<int>(version.version.dwMinorVersion);
    info.major = static_cast<int>(version.version.dwMajorVersion);
  }
  return info;
}

DWORD RunProcess(const WCHAR* application, const WCHAR* command_line, const WCHAR* working_folder,
                 WORD show_window, DWORD timeout_minutes) {
  std::u16string line;
  const WCHAR* application_name = application;
  if (command_line != nullptr) {
    line = command_line;
  } else {
    // The application alone, quoted, so that a path with blanks stays one word.
    if (application == nullptr) return ERROR_INVALID_PARAMETER;
    line = u"\"" + std::u16string(application) + u"\"";
    // With no application name, CreateProcessW takes the program from the quoted first word and
    // applies its usual search, so a bare file name works too.
    application_name = nullptr;
  }
  // CreateProcessW may write into the command line, so it gets a modifiable copy with its own
  // terminating NUL.
  std::vector<WCHAR> writable(line.begin(), line.end());
  writable.push_back(0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag the system ignores wShowWindow.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = show_window;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application_name, writable.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                      nullptr, working_folder, &startup, &process))
    return GetLastError();
  // Minutes become milliseconds, so 5 gives 300000. With 0 the process is only polled once and
  // usually still counts as running.
  const DWORD wait = WaitForSingleObject(process.hProcess, timeout_minutes * 60000u);
  // The time-out code is the starting value, so it is also returned when the wait itself fails. A
  // program that exits with 1460 looks the same to the caller.
  DWORD result = kErrorTimeout;
  if (wait == WAIT_OBJECT_0 && !GetExitCodeProcess(process.hProcess, &result)) result = GetLastError();
  // Closing the handles doesn't end the process; it only gives up this side's hold on it. Both
  // must be closed, whatever the wait returned.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

DWORD ExecuteCommand(const WCHAR* command, const WCHAR* output_file, const WCHAR* input_file,
                     DWORD timeout_minutes) {
  const std::u16string output = output_file != nullptr && output_file[0] != 0 ? output_file : u"NUL";
  const std::u16string input = input_file != nullptr && input_file[0] != 0 ? input_file : u"NUL";
  if (output.find(u'"') != std::u16string::npos || input.find(u'"') != std::u16string::npos)
    return ERROR_INVALID_NAME;
  const std::u16string interpreter = ExpandEnvVar(u"%SystemRoot%\\system32\\cmd.exe");
  // For the command "dir" and the output file C:\o.txt the line ends in: /c dir <"NUL" >"C:\o.txt"
  // 2>&1. The error redirection must come last, because it copies whatever standard output points
  // to at that moment.
  const std::u16string line = interpreter + u" /c " + (command != nullptr ? command : u"") + u" <\"" + input +
                              u"\" >\"" + output + u"\" 2>&1";
  // The interpreter's full path is passed as the application too, so no search decides which
  // cmd.exe runs. Show value 0 hides its console window.
  return RunProcess(interpreter.c_str(), line.c_str(), nullptr, 0, timeout_minutes);
}

bool Reboot() {
  // Windows refuses the shutdown unless this privilege is enabled in the process token. The result
  // isn't checked here, because a missing privilege makes the next call fail.
  EnablePrivilege(u"SeShutdownPrivilege", true);
  // The arguments mean no message, no delay, applications closed by force and a restart
  // afterwards, so unsaved work in other programs is lost. True means that the shutdown has begun,
  // not that it is complete.
  return InitiateSystemShutdownW(nullptr, u"", 0, TRUE, TRUE) != FALSE;
}

}  // namespace qvsrv::System
