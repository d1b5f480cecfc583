/*
 * Wraps the Windows service manager: it opens, creates, configures, starts, stops, deletes and
 * lists services, and keeps a copied record of each one's configuration and status. WinService
 * ties together a manager connection, one service handle and a WinServiceInfo record. Its calls
 * check the handle, act on the manager, then refresh the record, so callers read results from
 * Info(). The connection handle is static and counted under a lock, so a WinSCM must exist while
 * that handle is in use. Create() works from a record filled in beforehand, whereas Open()
 * discards the record and reads a new one. WinServiceList copies enumeration entries, which carry
 * names and status but no configuration.
 */
#include "libqvsrv/winapi/win_service.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/util/text.h"
#include "platform/base/environment.h"
#include "platform/base/time.h"
#include "platform/thread/thread.h"

namespace qvsrv {
namespace {

// The instance count and its lock: the first open and the last close of the shared handle happen under
// it.
std::mutex& ScmLock() {
  // Being local to the function, the lock is built on first use, so a WinSCM created during static
  // initialisation elsewhere still finds it ready.
  static std::mutex lock;
  return lock;
}
// Counts live WinSCM objects, including those whose connection attempt failed.
long g_scm_instances = 0;

constexpr DWORD kGenericRead = 0x80000000u;
// 8 KB is the documented upper limit for the configuration queries, so Update() needs no retry
// with a larger buffer.
constexpr DWORD kQueryBufferSize = 8192;
constexpr DWORD kNameBufferChars = 260;
constexpr DWORD kPendingWaitMs = 30000;
constexpr DWORD kPollMs = 2000;

// The name for a log line ("" for none, never null).
const WCHAR* NameForLog(const WCHAR* name) {
  return name != nullptr ? name : u"";
}

void Fail(DWORD error) {
  SetLastError(error);
}

std::u16string EnvironmentValue(const WCHAR* name) {
  WCHAR buffer[1024];
  const DWORD got = GetEnvironmentVariableW(name, buffer, 1024);
  // Zero means unset or empty. For a buffer that is too small the call returns the size it needs,
  // which is 1024 or more here, and the buffer can't be used. Both cases give an empty text.
  if (got == 0 || got >= 1024) return {};
  return std::u16string(buffer, got);
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// The length of a double-NUL-terminated list, both final NULs included.
std::size_t ListLength(const WCHAR* list) {
  // Stops at the first two NULs in a row. For "A", NUL, "B", NUL, NUL it stops at index 3 and
  // returns 5. The list must really end in two NULs, since nothing else bounds the scan.
  std::size_t at = 0;
  while (list[at] != 0 || list[at + 1] != 0)
    ++at;
  return at + 2;
}

}  // namespace

SC_HANDLE WinSCM::hServiceControlManager = nullptr;

void WinSCM::AddInstance() {
  std::lock_guard guard(ScmLock());
  // The count rises even if the open below fails, so a failed open is not tried again until the
  // count has dropped back to zero.
  if (g_scm_instances++ != 0) return;
  hServiceControlManager = OpenSCManagerW(nullptr, nullptr, MAXIMUM_ALLOWED);
  if (hServiceControlManager == nullptr)
    DebugLine(kLogFailure, u"WinSCM::WinSCM: OpenSCManager failed (%d)\n", static_cast<int>(GetLastError()));
}

WinSCM::WinSCM() {
  AddInstance();
}

// There is no state to copy because the handle is static, but the copy must be counted: its
// destructor will lower the count too.
WinSCM::WinSCM(const WinSCM&) {
  AddInstance();
}

WinSCM::~WinSCM() {
  std::lock_guard guard(ScmLock());
  if (--g_scm_instances != 0) return;
  if (hServiceControlManager != nullptr) CloseServiceHandle(hServiceControlManager);
  // Back to null so that IsValid() is false and a stale handle can't be used before the next first
  // instance opens a new one.
  hServiceControlManager = nullptr;
}

// WinServiceInfo

WinServiceInfo::WinServiceInfo(const WCHAR* service_name) {
  SetServiceName(service_name);
  // A constructor can't return the result; Exists() tells whether the configuration could be read.
  Update();
}

WinServiceInfo::WinServiceInfo(const WCHAR* service_name, const QUERY_SERVICE_CONFIGW& config) {
  SetServiceName(service_name);
  UpdateFromServiceConfig(config);
}

// An enumeration entry holds no configuration: start type, image path, account and the rest stay
// at their defaults. IsDisabled() is therefore false on such a record until an Update() has read
// the real start type.
WinServiceInfo::WinServiceInfo(const ENUM_SERVICE_STATUS_PROCESSW& entry) {
  SetServiceName(entry.lpServiceName);
  SetDisplayName(entry.lpDisplayName);
  service_type_ = entry.ServiceStatusProcess.dwServiceType;
  status_ = entry.ServiceStatusProcess;
  exists_ = true;
}

WinServiceInfo::WinServiceInfo(const WinServiceInfo& other) = default;

WinServiceInfo& WinServiceInfo::operator=(const WinServiceInfo& other) {
  // Needed for correctness, not just speed: the wipe below would destroy the password that is
  // about to be copied.
  if (this == &other) return *this;
  // Assigning over the old password could free or partly reuse its buffer with characters still in
  // it, so it is overwritten first.
  WipePassword();
  service_name_ = other.service_name_;
  service_type_ = other.service_type_;
  start_type_ = other.start_type_;
  error_control_ = other.error_control_;
  tag_id_ = other.tag_id_;
  delayed_autostart_ = other.delayed_autostart_;
  display_name_ = other.display_name_;
  description_ = other.description_;
  image_path_ = other.image_path_;
  load_order_group_ = other.load_order_group_;
  dependencies_ = other.dependencies_;
  account_ = other.account_;
  password_ = other.password_;
  status_ = other.status_;
  exists_ = other.exists_;
  return *this;
}

// The members already have their default values here, so the clear() inside the move assignment
// finds nothing to release.
WinServiceInfo::WinServiceInfo(WinServiceInfo&& other) noexcept {
  *this = std::move(other);
}

WinServiceInfo& WinServiceInfo::operator=(WinServiceInfo&& other) noexcept {
  if (this == &other) return *this;
  clear();
  service_name_ = std::move(other.service_name_);
  service_type_ = other.service_type_;
  start_type_ = other.start_type_;
  error_control_ = other.error_control_;
  tag_id_ = other.tag_id_;
  delayed_autostart_ = other.delayed_autostart_;
  display_name_ = std::move(other.display_name_);
  description_ = std::move(other.description_);
  image_path_ = std::move(other.image_path_);
  load_order_group_ = std::move(other.load_order_group_);
  dependencies_ = std::move(other.dependencies_);
  account_ = std::move(other.account_);
  password_ = std::move(other.password_);
  status_ = other.status_;
  exists_ = other.exists_;
  // A moved-from optional still holds a value, so without this the getters of the source would
  // return a text instead of null, and its numbers and exists_ would remain set.
  other.clear();
  return *this;
}

WinServiceInfo::~WinServiceInfo() {
  WipePassword();
}

void WinServiceInfo::WipePassword() {
  if (password_) {
    // Writes through a volatile pointer can't be dropped by the optimiser, which could otherwise
    // remove them because the string is destroyed straight afterwards.
    volatile char16_t* p = password_->data();
    for (std::size_t i = 0; i < password_->size(); ++i)
      p[i] = 0;
  }
  password_.reset();
}

// Returns the record to its default-constructed state. A new member must be reset here and also
// copied in both assignment operators, which list the members by hand.
void WinServiceInfo::clear() {
  WipePassword();
  service_name_.reset();
  display_name_.reset();
  description_.reset();
  image_path_.reset();
  load_order_group_.reset();
  dependencies_.reset();
  account_.reset();
  service_type_ = start_type_ = error_control_ = tag_id_ = 0;
  delayed_autostart_ = 0;
  status_ = SERVICE_STATUS_PROCESS{};
  exists_ = false;
}

// Null and "" stay distinct: null leaves the field unset, "" stores an empty text. The text must
// not point into the target itself, since emplace destroys the old value before it builds the new
// one.
void WinServiceInfo::Assign(OwnedText& target, const WCHAR* text) {
  if (text == nullptr)
    target.reset();
  else
    target.emplace(text);
}

void WinServiceInfo::SetPassword(const WCHAR* text) {
  WipePassword();
  if (text != nullptr) password_.emplace(text);
}

void WinServiceInfo::SetDependencies(const WCHAR* list) {
  if (list == nullptr) {
    dependencies_.reset();
    return;
  }
  // The stored text keeps both final NULs, so c_str() is the list as given.
  dependencies_.emplace(list, ListLength(list) - 1);
}

bool WinServiceInfo::Update() {
  // Declared before the service handle so that it is destroyed after it, and the connection
  // outlives the handle opened through it.
  WinSCM scm;
  // Generic read access covers the configuration and status queries made by Update(service), so
  // this also works for callers who may not change the service.
  WinServiceHandle service(OpenServiceW(scm, NameForLog(GetServiceName()), kGenericRead));
  if (!service.IsValid()) {
    DebugLine(kLogFailure, u"WinServiceInfo::Update: OpenService(\"%s\") failed (%d)\n",
              NameForLog(GetServiceName()), static_cast<int>(GetLastError()));
    return false;
  }
  return Update(service);
}

bool WinServiceInfo::Update(SC_HANDLE service) {
  // One buffer serves all three queries in turn. The alignment is for the structures with pointers
  // that are read from it.
  alignas(8) BYTE buffer[kQueryBufferSize];
  DWORD needed = 0;
  if (!QueryServiceConfigW(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer), kQueryBufferSize,
                           &needed)) {
    DebugLine(kLogFailure, u"WinServiceInfo::Update: QueryServiceConfig failed (%d)\n",
              static_cast<int>(GetLastError()));
    return false;
  }
  // The texts in the result point into the buffer, so they must be copied into the record before
  // the next query overwrites it.
  UpdateFromServiceConfig(*reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer));
  // The description and the delayed start are optional extras: if a query fails the field is reset
  // and the update goes on. A failure of the first configuration query or of the status query
  // makes the result false.
  if (QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer, kQueryBufferSize, &needed))
    SetDescription(reinterpret_cast<const SERVICE_DESCRIPTIONW*>(buffer)->lpDescription);
  else
    SetDescription(nullptr);
  if (QueryServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, buffer, kQueryBufferSize,
                           &needed))
    delayed_autostart_ = reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(buffer)->fDelayedAutostart;
  else
    delayed_autostart_ = 0;
  return UpdateStatus(service);
}

