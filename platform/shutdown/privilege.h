// Process tokens and privileges: what a service adjusts before it asks for rights.
//
// The simulated process runs with the rights of the local system: its token holds every privilege
// that LookupPrivilegeValueW knows, disabled until a program enables it.
#pragma once

#include <optional>

#include "platform/base/errors.h"
#include "platform/base/types.h"

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};

// A variable-length record: PrivilegeCount entries follow in place of the one declared.
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001u;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002u;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004u;

constexpr DWORD TOKEN_QUERY = 0x0008u;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020u;

inline constexpr WCHAR SE_SHUTDOWN_NAME[] = u"SeShutdownPrivilege";
inline constexpr WCHAR SE_DEBUG_NAME[] = u"SeDebugPrivilege";
inline constexpr WCHAR SE_REMOTE_SHUTDOWN_NAME[] = u"SeRemoteShutdownPrivilege";

// The pseudo handle of the calling process ((HANDLE)-1); closing it does nothing.
HANDLE GetCurrentProcess();

// Only the calling process's token can be opened.
BOOL OpenProcessToken(HANDLE process, DWORD desired_access, PHANDLE token);

// Names compare without case; an unknown name fails with ERROR_NO_SUCH_PRIVILEGE. Only the local
// system (a null or empty system name) is known.
BOOL LookupPrivilegeValueW(LPCWSTR system_name, LPCWSTR name, PLUID luid);

// As on Windows, the call succeeds even when some privilege could not be set: GetLastError() is then
// ERROR_NOT_ALL_ASSIGNED, otherwise ERROR_SUCCESS. buffer_length is the size of `previous_state`.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES new_state, DWORD buffer_length,
                           PTOKEN_PRIVILEGES previous_state, PDWORD return_length);

namespace winhost::privileges {

// Test hook: while set, AdjustTokenPrivileges assigns nothing and reports ERROR_NOT_ALL_ASSIGNED.
void FailAdjustmentsForTesting(bool fail);

// Whether the process token has the privilege enabled now (for tests and tools).
bool IsPrivilegeEnabled(LPCWSTR name);

// The access a handle from OpenProcessToken was opened with; none for any other handle.
std::optional<DWORD> TokenAccess(HANDLE handle);

}  // namespace winhost::privileges
