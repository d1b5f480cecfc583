// The service framework: hands the services to the service control manager, or with "/debug" as the
// first argument runs them on console threads, and drives each through its life cycle (start pending,
// start callback, running, run callback, stop pending, stop callback, stopped).
#pragma once

#include "tlr/service/service_record.h"

// Runs the services of the descriptor until all have stopped. Returns the process exit code: 0, or 1
// when a service's start failed (so that a service manager's recovery can act on it).
int StartServiceFramework(SERVICE_FRAMEWORK* framework);

// True while the framework runs in debug mode.
bool IsServiceDebugMode();

// The body of every service's main function.
void ServiceMain(SERVICE_RECORD* record, DWORD argc, LPWSTR* argv);

// The control handler registered for every service; `context` is its SERVICE_RECORD.
DWORD ServiceCtrlHandler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

// Debug mode: runs each entry's main function on a thread of its own with the process's arguments and
// returns when all have ended; Ctrl+C (any console event) and SIGTERM send STOP to every service.
bool StartDebugServiceCtrlDispatcher(DWORD argc, LPWSTR* argv, const SERVICE_TABLE_ENTRYW* table);
// Binds the record to the debug slot of the calling thread; false when the thread has none.
bool RegisterDebugServiceCtrlHandler(SERVICE_RECORD* record);

// Service-specific exit code reported with ERROR_SERVICE_SPECIFIC_ERROR after a failed start whose
// start callback named no code of its own.
constexpr DWORD kServiceStartFailedCode = 1;

// In debug mode, a line about the service's progress on stderr (the console); nothing otherwise.
void ServiceDebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