bool WinServiceInfo::UpdateStatus(SC_HANDLE service) {
  DWORD needed = 0;
  // The query fills a local copy, so a failure leaves the previous status in the record untouched.
  SERVICE_STATUS_PROCESS fresh{};
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&fresh), sizeof fresh,
                            &needed)) {
    DebugLine(kLogFailure, u"WinServiceInfo::UpdateStatus: QueryServiceStatusEx failed (%d)\n",
              static_cast<int>(GetLastError()));
    return false;
  }
  status_ = fresh;
  exists_ = true;
  return true;
}

// Copies what the basic configuration holds. Description, delayed start and status need queries of
// their own, and the password is never reported, so those fields keep their values.
void WinServiceInfo::UpdateFromServiceConfig(const QUERY_SERVICE_CONFIGW& config) {
  service_type_ = config.dwServiceType;
  start_type_ = config.dwStartType;
  error_control_ = config.dwErrorControl;
  tag_id_ = config.dwTagId;
  SetDisplayName(config.lpDisplayName);
  SetImagePath(config.lpBinaryPathName);
  SetLoadOrderGroup(config.lpLoadOrderGroup);
  SetAccount(config.lpServiceStartName);
  SetDependencies(config.lpDependencies);
  exists_ = true;
}

std::u16string WinServiceInfo::GetAbsoluteImagePath() const {
  // Built once, on the first call, while system_root below is read again on each call.
  static const std::u16string svchost = EnvironmentValue(u"SystemRoot") + u"\\system32\\svchost.exe";
  const std::u16string system_root = EnvironmentValue(u"SystemRoot");

  std::u16string path = image_path_ ? *image_path_ : std::u16string();
  std::size_t first = 0;
  while (first < path.size() && IsBlank(path[first]))
    ++first;
  path.erase(0, first);
  while (!path.empty() && (IsBlank(path.back()) || path.back() == 0))
    path.pop_back();

  if (path.empty()) {
    // A driver without an image path runs from its default file: a service named "foo" gives
    // "foo.sys", which the test for a missing backslash below then places in System32\drivers. For
    // other types, or without a name, there is nothing to go on. The type must have been read
    // before this call.
    if (!IsDriver() || !service_name_ || service_name_->empty()) return {};
    path = *service_name_ + u".sys";
  }
  if (path[0] == u'"') {
    // Keeps what is between the quotes and drops the arguments: "C:\My App\a.exe" -x becomes C:\My
    // App\a.exe. Without a closing quote the rest of the text is taken.
    const std::size_t close = path.find(u'"', 1);
    path = path.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1);
  }
  if (path.find(u'\\') == std::u16string::npos)
    return IsDriver() ? system_root + u"\\System32\\drivers\\" + path : path;
  if (path.starts_with(u"\\??\\")) return path.substr(4);
  // The prefix has 12 characters but only 11 are cut, so its last backslash joins the parts:
  // \SystemRoot\System32\x.sys becomes C:\Windows\System32\x.sys when the root is C:\Windows.
  if (StartsWithIgnoringCase(path, u"\\SystemRoot\\")) return system_root + path.substr(11);
  if (path.size() >= 3 && path[1] == u':' && path[2] == u'\\')
    return StartsWithIgnoringCase(path, svchost) ? svchost : path;
  // What is left is relative to the Windows directory, as driver paths often are:
  // System32\drivers\x.sys becomes C:\Windows\System32\drivers\x.sys.
  return system_root + u"\\" + path;
}

