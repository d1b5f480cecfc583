/*
 * Drives services from process set-up to exit code. StartServiceFramework fixes the mode, runs the
 * set-up, and gives the dispatcher a table whose entries lead to ServiceMain, which takes one
 * record through start, run and stop. ServiceCtrlHandler works on the same record from the control
 * side: it raises StopFlag and signals hStopEvent, on which ServiceMain or the run callback waits.
 * Status changes go through ReportStatus under the record's lock, and callbacks run inside
 * Guarded, so that an exception becomes a result instead of ending the process.
 */
#include "tlr/service/service_framework.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "common/service_thread.h"
#include "platform/base/text.h"
#include "platform/sync/sync.h"
#include "tlr/service/service_etw.h"
#include "common/structured_exception.h"

namespace {

// Stored before the set-up and the dispatcher run, so the services they start see the final mode.
std::atomic<bool> g_debug_mode{false};
// Shared by all services of the process: one failed start is enough for exit code 1.
std::atomic<bool> g_start_failed{false};

// Folds only A to Z. The last comparison needs both texts to end together: "/debug" against
// "/debugs" compares 0 with 's' and is false.
bool EqualsNoCase(const WCHAR* a, const WCHAR* b) {
  auto lower = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; };
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

// Sets the reported status and reports it (skipped in debug mode: there is no status handle).
void ReportStatus(SERVICE_RECORD* record, DWORD state, DWORD controls, DWORD check_point, DWORD wait_hint,
                  DWORD win32_exit = NO_ERROR, DWORD specific_exit = 0) {
  AcquireSRWLockExclusive(&record->StatusLock);
  record->Status.dwServiceType = SERVICE_WIN32;
  record->Status.dwCurrentState = state;
  record->Status.dwControlsAccepted = controls;
  record->Status.dwWin32ExitCode = win32_exit;
  record->Status.dwServiceSpecificExitCode = specific_exit;
  record->Status.dwCheckPoint = check_point;
  record->Status.dwWaitHint = wait_hint;
  SERVICE_STATUS copy = record->Status;
  // Reported under the lock, so that the manager sees the reports in the order they were made.
  if (!g_debug_mode.load() && record->hStatus != nullptr) SetServiceStatus(record->hStatus, &copy);
  ReleaseSRWLockExclusive(&record->StatusLock);
}

// Repeats the stored status without changing it, as the answer to an interrogate control.
void ReportCurrentStatus(SERVICE_RECORD* record) {
  AcquireSRWLockExclusive(&record->StatusLock);
  SERVICE_STATUS copy = record->Status;
  if (!g_debug_mode.load() && record->hStatus != nullptr) SetServiceStatus(record->hStatus, &copy);
  ReleaseSRWLockExclusive(&record->StatusLock);
}

// Runs a callback; an exception that leaves it is absorbed. Returns false when one did.
template <class F>
bool Guarded(F&& body, DWORD* code = nullptr) {
  try {
    body();
    return true;
  } catch (...) {
    // `code` is written only here, so the caller's value stands when the body returns normally.
    if (code != nullptr) *code = ExceptionCodeOf(std::current_exception());
    return false;
  }
}

}  // namespace

bool IsServiceDebugMode() {
  return g_debug_mode.load();
}

