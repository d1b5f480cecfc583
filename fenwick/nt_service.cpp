/*
 * Runs the process as a Windows service or in place, and handles the command-line words that
 * register and remove that service. Callbacks from the service manager carry no object of this
 * code, so they reach it through g_service and become virtual calls such as OnStop, which
 * CMNicService turns into numbered messages for the loop in Run. Initialize has to come before
 * either way of running: it builds the queue, then the DCSTRUCT that points at the queue and the
 * command word, then the thread that receives that DCSTRUCT. Pause and continue talk to the other
 * side through the command word and two events.
 */
#include "fenwick/nt_service.h"

#include <cctype>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "fenwick/registry_key.h"
#include "fenwick/report.h"
#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/loader/loader.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace {

// The one shell of the process, for the service-main and control-handler callbacks.
CNtService* g_service = nullptr;

std::string Narrow(const WCHAR* text) {
  // Null becomes an empty string, so Say needs no check of its own.
  return winhost::WideToAnsi(std::u16string_view(text != nullptr ? text : u""));
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Equal sizes keep b[n] in range in the loop below.
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for a negative char other than EOF.
  for (std::size_t n = 0; n < a.size(); ++n)
    if (std::tolower(static_cast<unsigned char>(a[n])) != std::tolower(static_cast<unsigned char>(b[n])))
      return false;
  return true;
}

// One line of the command line's output: the service name, the text, the error code of failures.
void Say(const WCHAR* service_name, const char* text, bool with_error = false) {
  // The number is the calling thread's last error at this point; callers don't pass one in.
  if (with_error)
    std::printf("%s%s%u\n", Narrow(service_name).c_str(), text, GetLastError());
  else
    std::printf("%s%s\n", Narrow(service_name).c_str(), text);
  // Output to a pipe or file is buffered, so the flush makes the line visible at once.
  std::fflush(stdout);
}

}  // namespace

std::uint32_t ReadFirstPassTimeout() {
  CRegistryKey key;
  if (RootKey().OpenSubKey(key, kTimeoutKey, KEY_READ, true) != ERROR_SUCCESS)
    return kDefaultFirstPassTimeout;
  DWORD type = REG_NONE;
  DWORD size = 0;
  // This read only tells a missing value from a present one. Missing gives the default; a value
  // that is present but yields no DWORD leaves `timeout` at 0 and ends up at the minimum.
  auto data = key.ReadValue(u"Timeout", &type, &size, true);
  if (!data) return kDefaultFirstPassTimeout;
  std::uint32_t timeout = 0;
  key.ReadDword(u"Timeout", &timeout, false);
  // 1000 becomes 30000 and 45000 stays. There is no upper limit, so 0xFFFFFFFF passes through.
  return timeout < kMinimumFirstPassTimeout ? kMinimumFirstPassTimeout : timeout;
}

// ---- CNtService ----

CNtService::CNtService(const WCHAR* service_name, const WCHAR* display_name)
    : service_name_(service_name), display_name_(display_name) {
  // The shell built last receives the callbacks.
  g_service = this;
}

CNtService::~CNtService() {
  // A newer shell may have taken the slot, and its pointer must survive this destructor.
  if (g_service == this) g_service = nullptr;
  if (stop_event_ != nullptr) CloseHandle(stop_event_);
}

// False means the service couldn't be opened, which includes a caller without the rights to open
// the manager with full access.
bool CNtService::IsInstalled() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceW(manager, service_name_, SERVICE_QUERY_CONFIG);
  const bool installed = service != nullptr;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return installed;
}

// Being registered already counts as success, so a repeated call changes nothing.
bool CNtService::Install() {
  if (IsInstalled()) return true;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    Say(service_name_, ": Couldn't open service manager");
    return false;
  }
  WCHAR path[512];
  const DWORD length = GetModuleFileNameW(nullptr, path, 512);
  // A return equal to the buffer size means the path was cut off, and a truncated path must not be
  // registered.
  if (length == 0 || length >= 512) {
    Say(service_name_, ": Couldn't get module file name: ", true);
    CloseServiceHandle(manager);
    return false;
  }
  // Started on demand, in its own process, with this executable as its image. The trailing nulls
  // mean no load group, no dependencies and the LocalSystem account.
  SC_HANDLE service = CreateServiceW(manager, service_name_, display_name_, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     path, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr) {
    Say(service_name_, ": Couldn't create service.");
    CloseServiceHandle(manager);
    return false;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return true;
}