// WinService

WinService::WinService(const WCHAR* service_name) {
  Open(service_name);
}

// Opens nothing; it only fills the record from which Create() makes the service.
WinService::WinService(const WinServiceInfo& info) : info_(info) {}

WinService::~WinService() {
  Close();
}

// The error is set after the log line, so nothing the logging does can replace the code the caller
// will read. CheckOpen() keeps the same order.
bool WinService::CheckManager(const WCHAR* text) const {
  if (scm_.IsValid()) return true;
  DebugLine(kLogFailure, text);
  Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  return false;
}

bool WinService::CheckOpen(const WCHAR* text) const {
  if (handle_.IsValid()) return true;
  DebugLine(kLogFailure, text);
  Fail(ERROR_INVALID_HANDLE);
  return false;
}

bool WinService::Open(const WCHAR* service_name) {
  if (!CheckManager(u"WinService::Open: No SCM connection\n")) return false;
  if (handle_.IsValid()) {
    DebugLine(kLogFailure, u"WinService::Open: Service is already open\n");
    Fail(ERROR_SERVICE_EXISTS);
    return false;
  }
  // No handle is open at this point; the call is for the record, which may hold data from the
  // constructor or from an earlier attempt.
  Close();
  handle_ = OpenServiceW(scm_, service_name, MAXIMUM_ALLOWED);
  if (!handle_.IsValid()) {
    DebugLine(kLogFailure, u"WinService::Open: OpenService(\"%s\") failed (%d)\n", NameForLog(service_name),
              static_cast<int>(GetLastError()));
    return false;
  }
  info_.SetServiceName(service_name);
  // The result is ignored on purpose of the contract: a service that opened but couldn't be fully
  // read still counts as open.
  Update();
  DebugLine(kLogTrace, u"WinService::Open: Opened service \"%s\"\n", NameForLog(service_name));
  return true;
}

