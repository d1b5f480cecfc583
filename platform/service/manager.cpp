// The manager's calls: open, create, delete, query, control and start services.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/service/dispatcher.h"
#include "platform/service/launch.h"
#include "platform/service/manager_handles.h"
#include "platform/service/service.h"
#include "platform/service/service_db.h"

namespace winhost::service {
namespace {

// What a manager handle stands for: just the rights granted when it was opened. They are constant,
// so LookupWithAccess can read them without a lock.
class ManagerObject final : public KernelObject {
 public:
  explicit ManagerObject(DWORD access) : access(access) {}
  const char* Kind() const override { return "service manager"; }
  const DWORD access;
};

// The bit of an access mask by which a caller asks for all it may have; both open calls answer it
// by adding their full set of rights.
constexpr DWORD kMaximumAllowed = 0x02000000u;

// Makes the key of the tables in OpenHandles, so that "Spooler" and "SPOOLER" count as one
// service. Only A to Z are folded; other letters must match exactly.
std::u16string FoldedName(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// The service handles this process holds, by folded name, and the services deleted while some were
// open: the manager removes such a service when its last handle closes.
struct OpenHandles {
  // Guards both tables. It is not recursive, so a ServiceObject must not be created or destroyed
  // by a thread that holds it.
  std::mutex lock;
  // An entry is made by a service's first ServiceObject and erased by its last.
  std::map<std::u16string, int> counts;
  // DeleteService adds a name here, and the destructor of the last ServiceObject takes it out.
  std::set<std::u16string> delete_pending;
};
// The tables are never destroyed, so a ServiceObject that ends late in process exit still finds a
// valid lock.
OpenHandles& Handles() {
  static OpenHandles* handles = new OpenHandles;
  return *handles;
}

// What a service handle stands for. Its lifetime is the count in OpenHandles: the constructor adds
// one and the destructor takes one away, so the count falls when the object ends, which a call
// still holding a shared_ptr can delay past the closing of the handle.
class ServiceObject final : public KernelObject {
 public:
  ServiceObject(std::u16string name, DWORD access) : name(std::move(name)), access(access) {
    OpenHandles& handles = Handles();
    std::lock_guard guard(handles.lock);
    // `this->name` is needed: the parameter of the same name has already been moved from.
    ++handles.counts[FoldedName(this->name)];
  }
  ~ServiceObject() override {
    OpenHandles& handles = Handles();
    std::lock_guard guard(handles.lock);
    const std::u16string folded = FoldedName(name);
    // With two handles the first close brings the count to 1 and returns here; the second brings
    // it to 0 and goes on.
    if (--handles.counts[folded] > 0) return;
    handles.counts.erase(folded);
    // erase returns 1 only when DeleteService had marked the name, so an ordinary last close
    // leaves the service in place. The lock is still held, so no handle of this process can be
    // counted in between.
    if (handles.delete_pending.erase(folded) != 0) DeleteServiceConfig(name);
  }
  // A copy would not be counted but would still count down when destroyed, and a marked service
  // would go too early.
  ServiceObject(const ServiceObject&) = delete;
  ServiceObject& operator=(const ServiceObject&) = delete;
  const char* Kind() const override { return "service"; }
  const std::u16string name;
  const DWORD access;
};

// The two handle types carry the same value, so these casts lose nothing and service handles can
// live in the common handle table.
SC_HANDLE ToScHandle(HANDLE handle) {
  return reinterpret_cast<SC_HANDLE>(handle);
}
HANDLE FromScHandle(SC_HANDLE handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// `T` is the pointed-to type: Fail<SC_HANDLE__> returns a null SC_HANDLE, so an open call can set
// the error and return in one statement.
template <class T>
T* Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

BOOL FailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The object of kind `T` behind `handle`, holding the rights `needed`; null with the last error set
// otherwise.
template <class T>
std::shared_ptr<T> LookupWithAccess(SC_HANDLE handle, DWORD needed) {
  // The shared pointer keeps the object alive for the whole call, even if another thread closes
  // the handle meanwhile.
  auto object = LookupHandleAs<T>(FromScHandle(handle));
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Every needed bit must be there, not just one of them. A `needed` of 0 passes always and so
  // tests only the handle itself.
  if ((object->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return object;
}

// A service handle given here fails as an invalid handle, not as a lack of rights, because the
// kind is looked up first.
std::shared_ptr<ManagerObject> LookupManager(SC_HANDLE handle, DWORD needed) {
  return LookupWithAccess<ManagerObject>(handle, needed);
}

std::shared_ptr<ServiceObject> LookupService(SC_HANDLE handle, DWORD needed) {
  return LookupWithAccess<ServiceObject>(handle, needed);
}

// The access right a control needs; 0 for a control that can't be sent.
DWORD AccessForControl(DWORD control) {
  // A code from 128 to 255 belongs to the service's own use, so 200 needs
  // SERVICE_USER_DEFINED_CONTROL. SERVICE_CONTROL_SHUTDOWN falls to the default and gives 0, which
  // ControlService turns into ERROR_INVALID_PARAMETER.
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return SERVICE_STOP;
    case SERVICE_CONTROL_INTERROGATE:
      return SERVICE_INTERROGATE;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_PARAMCHANGE:
      return SERVICE_PAUSE_CONTINUE;
    default:
      return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
  }
}

// Tests the control against the mask the service last reported. INTERROGATE and the user-defined
// codes have no accept bit and so pass by the default.
bool ControlAccepted(DWORD control, DWORD accepted) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return (accepted & SERVICE_ACCEPT_STOP) != 0;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0;
    case SERVICE_CONTROL_PARAMCHANGE:
      return (accepted & SERVICE_ACCEPT_PARAMCHANGE) != 0;
    default:
      return true;
  }
}

// The run state of a service by name, for services with or without a program.
RunState StateOf(const std::u16string& name) {
  // When the configuration can't be read, the recorded run state still gives an answer, so a
  // status query on an open handle doesn't fail for that reason.
  ServiceConfig config;
  if (ReadServiceConfig(name, &config) == ERROR_SUCCESS) return CurrentRunState(config);
  return ReadRunState(name);
}

// STOP and INTERROGATE of a service without a program: its state flips at once.
BOOL ControlWithoutProgram(const ServiceConfig& config, DWORD control, LPSERVICE_STATUS status) {
  // The caller has already checked the handle's rights and that `status` is not null.
  const RunState state = CurrentRunState(config);
  // This comes before the controls are told apart, so even INTERROGATE fails on a stopped service.
  if (state.status.dwCurrentState == SERVICE_STOPPED) return FailBool(ERROR_SERVICE_NOT_ACTIVE);
  if (control == SERVICE_CONTROL_INTERROGATE) {
    *status = state.status;
    return TRUE;
  }
  if (control != SERVICE_CONTROL_STOP) return FailBool(ERROR_INVALID_SERVICE_CONTROL);
  // The state is changed first; if that fails, the driver's endpoint is left running and matches
  // the state still recorded.
  if (const DWORD rc = SetStateWithoutProgram(config, SERVICE_STOPPED); rc != ERROR_SUCCESS)
    return FailBool(rc);
  // This may block while the endpoint ends, up to kDriverReadyWaitMs.
  if ((config.type & SERVICE_DRIVER) != 0) StopDriverEndpoint(config.name);
  *status = CurrentRunState(config).status;
  return TRUE;
}

}  // namespace

// Lets other code of the service layer resolve a handle under the same rights check. On failure
// `*name` is untouched and the last error is set.
bool ServiceNameOfHandle(SC_HANDLE handle, DWORD needed, std::u16string* name) {
  auto object = LookupService(handle, needed);
  if (object == nullptr) return false;
  *name = object->name;
  return true;
}

// A false result also leaves the last error set, to tell a bad handle from missing rights.
bool IsManagerHandle(SC_HANDLE handle, DWORD needed) {
  return LookupManager(handle, needed) != nullptr;
}

}  // namespace winhost::service

namespace svc = winhost::service;

// Opens the local manager only: a null or empty machine name passes, any other is refused. The
// database may be null or exactly "ServicesActive", compared with case. The handle carries the
// widened rights, which later calls test.
SC_HANDLE OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access) {
  if (machine_name != nullptr && machine_name[0] != 0) return svc::Fail<SC_HANDLE__>(ERROR_ACCESS_DENIED);
  if (database_name != nullptr && std::u16string_view(database_name) != u"ServicesActive") {
    return svc::Fail<SC_HANDLE__>(ERROR_INVALID_NAME);
  }
  // Generic read gives what sc.exe's readers need: connect and enumerate; the maximum allowed is
  // everything (every caller is the host's administrator here).
  if ((desired_access & 0x80000000u) != 0)
    desired_access |= SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE;
  // The bits are added to the mask and the request bit stays in it, which does no harm because
  // lookups test only the bits they need.
  if ((desired_access & svc::kMaximumAllowed) != 0) desired_access |= SC_MANAGER_ALL_ACCESS;
  return svc::ToScHandle(winhost::InsertHandle(std::make_shared<svc::ManagerObject>(desired_access)));
}

