/*
 * Runs the services of one process, either under the service control manager or, with /debug as
 * the first argument, as console threads with Ctrl-C standing in for STOP. StartServiceFramework
 * builds the service table and blocks in one of two dispatchers. ServiceMain, on a service's own
 * thread, registers a handler, calls the record's Start, Run and Stop, and reports the state
 * around them. Stop requests reach ServiceCtrlHandler on another thread, which passes them on
 * through StopRequested and hStopEvent. g_debug_mode picks the path throughout and keeps log calls
 * out of the event log.
 */
#include "libqvsrv/winapi/service_framework.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <string>

#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/util/text.h"
#include "platform/console/console.h"
#include "platform/crt/crt.h"
#include "platform/eventlog/eventlog.h"
#include "platform/thread/thread.h"

namespace {

constexpr DWORD kStartWaitHintMs = 30000;
constexpr DWORD kStopWaitHintMs = 60000;
constexpr std::size_t kEventTextChars = 1023;
// Also the most handles WaitForMultipleObjects takes in one call (MAXIMUM_WAIT_OBJECTS), so a
// larger value would break the debug dispatcher's wait.
constexpr std::size_t kDebugSlots = 64;
// Reaches the service manager as the service-specific exit code when Start returns 0.
constexpr DWORD kStartFailedServiceCode = 1;

SERVICE_PROCESS* g_process = nullptr;
std::atomic<bool> g_debug_mode{false};

// One console-mode service. A null thread marks a slot that is free or finished; record stays null
// until the service's thread calls RegisterDebugServiceCtrlHandler, which finds the slot by
// thread_id.
struct DebugSlot {
  DWORD thread_id;
  DWORD argc;
  LPWSTR* argv;
  LPSERVICE_MAIN_FUNCTIONW service_main;
  HANDLE thread;
  SERVICE_RECORD* record;
};

std::array<DebugSlot, kDebugSlots> g_slots;
SRWLOCK g_slots_lock = SRWLOCK_INIT;  // shared with the console handler's thread
HANDLE g_process_stop_event = nullptr;

const WCHAR* ProcessName() {
  return g_process != nullptr && g_process->Name != nullptr ? g_process->Name : u"";
}

const WCHAR* RecordName(const SERVICE_RECORD* record) {
  return record->Name != nullptr ? record->Name : u"";
}

int ErrorCode() {
  return static_cast<int>(GetLastError());
}

// The message of a log call, at most 1023 characters; no string for a null format.
bool FormatMessageText(const WCHAR* format, va_list args, std::u16string* text) {
  if (format == nullptr) return false;
  WCHAR buffer[kEventTextChars + 1];
  crt::vswprintf(buffer, kEventTextChars + 1, format, args);
  // Element 1023 is the last of the buffer's 1024, so the assignment below finds an end whatever
  // the formatting left there.
  buffer[kEventTextChars] = 0;
  *text = buffer;
  return true;
}

// Registers the source once; a failed registration is logged and not tried again.
HANDLE EventSourceOf(volatile DWORD* registered, HANDLE* handle, const WCHAR* source) {
  // The flag, not the handle, records the attempt. After a failure the null handle is returned
  // from then on, and ReportOne drops the event.
  if (*registered == 0) {
    *registered = 1;
    *handle = RegisterEventSourceW(nullptr, source);
    if (*handle == nullptr)
      qvsrv::DebugLine(qvsrv::kLogFailure, u"RegisterEventSource(\"%s\") failed (%d)\n", source, ErrorCode());
  }
  return *handle;
}

void ReportOne(HANDLE source, WORD event_type, DWORD event_id, bool has_text, const std::u16string& text) {
  if (source == nullptr) return;
  const WCHAR* strings[1] = {text.c_str()};
  if (!ReportEventW(source, event_type, 0, event_id, nullptr, has_text ? 1 : 0, 0,
                    has_text ? strings : nullptr, nullptr))
    qvsrv::DebugLine(qvsrv::kLogFailure, u"ReportEvent failed (%d)\n", ErrorCode());
}

// The process's own event source.
volatile DWORD g_process_source_registered = 0;
HANDLE g_process_source = nullptr;

void ReportStatus(SERVICE_RECORD* record, DWORD state, DWORD accepted, DWORD check_point, DWORD wait_hint,
                  DWORD win32_exit = NO_ERROR, DWORD specific_exit = 0) {
  // The record keeps the last status for SERVICE_CONTROL_INTERROGATE. The lock is needed because
  // the service thread and the control handler both report; the copy lets it be released before
  // the call to the service manager.
  AcquireSRWLockExclusive(&record->StatusLock);
  record->Status.dwServiceType = SERVICE_WIN32;
  record->Status.dwCurrentState = state;
  record->Status.dwControlsAccepted = accepted;
  record->Status.dwCheckPoint = check_point;
  record->Status.dwWaitHint = wait_hint;
  record->Status.dwWin32ExitCode = win32_exit;
  record->Status.dwServiceSpecificExitCode = specific_exit;
  SERVICE_STATUS copy = record->Status;
  ReleaseSRWLockExclusive(&record->StatusLock);
  // In debug mode hStatus was never registered, so only the record is updated.
  if (g_debug_mode.load()) return;
  if (!SetServiceStatus(record->hStatus, &copy))
    qvsrv::DebugLine(qvsrv::kLogFailure, u"ServiceMain: SetServiceStatus(%s) failed (%d)\n",
                     RecordName(record), ErrorCode());
}

DWORD DebugServiceMainThread(LPVOID parameter) {
  DebugSlot* slot = static_cast<DebugSlot*>(parameter);
  slot->service_main(slot->argc, slot->argv);
  AcquireSRWLockShared(&g_slots_lock);
  const bool registered = slot->record != nullptr;
  ReleaseSRWLockShared(&g_slots_lock);
  if (!registered)
    qvsrv::DebugLine(qvsrv::kLogWarning, u"ServiceMain never registered control handler (TID %d)\n",
                     static_cast<int>(GetCurrentThreadId()));
  return 0;
}

const WCHAR* ConsoleEventName(DWORD ctrl_type) {
  switch (ctrl_type) {
    case CTRL_C_EVENT:
      return u"Ctrl-C";
    case CTRL_BREAK_EVENT:
      return u"Ctrl-Break";
    case CTRL_CLOSE_EVENT:
      return u"Close";
    case CTRL_LOGOFF_EVENT:
      return u"Logoff";
    case CTRL_SHUTDOWN_EVENT:
      return u"Shutdown";
    default:
      return u"Unknown";
  }
}

BOOL DebugServiceConsoleCtrlHandler(DWORD ctrl_type) {
  qvsrv::DebugLine(qvsrv::kLogRequest, u"DebugServiceConsoleCtrlHandler: %s event\n",
                   ConsoleEventName(ctrl_type));
  // The records are collected under the lock and called after its release, so a slow Control
  // callback does not hold up threads that register or finish.
  std::array<SERVICE_RECORD*, kDebugSlots> records{};
  AcquireSRWLockShared(&g_slots_lock);
  for (std::size_t i = 0; i < kDebugSlots; ++i)
    if (g_slots[i].thread != nullptr) records[i] = g_slots[i].record;
  ReleaseSRWLockShared(&g_slots_lock);
  for (SERVICE_RECORD* record : records)
    if (record != nullptr) ServiceCtrlHandler(SERVICE_CONTROL_STOP, 0, nullptr, record);
  if (g_process_stop_event != nullptr) SetEvent(g_process_stop_event);
  // TRUE ends the handler chain; for Ctrl-C and Ctrl-Break the default handler would otherwise end
  // the process before the services have stopped.
  return TRUE;
}

}  // namespace