void WinService::Close() {
  if (info_.GetServiceName() != nullptr)
    DebugLine(kLogTrace, u"WinService::Close: Closed service \"%s\"\n", info_.GetServiceName());
  handle_.Close();
  info_.clear();
}

bool WinService::Create() {
  if (!CheckManager(u"WinService::Create: No SCM connection\n")) return false;
  if (handle_.IsValid()) {
    DebugLine(kLogFailure, u"WinService::Create: Service is already open\n");
    Fail(ERROR_SERVICE_EXISTS);
    return false;
  }
  DWORD tag = info_.GetTagId();
  // The new handle has full access, which the ChangeConfig2() calls below rely on. The tag pointer
  // is null unless the record has a tag, since a non-null one asks the manager to assign a tag,
  // written to the local variable.
  handle_ = CreateServiceW(scm_, info_.GetServiceName(), info_.GetDisplayName(), SERVICE_ALL_ACCESS,
                           info_.GetServiceType(), info_.GetStartType(), info_.GetErrorControl(),
                           info_.GetImagePath(), info_.GetLoadOrderGroup(), tag != 0 ? &tag : nullptr,
                           info_.GetDependencies(), info_.GetAccount(), info_.GetPassword());
  if (!handle_.IsValid()) {
    DebugLine(kLogFailure, u"WinService::Create: CreateService(\"%s\") failed (%d)\n",
              NameForLog(info_.GetServiceName()), static_cast<int>(GetLastError()));
    return false;
  }
  // Each change refreshes the record from the manager: take both settings first.
  std::optional<std::u16string> description;
  if (info_.GetDescription() != nullptr) description.emplace(info_.GetDescription());
  const int delayed = info_.GetDelayedAutostart();
  if (description) {
    // The structure takes a pointer to writable text, hence the local copy's data() rather than
    // the getter's const pointer.
    SERVICE_DESCRIPTIONW data{description->data()};
    ChangeConfig2(SERVICE_CONFIG_DESCRIPTION, &data);
  }
  if (delayed != 0) {
    SERVICE_DELAYED_AUTO_START_INFO data{delayed};
    ChangeConfig2(SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &data);
  }
  DebugLine(kLogInfo, u"WinService::Create: Created service \"%s\"\n", NameForLog(info_.GetServiceName()));
  return true;
}

