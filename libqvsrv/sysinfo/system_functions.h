// The machine questions of qvsrv::System beyond the folders (util/system_folders.h): free disk space,
// environment texts, firmware (UEFI) variables directly or through the management controller (IPMI
// over the operating system's driver), the server event log (ZEV), TPM presence, physical memory
// through the system I/O driver, the operating system's texts, running programs and restarting.
//
// Every function reports failure by its result only (false, 0, an empty text or an error code).
#pragma once

#include <cstdint>
#include <string>

#include "libqvsrv/ipmi/ipmi.h"
#include "platform/base/types.h"

namespace qvsrv {

struct OpSysInfo {
  int major = 0;
  int minor = 0;
  std::u16string name;
  std::u16string platform;
  std::u16string edition;
  std::u16string sr;
};

enum SystemFirmwareType { kFirmwareLegacyBios = 1, kFirmwareUefi = 2 };

namespace System {

std::uint64_t GetFreeDiskSpace(const WCHAR* root_path);
// 0 for the system drive.
std::uint64_t GetFreeDiskSpace(WCHAR drive_letter);
std::u16string GetEnvVar(const WCHAR* name);
// A leading "~" before "/", "\" or the end becomes the home folder; then %NAME% references expand.
std::u16string ExpandEnvVar(const WCHAR* text);

// Through IPMI (the management controller's named variables).
bool GetEV(const char* name, void* buffer, int* size);
bool SetEV(const char* name, const void* value, int size);
// Firmware variables of a vendor GUID; `size` in: capacity, out: the value's length.
bool GetEV(const GUID& vendor, const char* name, void* buffer, DWORD* size);
bool GetEV(const GUID& vendor, const WCHAR* name, void* buffer, DWORD* size);
bool GetEV(const char* guid, const char* name, void* buffer, DWORD* size);
bool GetEV(const WCHAR* guid, const WCHAR* name, void* buffer, DWORD* size);
bool SetEV(const GUID& vendor, const char* name, const void* value, DWORD size);
bool SetEV(const GUID& vendor, const WCHAR* name, const void* value, DWORD size);
bool SetEV(const char* guid, const char* name, const void* value, DWORD size);
bool SetEV(const WCHAR* guid, const WCHAR* name, const void* value, DWORD size);
SystemFirmwareType GetSystemFirmwareType();

bool LogFlashEventToZEV(const char* text);
bool LogFlashEventToZEV(const WCHAR* text);
bool LogMaintenanceNoteToZEV(const char* text);
bool LogMaintenanceNoteToZEV(const WCHAR* text);
void InitZEVEvent(IPMI::_evtLogEntry* record);
bool InitZEVEvent(IPMI::_evtLogEntry* record, BYTE event_class, WORD code, WORD qualifier, int data_length);
bool LogEventToZEV(IPMI::_evtLogEntry* record);

bool IsTPMInstalled();
bool IsTPMEnabled();

// False for length 0, a range past the top of the address space or a length the driver's 32-bit count
// can't carry (4 GiB or more), without touching the driver.
bool ReadPhysicalMemory(std::uint64_t address, void* buffer, std::uint64_t length);
bool InstallSystemIoDriver();
void RemoveSystemIoDriver(bool force);

std::u16string GetOSType();
std::u16string GetOSName();
void GetOSVersion(int* major, int* minor, int* build);
std::u16string GetOSVersionString();
std::u16string GetOSNameAndVersion();
const OpSysInfo& GetOSInfo();

// The exit code, 1460 (ERROR_TIMEOUT) when the process outlives the time-out (it is left running), or
// the error of CreateProcessW. Without a command line the application alone is run, quoted.
DWORD RunProcess(const WCHAR* application, const WCHAR* command_line, const WCHAR* working_folder,
                 WORD show_window, DWORD timeout_minutes);
// Runs the command through the command interpreter with standard input from `input_file` and standard
// output and error into `output_file` (null or empty: "NUL"). A file name holding a double quote is
// refused with ERROR_INVALID_NAME (123): it would break the command line's quoting.
DWORD ExecuteCommand(const WCHAR* command, const WCHAR* output_file, const WCHAR* input_file,
                     DWORD timeout_minutes);
bool Reboot();

}  // namespace System
}  // namespace qvsrv