bool IsServiceFrameworkDebugMode() {
  return g_debug_mode.load();
}

extern "C" {

void StartServiceFramework(SERVICE_PROCESS* process) {
  // g_process and g_debug_mode have to be set before the first LogProcessEvent, which takes its
  // source name from the one and skips the event log because of the other.
  g_process = process;
  const bool debug = process->argc > 1 && process->argv != nullptr && process->argv[1] != nullptr &&
                     qvsrv::EqualsIgnoringCase(process->argv[1], u"/debug");
  g_debug_mode.store(debug);
  LogProcessEvent(EVENTLOG_INFORMATION_TYPE, 0,
                  debug ? u"Debug process start (PID %d)" : u"Service process start (PID %d)",
                  static_cast<int>(GetCurrentProcessId()));
  for (int i = 0; i < process->argc && process->argv != nullptr; ++i)
    qvsrv::DebugLine(qvsrv::kLogRequest, u"StartServiceFramework: argv[%d] = %s\n", i,
                     process->argv[i] != nullptr ? process->argv[i] : u"");

  // Runs before Services is read, so entries it fills in are still picked up. The service manager
  // waits only about 30 seconds for a process to connect, so a long Init can make the start fail.
  if (process->Init != nullptr) process->Init();

  SERVICE_TABLE_ENTRYW table[kMaxServiceProcessServices + 1] = {};
  int count = 0;
  for (; count < kMaxServiceProcessServices && process->Services[count] != nullptr; ++count) {
    table[count].lpServiceName = const_cast<LPWSTR>(process->Services[count]->Name);
    table[count].lpServiceProc = process->Services[count]->ServiceMainProc;
  }
  // Both dispatchers block while services run. A failure is only logged, so Cleanup below runs in
  // either case.
  if (debug) {
    if (!StartDebugServiceCtrlDispatcher(static_cast<DWORD>(process->argc), process->argv, table))
      qvsrv::DebugLine(qvsrv::kLogFailure,
                       u"StartServiceFramework: StartDebugServiceCtrlDispatcher failed (%d)\n", ErrorCode());
  } else if (!StartServiceCtrlDispatcherW(table)) {
    qvsrv::DebugLine(qvsrv::kLogFailure, u"StartServiceFramework: StartServiceCtrlDispatcher failed (%d)\n",
                     ErrorCode());
  }

  if (process->Cleanup != nullptr) process->Cleanup();
  LogProcessEvent(EVENTLOG_INFORMATION_TYPE, 0, u"Process exit");
}

// Carries a service from START_PENDING to STOPPED. Start returns nonzero for success, and a
// missing Start counts as success. It must run on the service's own thread, since the debug
// registration looks the caller up by thread id.
void ServiceMain(SERVICE_RECORD* record, DWORD argc, LPWSTR* argv) {
  InitializeSRWLock(&record->StatusLock);
  // The stop event exists before the handler is registered, so that a STOP that comes at once is
  // never lost.
  record->StopRequested = 0;
  // Auto-reset: one successful wait uses up the signal. StopRequested stays 1, so code that has
  // already waited can still test it.
  record->hStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (record->hStopEvent == nullptr) {
    qvsrv::DebugLine(qvsrv::kLogFailure, u"ServiceMain: CreateEvent(%s) failed (%d)\n", RecordName(record),
                     ErrorCode());
    return;
  }
  const auto abandon = [record] {
    HANDLE stop_event = record->hStopEvent;
    record->hStopEvent = nullptr;
    CloseHandle(stop_event);
  };
  if (g_debug_mode.load()) {
    if (!RegisterDebugServiceCtrlHandler(record)) {
      abandon();
      return;
    }
  } else {
    record->hStatus = RegisterServiceCtrlHandlerExW(record->Name, ServiceCtrlHandler, record);
    if (record->hStatus == nullptr) {
      qvsrv::DebugLine(qvsrv::kLogFailure, u"ServiceMain: RegisterServiceCtrlHandlerEx(%s) failed (%d)\n",
                       RecordName(record), ErrorCode());
      abandon();
      return;
    }
  }

  // No controls are accepted yet, so the service manager sends no STOP during Start. The console
  // handler does not look at this, and a stop from it stays in the event until something waits on
  // it.
  ReportStatus(record, SERVICE_START_PENDING, 0, 0, kStartWaitHintMs);
  const int started = record->Start != nullptr ? record->Start(record, argc, argv) : 1;
  if (started == 0)
    qvsrv::DebugLine(qvsrv::kLogFailure, u"ServiceMain: %s: Init failed\n", RecordName(record));

  if (started != 0) {
    ReportStatus(record, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0);
    // A Run callback has to watch hStopEvent or StopRequested and return, as nothing here ends it
    // from outside.
    if (record->Run != nullptr)
      record->Run(record);
    else
      WaitForSingleObject(record->hStopEvent, INFINITE);
  }

  // Reached after a failed Start too, so the Stop callback must cope with a service that is only
  // partly set up.
  ReportStatus(record, SERVICE_STOP_PENDING, 0, 1, kStopWaitHintMs);
  if (record->Stop != nullptr) record->Stop(record);
  // Done before STOPPED is reported, because after the last service's STOPPED the dispatcher may
  // return and the process exit.
  HANDLE stop_event = record->hStopEvent;
  record->hStopEvent = nullptr;
  CloseHandle(stop_event);
  // A failed Start ends as ERROR_SERVICE_SPECIFIC_ERROR (1066) with specific code 1, which the
  // service manager can tell from a normal stop.
  if (started != 0)
    ReportStatus(record, SERVICE_STOPPED, 0, 0, 0);
  else
    ReportStatus(record, SERVICE_STOPPED, 0, 0, 0, ERROR_SERVICE_SPECIFIC_ERROR, kStartFailedServiceCode);
}

DWORD ServiceCtrlHandler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context) {
  SERVICE_RECORD* record = static_cast<SERVICE_RECORD*>(context);
  if (record == nullptr) {
    qvsrv::DebugLine(qvsrv::kLogFailure, u"ServiceCtrlHandler: No service record\n");
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  // The callback sees each control first. Only ERROR_CALL_NOT_IMPLEMENTED hands it on to the
  // defaults below; a callback that returns NO_ERROR for STOP has to signal the stop itself.
  if (record->Control != nullptr) {
    const DWORD result = record->Control(record, control, event_type, event_data);
    if (result != ERROR_CALL_NOT_IMPLEMENTED) return result;
  }
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      qvsrv::DebugLine(qvsrv::kLogRequest, u"ServiceCtrlHandler: %s: %s\n", RecordName(record),
                       control == SERVICE_CONTROL_STOP ? u"STOP" : u"SHUTDOWN");
      // Reported before the service thread is woken; afterwards it could overwrite that thread's
      // STOPPED with STOP_PENDING. StopRequested is likewise set before the event, so a woken
      // thread finds it at 1.
      ReportStatus(record, SERVICE_STOP_PENDING, 0, 0, kStopWaitHintMs);
      record->StopRequested = 1;
      if (record->hStopEvent != nullptr) SetEvent(record->hStopEvent);
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE: {
      if (!g_debug_mode.load()) {
        AcquireSRWLockShared(&record->StatusLock);
        SERVICE_STATUS copy = record->Status;
        ReleaseSRWLockShared(&record->StatusLock);
        SetServiceStatus(record->hStatus, &copy);
      }
      return NO_ERROR;
    }
    default:
      qvsrv::DebugLine(qvsrv::kLogWarning, u"ServiceCtrlHandler: %s: Unexpected control 0x%X\n",
                       RecordName(record), static_cast<unsigned>(control));
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Stands in for StartServiceCtrlDispatcherW with one thread per table entry, and returns 1 once
// they have all ended. An empty table gives 1 at once; 0 means that the event or a thread could
// not be created.
int StartDebugServiceCtrlDispatcher(DWORD argc, LPWSTR* argv, const SERVICE_TABLE_ENTRYW* table) {
  AcquireSRWLockExclusive(&g_slots_lock);
  g_slots = {};
  ReleaseSRWLockExclusive(&g_slots_lock);
  g_process_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_process_stop_event == nullptr) {
    qvsrv::DebugLine(qvsrv::kLogFailure, u"Can't create process stop event (%d)\n", ErrorCode());
    return 0;
  }
  SetConsoleCtrlHandler(DebugServiceConsoleCtrlHandler, TRUE);

  std::size_t used = 0;
  for (const SERVICE_TABLE_ENTRYW* entry = table; entry->lpServiceProc != nullptr && used < kDebugSlots;
       ++entry, ++used) {
    DebugSlot& slot = g_slots[used];
    slot.argc = argc;
    slot.argv = argv;
    slot.service_main = entry->lpServiceProc;
    DWORD id = 0;
    // Created suspended, so that thread and thread_id are in the slot before the service can look
    // itself up by id.
    HANDLE thread = CreateThread(nullptr, 0, DebugServiceMainThread, &slot, CREATE_SUSPENDED, &id);
    if (thread == nullptr) {
      qvsrv::DebugLine(qvsrv::kLogFailure, u"Service thread creation failed (%d)\n", ErrorCode());
      // Threads made so far never ran: let them run their services, told to stop at once, rather than
      // leak them suspended.
      for (std::size_t i = 0; i < used; ++i)
        ResumeThread(g_slots[i].thread);
      DebugServiceConsoleCtrlHandler(CTRL_CLOSE_EVENT);
      for (std::size_t i = 0; i < used; ++i) {
        WaitForSingleObject(g_slots[i].thread, INFINITE);
        CloseHandle(g_slots[i].thread);
        g_slots[i].thread = nullptr;
      }
      SetConsoleCtrlHandler(DebugServiceConsoleCtrlHandler, FALSE);
      CloseHandle(g_process_stop_event);
      g_process_stop_event = nullptr;
      return 0;
    }
    AcquireSRWLockExclusive(&g_slots_lock);
    slot.thread = thread;
    slot.thread_id = id;
    ReleaseSRWLockExclusive(&g_slots_lock);
  }
  for (std::size_t i = 0; i < used; ++i)
    ResumeThread(g_slots[i].thread);
  std::fputs("Service threads are running. Press Ctrl-C to exit.\n", stdout);
  std::fflush(stdout);

  // The handle list is rebuilt on each pass without the finished threads. owners maps its packed
  // index back to the slot: with slots 0 and 2 alive it holds 0 and 2, and a result of
  // WAIT_OBJECT_0 + 1 means slot 2.
  for (;;) {
    HANDLE handles[kDebugSlots];
    std::size_t owners[kDebugSlots];
    DWORD count = 0;
    AcquireSRWLockShared(&g_slots_lock);
    for (std::size_t i = 0; i < kDebugSlots; ++i) {
      if (g_slots[i].thread != nullptr) {
        handles[count] = g_slots[i].thread;
        owners[count] = i;
        ++count;
      }
    }
    ReleaseSRWLockShared(&g_slots_lock);
    if (count == 0) break;
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (result >= WAIT_OBJECT_0 + count) {
      qvsrv::DebugLine(qvsrv::kLogFailure, u"StartDebugServiceCtrlDispatcher: wait failed (%d)\n",
                       ErrorCode());
      continue;
    }
    DebugSlot& done = g_slots[owners[result - WAIT_OBJECT_0]];
    AcquireSRWLockExclusive(&g_slots_lock);
    HANDLE finished = done.thread;
    const DWORD tid = done.thread_id;
    // Cleared under the lock before the handle is closed, so the console handler passes over this
    // service and a reused thread id cannot match the slot.
    done.thread = nullptr;
    done.thread_id = 0;
    done.record = nullptr;
    ReleaseSRWLockExclusive(&g_slots_lock);
    CloseHandle(finished);
    qvsrv::DebugLine(qvsrv::kLogInfo, u"Thread closed (TID %d)\n", static_cast<int>(tid));
  }

  HANDLE stop_event = g_process_stop_event;
  g_process_stop_event = nullptr;
  CloseHandle(stop_event);
  SetConsoleCtrlHandler(DebugServiceConsoleCtrlHandler, FALSE);
  return 1;
}

// Returns 0 when called from a thread that the debug dispatcher did not create, which makes
// ServiceMain give up.
int RegisterDebugServiceCtrlHandler(SERVICE_RECORD* record) {
  const DWORD self = GetCurrentThreadId();
  AcquireSRWLockExclusive(&g_slots_lock);
  bool bound = false;
  for (DebugSlot& slot : g_slots) {
    if (slot.thread != nullptr && slot.thread_id == self) {
      slot.record = record;
      bound = true;
      break;
    }
  }
  ReleaseSRWLockExclusive(&g_slots_lock);
  if (bound) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(record));
    qvsrv::DebugLine(qvsrv::kLogInfo, u"TID %d is SERVICE %hs (%s)\n", static_cast<int>(self), address,
                     RecordName(record));
  } else {
    qvsrv::DebugLine(qvsrv::kLogFailure, u"Can't find SERVICE for TID %d\n", static_cast<int>(self));
  }
  return bound ? 1 : 0;
}