bool WinService::Delete(bool remove_event_log_source) {
  if (!CheckManager(u"WinService::Delete: No SCM connection\n")) return false;
  if (!CheckOpen(u"WinService::Delete: No service is open\n")) return false;
  // The status is read afresh because the one in the record may date from long before.
  if (!info_.UpdateStatus(handle_) || !info_.IsStopped()) {
    DebugLine(kLogFailure, u"WinService::Delete: Can't delete running service \"%s\"\n",
              NameForLog(info_.GetServiceName()));
    Fail(ERROR_SERVICE_ALREADY_RUNNING);
    return false;
  }
  if (!DeleteService(handle_)) {
    DebugLine(kLogFailure, u"WinService::Delete: DeleteService(\"%s\") failed (%d)\n",
              NameForLog(info_.GetServiceName()), static_cast<int>(GetLastError()));
    return false;
  }
  DebugLine(kLogInfo, u"WinService::Delete: Deleted service \"%s\"\n", NameForLog(info_.GetServiceName()));
  // Copied before Close(), which clears the record; the event log key below still needs the name.
  const std::u16string name = NameForLog(info_.GetServiceName());
  // The manager only marks a service for deletion and removes it once it is stopped and its last
  // handle is closed, so this handle must not linger.
  Close();
  if (remove_event_log_source) {
    const std::u16string key = u"HKLM:System\\CurrentControlSet\\Services\\EventLog\\System\\" + name;
    // The service is already deleted here, so a failure to remove the key is logged but doesn't
    // change the result.
    if (RegKey::KeyExists(key) && !RegKey::DeleteTree(key))
      DebugLine(kLogFailure, u"WinService::Delete: DeleteTree(\"%s\") failed (%d)\n", key.c_str(),
                static_cast<int>(GetLastError()));
  }
  return true;
}

bool WinService::ChangeConfig(DWORD service_type, DWORD start_type, DWORD error_control,
                              const WCHAR* binary_path, const WCHAR* load_order_group, LPDWORD tag_id,
                              const WCHAR* dependencies, const WCHAR* account, const WCHAR* password,
                              const WCHAR* display_name) {
  if (!CheckManager(u"WinService::ChangeConfig: No SCM connection\n")) return false;
  if (!CheckOpen(u"WinService::ChangeConfig: No service is open\n")) return false;
  if (!ChangeServiceConfigW(handle_, service_type, start_type, error_control, binary_path, load_order_group,
                            tag_id, dependencies, account, password, display_name)) {
    DebugLine(kLogFailure, u"WinService::ChangeConfig: ChangeServiceConfig(\"%s\") failed (%d)\n",
              NameForLog(info_.GetServiceName()), static_cast<int>(GetLastError()));
    return false;
  }
  DebugLine(kLogFailure, u"WinService::ChangeConfig: Changed configuration for service \"%s\"\n",
            NameForLog(info_.GetServiceName()));
  // Reads back what the manager now holds, so Info() needs no separate refresh. The password isn't
  // part of that, and one passed to this method is not kept in the record.
  Update();
  return true;
}

