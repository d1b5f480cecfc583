/*
 * Wraps Windows calls in C-linkage functions that report failure through their result; failures
 * other than a rejected privilege name also write a debug line. The functions keep no state of
 * their own: what lasts is the thread's COM count, the process's COM security and the token's
 * privileges. Both text conversions measure first, then allocate and convert, and pass the buffer
 * to the caller.
 */
#include "libqvsrv/winapi/win_utils.h"

#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/util/heap.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/com/com.h"
#include "platform/shutdown/privilege.h"
#include "platform/thread/thread.h"

namespace {

using qvsrv::DebugLine;
using qvsrv::kLogFailure;

// In the library's read-only data, so that a scan of the file for the marker finds it.
constexpr char kVersionText[] =
    "##@@!!VersionInfo!!@@##\n"
    "Servane Server Common Library\n"
    "Version 1.1.0.0\n"
    "Built " __DATE__ " " __TIME__
    "\n"
    "Tornel Systems\n";

}  // namespace

extern "C" {

bool InitializeCOM() {
  HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // A thread already in a single-threaded apartment ends here. The failed call added no COM
  // reference, so there is nothing to undo.
  if (FAILED(result)) {
    DebugLine(kLogFailure, u"InitCOM: CoInitializeEx failed (%08lX)\n", static_cast<unsigned long>(result));
    return false;
  }
  // COM was already initialised on this thread, so security is not set again. The call still added
  // a reference, which is why this true result needs its own TerminateCOM too.
  if (result == S_FALSE) return true;
  result = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (SUCCEEDED(result) || result == RPC_E_TOO_LATE) return true;
  // Gives back the reference taken above, so a false result leaves nothing for the caller to
  // release.
  CoUninitialize();
  DebugLine(kLogFailure, u"InitCOM: CoInitializeSecurity failed (%08lX)\n",
            static_cast<unsigned long>(result));
  return false;
}

// Must run on the thread whose InitializeCOM succeeded, because the count belongs to that thread.
void TerminateCOM() {
  CoUninitialize();
}

bool EnablePrivilege(const WCHAR* name, bool enable) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    DebugLine(kLogFailure, u"EnablePrivilege: OpenProcessToken failed\n");
    return false;
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  // A null or unknown name leaves the token untouched and falls through to the common CloseHandle.
  bool ok = name != nullptr && LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) != FALSE;
  if (ok) {
    // The adjustment itself succeeds for a privilege the token does not hold: that case is told by
    // the last error only, and is a failure here.
    ok = AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr) != FALSE &&
         GetLastError() != ERROR_NOT_ALL_ASSIGNED;
    if (!ok) DebugLine(kLogFailure, u"EnablePrivilege: AdjustTokenPrivileges(\"%s\") failed\n", name);
  }
  CloseHandle(token);
  return ok;
}

char* WSTRtoUTF8(const WCHAR* text) {
  if (text == nullptr) {
    DebugLine(kLogFailure, u"WSTRtoUTF8: NULL pointer\n");
    return nullptr;
  }
  // A length of -1 includes the terminator in the count, so empty text gives 1 and a size of 0 can
  // only mean failure.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    DebugLine(kLogFailure, u"WSTRtoUTF8: Can't get size of UTF8 string (%d)\n",
              static_cast<int>(GetLastError()));
    return nullptr;
  }
  char* buffer = static_cast<char*>(umalloc(static_cast<std::size_t>(size)));
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, size, nullptr, nullptr) != size) {
    DebugLine(kLogFailure, u"WSTRtoUTF8: Can't convert UTF16 string to UTF8 (%d)\n",
              static_cast<int>(GetLastError()));
    ufree(buffer);
    return nullptr;
  }
  return buffer;
}

WCHAR* UTF8toWSTR(const char* text) {
  if (text == nullptr) {
    DebugLine(kLogFailure, u"UTF8toWSTR: NULL pointer\n");
    return nullptr;
  }
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 0) {
    DebugLine(kLogFailure, u"UTF8toWSTR: Can't get size of wide string (%d)\n",
              static_cast<int>(GetLastError()));
    return nullptr;
  }
  auto* buffer = static_cast<WCHAR*>(umalloc(static_cast<std::size_t>(size) * sizeof(WCHAR)));
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, size) != size) {
    DebugLine(kLogFailure, u"UTF8toWSTR: Can't convert UTF8 string to wide string (%d)\n",
              static_cast<int>(GetLastError()));
    ufree(buffer);
    return nullptr;
  }
  return buffer;
}

// Points to static text, which the caller must not free.
const char* __VersionInfo__libqvsrv() {
  return kVersionText;
}

}  // extern "C"
