// Firmware (UEFI) environment variables. The machine description's "firmware" section says whether the
// firmware is UEFI ({"uefi": true}); on a legacy machine every call fails with ERROR_INVALID_FUNCTION.
// The variables live in $WINHOST_ROOT/firmware/variables.json, shared by the host's processes:
//   {"{8-4-4-4-12 vendor GUID, lower case}": {"Name": "hex of the value", ...}, ...}
// Names compare exactly, GUIDs without case. Both calls need SeSystemEnvironmentPrivilege enabled
// (else 1314); a GUID not of the braced form fails with ERROR_INVALID_PARAMETER, a missing variable with
// ERROR_ENVVAR_NOT_FOUND, a short buffer with ERROR_INSUFFICIENT_BUFFER; values hold at most
// kMaxFirmwareVariableSize bytes. A value of size 0 deletes the variable.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"

constexpr DWORD kMaxFirmwareVariableSize = 65536;

// The bytes stored, 0 on failure.
DWORD GetFirmwareEnvironmentVariableW(LPCWSTR name, LPCWSTR guid, PVOID buffer, DWORD size);
DWORD GetFirmwareEnvironmentVariableA(LPCSTR name, LPCSTR guid, PVOID buffer, DWORD size);
BOOL SetFirmwareEnvironmentVariableW(LPCWSTR name, LPCWSTR guid, PVOID value, DWORD size);
BOOL SetFirmwareEnvironmentVariableA(LPCSTR name, LPCSTR guid, PVOID value, DWORD size);