void ServiceDebugTrace(const char* format, ...) {
  if (!g_debug_mode.load()) return;
  char line[512];
  va_list args;
  va_start(args, format);
  // Cuts a longer message to 511 characters and the terminator.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

int StartServiceFramework(SERVICE_FRAMEWORK* framework) {
  // (No message boxes exist here, so there is no error mode to set.)
  const bool debug = framework->argc >= 2 && framework->argv != nullptr && framework->argv[1] != nullptr &&
                     EqualsNoCase(framework->argv[1], u"/debug");
  g_debug_mode.store(debug);
  g_start_failed.store(false);
  if (!debug) LogServiceEtwEvent(TLR_EVENT_SERVICES_STARTING, nullptr, 0);

  DWORD code = 0;
  // When the set-up throws, neither the services nor the clean-up run. The exit code stays 0,
  // because only ServiceMain sets g_start_failed.
  if (framework->ProcessSetup != nullptr && !Guarded(framework->ProcessSetup, &code)) {
    LogServiceEtwEvent(TLR_EVENT_SETUP_EXCEPTION, nullptr, code);
  } else {
    // One entry more than the maximum, all zeroed, so that a null entry ends the table even with
    // eight services.
    SERVICE_TABLE_ENTRYW table[kMaxFrameworkServices + 1] = {};
    int count = 0;
    while (count < kMaxFrameworkServices && framework->Services[count] != nullptr) {
      table[count].lpServiceName = const_cast<LPWSTR>(framework->Services[count]->Name);
      table[count].lpServiceProc = framework->Services[count]->ServiceMainProc;
      ++count;
    }
    if (debug) {
      if (!StartDebugServiceCtrlDispatcher(framework->argc, framework->argv, table)) {
        std::fprintf(stderr, "the debug service runner could not start its threads\n");
      }
    } else if (!StartServiceCtrlDispatcherW(table)) {
      LogServiceEtwEvent(TLR_EVENT_DISPATCHER_FAILED, nullptr, 0);
    }
    if (framework->ProcessCleanup != nullptr) Guarded(framework->ProcessCleanup);
  }
  // Must come before the registration ends. Each ServiceMain that ran to its end has already ended
  // it once, so this event may register anew.
  LogServiceEtwEvent(TLR_EVENT_FRAMEWORK_ENDED, nullptr, 0);
  EndServiceEtwRegistration();
  return g_start_failed.load() ? 1 : 0;
}

void ServiceMain(SERVICE_RECORD* record, DWORD argc, LPWSTR* argv) {
  const std::string name = winhost::WideToUtf8(record->Name);
  // Cleared before the handler is registered; clearing it later could wipe out a stop that had
  // just arrived.
  InterlockedExchange(&record->StopFlag, 0);
  if (g_debug_mode.load()) {
    if (!RegisterDebugServiceCtrlHandler(record)) return;
  } else {
    record->hStatus = RegisterServiceCtrlHandlerExW(record->Name, ServiceCtrlHandler, record);
    if (record->hStatus == nullptr) return;
  }
  // Auto-reset and initially unsignalled: a signal stays until one wait takes it, so a stop during
  // the start callback still ends the later wait.
  HANDLE stop_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (stop_event == nullptr) return;
  // The handler may read the field from another thread, so the handle is published in one atomic
  // step, and before StopFlag is checked.
  InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&record->hStopEvent), stop_event);
  // A stop that came before the event existed is not lost.
  if (InterlockedCompareExchange(&record->StopFlag, 0, 0) != 0) SetEvent(stop_event);

  ReportStatus(record, SERVICE_START_PENDING, 0, 0, 30000);
  ServiceDebugTrace("%s: starting", name.c_str());

  int ok = 1;
  if (record->OnStart != nullptr) {
    // A start callback that throws counts as one that returned 0.
    if (!Guarded([&] { ok = record->OnStart(record, argc, argv); })) ok = 0;
  }
  // A start callback may name its failure in the service-specific exit code.
  DWORD specific = 0;
  if (ok == 0) {
    AcquireSRWLockShared(&record->StatusLock);
    // The START_PENDING report set this field to 0, so a nonzero value was put there since, by the
    // start callback for instance. It must be read before the STOP_PENDING report clears it again.
    specific = record->Status.dwServiceSpecificExitCode;
    ReleaseSRWLockShared(&record->StatusLock);
    if (specific == 0) specific = kServiceStartFailedCode;
    LogServiceEtwEvent(TLR_EVENT_START_FAILED, record->Name, 0);
    ServiceDebugTrace("%s: start failed", name.c_str());
    g_start_failed.store(true);
  } else {
    ReportStatus(record, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0);
    ServiceDebugTrace("%s: running; press Ctrl+C to stop", name.c_str());
    if (record->OnRun != nullptr) {
      // A run callback that returns or throws leads to the same stop sequence as a requested stop.
      Guarded([&] { record->OnRun(record); });
    } else {
      WaitForSingleObject(record->hStopEvent, INFINITE);
    }
  }

  // Reached after a failed start too, so OnStop must cope with a service that started only in part
  // or not at all.
  ReportStatus(record, SERVICE_STOP_PENDING, 0, 1, 60000);
  ServiceDebugTrace("%s: stopping", name.c_str());
  if (record->OnStop != nullptr) Guarded([&] { record->OnStop(record); });
  // Threads that the stop routine ended may have written events until now.
  EndServiceEtwRegistration();

  CloseAndClearHandle(&record->hStopEvent);
  // After a failed start the manager learns it from the exit code, so that its recovery can act.
  ReportStatus(record, SERVICE_STOPPED, 0, 0, 0, ok == 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR, specific);
  ServiceDebugTrace("%s: stopped", name.c_str());
}

DWORD ServiceCtrlHandler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context) {
  auto* record = static_cast<SERVICE_RECORD*>(context);
  if (record == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  if (record->OnControl != nullptr) {
    DWORD result = ERROR_CALL_NOT_IMPLEMENTED;
    // The service's own callback answers first, and its result ends the handling: if it returns 42
    // for a stop, StopFlag and the event stay untouched. An exception counts as not handled, and
    // the defaults below apply.
    if (Guarded([&] { result = record->OnControl(record, control, event_type, event_data); }) &&
        result != ERROR_CALL_NOT_IMPLEMENTED) {
      return result;
    }
  }
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      AcquireSRWLockShared(&record->StatusLock);
      const bool stopped = record->Status.dwCurrentState == SERVICE_STOPPED;
      ReleaseSRWLockShared(&record->StatusLock);
      if (stopped) return NO_ERROR;  // a late control finds nothing to stop
      ReportStatus(record, SERVICE_STOP_PENDING, 0, 0, 60000);
      // Set before the event is read, while ServiceMain publishes the event before it reads the
      // flag. Whichever side comes second sees the other's step, so a stop that finds no event yet
      // is signalled by ServiceMain.
      InterlockedExchange(&record->StopFlag, 1);
      // ServiceMain makes and closes the event on its own thread; read it whole.
      HANDLE stop_event = std::atomic_ref<HANDLE>(record->hStopEvent).load();
      if (stop_event != nullptr) SetEvent(stop_event);
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
      ReportCurrentStatus(record);
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}
