/*
 * Derives Windows-style file security from a file's Linux owner and mode, and offers the SID, ACL
 * and token calls needed to inspect it. GetNamedSecurityInfoA stats the file, maps user and
 * permission bits to SIDs and access masks, and has DescriptorBuilder pack them into one heap
 * block. The pointers it returns lead into that block, so they all end when LocalFree releases it.
 * GetAce walks the resulting ACL, while CreateWellKnownSid and GetTokenInformation produce SIDs
 * from the same helpers, which lets EqualSid match them byte for byte.
 */
#include "platform/security/security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/files/drive_files.h"
#include "platform/shutdown/privilege.h"

namespace winhost::security {
namespace {

// A SID as its bytes: revision 1, the sub-authority count, the 48-bit authority, the sub-authorities.
std::vector<BYTE> MakeSid(BYTE authority, std::initializer_list<DWORD> sub_authorities) {
  // Eight fixed bytes plus four for each sub-authority: S-1-5-32-544 has two and takes 16 bytes.
  std::vector<BYTE> sid(8 + 4 * sub_authorities.size());
  sid[0] = 1;
  sid[1] = static_cast<BYTE>(sub_authorities.size());
  // The authority is stored big-endian in bytes 2 to 7, so a value below 256 goes in the last one.
  sid[7] = authority;
  std::size_t at = 8;
  for (DWORD sub : sub_authorities) {
    std::memcpy(sid.data() + at, &sub, 4);
    at += 4;
  }
  return sid;
}

std::vector<BYTE> LocalSystem() {
  return MakeSid(5, {18});
}
std::vector<BYTE> Administrators() {
  return MakeSid(5, {32, 544});
}
std::vector<BYTE> Users() {
  return MakeSid(5, {32, 545});
}
std::vector<BYTE> Everyone() {
  return MakeSid(1, {0});
}

// The account of a Linux user: the process's own user is the local system the process runs as.
std::vector<BYTE> AccountOf(uid_t uid) {
  // Tested before the root case: when the process itself runs as root, root's files belong to the
  // local system, not to Administrators.
  if (uid == ::geteuid()) return LocalSystem();
  if (uid == 0) return Administrators();
  // The uid shifts the last sub-authority, so different users get different SIDs: uid 1000 ends in
  // 2000.
  return MakeSid(5, {21, 1004336348u, 1177238915u, 682003330u, 1000u + static_cast<DWORD>(uid)});
}

// The rights of one rwx triple.
ACCESS_MASK Rights(unsigned bits) {
  ACCESS_MASK mask = 0;
  if (bits & 4) mask |= FILE_GENERIC_READ;
  // Write permission also grants DELETE here, taken from the file's own bits and not from its
  // directory's.
  if (bits & 2) mask |= FILE_GENERIC_WRITE | DELETE;
  if (bits & 1) mask |= FILE_GENERIC_EXECUTE;
  return mask;
}

// Lays the parts out in one block: the owner SID, the group SID, then the ACL with its entries.
class DescriptorBuilder {
 public:
  void Owner(std::vector<BYTE> sid) { owner_ = std::move(sid); }
  void Group(std::vector<BYTE> sid) { group_ = std::move(sid); }
  void Allow(std::vector<BYTE> sid, ACCESS_MASK mask) {
    // An empty mask adds no entry, so AceCount covers only accounts that are granted something.
    if (mask != 0) entries_.push_back({std::move(sid), mask});
  }

