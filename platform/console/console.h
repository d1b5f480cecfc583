// Console control: the chain of handlers that a process installs for Ctrl+C and the system's
// console events.
//
// SIGINT is CTRL_C_EVENT. Handlers never run inside a signal handler: a thread of the facility's
// own calls them, the most recently added first, until one returns TRUE. When none does, Ctrl+C,
// Ctrl+Break and close end the process (as the default handler does); logoff and shutdown do not,
// because the simulated host never ends a process for a simulated shutdown.
#pragma once

#include <cstddef>

#include "platform/base/errors.h"
#include "platform/base/types.h"

constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrl_type);

// add TRUE: append the handler (a handler may be added more than once). add FALSE: remove its most
// recent entry; ERROR_INVALID_PARAMETER when it is not in the chain. A null handler with TRUE makes
// the process ignore Ctrl+C, with FALSE restores normal Ctrl+C handling.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

namespace winhost::console {

// Test hook: delivers a console event (for example CTRL_SHUTDOWN_EVENT) on the facility's thread, as
// the system would, and returns once the handler chain has run. True when a handler returned TRUE.
bool DeliverCtrlEventForTesting(DWORD ctrl_type);

// Test hook: how many handlers the chain holds now.
std::size_t CtrlHandlerCountForTesting();

}  // namespace winhost::console
