// Security identifiers and the security of files on the host's drives: who owns a file and who may
// write it, as a program checks before it trusts a file that others could have planted.
//
// The simulated process runs as the local system (S-1-5-18). A drive file's Linux owner and mode give
// its Windows security: owned by the process's own user it is owned by the local system, by root by
// BUILTIN\Administrators, by another user by a local account of that user; the DACL allows the owner
// what the owner bits allow, BUILTIN\Users what the group bits allow and Everyone what the other bits
// allow (an entry only where some right is granted).
#pragma once

#include "platform/base/types.h"
#include "platform/devio/devio.h"        // GENERIC_READ, GENERIC_WRITE
#include "platform/files/file_api.h"     // FILE_APPEND_DATA
#include "platform/registry/registry.h"  // DELETE, READ_CONTROL
#include "platform/sync/sync.h"          // SYNCHRONIZE

using PSID = void*;
using ACCESS_MASK = DWORD;
using SECURITY_INFORMATION = DWORD;
using PSECURITY_DESCRIPTOR = void*;
using HLOCAL = void*;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};

// A variable-length record: SubAuthorityCount entries in place of the one declared.
struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};

constexpr DWORD SECURITY_MAX_SID_SIZE = 68;

struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
using PACL = ACL*;

struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};

constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr BYTE ACCESS_DENIED_ACE_TYPE = 1;

// The SID starts at SidStart and runs to the end of the entry.
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
};

// Access rights of files.
constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
constexpr ACCESS_MASK FILE_READ_EA = 0x0008;
constexpr ACCESS_MASK FILE_WRITE_EA = 0x0010;
constexpr ACCESS_MASK FILE_EXECUTE = 0x0020;
constexpr ACCESS_MASK FILE_READ_ATTRIBUTES = 0x0080;
constexpr ACCESS_MASK FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr ACCESS_MASK WRITE_DAC = 0x00040000;
constexpr ACCESS_MASK WRITE_OWNER = 0x00080000;
constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000;
constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;
constexpr ACCESS_MASK FILE_GENERIC_READ =
    READ_CONTROL | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE;
constexpr ACCESS_MASK FILE_GENERIC_WRITE =
    READ_CONTROL | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE;
constexpr ACCESS_MASK FILE_GENERIC_EXECUTE = READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE;

enum SE_OBJECT_TYPE {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT = 1,
  SE_SERVICE = 2,
  SE_PRINTER = 3,
  SE_REGISTRY_KEY = 4,
};

constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x00000001;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x00000002;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x00000004;
constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x00000008;

// The security of a drive file or folder ("C:\..."): the parts asked for point into one block that
// the caller frees with LocalFree. Returns the error (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND for a
// path that is no drive path or under no folder, ERROR_INVALID_PARAMETER for another object type or the
// SACL, which only a privileged caller may read), not the last error.
DWORD GetNamedSecurityInfoA(LPCSTR object_name, SE_OBJECT_TYPE object_type,
                            SECURITY_INFORMATION security_info, PSID* owner, PSID* group, PACL* dacl,
                            PACL* sacl, PSECURITY_DESCRIPTOR* security_descriptor);

// The entry at `index` of an ACL; FALSE with ERROR_INVALID_PARAMETER beyond its entries.
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);

BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);
// Both valid and equal.
BOOL EqualSid(PSID first, PSID second);

enum WELL_KNOWN_SID_TYPE {
  WinWorldSid = 1,
  WinLocalSystemSid = 22,
  WinBuiltinAdministratorsSid = 26,
  WinBuiltinUsersSid = 27,
};
// Writes the SID into `sid` (*size bytes; gets the size used, or needed with ERROR_INSUFFICIENT_BUFFER).
// Only the SIDs above; the domain SID is not used by them.
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain_sid, PSID sid, DWORD* size);

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

enum TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
};
// TokenUser of a token from OpenProcessToken (TOKEN_QUERY needed): the record followed by its SID.
// ERROR_INSUFFICIENT_BUFFER with the size needed in *return_length when `length` is short.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, LPVOID information,
                         DWORD length, PDWORD return_length);

// Frees a block the system allocated for the caller (null does nothing); returns null.
HLOCAL LocalFree(HLOCAL memory);
