// Shutting the system down and cancelling it. This machine is never shut down: every request is
// recorded in $WINHOST_ROOT/shutdown.json, which holds the pending request (or null) and the list of
// every request and abort made, so that all processes of one host see the same pending shutdown.
//
//   {"pending": {"message": ..., "timeout": S, "force_apps_closed": B, "reboot": B, "reason": N} | null,
//    "history": [{"call": "InitiateSystemShutdownEx" | "AbortSystemShutdown", ..., "result": CODE}, ...]}
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/errors.h"
#include "platform/base/types.h"

// Major and minor reason codes and flags of a shutdown.
constexpr DWORD SHTDN_REASON_FLAG_USER_DEFINED = 0x40000000u;
constexpr DWORD SHTDN_REASON_FLAG_PLANNED = 0x80000000u;
constexpr DWORD SHTDN_REASON_MAJOR_OTHER = 0x00000000u;
constexpr DWORD SHTDN_REASON_MAJOR_HARDWARE = 0x00010000u;
constexpr DWORD SHTDN_REASON_MAJOR_OPERATINGSYSTEM = 0x00020000u;
constexpr DWORD SHTDN_REASON_MAJOR_SOFTWARE = 0x00030000u;
constexpr DWORD SHTDN_REASON_MAJOR_APPLICATION = 0x00040000u;
constexpr DWORD SHTDN_REASON_MAJOR_SYSTEM = 0x00050000u;
constexpr DWORD SHTDN_REASON_MAJOR_POWER = 0x00060000u;
constexpr DWORD SHTDN_REASON_MINOR_OTHER = 0x00000000u;
constexpr DWORD SHTDN_REASON_MINOR_MAINTENANCE = 0x00000001u;
constexpr DWORD SHTDN_REASON_MINOR_ENVIRONMENT = 0x0000000cu;

// The longest time-out a shutdown may be given (ten years, in seconds).
constexpr DWORD MAX_SHUTDOWN_TIMEOUT = 10u * 365u * 24u * 60u * 60u;

// Only the local machine (a null or empty name) can be shut down; another name fails with 53 (bad
// network path). Without SeShutdownPrivilege enabled the call fails with 1314 (privilege not held);
// a time-out above MAX_SHUTDOWN_TIMEOUT with ERROR_INVALID_PARAMETER; while a shutdown is pending with
// ERROR_SHUTDOWN_IN_PROGRESS.
BOOL InitiateSystemShutdownExW(LPCWSTR machine_name, LPCWSTR message, DWORD timeout, BOOL force_apps_closed,
                               BOOL reboot_after_shutdown, DWORD reason);

// The form without a reason (reason 0).
BOOL InitiateSystemShutdownW(LPCWSTR machine_name, LPCWSTR message, DWORD timeout, BOOL force_apps_closed,
                             BOOL reboot_after_shutdown);

// Cancels the pending shutdown; fails with ERROR_NO_SHUTDOWN_IN_PROGRESS when none is pending.
BOOL AbortSystemShutdownW(LPCWSTR machine_name);

namespace winhost::shutdown {

// The whole record (an empty record when none was made yet).
nlohmann::json ReadRecord();

// The pending request, when there is one.
std::optional<nlohmann::json> PendingRequest();

// Every call recorded, oldest first.
std::vector<nlohmann::json> History();

}  // namespace winhost::shutdown