void LogProcessEvent(WORD event_type, DWORD event_id, const WCHAR* format, ...) {
  std::u16string text;
  va_list args;
  va_start(args, format);
  const bool has_text = FormatMessageText(format, args, &text);
  va_end(args);
  qvsrv::DebugLine(qvsrv::kLogRequest, u"(%08lX) %s\n", static_cast<unsigned long>(event_id), text.c_str());
  if (g_debug_mode.load()) return;
  ReportOne(EventSourceOf(&g_process_source_registered, &g_process_source, ProcessName()), event_type,
            event_id, has_text, text);
}

void LogServiceEvent(SERVICE_RECORD* record, WORD event_type, DWORD event_id, const WCHAR* format, ...) {
  std::u16string text;
  va_list args;
  va_start(args, format);
  const bool has_text = FormatMessageText(format, args, &text);
  va_end(args);
  qvsrv::DebugLine(qvsrv::kLogRequest, u"(%08lX) %s\n", static_cast<unsigned long>(event_id), text.c_str());
  if (g_debug_mode.load() || record == nullptr) return;
  // The source's handle is kept in the record, so a changed EventSourceName has no effect after
  // the first reported event.
  const WCHAR* source = record->EventSourceName != nullptr ? record->EventSourceName : ProcessName();
  ReportOne(EventSourceOf(&record->EventSourceRegistered, &record->hEventSource, source), event_type,
            event_id, has_text, text);
}

