// Process snapshots (CreateToolhelp32Snapshot, Process32FirstW, Process32NextW), as far as the host's
// running services are concerned.
//
// A snapshot lists the idle process first ("[System Process]", id 0), then one entry per Win32 service
// (own or shared process) that does not read as stopped, in the service database's order: its process
// id (the recorded one; for a service without a program of its own, the id of a process of the machine
// description with the same image file, else 0) and the file name of its image ("snmp.exe"), taken from
// the image path as the service manager reads it (quoted, or up to ".exe" when unquoted).
#pragma once

#include "platform/base/errors.h"
#include "platform/base/object.h"  // CloseHandle
#include "platform/base/types.h"

constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002u;

struct PROCESSENTRY32W {
  DWORD dwSize;  // sizeof(PROCESSENTRY32W), set by the caller
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;

// A snapshot of the processes now (only TH32CS_SNAPPROCESS is supported: other flags fail with
// ERROR_INVALID_PARAMETER and INVALID_HANDLE_VALUE). The process id argument is ignored, as Windows does
// for process snapshots. Close it with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
// The first or next entry: FALSE with ERROR_NO_MORE_FILES after the last, ERROR_BAD_LENGTH when dwSize is
// too small, ERROR_INVALID_HANDLE for a handle that is no snapshot.
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