bool WinService::ChangeConfig2(DWORD info_level, LPVOID data) {
  if (!CheckManager(u"WinService::ChangeConfig2: No SCM connection\n")) return false;
  if (!CheckOpen(u"WinService::ChangeConfig2: No service is open\n")) return false;
  if (!ChangeServiceConfig2W(handle_, info_level, data)) {
    DebugLine(kLogFailure, u"WinService::ChangeConfig2: ChangeConfig2(\"%s\") failed (%d)\n",
              NameForLog(info_.GetServiceName()), static_cast<int>(GetLastError()));
    return false;
  }
  DebugLine(kLogFailure, u"WinService::ChangeConfig2: Changed configuration for service \"%s\"\n",
            NameForLog(info_.GetServiceName()));
  Update();
  return true;
}

bool WinService::ChangeStartType(DWORD start_type) {
  // SERVICE_NO_CHANGE and the null pointers tell the manager to keep those settings.
  return ChangeConfig(SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr);
}

bool WinService::Update() {
  if (!CheckOpen(u"WinService::Update: No service is open\n")) return false;
  return info_.Update(handle_);
}

bool WinService::UpdateStatus() {
  if (!CheckOpen(u"WinService::UpdateStatus: No service is open\n")) return false;
  return info_.UpdateStatus(handle_);
}

bool WinService::Exists() {
  // The handle is tested first so that a closed object gives a plain false, without the log line
  // and error that UpdateStatus() would produce.
  return handle_.IsValid() && UpdateStatus();
}

bool WinService::IsRunning() {
  // Asks the manager on each call, as do the three tests below. False can also mean that the query
  // failed, so a false here doesn't prove the service has stopped.
  return UpdateStatus() && info_.IsRunning();
}
bool WinService::IsStopped() {
  return UpdateStatus() && info_.IsStopped();
}
bool WinService::IsStarting() {
  return UpdateStatus() && info_.IsStarting();
}
bool WinService::IsStopping() {
  return UpdateStatus() && info_.IsStopping();
}

