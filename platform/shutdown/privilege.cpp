/*
 * Simulates the Windows token calls for one process: a fixed table supplies privilege names and
 * ids, and a parallel array of flags says which are enabled. A caller opens a token handle, looks
 * up an id by name, then passes both to the adjust call, which flips flags and can report their
 * old values. The flags live in one mutex-guarded object shared by all token handles, while a
 * handle carries only its access mask, so a change made through one handle shows through the
 * others.
 */
#include "platform/shutdown/privilege.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "platform/base/object.h"

namespace {

struct KnownPrivilege {
  std::u16string_view name;
  DWORD luid;
};

// The privileges of the local system and their locally unique ids.
constexpr KnownPrivilege kPrivileges[] = {
    {u"SeCreateTokenPrivilege", 2},
    {u"SeAssignPrimaryTokenPrivilege", 3},
    {u"SeLockMemoryPrivilege", 4},
    {u"SeIncreaseQuotaPrivilege", 5},
    {u"SeTcbPrivilege", 7},
    {u"SeSecurityPrivilege", 8},
    {u"SeTakeOwnershipPrivilege", 9},
    {u"SeLoadDriverPrivilege", 10},
    {u"SeSystemProfilePrivilege", 11},
    {u"SeSystemtimePrivilege", 12},
    {u"SeProfileSingleProcessPrivilege", 13},
    {u"SeIncreaseBasePriorityPrivilege", 14},
    {u"SeCreatePagefilePrivilege", 15},
    {u"SeCreatePermanentPrivilege", 16},
    {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},
    {u"SeShutdownPrivilege", 19},
    {u"SeDebugPrivilege", 20},
    {u"SeAuditPrivilege", 21},
    {u"SeSystemEnvironmentPrivilege", 22},
    {u"SeChangeNotifyPrivilege", 23},
    {u"SeRemoteShutdownPrivilege", 24},
    {u"SeUndockPrivilege", 25},
    {u"SeManageVolumePrivilege", 28},
    {u"SeImpersonatePrivilege", 29},
    {u"SeCreateGlobalPrivilege", 30},
};
// Table position, not the id, indexes the flags; the ids have gaps, so id 19 sits at index 16.
// Lookups return the first match, so names and ids must stay unique.
constexpr std::size_t kPrivilegeCount = std::size(kPrivileges);

// The process token: one enabled flag per known privilege.
struct TokenState {
  std::mutex mutex;
  bool enabled[kPrivilegeCount] = {};
};

TokenState& Token() {
  static TokenState token;
  return token;
}

// Atomic because the setter stores it without taking the token mutex.
std::atomic<bool> g_fail_adjustments{false};

class TokenObject final : public winhost::KernelObject {
 public:
  explicit TokenObject(DWORD access) : access_(access) {}
  const char* Kind() const override { return "token"; }
  DWORD access() const { return access_; }

 private:
  DWORD access_;
};

HANDLE CurrentProcessPseudoHandle() {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
}

char16_t Lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  // The size test must come first: std::equal walks b for as many characters as a has and would
  // run past a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char16_t x, char16_t y) { return Lower(x) == Lower(y); });
}

int IndexOfLuid(const LUID& luid) {
  // Table ids are low parts only, so a nonzero high part can't match even if the low part does.
  if (luid.HighPart != 0) return -1;
  for (std::size_t i = 0; i < kPrivilegeCount; ++i) {
    if (kPrivileges[i].luid == luid.LowPart) return static_cast<int>(i);
  }
  return -1;
}

