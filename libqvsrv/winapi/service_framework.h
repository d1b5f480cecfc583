// The library's service framework: a program describes its process and up to 8 services in static
// records and hands them to StartServiceFramework, which registers them with the service manager,
// reports their status, turns STOP and SHUTDOWN into each service's stop flag and event, and writes
// event-log records. With "/debug" (any case) as the first argument the same services run on threads
// of a console process, stopped by Ctrl+C, with no service manager involved.
//
// A service whose start fails still gets its stop function and reports STOPPED with
// ERROR_SERVICE_SPECIFIC_ERROR (1066) and service code 1, so that the manager's recovery can act.
// Named worker threads are common/service_thread's (StartServiceThread, StopServiceThread): a worker
// that ignores its stop for 30 s is reported and left running, never terminated.
#pragma once

#include <cstdarg>

#include "common/service_thread.h"
#include "platform/base/types.h"
#include "platform/service/service.h"
#include "platform/sync/sync.h"

struct SERVICE_RECORD;

// Non-zero: started.
using SERVICE_START_FUNCTION = int (*)(SERVICE_RECORD* record, DWORD argc, LPWSTR* argv);
using SERVICE_RUN_FUNCTION = void (*)(SERVICE_RECORD* record);
using SERVICE_STOP_FUNCTION = void (*)(SERVICE_RECORD* record);
// ERROR_CALL_NOT_IMPLEMENTED (120): let the framework handle the control.
using SERVICE_CONTROL_FUNCTION = DWORD (*)(SERVICE_RECORD* record, DWORD control, DWORD event_type,
                                           LPVOID event_data);

struct SERVICE_RECORD {
  const WCHAR* Name;
  LPSERVICE_MAIN_FUNCTIONW ServiceMainProc;  // calls ServiceMain(this record, argc, argv)
  SERVICE_START_FUNCTION Start;              // null counts as started
  SERVICE_RUN_FUNCTION Run;                  // null: wait for the stop event
  SERVICE_STOP_FUNCTION Stop;                // runs even when the start failed
  SERVICE_CONTROL_FUNCTION Control;          // sees every control first
  volatile DWORD StopRequested;              // 1 after STOP or SHUTDOWN
  HANDLE hStopEvent;                         // auto-reset; exists while ServiceMain runs
  SERVICE_STATUS_HANDLE hStatus;
  SERVICE_STATUS Status;         // last status reported
  const WCHAR* EventSourceName;  // null: the process name
  volatile DWORD EventSourceRegistered;
  HANDLE hEventSource;
  SRWLOCK StatusLock;  // guards Status between the handler's thread and the service's
};

constexpr int kMaxServiceProcessServices = 8;

using SERVICE_PROCESS_FUNCTION = void (*)();

struct SERVICE_PROCESS {
  const WCHAR* Name;                 // event source of LogProcessEvent and of services without their own
  SERVICE_PROCESS_FUNCTION Init;     // may be null
  SERVICE_PROCESS_FUNCTION Cleanup;  // may be null
  SERVICE_RECORD* Services[kMaxServiceProcessServices];  // a null entry ends the list
  int argc;
  LPWSTR* argv;
};

extern "C" {
// Returns when every service has ended.
void StartServiceFramework(SERVICE_PROCESS* process);
void ServiceMain(SERVICE_RECORD* record, DWORD argc, LPWSTR* argv);
DWORD ServiceCtrlHandler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);
// 1 when every service thread has ended, 0 when it could not set up.
int StartDebugServiceCtrlDispatcher(DWORD argc, LPWSTR* argv, const SERVICE_TABLE_ENTRYW* table);
// 1 when the calling thread is a debug service thread (the record is bound to it), else 0.
int RegisterDebugServiceCtrlHandler(SERVICE_RECORD* record);
// The message is cut at 1023 characters; a null format writes no string.
void LogProcessEvent(WORD event_type, DWORD event_id, const WCHAR* format, ...);
void LogServiceEvent(SERVICE_RECORD* record, WORD event_type, DWORD event_id, const WCHAR* format, ...);
void LogCustomEvent(const WCHAR* source_name, WORD event_type, WORD category, DWORD event_id,
                    WORD string_count, const WCHAR** strings);
}

// Whether the framework runs in debug mode now.
bool IsServiceFrameworkDebugMode();
