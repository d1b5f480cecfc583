/*
 * Carries out a shutdown, reboot or cancel request that arrives as a raw packet.
 * HandleOutOfBandRequest checks and decodes the packet, tells the console user, logs the event and
 * only then starts or cancels the shutdown, so the message and the event appear even when the last
 * step fails. The atomic g_pending is the only state shared between calls: it lets one request of
 * ours through at a time and keeps a cancel away from shutdowns started by others.
 */
#include "tlr/oob/oob_shutdown.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string_view>

#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/shutdown/privilege.h"
#include "platform/shutdown/shutdown.h"
#include "platform/shutdown/wts.h"
#include "tlr/service/service_etw.h"

namespace {

constexpr WCHAR kMessageTitle[] = u"Tallyr Message";
constexpr std::size_t kMaxMessageChars = 1023;
constexpr std::size_t kMaxDialogChars = 511;
constexpr std::size_t kMaxReasonLineChars = 255;

// Set while a shutdown or reboot that we asked for is pending.
std::atomic<bool> g_pending{false};

// Reads little-endian, byte by byte, so p needs no alignment: 2C 01 00 00 gives 300.
DWORD LoadU32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

std::u16string Cut(std::u16string text, std::size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::u16string ReasonLine(std::string_view reason) {
  // No reason gives an empty line, so the dialog and the event show no label without a text.
  if (reason.empty()) return {};
  return Cut(u"Reason: " + winhost::AnsiToWide(reason), kMaxReasonLineChars);
}

std::u16string ConsoleMessage(DWORD operation, DWORD timeout, std::string_view reason) {
  std::string text;
  switch (operation) {
    case kOobShutdown:
    case kOobReboot:
      text = "The out of band management system will gracefully ";
      text += operation == kOobShutdown ? "shutdown" : "reboot";
      text += " the system in " + std::to_string(timeout) + " seconds.";
      break;
    // Only a cancel gets here, because HandleOutOfBandRequest has refused the other values. The
    // time-out is not used for it.
    default:
      text = "The out of band management system has cancelled the scheduled graceful shutdown or reboot.";
      break;
  }
  if (!reason.empty()) {
    text += " Reason: ";
    text += reason;
  }
  return Cut(winhost::AnsiToWide(text), kMaxMessageChars);
}

void ShowConsoleMessage(DWORD session, std::u16string message) {
  if (session == 0 || session == winhost::wts::kNoConsoleSession) return;
  std::u16string title = kMessageTitle;
  DWORD response = 0;
  // Both lengths are in bytes, not characters. The last argument makes the call return without
  // waiting for the user, so response carries no answer.
  WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, session, title.data(),
                  static_cast<DWORD>(title.size() * sizeof(WCHAR)), message.data(),
                  static_cast<DWORD>(message.size() * sizeof(WCHAR)),
                  MB_ICONEXCLAMATION | MB_SERVICE_NOTIFICATION, 0, &response, FALSE);
}

// Events 110 and 111 carry the time-out (0 included) and the reason line.
void LogScheduledEvent(USHORT id, const std::u16string& reason_line, DWORD timeout) {
  LogServiceEtwEvent(id, reason_line.c_str(), timeout);
}

DWORD EnableShutdownPrivilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return GetLastError();
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  DWORD error = ERROR_SUCCESS;
  if (!LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
    error = GetLastError();
  } else {
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    // AdjustTokenPrivileges succeeds even when the privilege was not granted; only the last error
    // (ERROR_NOT_ALL_ASSIGNED) tells. It is saved before CloseHandle can change it.
    error = GetLastError();
  }
  CloseHandle(token);
  return error;
}

}  // namespace

DWORD StartSystemShutdown(DWORD timeout, bool reboot, const std::u16string& reason_line) {
  const DWORD privilege = EnableShutdownPrivilege();
  if (privilege != ERROR_SUCCESS) return privilege;
  // Testing and setting in one step keeps two simultaneous requests from both reaching the system
  // call. The privilege comes first, so a refusal leaves the mark untouched.
  if (g_pending.exchange(true)) return ERROR_SUCCESS;

  std::u16string dialog = reboot ? u"TLR: System restart requested by out of band management system. "
                                 : u"TLR: System shutdown requested by out of band management system. ";
  // A line from ReasonLine has at most 255 characters and the longer prefix has 65, which makes
  // 320; the cut matters only for callers that pass a longer line.
  dialog = Cut(dialog + reason_line, kMaxDialogChars);
  if (InitiateSystemShutdownExW(nullptr, dialog.c_str(), timeout, TRUE, reboot ? TRUE : FALSE,
                                SHTDN_REASON_MAJOR_SYSTEM | SHTDN_REASON_MINOR_ENVIRONMENT)) {
    return ERROR_SUCCESS;
  }
  const DWORD error = GetLastError();
  // Nothing was started: a later request must be able to try again.
  g_pending.store(false);
  // A failed call that left no error code must not be reported as 0, which means success.
  return error != ERROR_SUCCESS ? error : ERROR_INVALID_FUNCTION;
}

DWORD CancelSystemShutdown() {
  // Without our mark the abort is never reached, so a shutdown started by someone else stays in
  // place.
  if (!g_pending.exchange(false)) return ERROR_NO_SHUTDOWN_IN_PROGRESS;
  if (AbortSystemShutdownW(nullptr)) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : ERROR_INVALID_FUNCTION;
}

bool IsSystemShutdownPending() {
  return g_pending.load();
}

DWORD HandleOutOfBandRequest(const BYTE* packet, std::size_t length) {
  // Also keeps the subtraction for the reason's length below from wrapping; exactly 16 bytes means
  // an empty reason.
  if (packet == nullptr || length < kOobMinimumSize) return ERROR_INVALID_DATA;
  const DWORD operation = LoadU32(packet + kOobOperationOffset);
  if (operation != kOobShutdown && operation != kOobReboot && operation != kOobCancel)
    return ERROR_NOT_SUPPORTED;
  const DWORD timeout = LoadU32(packet + kOobTimeoutOffset);
  // The reason ends at its NUL or at the last byte that arrived, whichever comes first.
  std::string_view reason(reinterpret_cast<const char*>(packet + kOobReasonOffset),
                          length - kOobReasonOffset);
  // Without a NUL, find gives npos and substr keeps the whole text.
  reason = reason.substr(0, reason.find('\0'));

  const DWORD session = WTSGetActiveConsoleSessionId();
  const std::u16string reason_line = ReasonLine(reason);
  ShowConsoleMessage(session, ConsoleMessage(operation, timeout, reason));
  if (operation == kOobCancel) {
    // Logged before the cancel is tried, so the event records the request and not its outcome.
    LogServiceEtwEvent(TLR_EVENT_SHUTDOWN_CANCELLED, reason_line.c_str(), 0);
    return CancelSystemShutdown();
  }
  const bool reboot = operation == kOobReboot;
  LogScheduledEvent(reboot ? TLR_EVENT_REBOOT_SCHEDULED : TLR_EVENT_SHUTDOWN_SCHEDULED, reason_line, timeout);
  return StartSystemShutdown(timeout, reboot, reason_line);
}
