// Libraries loaded at run time by their Windows names.
//
// A Windows library name ("pelham.dll", "HBAAPI.DLL", "C:\Program Files\OEM\TLR\Service\pelham.dll")
// maps, without case, to a built shared library: its file name without folder and without ".dll"
// becomes lib<name>.so (or <name>.so), looked up in the folders of WINHOST_LIBRARY_PATH (colon-separated)
// and then in the build's library folder. "ntdll", "kernel32", "kernelbase", "cfgmgr32", "setupapi" and
// "user32" are the platform library itself. An absolute Linux path is loaded as it stands.
//
// A switch hides exports of the platform library, as an older Windows lacks calls a newer one has: the
// environment variable WINHOST_HIDDEN_EXPORTS lists export names (separated by commas, semicolons or
// blanks) for which GetProcAddress fails with ERROR_PROC_NOT_FOUND, e.g. "CM_Register_Notification".
//
// Loads are counted per module as on Windows: each LoadLibrary needs its FreeLibrary, and the module is
// unloaded when the last one is freed. Module handles of modules the process did not load through
// LoadLibrary (the program, libraries it links) come from GetModuleHandle and need no FreeLibrary.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/errors.h"
#include "platform/base/types.h"

constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001u;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002u;
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008u;
constexpr DWORD LOAD_IGNORE_CODE_AUTHZ_LEVEL = 0x00000010u;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020u;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x00000040u;
constexpr DWORD LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR = 0x00000100u;
constexpr DWORD LOAD_LIBRARY_SEARCH_APPLICATION_DIR = 0x00000200u;
constexpr DWORD LOAD_LIBRARY_SEARCH_USER_DIRS = 0x00000400u;
constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800u;
constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000u;

// A library's entry: an exported "DllMain"(module, reason, reserved), called with DLL_PROCESS_ATTACH
// after the first load (FALSE fails the load with ERROR_DLL_INIT_FAILED and unloads the library) and
// with DLL_PROCESS_DETACH before the last FreeLibrary unloads it. A library without it is loaded as is.
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
using DllEntryPoint = BOOL (*)(HINSTANCE module, DWORD reason, LPVOID reserved);
inline constexpr char kDllEntryExport[] = "DllMain";

// A missing library fails with ERROR_MOD_NOT_FOUND; a library that is there but cannot be loaded with
// ERROR_PROC_NOT_FOUND (a symbol it needs is missing) or ERROR_BAD_EXE_FORMAT (the dynamic linker's
// reason goes to stderr). LOAD_LIBRARY_SEARCH_SYSTEM32 finds only the system libraries; `file` must
// be null.
HMODULE LoadLibraryW(LPCWSTR file_name);
HMODULE LoadLibraryA(LPCSTR file_name);
HMODULE LoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags);
HMODULE LoadLibraryExA(LPCSTR file_name, HANDLE file, DWORD flags);

// An exported function or data object by name (module null: the program). A missing name fails with
// ERROR_PROC_NOT_FOUND; ordinals are not supported and fail the same way.
FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name);
BOOL FreeLibrary(HMODULE module);

// A module already in the process (name null: the program), without counting a load; NULL with
// ERROR_MOD_NOT_FOUND when it is not loaded.
HMODULE GetModuleHandleW(LPCWSTR module_name);
HMODULE GetModuleHandleA(LPCSTR module_name);

// The module's file (module null: the program) as this host names it: its drive path when it lies on a
// drive of the host ("C:\Tools\x.exe" for drives/c/Tools/x.exe), else its Linux path. A short buffer receives the
// truncated, terminated path: the result is then `size` with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size);

namespace winhost {

inline constexpr char kHiddenExportsVariable[] = "WINHOST_HIDDEN_EXPORTS";

// The file that a Windows library name loads, or empty when there is none. `system_only`: only the
// system libraries.
std::string ResolveLibrary(std::string_view windows_name, bool system_only = false);

// A GetProcAddress result as the function type it really has.
template <class Function>
Function ProcAs(FARPROC proc) {
  return reinterpret_cast<Function>(proc);
}

}  // namespace winhost
