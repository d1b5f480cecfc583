// Installer sessions and their properties (msi.h).
#include "platform/msi/msi.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/base/no_destructor.h"
#include "platform/base/text.h"

namespace winhost::msi {
namespace {

using PropertyMap = std::map<std::u16string, std::u16string>;

// One process-wide table serves every function here. The mutex guards both the counter and the
// map, so neither may be touched without holding it.
struct Sessions {
  std::mutex mutex;
  MSIHANDLE next = 1;
  std::unordered_map<MSIHANDLE, PropertyMap> open;
};

Sessions& AllSessions() {
  // A function-local static is built on first use, and the language makes that first call
  // thread-safe, so callers need no set-up step.
  static NoDestructor<Sessions> sessions;
  return *sessions;
}

}  // namespace

MSIHANDLE OpenSession() {
  Sessions& sessions = AllSessions();
  std::lock_guard lock(sessions.mutex);
  // Numbering starts at 1, which keeps 0 free to mean no session. The counter moves on even after
  // a close, so a stale handle does not reach a newer session.
  const MSIHANDLE handle = sessions.next++;
  sessions.open.emplace(handle, PropertyMap{});
  return handle;
}

std::map<std::u16string, std::u16string> Properties(MSIHANDLE session) {
  Sessions& sessions = AllSessions();
  std::lock_guard lock(sessions.mutex);
  const auto found = sessions.open.find(session);
  // The map is copied while the lock is still held, so the caller can walk the result while other
  // threads change the session.
  return found == sessions.open.end() ? PropertyMap{} : found->second;
}

}  // namespace winhost::msi

using winhost::WideLength;
using winhost::msi::AllSessions;

UINT MsiGetPropertyW(MSIHANDLE session, LPCWSTR name, LPWSTR value, DWORD* length) {
  // Both pointers may be null together; the call then only checks the handle.
  if (name == nullptr || (value != nullptr && length == nullptr)) return ERROR_INVALID_PARAMETER;
  // Stays empty when the property is not set. The value is copied out under the lock, and the
  // caller's buffer is filled after the lock is released.
  std::u16string text;
  {
    auto& sessions = AllSessions();
    std::lock_guard lock(sessions.mutex);
    const auto found = sessions.open.find(session);
    if (found == sessions.open.end()) return ERROR_INVALID_HANDLE;
    const auto property = found->second.find(std::u16string(name, WideLength(name)));
    if (property != found->second.end()) text = property->second;
  }
  if (value == nullptr) {
    if (length != nullptr) *length = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
  }
  // The same variable carries the size in and the length out, so the size must be saved before it
  // is overwritten.
  const DWORD capacity = *length;
  *length = static_cast<DWORD>(text.size());
  // Strictly less, to leave room for the terminator: "25" needs a capacity of 3, and a capacity of
  // 2 yields "2" with ERROR_MORE_DATA.
  if (text.size() < capacity) {
    std::copy(text.begin(), text.end(), value);
    value[text.size()] = u'\0';
    return ERROR_SUCCESS;
  }
  // Without this test a capacity of 0 would wrap around in the subtraction below.
  if (capacity > 0) {
    std::copy_n(text.begin(), capacity - 1, value);
    value[capacity - 1] = u'\0';
  }
  return ERROR_MORE_DATA;
}

UINT MsiSetPropertyW(MSIHANDLE session, LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || name[0] == u'\0') return ERROR_INVALID_PARAMETER;
  auto& sessions = AllSessions();
  std::lock_guard lock(sessions.mutex);
  const auto found = sessions.open.find(session);
  if (found == sessions.open.end()) return ERROR_INVALID_HANDLE;
  std::u16string key(name, WideLength(name));
  if (value == nullptr || value[0] == u'\0') {
    // Removing a property that was never set also succeeds, as the erase count is ignored.
    found->second.erase(key);
  } else {
    found->second[std::move(key)] = std::u16string(value, WideLength(value));
  }
  return ERROR_SUCCESS;
}

UINT MsiCloseHandle(MSIHANDLE handle) {
  auto& sessions = AllSessions();
  std::lock_guard lock(sessions.mutex);
  // Erase returns 0 for an unknown handle, so a second close of the same session fails.
  return sessions.open.erase(handle) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