void LogCustomEvent(const WCHAR* source_name, WORD event_type, WORD category, DWORD event_id,
                    WORD string_count, const WCHAR** strings) {
  if (string_count == 0 || strings == nullptr) {
    qvsrv::DebugLine(qvsrv::kLogRequest, u"LogCustomEvent: [No strings]\n");
  } else {
    for (WORD i = 0; i < string_count; ++i)
      qvsrv::DebugLine(qvsrv::kLogRequest, u"LogCustomEvent: %s\n", strings[i] != nullptr ? strings[i] : u"");
  }
  if (g_debug_mode.load()) return;
  // Opened and closed within the call, as the source name can differ each time.
  HANDLE source = RegisterEventSourceW(nullptr, source_name);
  if (source == nullptr) {
    qvsrv::DebugLine(qvsrv::kLogFailure, u"LogCustomEvent: RegisterEventSource failed (%d)\n", ErrorCode());
    return;
  }
  // A null array forces the count to 0, as ReportEventW would otherwise try to read that many
  // strings from it.
  if (!ReportEventW(source, event_type, category, event_id, nullptr, strings != nullptr ? string_count : 0, 0,
                    strings, nullptr))
    qvsrv::DebugLine(qvsrv::kLogFailure, u"LogCustomEvent: ReportEvent failed (%d)\n", ErrorCode());
  DeregisterEventSource(source);
}

}  // extern "C"
