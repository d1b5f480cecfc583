// Data protection: a blob only this machine can turn back into its text. The machine's key lives in
// the host root ("crypt/machine.key", readable by its owner only, made at first use); a blob is
// AES-256-GCM under it, so a changed or foreign blob fails to unprotect.
#pragma once

#include "platform/base/types.h"

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using PDATA_BLOB = DATA_BLOB*;

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;

// The caller frees `out->pbData` with LocalFree (platform/security/security.h). Description, entropy,
// reserved and prompt are not supported and must be null (ERROR_INVALID_PARAMETER otherwise). A blob
// that does not unprotect fails with ERROR_INVALID_DATA; a key that cannot be read or made with the
// file's error.
BOOL CryptProtectData(const DATA_BLOB* in, LPCWSTR description, const DATA_BLOB* entropy, PVOID reserved,
                      PVOID prompt, DWORD flags, DATA_BLOB* out);
BOOL CryptUnprotectData(const DATA_BLOB* in, LPWSTR* description, const DATA_BLOB* entropy, PVOID reserved,
                        PVOID prompt, DWORD flags, DATA_BLOB* out);
