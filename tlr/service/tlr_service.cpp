/*
 * Carries tlr from its UTF-8 arguments to a stopped service. TlrMainUtf8 widens the arguments, and
 * TlrMain passes them to StartServiceFramework together with the process set-up, the clean-up and
 * g_TlrServiceRecord, which holds the callbacks. The start and stop callbacks walk the component
 * tables, and the run callback blocks in between on the record's stop event. An exception caught
 * in a callback is turned into a structured one before it leaves.
 */
#include "tlr/service/tlr_service.h"

#include <string>
#include <vector>

#include "mpc/device_layer.h"
#include "mpc/mpc_channel.h"
#include "platform/base/text.h"
#include "platform/console/console.h"
#include "platform/sync/sync.h"
#include "tlr/service/command_line.h"
#include "tlr/service/service_etw.h"
#include "tlr/service/service_framework.h"
#include "tlr/service/service_steps.h"
#include "common/structured_exception.h"

namespace {

// The service entry point receives just argc and argv, so this adapter adds the record that
// ServiceMain works on.
void TlrServiceMain(DWORD argc, LPWSTR* argv) {
  ServiceMain(&g_TlrServiceRecord, argc, argv);
}

// Installed while the service runs: the system's shutdown goes to the health log. Returns FALSE so
// that the next handler runs as well.
BOOL ServiceConsoleCtrlHandler(DWORD ctrl_type) {
  if (ctrl_type == CTRL_SHUTDOWN_EVENT) {
    try {
      LogOsShutdownRecord();
    } catch (...) {
      // A failed record must not end the handler chain.
    }
  }
  return FALSE;
}

// Ties the handler to a scope, so that it is also removed when an exception ends the run callback.
class ConsoleHandlerInstalled {
 public:
  ConsoleHandlerInstalled() { SetConsoleCtrlHandler(ServiceConsoleCtrlHandler, TRUE); }
  ~ConsoleHandlerInstalled() { SetConsoleCtrlHandler(ServiceConsoleCtrlHandler, FALSE); }
  ConsoleHandlerInstalled(const ConsoleHandlerInstalled&) = delete;
  ConsoleHandlerInstalled& operator=(const ConsoleHandlerInstalled&) = delete;
};

}  // namespace

SERVICE_RECORD g_TlrServiceRecord = {kTlrServiceName,
                                     TlrServiceMain,
                                     OnServiceStart,
                                     OnServiceRun,
                                     OnServiceStop,
                                     nullptr,
                                     0,
                                     nullptr,
                                     nullptr,
                                     {},
                                     SRWLOCK_INIT};

int OnServiceStart(SERVICE_RECORD* record, DWORD argc, LPWSTR* argv) {
  try {
    for (std::size_t i = 0; i < std::size(kServiceSteps); ++i) {
      const ServiceStep& step = kServiceSteps[i];
      if (step.start == nullptr) continue;
      if (RunServiceStepStart(step) || step.result != StepResult::kMustSucceed) continue;
      LogServiceEtwEvent(TLR_EVENT_STEP_FAILED, step.name, 0);
      AcquireSRWLockExclusive(&record->StatusLock);
      // The position counts from 1: COM has index 2 and is reported as 3, so no failed step is
      // reported as 0.
      record->Status.dwServiceSpecificExitCode = static_cast<DWORD>(i + 1);
      ReleaseSRWLockExclusive(&record->StatusLock);
      return 0;
    }
    return 1;
  } catch (...) {
    RethrowAsStructuredException();
  }
}

void OnServiceRun(SERVICE_RECORD* record) {
  try {
    LogOsBootRecord();
    ConsoleHandlerInstalled console_handler;
    WaitForSingleObject(record->hStopEvent, INFINITE);
  } catch (...) {
    RethrowAsStructuredException();
  }
}

void OnServiceStop(SERVICE_RECORD* record) {
  try {
    for (ServiceStepId id : kStopOrder)
      RunServiceStepStop(kServiceSteps[static_cast<std::size_t>(id)]);
  } catch (...) {
    RethrowAsStructuredException();
  }
}

// Sockets need no library start-up here, so the process set-up is the device layer (its
// notifications are optional) and the management-processor channel layer.
void TlrProcessSetup() {
  DevIoInitialize();
  DevIoStartNotifications();
  MpcInitialize(nullptr);
}

void TlrProcessCleanup() {
  // Reverse of the set-up order, so the device layer is still up while the channel layer shuts
  // down.
  MpcTerminate();
  DevIoTerminate();
}

int TlrMain(DWORD argc, LPWSTR* argv) {
  SERVICE_FRAMEWORK framework{};
  framework.ProcessSetup = TlrProcessSetup;
  framework.ProcessCleanup = TlrProcessCleanup;
  framework.Services[0] = &g_TlrServiceRecord;
  framework.argc = argc;
  framework.argv = argv;
  return StartServiceFramework(&framework);
}

int TlrMainUtf8(int argc, char** argv) {
  // Zero or more is an exit code that ends the program here; a negative value lets it go on to the
  // service.
  if (const int code = TlrProgramStart(argc, argv); code >= 0) return code;
  std::vector<std::u16string> wide;
  wide.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i)
    wide.push_back(winhost::Utf8ToWide(argv[i]));
  std::vector<LPWSTR> wide_argv;
  // Pointers are taken once wide is complete: growing it could move short strings, whose
  // characters lie inside the string objects, and leave earlier pointers dangling.
  for (auto& arg : wide)
    wide_argv.push_back(arg.data());
  // Ends the array as argv conventionally ends; argc does not count it.
  wide_argv.push_back(nullptr);
  return TlrMain(static_cast<DWORD>(argc), wide_argv.data());
}