int IndexOfName(LPCWSTR name) {
  if (name == nullptr) return -1;
  const std::u16string_view wanted(name);
  for (std::size_t i = 0; i < kPrivilegeCount; ++i) {
    if (EqualNoCase(kPrivileges[i].name, wanted)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

HANDLE GetCurrentProcess() {
  return CurrentProcessPseudoHandle();
}

BOOL OpenProcessToken(HANDLE process, DWORD desired_access, PHANDLE token) {
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process != CurrentProcessPseudoHandle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *token = winhost::InsertHandle(std::make_shared<TokenObject>(desired_access));
  return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR system_name, LPCWSTR name, PLUID luid) {
  if (luid == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (system_name != nullptr && system_name[0] != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int index = IndexOfName(name);
  if (index < 0) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  luid->LowPart = kPrivileges[index].luid;
  luid->HighPart = 0;
  return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disable_all, PTOKEN_PRIVILEGES new_state, DWORD buffer_length,
                           PTOKEN_PRIVILEGES previous_state, PDWORD return_length) {
  auto object = winhost::LookupHandleAs<TokenObject>(token);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Adjusting needs one right, and asking for the old state needs TOKEN_QUERY as well; a handle
  // opened with TOKEN_ADJUST_PRIVILEGES alone works only with a null previous_state.
  if ((object->access() & TOKEN_ADJUST_PRIVILEGES) == 0 ||
      (previous_state != nullptr && (object->access() & TOKEN_QUERY) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!disable_all && new_state == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  TokenState& state = Token();
  // Held to the end so that the count taken below still matches the entries written later, and
  // IsPrivilegeEnabled never sees a half-applied change.
  std::lock_guard lock(state.mutex);
  // The changes, as (index, enable) pairs; privileges the token does not hold are not assigned.
  bool changes_wanted[kPrivilegeCount] = {};
  bool enable_to[kPrivilegeCount] = {};
  bool all_assigned = true;
  if (disable_all) {
    for (std::size_t i = 0; i < kPrivilegeCount; ++i) {
      changes_wanted[i] = true;
      enable_to[i] = false;
    }
  } else {
    const LUID_AND_ATTRIBUTES* entries = new_state->Privileges;  // PrivilegeCount entries follow
    for (DWORD k = 0; k < new_state->PrivilegeCount; ++k) {
      const LUID_AND_ATTRIBUTES& entry = entries[k];
      const int index = IndexOfLuid(entry.Luid);
      if (index < 0) {
        // An unknown id doesn't stop the call: the remaining entries are still applied, and only
        // the final error code tells.
        all_assigned = false;
        continue;
      }
      // When an id appears twice, the later entry overwrites the earlier one.
      changes_wanted[index] = true;
      enable_to[index] = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
  }

  // The previous state lists the privileges whose state changes.
  DWORD changed = 0;
  for (std::size_t i = 0; i < kPrivilegeCount; ++i) {
    if (changes_wanted[i] && state.enabled[i] != enable_to[i]) ++changed;
  }
  if (previous_state != nullptr) {
    // Room is asked for at least one entry, even if nothing changes. With 4-byte fields an entry
    // takes 12 bytes, so zero or one change needs 4 + 12 = 16 bytes and three need 4 + 36 = 40.
    const DWORD needed = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                            std::max<DWORD>(changed, 1) * sizeof(LUID_AND_ATTRIBUTES));
    if (return_length != nullptr) *return_length = needed;
    // Checked before a flag is touched, so a failed call leaves the token as it was and the caller
    // can retry with the size from return_length.
    if (buffer_length < needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
  }
  if (g_fail_adjustments.load()) {
    // An empty list means that passing it back later as the new state changes nothing.
    if (previous_state != nullptr) previous_state->PrivilegeCount = 0;
    SetLastError(ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
  }
  DWORD written = 0;
  LUID_AND_ATTRIBUTES* previous_entries = previous_state != nullptr ? previous_state->Privileges : nullptr;
  for (std::size_t i = 0; i < kPrivilegeCount; ++i) {
    // Same condition as in the counting loop; if the two differed, entries could be written past
    // the size checked above.
    if (!changes_wanted[i] || state.enabled[i] == enable_to[i]) continue;
    if (previous_state != nullptr) {
      previous_entries[written].Luid = LUID{kPrivileges[i].luid, 0};
      previous_entries[written].Attributes = state.enabled[i] ? SE_PRIVILEGE_ENABLED : 0;
    }
    ++written;
    state.enabled[i] = enable_to[i];
  }
  if (previous_state != nullptr) previous_state->PrivilegeCount = written;
  SetLastError(all_assigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

namespace winhost::privileges {

void FailAdjustmentsForTesting(bool fail) {
  g_fail_adjustments.store(fail);
}

bool IsPrivilegeEnabled(LPCWSTR name) {
  const int index = IndexOfName(name);
  // An unknown or null name reads as disabled.
  if (index < 0) return false;
  TokenState& state = Token();
  std::lock_guard lock(state.mutex);
  return state.enabled[index];
}

std::optional<DWORD> TokenAccess(HANDLE handle) {
  auto token = winhost::LookupHandleAs<TokenObject>(handle);
  if (token == nullptr) return std::nullopt;
  return token->access();
}

}  // namespace winhost::privileges
