// The static description of one service and the framework descriptor that the program entry fills.
#pragma once

#include "platform/base/types.h"
#include "platform/service/service.h"
#include "platform/sync/sync.h"

struct SERVICE_RECORD;

using SERVICE_ON_START = int (*)(SERVICE_RECORD* record, DWORD argc, LPWSTR* argv);  // 1 for success
using SERVICE_ON_RUN = void (*)(SERVICE_RECORD* record);
using SERVICE_ON_STOP = void (*)(SERVICE_RECORD* record);
// ERROR_CALL_NOT_IMPLEMENTED (120) means that the control was not handled here.
using SERVICE_ON_CONTROL = DWORD (*)(SERVICE_RECORD* record, DWORD control, DWORD event_type,
                                     LPVOID event_data);

struct SERVICE_RECORD {
  const WCHAR* Name;                         // the service name of the dispatch table and the handler
  LPSERVICE_MAIN_FUNCTIONW ServiceMainProc;  // calls ServiceMain(this record, argc, argv)
  SERVICE_ON_START OnStart;                  // null: success
  SERVICE_ON_RUN OnRun;                      // null: wait for the stop event
  SERVICE_ON_STOP OnStop;                    // may be null
  SERVICE_ON_CONTROL OnControl;              // may be null
  volatile LONG StopFlag;                    // 1 once a stop was requested
  HANDLE hStopEvent;                         // auto-reset, made by ServiceMain
  SERVICE_STATUS_HANDLE hStatus;             // from the handler registration
  SERVICE_STATUS Status;                     // what is reported
  SRWLOCK StatusLock;                        // guards Status between the handler and ServiceMain
};

constexpr int kMaxFrameworkServices = 8;

using SERVICE_PROCESS_CALLBACK = void (*)();

struct SERVICE_FRAMEWORK {
  SERVICE_PROCESS_CALLBACK ProcessSetup;            // may be null
  SERVICE_PROCESS_CALLBACK ProcessCleanup;          // may be null
  SERVICE_RECORD* Services[kMaxFrameworkServices];  // a null pointer ends the list
  DWORD argc;
  LPWSTR* argv;
};