// Needs a manager handle with the connect right. Reading the configuration is the test that the
// service exists, and an error of that read is passed on unchanged.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR service_name, DWORD desired_access) {
  if (svc::LookupManager(manager, SC_MANAGER_CONNECT) == nullptr) return nullptr;
  if (service_name == nullptr) return svc::Fail<SC_HANDLE__>(ERROR_INVALID_PARAMETER);
  svc::ServiceConfig config;
  const DWORD rc = svc::ReadServiceConfig(service_name, &config);
  if (rc != ERROR_SUCCESS) return svc::Fail<SC_HANDLE__>(rc);
  // Generic read: the configuration, status, dependents, interrogation and user controls; the maximum
  // allowed: everything.
  if ((desired_access & 0x80000000u) != 0)
    desired_access |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                      SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL;
  if ((desired_access & svc::kMaximumAllowed) != 0) desired_access |= SERVICE_ALL_ACCESS;
  // The object keeps the name from the configuration, not the caller's pointer, so the caller's
  // string may go after the call.
  return svc::ToScHandle(
      winhost::InsertHandle(std::make_shared<svc::ServiceObject>(config.name, desired_access)));
}

// Checks the arguments, builds a ServiceConfig from them, stores it and returns an open handle to
// the new service. Nothing is started here, and the image path is not looked up until
// StartServiceW.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR service_name, LPCWSTR display_name, DWORD desired_access,
                         DWORD service_type, DWORD start_type, DWORD error_control, LPCWSTR binary_path_name,
                         LPCWSTR load_order_group, LPDWORD tag_id, LPCWSTR dependencies,
                         LPCWSTR service_start_name, LPCWSTR password) {
  if (svc::LookupManager(manager, SC_MANAGER_CREATE_SERVICE) == nullptr) return nullptr;
  // The interactive flag is only a modifier, so it is taken off for the test but kept in
  // config.type. The rest must equal one kind exactly: own and share process together match
  // neither and are refused.
  const DWORD kind = service_type & ~SERVICE_INTERACTIVE_PROCESS;
  const bool known_kind = kind == SERVICE_WIN32_OWN_PROCESS || kind == SERVICE_WIN32_SHARE_PROCESS ||
                          kind == SERVICE_KERNEL_DRIVER || kind == SERVICE_FILE_SYSTEM_DRIVER;
  // SERVICE_DISABLED and SERVICE_ERROR_CRITICAL are the highest values of their ranges, so one
  // comparison each is enough for these unsigned values.
  if (service_name == nullptr || binary_path_name == nullptr || binary_path_name[0] == 0 || !known_kind ||
      start_type > SERVICE_DISABLED || error_control > SERVICE_ERROR_CRITICAL) {
    return svc::Fail<SC_HANDLE__>(ERROR_INVALID_PARAMETER);
  }
  svc::ServiceConfig config;
  config.name = service_name;
  config.display_name = display_name != nullptr ? display_name : u"";
  config.image_path = binary_path_name;
  config.object_name = service_start_name != nullptr ? service_start_name : u"";
  config.type = service_type;
  config.start = start_type;
  config.error_control = error_control;
  config.load_order_group = load_order_group != nullptr ? load_order_group : u"";
  // The list is a row of terminated names closed by an empty one. "RpcSs" and "Tcpip" are stored
  // as 12 characters, each name with its terminator; the closing empty name is not stored. A null
  // or empty list skips the loop.
  for (LPCWSTR name = dependencies; name != nullptr && name[0] != 0;) {
    const std::u16string_view one(name);
    config.dependencies.append(one);
    config.dependencies.push_back(u'\0');
    name += one.size() + 1;
  }
  // The password would go to the account's logon rights; the stand-in keeps none.
  (void)password;
  // A service marked for deletion still has its configuration, so this test comes before the
  // creation to report the pending deletion as such.
  if (svc::ServiceConfig existing;
      svc::ReadServiceConfig(config.name, &existing) == ERROR_SUCCESS && existing.delete_flag != 0)
    return svc::Fail<SC_HANDLE__>(ERROR_SERVICE_MARKED_FOR_DELETE);
  const DWORD rc = svc::CreateServiceConfig(config);
  if (rc != ERROR_SUCCESS) return svc::Fail<SC_HANDLE__>(rc);
  // No load-order tags are handed out, so a caller that asks gets 0.
  if (tag_id != nullptr) *tag_id = 0;
  return svc::ToScHandle(
      winhost::InsertHandle(std::make_shared<svc::ServiceObject>(config.name, desired_access)));
}