  // The block (malloc'd, freed by LocalFree) and the parts' places in it.
  BYTE* Build(PSID* owner, PSID* group, PACL* dacl) {
    // Each entry takes 8 bytes before its SID. For a 0644 file of the process's user, the ACL is 8
    // + 20 + 24 + 20 = 72 bytes, and with the 12-byte owner and 16-byte group the block is 100.
    std::size_t acl_size = sizeof(ACL);
    for (const Entry& entry : entries_)
      acl_size += offsetof(ACCESS_ALLOWED_ACE, SidStart) + entry.sid.size();
    const std::size_t size = owner_.size() + group_.size() + acl_size;
    // Must come from the malloc family, since LocalFree hands the block to std::free.
    BYTE* block = static_cast<BYTE*>(std::calloc(1, size));
    if (block == nullptr) return nullptr;
    std::memcpy(block, owner_.data(), owner_.size());
    std::memcpy(block + owner_.size(), group_.data(), group_.size());
    // SID sizes are multiples of four, so the ACL and its entries stay aligned for their DWORD
    // fields.
    BYTE* acl_at = block + owner_.size() + group_.size();
    ACL header{2, 0, static_cast<WORD>(acl_size), static_cast<WORD>(entries_.size()), 0};
    std::memcpy(acl_at, &header, sizeof header);
    std::size_t at = sizeof(ACL);
    for (const Entry& entry : entries_) {
      const WORD ace_size = static_cast<WORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart) + entry.sid.size());
      ACE_HEADER ace{ACCESS_ALLOWED_ACE_TYPE, 0, ace_size};
      std::memcpy(acl_at + at, &ace, sizeof ace);
      std::memcpy(acl_at + at + offsetof(ACCESS_ALLOWED_ACE, Mask), &entry.mask, sizeof entry.mask);
      std::memcpy(acl_at + at + offsetof(ACCESS_ALLOWED_ACE, SidStart), entry.sid.data(), entry.sid.size());
      at += ace_size;
    }
    if (owner != nullptr) *owner = block;
    if (group != nullptr) *group = block + owner_.size();
    if (dacl != nullptr) *dacl = reinterpret_cast<PACL>(acl_at);
    return block;
  }

 private:
  struct Entry {
    std::vector<BYTE> sid;
    ACCESS_MASK mask;
  };
  std::vector<BYTE> owner_;
  std::vector<BYTE> group_;
  std::vector<Entry> entries_;
};

// Trusts the count byte, so callers validate the SID first.
std::size_t SidSize(const SID* sid) {
  return 8 + 4 * static_cast<std::size_t>(sid->SubAuthorityCount);
}

}  // namespace
}  // namespace winhost::security

namespace security = winhost::security;

DWORD GetNamedSecurityInfoA(LPCSTR object_name, SE_OBJECT_TYPE object_type,
                            SECURITY_INFORMATION security_info, PSID* owner, PSID* group, PACL* dacl,
                            PACL* sacl, PSECURITY_DESCRIPTOR* security_descriptor) {
  if (object_name == nullptr || security_descriptor == nullptr || object_type != SE_FILE_OBJECT ||
      (security_info & SACL_SECURITY_INFORMATION) != 0 || sacl != nullptr)
    return ERROR_INVALID_PARAMETER;
  const std::optional<std::string> path = winhost::files::DrivePath(object_name);
  if (!path) return ERROR_PATH_NOT_FOUND;
  struct stat info {};
  // stat follows symbolic links, so the answer describes the target. ENOTDIR means that something
  // used as a folder in the path isn't one.
  if (::stat(path->c_str(), &info) != 0)
    return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  security::DescriptorBuilder builder;
  builder.Owner(security::AccountOf(info.st_uid));
  // The file's Linux group isn't consulted: the group is reported as Users for every file.
  builder.Group(security::Users());
  const unsigned mode = static_cast<unsigned>(info.st_mode);
  // The owner's entry always exists, because these two rights are added whatever the mode. For
  // mode 0640 the owner gets read, write and delete besides them, Users get read, and Everyone
  // gets no entry.
  builder.Allow(security::AccountOf(info.st_uid), security::Rights(mode >> 6 & 7) | WRITE_DAC | WRITE_OWNER);
  builder.Allow(security::Users(), security::Rights(mode >> 3 & 7));
  builder.Allow(security::Everyone(), security::Rights(mode & 7));
  PSID owner_at = nullptr;
  PSID group_at = nullptr;
  PACL dacl_at = nullptr;
  BYTE* block = builder.Build(&owner_at, &group_at, &dacl_at);
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  // Parts that weren't requested come back as null, though the block contains them all.
  if (owner != nullptr) *owner = (security_info & OWNER_SECURITY_INFORMATION) != 0 ? owner_at : nullptr;
  if (group != nullptr) *group = (security_info & GROUP_SECURITY_INFORMATION) != 0 ? group_at : nullptr;
  if (dacl != nullptr) *dacl = (security_info & DACL_SECURITY_INFORMATION) != 0 ? dacl_at : nullptr;
  *security_descriptor = block;
  return ERROR_SUCCESS;
}

BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
  if (acl == nullptr || ace == nullptr || index >= acl->AceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Entries vary in length, so reaching entry `index` means stepping over each one before it by
  // its AceSize.
  BYTE* at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
  const BYTE* end = reinterpret_cast<BYTE*>(acl) + acl->AclSize;
  for (DWORD i = 0;; ++i) {
    ACE_HEADER header{};
    if (at + sizeof header > end) break;
    std::memcpy(&header, at, sizeof header);
    // Besides keeping the entry within AclSize, this guarantees progress: a size of zero would
    // leave `at` in place for good.
    if (header.AceSize < sizeof header || at + header.AceSize > end) break;
    if (i == index) {
      *ace = at;
      return TRUE;
    }
    at += header.AceSize;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL IsValidSid(PSID sid) {
  const auto* s = static_cast<const SID*>(sid);
  // Fifteen sub-authorities give 8 + 60 = 68 bytes, the value of SECURITY_MAX_SID_SIZE.
  return s != nullptr && s->Revision == 1 && s->SubAuthorityCount <= 15;
}

DWORD GetLengthSid(PSID sid) {
  // An invalid or null SID gives 0 and leaves the last error alone.
  return IsValidSid(sid) ? static_cast<DWORD>(security::SidSize(static_cast<const SID*>(sid))) : 0;
}

BOOL EqualSid(PSID first, PSID second) {
  if (!IsValidSid(first) || !IsValidSid(second)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = GetLengthSid(first);
  // Lengths are compared first, so memcmp never reads beyond the shorter SID.
  return size == GetLengthSid(second) && std::memcmp(first, second, size) == 0;
}

BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID /*domain_sid*/, PSID sid, DWORD* size) {
  std::vector<BYTE> bytes;
  switch (type) {
    case WinWorldSid:
      bytes = security::Everyone();
      break;
    case WinLocalSystemSid:
      bytes = security::LocalSystem();
      break;
    case WinBuiltinAdministratorsSid:
      bytes = security::Administrators();
      break;
    case WinBuiltinUsersSid:
      bytes = security::Users();
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null `sid` serves as a size query: *size receives the needed length along with
  // ERROR_INSUFFICIENT_BUFFER.
  if (sid == nullptr || *size < bytes.size()) {
    *size = static_cast<DWORD>(bytes.size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, bytes.data(), bytes.size());
  *size = static_cast<DWORD>(bytes.size());
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, LPVOID information,
                         DWORD length, PDWORD return_length) {
  const std::optional<DWORD> access = winhost::privileges::TokenAccess(token);
  if (!access) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Holding a token isn't enough; it must have been opened with TOKEN_QUERY.
  if ((*access & TOKEN_QUERY) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (information_class != TokenUser || return_length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<BYTE> sid = security::LocalSystem();
  // The length is stored before the buffer is checked, so a caller can ask with a null buffer,
  // allocate that much and call again.
  const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
  *return_length = needed;
  if (information == nullptr || length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* user = static_cast<TOKEN_USER*>(information);
  BYTE* sid_at = static_cast<BYTE*>(information) + sizeof(TOKEN_USER);
  std::memcpy(sid_at, sid.data(), sid.size());
  // Points into the caller's own buffer: a bytewise copy of the record still refers to the
  // original, which must stay alive.
  user->User.Sid = sid_at;
  user->User.Attributes = 0;
  return TRUE;
}

HLOCAL LocalFree(HLOCAL memory) {
  // Expects the start of a block, such as the security descriptor pointer, not the group or DACL
  // pointer inside it.
  std::free(memory);
  return nullptr;
}
