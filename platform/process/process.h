// The processes of the simulated host: the machine description's "processes" section, or the list that
// `winhost process start|stop` last wrote for the whole host (state file "processes.json" under the
// host root).
//
// Section form: [{"pid": 1204, "image": "C:\\Windows\\System32\\svchost.exe", "denied": true}, ...]
// Process ids are unique multiples of 4 above 4; "image" is the program's full drive path; "denied"
// (default false) marks a protected process, which opens for PROCESS_QUERY_LIMITED_INFORMATION only.
// The idle process (0) and System (4) are always there, listed first; neither opens with the rights to
// read a process's memory. A section not of this form ends the process with exit code 78 and a
// message naming the file and the entry at fault.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/object.h"  // CloseHandle
#include "platform/base/types.h"

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// QueryFullProcessImageName: 0 gives the Win32 path ("C:\..."), PROCESS_NAME_NATIVE the device form.
constexpr DWORD PROCESS_NAME_NATIVE = 0x00000001;

// Fills `process_ids` with as many of the host's process ids as `cb` bytes hold and sets
// *bytes_returned to the bytes used: a full buffer may mean more processes, as on Windows.
BOOL K32EnumProcesses(DWORD* process_ids, DWORD cb, DWORD* bytes_returned);

// ERROR_INVALID_PARAMETER for the idle process or an id the host does not run; ERROR_ACCESS_DENIED when
// the process refuses the rights asked for.
HANDLE OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id);

// The image path of an open process (PROCESS_QUERY_INFORMATION or PROCESS_QUERY_LIMITED_INFORMATION
// needed); *size holds the buffer's characters and gets the path's length without its NUL.
// ERROR_INSUFFICIENT_BUFFER when the path and its NUL do not fit.
BOOL QueryFullProcessImageNameA(HANDLE process, DWORD flags, LPSTR name, PDWORD size);

// The modules of an open process (PROCESS_QUERY_INFORMATION and PROCESS_VM_READ needed): a process of
// the host has one, its image, whose handle is the same in every process. *needed gets the bytes the
// whole list takes; as many handles as `cb` bytes hold are filled in. ERROR_ACCESS_DENIED without the
// rights, ERROR_PARTIAL_COPY for System (no image).
BOOL K32EnumProcessModules(HANDLE process, HMODULE* modules, DWORD cb, LPDWORD needed);
// A module's base name: the file name of the process's image ("notepad.exe"), cut to `size` - 1
// characters and terminated. The characters copied; 0 with the error (as K32EnumProcessModules, or
// ERROR_INVALID_HANDLE for a module the process does not have).
DWORD K32GetModuleBaseNameA(HANDLE process, HMODULE module, LPSTR base_name, DWORD size);

namespace winhost::process {

inline constexpr DWORD kIdleProcessId = 0;
inline constexpr DWORD kSystemProcessId = 4;

struct Process {
  DWORD pid = 0;
  std::string image;  // the program's drive path
  bool denied = false;
};

// The host's processes now, without the idle process and System.
std::vector<Process> CurrentProcesses();

// "" when the list is of the section's form, else "entry: what is wrong".
std::string ValidateProcesses(const nlohmann::json& list);

// Starts a process of `image` (a drive path) for the whole host under the next free id: NO_ERROR with
// the id, ERROR_INVALID_PARAMETER for a path that is no drive path, ERROR_CANTWRITE when the state can't
// be stored.
DWORD StartProcess(const std::string& image, bool denied, DWORD* pid);
// Ends a process for the whole host: ERROR_INVALID_PARAMETER when the host runs no such process (the
// idle process and System can't be ended: ERROR_ACCESS_DENIED).
DWORD StopProcess(DWORD pid);

}  // namespace winhost::process