// Deletes at once when the caller's handle is the only one this process has on the service;
// otherwise marks the service and leaves the removal to the last ServiceObject destructor. Only
// handles of this process are counted.
BOOL DeleteService(SC_HANDLE service) {
  auto object = svc::LookupService(service, SERVICE_DELETE);
  if (object == nullptr) return FALSE;
  svc::OpenHandles& handles = svc::Handles();
  // The guard is declared after `object` and so is released before it. That order matters: if
  // `object` is the last reference, its destructor takes this same lock.
  std::lock_guard guard(handles.lock);
  const std::u16string folded = svc::FoldedName(object->name);
  if (handles.delete_pending.count(folded) != 0) return svc::FailBool(ERROR_SERVICE_MARKED_FOR_DELETE);
  // Other handles of this process keep the service, marked, until the last of them is closed.
  if (handles.counts[folded] > 1) {
    // The name is noted as pending only after the mark was stored, so a failed call can be
    // repeated.
    const DWORD rc = svc::MarkServiceForDeletion(object->name);
    if (rc != ERROR_SUCCESS) return svc::FailBool(rc);
    handles.delete_pending.insert(folded);
    return TRUE;
  }
  // The caller's handle stays open after this. Closing it later finds no pending mark and deletes
  // nothing more.
  const DWORD rc = svc::DeleteServiceConfig(object->name);
  return rc == ERROR_SUCCESS ? TRUE : svc::FailBool(rc);
}

