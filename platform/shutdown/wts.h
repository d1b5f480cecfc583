// Terminal-services session calls: the console session and messages shown in a session.
//
// The console session comes from WINHOST_CONSOLE_SESSION (a decimal id; "none" for no session
// attached, 0xFFFFFFFF) or, without it, is session 1 (a user at the console); tests set it in-process.
// Messages are never shown: WTSSendMessageW records each one as a line of
// $WINHOST_ROOT/console_messages.jsonl: {"session", "title", "message", "style", "timeout", "wait"}.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/errors.h"
#include "platform/base/types.h"

inline const HANDLE WTS_CURRENT_SERVER_HANDLE = nullptr;

// Message-box styles and answers that a session message uses.
constexpr DWORD MB_OK = 0x00000000u;
constexpr DWORD MB_ICONHAND = 0x00000010u;
constexpr DWORD MB_ICONQUESTION = 0x00000020u;
constexpr DWORD MB_ICONEXCLAMATION = 0x00000030u;
constexpr DWORD MB_ICONASTERISK = 0x00000040u;
constexpr DWORD MB_SERVICE_NOTIFICATION = 0x00200000u;
constexpr int IDOK = 1;
constexpr int IDASYNC = 32001;

// The session attached to the console, or 0xFFFFFFFF when none is.
DWORD WTSGetActiveConsoleSessionId();

// Only the local server (WTS_CURRENT_SERVER_HANDLE) is known; a session other than the console's and
// the services' (0) fails with ERROR_INVALID_PARAMETER, as do a null title or message. Lengths are in bytes.
// Without `wait` the answer is IDASYNC; with it, IDOK.
BOOL WTSSendMessageW(HANDLE server, DWORD session_id, LPWSTR title, DWORD title_length, LPWSTR message,
                     DWORD message_length, DWORD style, DWORD timeout, DWORD* response, BOOL wait);

namespace winhost::wts {

constexpr DWORD kNoConsoleSession = 0xFFFFFFFFu;

// Sets the console session of this process (overrides the environment); Reset goes back to it.
void SetConsoleSessionForTesting(DWORD session_id);
void ResetConsoleSessionForTesting();

// Every message recorded on this host, oldest first.
std::vector<nlohmann::json> RecordedMessages();

}  // namespace winhost::wts