bool CNtService::Uninstall() {
  if (!IsInstalled()) return true;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    Say(service_name_, ": Couldn't open service manager: ", true);
    return false;
  }
  bool done = false;
  SC_HANDLE service = OpenServiceW(manager, service_name_, SERVICE_STOP | SERVICE_DELETE);
  if (service == nullptr) {
    Say(service_name_, ": Couldn't open service: ", true);
  } else {
    SERVICE_STATUS status{};
    // Deletion depends on the STOP control being accepted. A service that isn't running refuses it
    // with 1062, so it stays registered and the result is false.
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
      Say(service_name_, ": ControlService failed: ", true);
    } else if (!DeleteService(service)) {
      Say(service_name_, ": Service could not be deleted: ", true);
    } else {
      done = true;
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return done;
}

bool CNtService::ParseStandardArgs(int argc, char** argv) {
  // Exactly one argument after the program name is considered; argc is tested first so that
  // argv[1] is not read from a shorter array.
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) return false;
  const char* arg = argv[1];
  if (arg[0] != '/' && arg[0] != '-') return false;
  const std::string_view option(arg + 1);
  if (EqualsIgnoringCase(option, "install")) {
    if (IsInstalled())
      Say(service_name_, " is already installed.");
    else if (Install())
      Say(service_name_, " installed.");
    else
      Say(service_name_, " failed to install, error: ", true);
    return true;
  }
  if (EqualsIgnoringCase(option, "uninstall")) {
    if (!IsInstalled())
      Say(service_name_, " is not installed.");
    else if (Uninstall())
      Say(service_name_, " uninstalled.");
    else
      Say(service_name_, " failed to uninstall, error: ", true);
    return true;
  }
  if (EqualsIgnoringCase(option, "reinstall")) {
    if (IsInstalled()) {
      if (!Uninstall()) Say(service_name_, " failed to uninstall, error: ", true);
    } else if (Install()) {
      Say(service_name_, " reinstalled.");
    } else {
      Say(service_name_, " failed to reinstall, error: ", true);
    }
    return true;
  }
  // The one recognised word that isn't claimed: it clears the service flag and lets the caller
  // carry on with the start.
  if (EqualsIgnoringCase(option, "runasexe")) {
    is_service_ = 0;
    return false;
  }
  // Any other prefixed word is claimed silently: "/status" prints nothing and still returns true.
  return true;
}

void CNtService::Start() {
  // Cleared before Initialize, because ReportPending tests the flag and CreateDCStruct copies it
  // into the DCSTRUCT.
  is_service_ = 0;
  if (!Initialize()) return;
  running_ = 1;
  RunInProcess();
}

void CNtService::OnStop() {
  SetPendingState(SERVICE_STOP_PENDING);
  if (stop_event_ != nullptr) SetEvent(stop_event_);
}

void CNtService::SetStatus(DWORD state, DWORD exit_code, DWORD service_exit, DWORD wait_hint) {
  // Without a registered control handler, as when started in-process, there is nobody to report
  // to.
  if (status_handle_ == nullptr) return;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_START_PENDING
          ? 0
          : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
  // The service manager reads the service-specific code only when the Win32 code is
  // ERROR_SERVICE_SPECIFIC_ERROR, so a nonzero `service_exit` displaces `exit_code`.
  status.dwWin32ExitCode = service_exit != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : exit_code;
  status.dwServiceSpecificExitCode = service_exit;
  status.dwCheckPoint = static_cast<DWORD>(check_point_);
  status.dwWaitHint = wait_hint;
  if (!SetServiceStatus(status_handle_, &status))
    KpzNicMgmtReportError(kReportStatusFailed, nullptr, GetLastError());
}

void CNtService::ReportPending(DWORD wait_hint) {
  if (is_service_ == 0) return;
  // A rising check point tells the service manager that a pending operation still makes progress.
  // SetPendingState resets it to 0, so the first report carries 1.
  ++check_point_;
  SetStatus(static_cast<DWORD>(pending_state_), NO_ERROR, 0, wait_hint);
}

// Doesn't return. The stopped state has to be reported before ExitThread, since nothing after that
// runs on this thread.
void CNtService::Terminate(DWORD exit_code) {
  KpzNicMgmtReportError(kReportWarning, nullptr, exit_code);
  if (is_service_ != 0) SetStatus(SERVICE_STOPPED, exit_code, kServiceSpecificExit);
  ExitThread(exit_code);
}