// Closes a manager or service handle. Dropping the table's reference may run ~ServiceObject, which
// is where a marked service is finally removed.
BOOL CloseServiceHandle(SC_HANDLE handle) {
  const HANDLE h = svc::FromScHandle(handle);
  // The handle table also holds objects of other kinds, so the kind is checked before anything is
  // removed. The pointers from these lookups end with the condition and don't keep the object
  // alive.
  if (winhost::LookupHandleAs<svc::ManagerObject>(h) == nullptr &&
      winhost::LookupHandleAs<svc::ServiceObject>(h) == nullptr) {
    return svc::FailBool(ERROR_INVALID_HANDLE);
  }
  // Another thread may have closed the handle since the check, hence the second failure.
  return winhost::RemoveHandle(h) ? TRUE : svc::FailBool(ERROR_INVALID_HANDLE);
}

// The handle is checked before the pointer, so a bad handle is reported even when `status` is null
// too.
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  auto object = svc::LookupService(service, SERVICE_QUERY_STATUS);
  if (object == nullptr) return FALSE;
  if (status == nullptr) return svc::FailBool(ERROR_INVALID_PARAMETER);
  *status = svc::StateOf(object->name).status;
  return TRUE;
}

// Supports the usual two-step use: a first call with no buffer fails with
// ERROR_INSUFFICIENT_BUFFER but has already stored the size, and a second call with that size gets
// the data.
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE info_level, LPBYTE buffer, DWORD buffer_size,
                          LPDWORD bytes_needed) {
  auto object = svc::LookupService(service, SERVICE_QUERY_STATUS);
  if (object == nullptr) return FALSE;
  if (info_level != SC_STATUS_PROCESS_INFO || bytes_needed == nullptr) {
    return svc::FailBool(ERROR_INVALID_PARAMETER);
  }
  *bytes_needed = sizeof(SERVICE_STATUS_PROCESS);
  if (buffer == nullptr || buffer_size < sizeof(SERVICE_STATUS_PROCESS)) {
    return svc::FailBool(ERROR_INSUFFICIENT_BUFFER);
  }
  const svc::RunState state = svc::StateOf(object->name);
  const SERVICE_STATUS& s = state.status;
  // The first seven fields are those of SERVICE_STATUS in the same order; the process id and a
  // flags field of 0 follow.
  const SERVICE_STATUS_PROCESS out{s.dwServiceType,
                                   s.dwCurrentState,
                                   s.dwControlsAccepted,
                                   s.dwWin32ExitCode,
                                   s.dwServiceSpecificExitCode,
                                   s.dwCheckPoint,
                                   s.dwWaitHint,
                                   state.pid,
                                   0};
  // The caller's byte buffer need not be aligned for the structure, so it is filled by copying
  // bytes.
  std::memcpy(buffer, &out, sizeof out);
  return TRUE;
}

