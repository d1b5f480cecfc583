/*
 * Answers which session is attached to the console and turns messages sent to a session into JSON
 * lines in a file. The console id comes from a process-wide atomic override when one is set,
 * otherwise from the environment, which is read again at each query. Sending a message checks its
 * target against that same id before appending, and RecordedMessages reads back the same file.
 */
#include "platform/shutdown/wts.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/base/host.h"
#include "platform/base/text.h"
#include "platform/etw/etw_sink.h"

namespace {

constexpr DWORD kDefaultConsoleSession = 1;

// kNoOverride while the environment decides.
constexpr std::uint64_t kNoOverride = ~std::uint64_t{0};
// Wider than a DWORD, so that the marker lies outside the 32-bit ids and even 0xFFFFFFFF can be
// set as an override.
std::atomic<std::uint64_t> g_console_override{kNoOverride};

DWORD ConsoleSessionFromEnvironment() {
  const char* text = std::getenv("WINHOST_CONSOLE_SESSION");
  if (text == nullptr || *text == 0) return kDefaultConsoleSession;
  const std::string_view value(text);
  if (value == "none") return winhost::wts::kNoConsoleSession;
  DWORD session = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), session);
  // The whole text must be a number that fits a DWORD: "2" gives 2, while "2x" stops early and
  // "4294967296" overflows, so both fall back to session 1.
  if (error != std::errc() || end != value.data() + value.size()) return kDefaultConsoleSession;
  return session;
}

std::string MessagesPath() {
  return winhost::HostPath("console_messages.jsonl");
}

// A text given with its length in bytes: up to that length or its first NUL, whichever comes first.
std::u16string TextOf(LPCWSTR text, DWORD length_in_bytes) {
  const std::size_t limit = length_in_bytes / sizeof(WCHAR);
  std::size_t length = 0;
  while (length < limit && text[length] != 0)
    ++length;
  return std::u16string(text, length);
}

}  // namespace

DWORD WTSGetActiveConsoleSessionId() {
  const std::uint64_t override_value = g_console_override.load();
  if (override_value != kNoOverride) return static_cast<DWORD>(override_value);
  return ConsoleSessionFromEnvironment();
}

BOOL WTSSendMessageW(HANDLE server, DWORD session_id, LPWSTR title, DWORD title_length, LPWSTR message,
                     DWORD message_length, DWORD style, DWORD timeout, DWORD* response, BOOL wait) {
  const DWORD console = WTSGetActiveConsoleSessionId();
  // The no-session id is refused by itself, since with no session attached it would equal
  // `console` and pass the last test. Session 0 is accepted whatever the console is.
  if (server != WTS_CURRENT_SERVER_HANDLE || title == nullptr || message == nullptr || response == nullptr ||
      session_id == winhost::wts::kNoConsoleSession || (session_id != 0 && session_id != console)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const nlohmann::json line = {
      {"session", session_id},
      {"title", winhost::WideToUtf8(TextOf(title, title_length))},
      {"message", winhost::WideToUtf8(TextOf(message, message_length))},
      {"style", style},
      {"timeout", timeout},
      {"wait", wait != FALSE},
  };
  // `*response` is written only after the line is stored, so a failed append leaves the caller's
  // value untouched.
  if (!winhost::etw::AppendJsonLine(MessagesPath(), line)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *response = wait != FALSE ? static_cast<DWORD>(IDOK) : static_cast<DWORD>(IDASYNC);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace winhost::wts {

void SetConsoleSessionForTesting(DWORD session_id) {
  g_console_override.store(session_id);
}

void ResetConsoleSessionForTesting() {
  g_console_override.store(kNoOverride);
}

std::vector<nlohmann::json> RecordedMessages() {
  return winhost::etw::ReadJsonLines(MessagesPath());
}

}  // namespace winhost::wts