void CNtService::WINAPI_ServiceMain(DWORD argc, LPWSTR* argv) {
  CNtService* service = g_service;
  if (service == nullptr) return;
  // Registration comes first because SetStatus does nothing until the handle is set.
  service->status_handle_ = RegisterServiceCtrlHandlerExW(service->service_name_, ControlHandler, nullptr);
  if (service->status_handle_ == nullptr) {
    KpzNicMgmtReportError(kReportHandlerFailed, nullptr, GetLastError());
    return;
  }
  service->SetStatus(SERVICE_START_PENDING);
  // Sets the state that ReportPending will send while Initialize is working.
  service->SetPendingState(SERVICE_START_PENDING);
  if (service->Initialize()) {
    service->SetStatus(SERVICE_RUNNING);
    service->running_ = 1;
    service->Run();
  } else {
    // Terminate ends the thread, so the plain SERVICE_STOPPED below is reached only after Run
    // returns and can't overwrite the failure code.
    service->Terminate(ERROR_SERVICE_SPECIFIC_ERROR);
  }
  service->SetStatus(SERVICE_STOPPED);
}

// Controls without a case are ignored and also answered with NO_ERROR.
DWORD CNtService::ControlHandler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context) {
  CNtService* service = g_service;
  if (service == nullptr) return NO_ERROR;
  switch (control) {
    case SERVICE_CONTROL_STOP:
      service->OnStop();
      break;
    case SERVICE_CONTROL_PAUSE:
      service->OnPause();
      break;
    case SERVICE_CONTROL_CONTINUE:
      service->OnContinue();
      break;
    case SERVICE_CONTROL_INTERROGATE:
      service->OnInterrogate();
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      service->OnShutdown();
      break;
    default:
      break;
  }
  return NO_ERROR;
}

// ---- CMsgQueue, CMNicService ----

CMsgQueue::CMsgQueue() : thread_id_(GetCurrentThreadId()) {}

CMNicService::CMNicService(const WCHAR* service_name, const WCHAR* display_name)
    : CNtService(service_name, display_name) {}

CMNicService::~CMNicService() {
  // A slot holds INVALID_HANDLE_VALUE until its event is created, so after a partial
  // CreateDCStruct only the events that exist are closed.
  for (HANDLE event : {scm_event_, init_event_, cmd_done_event_})
    if (event != INVALID_HANDLE_VALUE && event != nullptr) CloseHandle(event);
}

bool CMNicService::Initialize() {
  ReportText(u"Debug logging is enabled.");
  ReportPending(20000);
  // The queue comes before CreateDCStruct, which stores its raw pointer.
  queue_.reset(new (std::nothrow) CMsgQueue());
  if (!queue_) return false;
  if (!CreateDCStruct()) return false;
  if (!StartHook()) {
    KpzNicMgmtReportError(kReportStartHookFailed, nullptr, 0);
    return false;
  }
  // The thread gets a raw pointer while dc_ keeps ownership, so this object must outlive the
  // thread.
  HANDLE thread = CreateThread(nullptr, 0, DataCollectionThread, dc_.get(), 0, nullptr);
  if (thread == nullptr) {
    KpzNicMgmtReportError(kReportThreadFailed, u"CMNicService::Initialize: failure starting DC Thread.",
                          GetLastError());
    return false;
  }
  // Closing the handle doesn't stop the thread; it only gives up the means to wait for it.
  CloseHandle(thread);
  // In run_state_ the low bit means running rather than paused, and the next bit means init is
  // complete. So 1 is running with init under way, and 3 is running with init done.
  run_state_ = 1;
  return true;
}