// Polls until the target state is reached, and fails early on a state that is neither the target
// nor the pending one. With a timeout of 5000 it checks at about 0, 2000 and 4000 ms and gives up
// at about 6000. A timeout of 0 fails without a check.
bool WinService::WaitForStateChange(DWORD pending_state, DWORD target_state, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 gives
  // 0x200, or 512 ms.
  while (GetTickCount() - start < timeout_ms) {
    if (!UpdateStatus()) return false;
    const DWORD state = info_.GetStatus().dwCurrentState;
    if (state == target_state) return true;
    if (state != pending_state) {
      // A service that falls back to stopped while it should be starting gets its own code, so
      // callers can tell a failed start from an unexpected state.
      Fail(target_state == SERVICE_RUNNING && state == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE
                                                                       : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
      return false;
    }
    Sleep(kPollMs);
  }
  Fail(target_state == SERVICE_RUNNING ? ERROR_SERVICE_START_HANG : ERROR_SERVICE_REQUEST_TIMEOUT);
  return false;
}

bool WinService::Start(DWORD timeout_ms) {
  if (!CheckOpen(u"WinService::Start: No service is open\n")) return false;
  if (!UpdateStatus()) return false;
  DWORD state = info_.GetStatus().dwCurrentState;
  if (state == SERVICE_STOP_PENDING) {
    // A service can't be started while it is stopping. This wait has its own 30-second limit and
    // isn't taken from timeout_ms, so the whole call can last longer than the caller's value.
    if (!WaitForStateChange(SERVICE_STOP_PENDING, SERVICE_STOPPED, kPendingWaitMs)) return false;
    state = SERVICE_STOPPED;
  }
  if (state == SERVICE_RUNNING) {
    Fail(ERROR_SERVICE_ALREADY_RUNNING);
    return false;
  }
  // If the service is already starting, no second start is sent and the call just joins the wait.
  if (state == SERVICE_STOPPED && !StartServiceW(handle_, 0, nullptr)) return false;
  return WaitForStateChange(SERVICE_START_PENDING, SERVICE_RUNNING, timeout_ms);
}

bool WinService::Stop(DWORD timeout_ms) {
  if (!CheckOpen(u"WinService::Stop: No service is open\n")) return false;
  if (!UpdateStatus()) return false;
  DWORD state = info_.GetStatus().dwCurrentState;
  if (state == SERVICE_START_PENDING) {
    // The result is ignored because the state read next decides: the service may have reached
    // running, or have stopped by itself, which then ends in ERROR_SERVICE_NOT_ACTIVE.
    WaitForStateChange(SERVICE_START_PENDING, SERVICE_RUNNING, kPendingWaitMs);
    state = info_.GetStatus().dwCurrentState;
  }
  if (state == SERVICE_STOPPED) {
    Fail(ERROR_SERVICE_NOT_ACTIVE);
    return false;
  }
  // A service that is already stopping gets no second request; only the wait below applies.
  if (state == SERVICE_RUNNING && !Control(SERVICE_CONTROL_STOP)) return false;
  return WaitForStateChange(SERVICE_STOP_PENDING, SERVICE_STOPPED, timeout_ms);
}

bool WinService::Control(DWORD control) {
  SERVICE_STATUS status{};
  if (!ControlService(handle_, control, &status)) {
    DebugLine(kLogFailure, u"WinService::Control: ControlServiceEx(\"%s\", 0x%X) failed (%d)\n",
              NameForLog(info_.GetServiceName()), static_cast<unsigned>(control),
              static_cast<int>(GetLastError()));
    return false;
  }
  // The control call returns the older, shorter status structure, so its seven fields are copied
  // one by one; the process id and service flags keep the values of the last full query.
  SERVICE_STATUS_PROCESS& stored = info_.Status();
  stored.dwServiceType = status.dwServiceType;
  stored.dwCurrentState = status.dwCurrentState;
  stored.dwControlsAccepted = status.dwControlsAccepted;
  stored.dwWin32ExitCode = status.dwWin32ExitCode;
  stored.dwServiceSpecificExitCode = status.dwServiceSpecificExitCode;
  stored.dwCheckPoint = status.dwCheckPoint;
  stored.dwWaitHint = status.dwWaitHint;
  return true;
}

std::u16string WinService::GetRegKeyName() const {
  // A service name must be set: without one the path ends at the Services key, the parent of all
  // services.
  return u"HKLM:System\\CurrentControlSet\\Services\\" + std::u16string(NameForLog(info_.GetServiceName()));
}

RegKey WinService::GetRegKey() const {
  return RegKey(GetRegKeyName(), MAXIMUM_ALLOWED);
}

bool WinService::IsMarkedForDeletion() const {
  RegKey key = GetRegKey();
  DWORD flag = 0;
  // The manager sets this value when a deletion is pending on open handles. A missing value counts
  // as not marked.
  return key.GetValue(u"DeleteFlag", flag) && flag != 0;
}

std::u16string WinService::GetServiceNameFromDisplayName(const WCHAR* display_name) {
  WinSCM scm;
  if (!scm.IsValid()) {
    DebugLine(kLogFailure, u"WinService::GetServiceNameFromDisplayName: No SCM connection\n");
    Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return {};
  }
  WCHAR buffer[kNameBufferChars] = {};
  // One less than the zeroed buffer, so its last element stays NUL whatever the call writes. Names
  // are limited to 256 characters, so 259 is enough.
  DWORD size = kNameBufferChars - 1;
  if (!GetServiceKeyNameW(scm, display_name, buffer, &size)) {
    DebugLine(kLogFailure, u"WinService::GetServiceNameFromDisplayName: Not found: %s\n",
              NameForLog(display_name));
    return {};
  }
  return buffer;
}

std::u16string WinService::GetDisplayNameFromServiceName(const WCHAR* service_name) {
  WinSCM scm;
  if (!scm.IsValid()) {
    DebugLine(kLogFailure, u"WinService::GetDisplayNameFromServiceName: No SCM connection\n");
    Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return {};
  }
  WCHAR buffer[kNameBufferChars] = {};
  DWORD size = kNameBufferChars - 1;
  if (!GetServiceDisplayNameW(scm, service_name, buffer, &size)) {
    DebugLine(kLogFailure, u"WinService::GetDisplayNameFromServiceName: Not found: %s\n",
              NameForLog(service_name));
    return {};
  }
  return buffer;
}

// WinServiceList

WinServiceList::WinServiceList(DWORD service_type_mask) {
  EnumServices(service_type_mask);
}

void WinServiceList::EnumServices(DWORD service_type_mask) {
  // 0x3B is 0x0B, the driver bits tested by IsDriver(), combined with 0x30, the bits tested by
  // IsUserMode().
  if (service_type_mask == 0) service_type_mask = 0x3B;
  WinSCM scm;
  if (!scm.IsValid()) {
    DebugLine(kLogFailure, u"WinServiceList::EnumServices: No SCM connection\n");
    return;
  }
  std::vector<std::uint64_t> buffer;  // 8-byte aligned
  DWORD buffer_bytes = 0;
  DWORD resume = 0;
  // The first pass has no buffer and just learns the size needed. Later passes collect entries,
  // and the limit keeps the loop finite if the set of services keeps growing.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The error is examined even when the call succeeds, so a leftover ERROR_MORE_DATA from
    // earlier would cause a needless further pass.
    SetLastError(0);
    DWORD needed = 0;
    DWORD returned = 0;
    LPBYTE data = buffer.empty() ? nullptr : reinterpret_cast<LPBYTE>(buffer.data());
    const BOOL ok = EnumServicesStatusExW(scm, SC_ENUM_PROCESS_INFO, service_type_mask, SERVICE_STATE_ALL,
                                          data, buffer_bytes, &needed, &returned, &resume, nullptr);
    const DWORD error = GetLastError();
    const bool more = error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER;
    // A short buffer still gets the entries that fit; the resume handle carries on after them.
    if (ok || more) {
      const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(data);
      for (DWORD i = 0; i < returned && data != nullptr; ++i)
        services_.emplace_back(entries[i]);
      if (!more) return;
    } else {
      DebugLine(kLogFailure, u"WinServiceList::EnumServices: EnumServicesStatusEx failed (%d)\n",
                static_cast<int>(error));
      return;
    }
    // The extra 512 bytes leave room for services added between two calls. The size is rounded up
    // to whole 8-byte units: 1001 needed gives 1513 bytes, stored in 190 units. Refilling the
    // buffer is fine because the entries have already been copied into records.
    buffer_bytes = needed + 512;
    buffer.assign((buffer_bytes + 7) / 8, 0);
  }
}

const WinServiceInfo* WinServiceList::FindByServiceName(const WCHAR* name) const {
  if (name == nullptr) return nullptr;
  for (const WinServiceInfo& info : services_)
    if (info.GetServiceName() != nullptr && EqualsIgnoringCase(info.GetServiceName(), name)) return &info;
  return nullptr;
}

const WinServiceInfo* WinServiceList::FindByDisplayName(const WCHAR* name) const {
  if (name == nullptr) return nullptr;
  for (const WinServiceInfo& info : services_) {
    const WCHAR* display = info.GetDisplayName();
    // Empty display names are skipped, so searching for "" doesn't return an arbitrary service
    // that lacks one.
    if (display != nullptr && display[0] != 0 && EqualsIgnoringCase(display, name)) return &info;
  }
  return nullptr;
}

const WinServiceInfo* WinServiceList::Find(const WCHAR* name) const {
  // The service name takes precedence: if one service is named as another is displayed, the first
  // of these is returned. A null name finds nothing in either search.
  const WinServiceInfo* found = FindByServiceName(name);
  return found != nullptr ? found : FindByDisplayName(name);
}

}  // namespace qvsrv