// Sends a control along one of three ways: a service without a program has its state changed
// directly, a service of this process gets the control through its dispatcher, and another process
// can only be stopped, by SIGTERM. The state and the accepted controls are checked before either
// of the last two.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  const DWORD access = svc::AccessForControl(control);
  if (access == 0 || status == nullptr) {
    // The lookup with no rights lets an invalid handle win over the bad parameter.
    if (svc::LookupService(service, 0) == nullptr) return FALSE;
    return svc::FailBool(ERROR_INVALID_PARAMETER);
  }
  auto object = svc::LookupService(service, access);
  if (object == nullptr) return FALSE;
  if (svc::ServiceConfig config;
      svc::ReadServiceConfig(object->name, &config) == ERROR_SUCCESS && svc::RunsWithoutProgram(config))
    return svc::ControlWithoutProgram(config, control, status);
  const svc::RunState state = svc::ReadRunState(object->name);
  const DWORD current = state.status.dwCurrentState;
  if (current == SERVICE_STOPPED) return svc::FailBool(ERROR_SERVICE_NOT_ACTIVE);
  // A service between states takes no control, not even INTERROGATE, but the caller still gets the
  // status that explains the refusal.
  if (current == SERVICE_START_PENDING || current == SERVICE_STOP_PENDING) {
    *status = state.status;
    return svc::FailBool(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  }
  if (!svc::ControlAccepted(control, state.status.dwControlsAccepted)) {
    *status = state.status;
    return svc::FailBool(ERROR_INVALID_SERVICE_CONTROL);
  }

  // A service of this process is reached through its handler, whose result becomes the result of
  // the call. If the dispatcher doesn't know the name, the paths below apply.
  if (state.pid == static_cast<std::uint32_t>(::getpid())) {
    bool found = false;
    const DWORD result = svc::DeliverControl(object->name, control, status, &found);
    if (found) return result == NO_ERROR ? TRUE : svc::FailBool(result);
  }
  // The recorded state answers for another process; its handler is not asked.
  if (control == SERVICE_CONTROL_INTERROGATE) {
    *status = state.status;
    return TRUE;
  }
  // SIGTERM can express nothing but a stop, so pause, continue, parameter change and user codes
  // can't reach another process.
  if (control != SERVICE_CONTROL_STOP) return svc::FailBool(ERROR_NOT_SUPPORTED);
  // The test for 0 matters: kill with process id 0 would signal the caller's whole process group.
  if (state.pid == 0 || ::kill(static_cast<pid_t>(state.pid), SIGTERM) != 0) {
    return svc::FailBool(ERROR_SERVICE_NOT_ACTIVE);
  }
  // The service's handler answers STOP with STOP_PENDING; give it a moment to report, as the
  // manager does when it waits for a handler to return.
  svc::RunState after = svc::ReadRunState(object->name);
  // Polls for at most 100 times 20 ms, about 2 seconds, and ends early once the state is no longer
  // RUNNING. The call succeeds either way, so the caller must read `*status` to learn how far the
  // stop got.
  for (int i = 0; i < 100 && after.status.dwCurrentState == SERVICE_RUNNING; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = svc::ReadRunState(object->name);
  }
  *status = after.status;
  return TRUE;
}