bool CMNicService::CreateDCStruct() {
  const std::uint32_t timeout = ReadFirstPassTimeout();
  dc_.reset(new (std::nothrow) DCSTRUCT());
  if (!dc_) {
    KpzNicMgmtReportError(kReportNoMemory, u"CMNicService::CreateDCStruct: failure to malloc dcstruct",
                          ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  dc_->is_service = static_cast<std::uint32_t>(is_service_);
  dc_->first_pass_timeout = timeout;
  struct Named {
    const WCHAR* name;
    HANDLE* service_slot;
    HANDLE* dc_slot;
    const WCHAR* failure;
  };
  const Named events[] = {
      {kScmEventName, &scm_event_, &dc_->scm_event,
       u"CMNicService::CreateDCStruct: creation of SCM Event failed"},
      {kInitEventName, &init_event_, &dc_->init_event,
       u"CMNicService::CreateDCStruct: creation of Command Event failed"},
      {kCmdDoneEventName, &cmd_done_event_, &dc_->cmd_done_event,
       u"CMNicService::CreateDCStruct: creation of CommandDone Event failed"},
  };
  // The events are auto-reset and start unsignaled, so one SetEvent releases one wait. If a later
  // one fails, the earlier ones stay in their slots for the destructor to close.
  for (const Named& e : events) {
    // An event that already exists (the service creates the Init event itself) is opened.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, e.name);
    if (event == nullptr) {
      KpzNicMgmtReportError(kReportNoMemory, e.failure, GetLastError());
      return false;
    }
    *e.service_slot = event;
    *e.dc_slot = event;
  }
  // These point into this object, which is a further reason it must outlive its users.
  dc_->command_word = &command_word_;
  dc_->queue = queue_.get();
  return true;
}

void CMNicService::RunInProcess() {
  // End of input returns as well, so with standard input closed this goes straight to the sleep.
  std::getchar();
  for (;;)
    Sleep(INFINITE);
}

void CMNicService::Run() {
  for (;;) {
    std::int32_t message = 0;
    if (!queue_ || queue_->ReadOrPost(&message) != 0) {
      ReportText(u"CMNicService::Run: error reading message");
      // Without a queue a retry could never succeed, so the loop ends; a failed read from an
      // existing queue is tried again.
      if (!queue_) return;
      continue;
    }
    // Codes 0 to 3 are what OnStop, OnShutdown, OnPause and OnContinue post; 4 and 5 mark the
    // start and end of init.
    switch (message) {
      case 0:
        OnStopMessage();
        return;
      case 1:
        OnShutdownMessage();
        return;
      case 2:
        HandlePauseCommand();
        break;
      case 3:
        HandleContinueCommand();
        break;
      case 4:
        HandleInitCommand();
        break;
      case 5:
        HandleInitCompleteCommand();
        break;
      default:
        ReportText(u"CMNicService::Run: got UNKNOWN command");
        break;
    }
  }
}

void CMNicService::HandleTransition(DWORD pending, std::int32_t command, const WCHAR* timeout_text,
                                    DWORD final_state, DWORD wait) {
  SetPendingState(pending);
  ReportPending(wait + 60000);
  // The word is stored before the event is set, so whoever wakes on the event finds the new
  // command.
  command_word_ = command;
  SetEvent(scm_event_);
  // A time-out is only logged: the final state is reported either way.
  if (WaitForSingleObject(cmd_done_event_, wait) == WAIT_TIMEOUT) ReportText(timeout_text);
  SetStatus(final_state);
}

void CMNicService::HandlePauseCommand() {
  if (run_state_ != 1 && run_state_ != 3) {
    ReportText(u"CMNicService::HandlePauseCommand: service is not running");
    return;
  }
  // `wait` is chosen before run_state_ changes: 20000 ms during init, 5000 ms after it.
  // HandleTransition adds 60000, so the service manager is told 80000 or 65000.
  const DWORD wait = run_state_ == 1 ? 20000 : 5000;
  run_state_ = run_state_ == 1 ? 0 : 2;
  HandleTransition(SERVICE_PAUSE_PENDING, 1,
                   u"CMNicService::HandlePauseCommand: timed out waiting on command response", SERVICE_PAUSED,
                   wait);
}

void CMNicService::HandleContinueCommand() {
  if (run_state_ != 0 && run_state_ != 2) {
    ReportText(u"CMNicService::HandleContinueCommand: service is not paused");
    return;
  }
  const DWORD wait = run_state_ == 0 ? 20000 : 5000;
  // The reverse of pause: 0 becomes 1 and 2 becomes 3, leaving the init bit alone.
  run_state_ = run_state_ == 0 ? 1 : 3;
  HandleTransition(SERVICE_CONTINUE_PENDING, 2,
                   u"CMNicService::HandleContinueCommand: timed out waiting on command response",
                   SERVICE_RUNNING, wait);
}

void CMNicService::HandleInitCommand() {
  if (run_state_ != 2 && run_state_ != 3) {
    ReportText(u"CMNicService::HandleInitCommand: service is already initing");
    return;
  }
  SetEvent(init_event_);
  // Clears the init bit and keeps running or paused: 2 becomes 0, 3 becomes 1.
  // HandleInitCompleteCommand sets it again.
  run_state_ = run_state_ == 2 ? 0 : 1;
}

void CMNicService::HandleInitCompleteCommand() {
  if (run_state_ != 0 && run_state_ != 1) {
    ReportText(u"CMNicService::HandleInitCompleteCommand: service is not in init");
    return;
  }
  run_state_ = run_state_ == 0 ? 2 : 3;
}
