/*
 * Wraps COM start-up, token privileges and text conversion so that each failure path releases what
 * it had acquired.
 */
#include "tlr/service/process_support.h"

#include <cstdlib>

#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/com/com.h"
#include "platform/shutdown/privilege.h"

bool InitializeCOM() {
  // S_FALSE, returned when the thread is already initialised, passes this test and also needs its
  // CoUninitialize.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
  const HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  // COM security can be set only once per process; RPC_E_TOO_LATE means that it is already in
  // place.
  if (SUCCEEDED(hr) || hr == RPC_E_TOO_LATE) return true;
  // The caller balances only a successful call: undo this thread's initialisation here.
  CoUninitialize();
  return false;
}

bool EnablePrivilege(const WCHAR* name, bool enable) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  // Attributes of 0 disable the privilege but leave it in the token, so it can be enabled again.
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  bool ok = LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) != FALSE;
  if (ok) {
    // The adjustment succeeds also when the token does not hold the privilege; that case is
    // reported through the last error only.
    ok = AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr) != FALSE &&
         GetLastError() != ERROR_NOT_ALL_ASSIGNED;
  }
  CloseHandle(token);
  return ok;
}

char* WSTRtoUTF8(const WCHAR* text) {
  if (text == nullptr) return nullptr;
  // Length -1 includes the terminator in the size: "ab" gives 3, and an empty text 1.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return nullptr;
  char* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
  if (buffer == nullptr) return nullptr;
  // A count that differs from the measured size is treated as failure, so no partial text is
  // returned.
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, size, nullptr, nullptr) != size) {
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}