// Starts a service in one of two ways: without a program only the state changes, after a driver's
// endpoint is up; otherwise the image path is resolved to a program of the build and launched
// detached. Success means the process was launched, not that the service already runs, so callers
// poll the status.
BOOL StartServiceW(SC_HANDLE service, DWORD num_service_args, LPCWSTR* service_arg_vectors) {
  auto object = svc::LookupService(service, SERVICE_START);
  if (object == nullptr) return FALSE;
  if (num_service_args > 0 && service_arg_vectors == nullptr) return svc::FailBool(ERROR_INVALID_PARAMETER);
  svc::ServiceConfig config;
  DWORD rc = svc::ReadServiceConfig(object->name, &config);
  if (rc != ERROR_SUCCESS) return svc::FailBool(rc);
  if (config.start == SERVICE_DISABLED) return svc::FailBool(svc::kErrorServiceDisabled);
  if (svc::RunsWithoutProgram(config)) {
    if (svc::CurrentRunState(config).status.dwCurrentState != SERVICE_STOPPED)
      return svc::FailBool(ERROR_SERVICE_ALREADY_RUNNING);
    // The endpoint comes first, so the driver is shown as running only once its device serves; a
    // failed endpoint leaves the state as it was.
    if ((config.type & SERVICE_DRIVER) != 0) {
      rc = svc::StartDriverEndpoint(config.name, config.image_path);
      if (rc != ERROR_SUCCESS) return svc::FailBool(rc);
    }
    rc = svc::SetStateWithoutProgram(config, SERVICE_RUNNING);
    return rc == ERROR_SUCCESS ? TRUE : svc::FailBool(rc);
  }
  if (svc::ReadRunState(config.name).status.dwCurrentState != SERVICE_STOPPED) {
    return svc::FailBool(ERROR_SERVICE_ALREADY_RUNNING);
  }
  const std::string image_path = winhost::WideToUtf8(config.image_path);
  // The first word names the program and the rest become its arguments, ahead of which the
  // caller's own arguments don't appear: those travel in the environment.
  std::vector<std::string> words = svc::SplitCommandLine(image_path);
  std::string program = words.empty() ? std::string() : svc::MapServiceImageToProgram(words[0]);
  // An unquoted path with blanks ("C:\Program Files\...\x.exe"): as Windows does, the words are joined
  // from the left until they name a program.
  if (program.empty() && !image_path.empty() && image_path[0] != '"') {
    // For C:\Program Files\x.exe -k the words are "C:\Program", "Files\x.exe" and "-k". If
    // "Program" names nothing, k = 1 joins the first two and finds "x".
    std::string joined = words.empty() ? std::string() : words[0];
    for (std::size_t k = 1; k < words.size() && program.empty(); ++k) {
      joined += " " + words[k];
      program = svc::MapServiceImageToProgram(joined);
      // Drops the words that were joined into the path. In the example words[1] goes and "-k"
      // becomes the first argument; words[0] is not used again.
      if (!program.empty())
        words.erase(words.begin() + 1, words.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    }
  }
  if (program.empty()) return svc::FailBool(ERROR_FILE_NOT_FOUND);

  nlohmann::json start_args = nlohmann::json::array();
  for (DWORD i = 0; i < num_service_args; ++i) {
    // A null argument is refused here, before any state is written or any process started.
    if (service_arg_vectors[i] == nullptr) return svc::FailBool(ERROR_INVALID_PARAMETER);
    start_args.push_back(winhost::WideToUtf8(service_arg_vectors[i]));
  }
  // These replace inherited entries of the same name, so a service started from within another
  // service doesn't take over that one's name or arguments.
  std::vector<std::string> environment = {
      std::string(svc::kServiceNameVariable) + "=" + winhost::WideToUtf8(config.name),
      std::string(svc::kServiceArgsVariable) + "=" + start_args.dump(),
      // A service this manager starts reports to it, not to systemd.
      "NOTIFY_SOCKET="};

  // Written before the launch, so that a status the new process reports soon after its start is
  // not overwritten by this one. The last field is a wait hint of 2000 ms.
  svc::RunState pending;
  pending.status = SERVICE_STATUS{config.type, SERVICE_START_PENDING, 0, 0, 0, 0, 2000};
  svc::WriteRunState(config.name, pending);
  // words.begin() + 1 is valid because a program was found, which takes at least one word.
  const std::uint32_t pid =
      svc::LaunchDetached(program, std::vector<std::string>(words.begin() + 1, words.end()), environment,
                          svc::ServiceFilePath(config.name, ".log"));
  if (pid == 0) {
    // errno is copied at once, since writing the run state may change it.
    const int error = errno;
    // Replaces the START_PENDING record, so a failed launch doesn't leave the service looking as
    // if it were starting.
    svc::WriteRunState(config.name, svc::RunState{});
    rc = error == ENOENT ? ERROR_FILE_NOT_FOUND : error == EACCES ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
    return svc::FailBool(rc);
  }
  // The process id is known only now; ControlService needs it to choose between the dispatcher and
  // a signal.
  svc::RecordStartedProcess(config.name, pid);
  return TRUE;
}

namespace winhost::service {
namespace {

// The choice is made at compile time, because the two branches return different types and only one
// fits each `Text`.
template <class Text>
Text ConvertName(const std::u16string& name) {
  if constexpr (std::is_same_v<Text, std::string>)
    return WideToAnsi(name);
  else
    return name;
}

// Both forms of the enumeration: `Text` is std::string (ANSI) or std::u16string.
template <class Text, class Record>
BOOL EnumerateServices(SC_HANDLE manager, SC_ENUM_TYPE info_level, DWORD service_type, DWORD service_state,
                       LPBYTE services, DWORD buffer_size, LPDWORD bytes_needed, LPDWORD services_returned,
                       LPDWORD resume_handle, bool any_group) {
  using Char = typename Text::value_type;
  // Works in two steps: it collects the matching services, then packs as many as fit into the
  // caller's buffer.
  if (LookupManager(manager, SC_MANAGER_ENUMERATE_SERVICE) == nullptr) return FALSE;
  if (info_level != SC_ENUM_PROCESS_INFO) return FailBool(ERROR_INVALID_LEVEL);
  // A null buffer is allowed only with size 0, which serves to ask for the size needed. The state
  // filter must be non-zero and hold no unknown bits.
  if (bytes_needed == nullptr || services_returned == nullptr || (services == nullptr && buffer_size != 0) ||
      (service_type & SERVICE_TYPE_ALL) == 0 || service_state == 0 ||
      (service_state & ~SERVICE_STATE_ALL) != 0)
    return FailBool(ERROR_INVALID_PARAMETER);
  *bytes_needed = 0;
  *services_returned = 0;

  struct Entry {
    Text name;
    Text display;
    SERVICE_STATUS_PROCESS status;
  };
  std::vector<Entry> entries;
  // With a named group the list stays empty and the call succeeds with no services.
  if (any_group) {
    for (const std::u16string& name : ListServiceNames()) {
      ServiceConfig config;
      // A service deleted between the listing and this read is skipped instead of failing the
      // whole enumeration.
      if (ReadServiceConfig(name, &config) != ERROR_SUCCESS || (config.type & service_type) == 0) continue;
      const RunState state = CurrentRunState(config);
      // Everything but STOPPED counts as active, so a service in START_PENDING is listed under
      // SERVICE_ACTIVE.
      const bool active = state.status.dwCurrentState != SERVICE_STOPPED;
      if ((service_state & (active ? SERVICE_ACTIVE : SERVICE_INACTIVE)) == 0) continue;
      const SERVICE_STATUS& s = state.status;
      entries.push_back(
          {ConvertName<Text>(config.name), ConvertName<Text>(config.display_name),
           SERVICE_STATUS_PROCESS{config.type, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                                  s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint, state.pid, 0}});
    }
  }
  // The resume value is an index into the filtered list, which is built anew on each call, so the
  // caller must keep the same filters. The limit makes a value past the end give an empty result.
  const std::size_t first =
      resume_handle != nullptr ? std::min<std::size_t>(*resume_handle, entries.size()) : 0;
  // The cost of one entry: its fixed record and both strings with their terminators.
  const auto size_of = [](const Entry& e) {
    return sizeof(Record) + (e.name.size() + 1 + e.display.size() + 1) * sizeof(Char);
  };
  // Records grow from the front and strings from the back, so the caller can read the records as
  // an array. With a 56-byte record, wide "abc" and "Abc Svc" cost 56 + 24 = 80 bytes: a buffer of
  // 100 then has front 56 and back 76, and a second such entry (136 > 76) doesn't fit.
  std::size_t front = 0;
  std::size_t back = buffer_size;
  std::size_t i = first;
  for (; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (front + size_of(e) > back) break;
    Record out{};
    back -= (e.display.size() + 1) * sizeof(Char);
    std::memcpy(services + back, e.display.c_str(), (e.display.size() + 1) * sizeof(Char));
    // The record points into the caller's buffer, so the names stay valid as long as that buffer
    // does.
    out.lpDisplayName = reinterpret_cast<Char*>(services + back);
    back -= (e.name.size() + 1) * sizeof(Char);
    std::memcpy(services + back, e.name.c_str(), (e.name.size() + 1) * sizeof(Char));
    out.lpServiceName = reinterpret_cast<Char*>(services + back);
    out.ServiceStatusProcess = e.status;
    std::memcpy(services + front, &out, sizeof out);
    front += sizeof out;
    ++*services_returned;
  }
  // Only the entries not returned are counted, so a caller that resumes needs a buffer of just
  // this size for the rest. The entries already packed are valid despite the FALSE result.
  if (i < entries.size()) {
    DWORD rest = 0;
    for (std::size_t k = i; k < entries.size(); ++k)
      rest += static_cast<DWORD>(size_of(entries[k]));
    *bytes_needed = rest;
    if (resume_handle != nullptr) *resume_handle = static_cast<DWORD>(i);
    return FailBool(ERROR_MORE_DATA);
  }
  // The end of the list resets the index, so the next call starts from the beginning.
  if (resume_handle != nullptr) *resume_handle = 0;
  return TRUE;
}

}  // namespace
}  // namespace winhost::service

// The ANSI form: names are converted before the sizes are computed, so sizes count converted
// bytes. A null or empty group name means no group filter.
BOOL EnumServicesStatusExA(SC_HANDLE manager, SC_ENUM_TYPE info_level, DWORD service_type,
                           DWORD service_state, LPBYTE services, DWORD buffer_size, LPDWORD bytes_needed,
                           LPDWORD services_returned, LPDWORD resume_handle, LPCSTR group_name) {
  return svc::EnumerateServices<std::string, ENUM_SERVICE_STATUS_PROCESSA>(
      manager, info_level, service_type, service_state, services, buffer_size, bytes_needed,
      services_returned, resume_handle, group_name == nullptr || group_name[0] == '\0');
}

// The wide form, with the same rules for groups and resuming; its sizes count two bytes per
// character.
BOOL EnumServicesStatusExW(SC_HANDLE manager, SC_ENUM_TYPE info_level, DWORD service_type,
                           DWORD service_state, LPBYTE services, DWORD buffer_size, LPDWORD bytes_needed,
                           LPDWORD services_returned, LPDWORD resume_handle, LPCWSTR group_name) {
  return svc::EnumerateServices<std::u16string, ENUM_SERVICE_STATUS_PROCESSW>(
      manager, info_level, service_type, service_state, services, buffer_size, bytes_needed,
      services_returned, resume_handle, group_name == nullptr || group_name[0] == u'\0');
}
