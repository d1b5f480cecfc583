// The service control manager for tools on the library: a shared connection (WinSCM), an owning handle
// (WinHandle), one service's configuration and status (WinServiceInfo), an open service (WinService)
// and a snapshot of every service (WinServiceList).
//
// Operations answer bool and leave the reason in the thread's last error. Diagnostics go to the debug
// log: failures at level 2, creation and deletion at 8, opening and closing at 10.
//
// The account password set with SetPassword is handed to CreateServiceW and ChangeServiceConfigW only;
// it is never logged, and its characters are overwritten when it is replaced, cleared or freed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libqvsrv/winapi/regkey.h"
#include "platform/base/types.h"
#include "platform/service/service.h"

namespace qvsrv {

// A connection to the local service manager shared by every instance: the first instance opens it,
// the last closes it, both under one lock (so that a first open and a last close on two threads can't
// race).
class WinSCM {
 public:
  WinSCM();
  WinSCM(const WinSCM&);
  ~WinSCM();
  WinSCM& operator=(const WinSCM&) { return *this; }

  operator SC_HANDLE() const { return hServiceControlManager; }
  bool IsValid() const { return hServiceControlManager != nullptr; }

  static SC_HANDLE hServiceControlManager;

 private:
  static void AddInstance();
};

// An owned handle closed by `Close` (a handle is valid when neither null nor all ones).
template <class Handle, BOOL (*CloseFunction)(Handle)>
class WinHandle {
 public:
  WinHandle() = default;
  explicit WinHandle(Handle handle) : handle_(handle) {}
  ~WinHandle() { Close(); }
  WinHandle(const WinHandle&) = delete;
  WinHandle& operator=(const WinHandle&) = delete;
  WinHandle& operator=(Handle handle) {
    Close();
    handle_ = handle;
    return *this;
  }
  operator Handle() const { return handle_; }
  bool IsValid() const {
    return handle_ != nullptr && handle_ != reinterpret_cast<Handle>(static_cast<std::uintptr_t>(-1));
  }
  void Close() {
    if (IsValid()) CloseFunction(handle_);
    handle_ = nullptr;
  }

 private:
  Handle handle_ = nullptr;
};

using WinServiceHandle = WinHandle<SC_HANDLE, CloseServiceHandle>;

class WinServiceInfo {
 public:
  WinServiceInfo() = default;
  explicit WinServiceInfo(const WCHAR* service_name);
  WinServiceInfo(const WCHAR* service_name, const QUERY_SERVICE_CONFIGW& config);
  explicit WinServiceInfo(const ENUM_SERVICE_STATUS_PROCESSW& entry);
  WinServiceInfo(const WinServiceInfo& other);
  WinServiceInfo& operator=(const WinServiceInfo& other);
  WinServiceInfo(WinServiceInfo&& other) noexcept;
  WinServiceInfo& operator=(WinServiceInfo&& other) noexcept;
  ~WinServiceInfo();

  void clear();

  // Null clears a text.
  void SetServiceName(const WCHAR* text) { Assign(service_name_, text); }
  void SetDisplayName(const WCHAR* text) { Assign(display_name_, text); }
  void SetDescription(const WCHAR* text) { Assign(description_, text); }
  void SetImagePath(const WCHAR* text) { Assign(image_path_, text); }
  void SetLoadOrderGroup(const WCHAR* text) { Assign(load_order_group_, text); }
  void SetAccount(const WCHAR* text) { Assign(account_, text); }
  void SetPassword(const WCHAR* text);
  // A double-NUL-terminated list, copied whole.
  void SetDependencies(const WCHAR* list);
  void SetServiceType(DWORD value) { service_type_ = value; }
  void SetStartType(DWORD value) { start_type_ = value; }
  void SetErrorControl(DWORD value) { error_control_ = value; }
  void SetTagId(DWORD value) { tag_id_ = value; }
  void SetDelayedAutostart(int value) { delayed_autostart_ = value; }

  // Null when not set.
  const WCHAR* GetServiceName() const { return Text(service_name_); }
  const WCHAR* GetDisplayName() const { return Text(display_name_); }
  const WCHAR* GetDescription() const { return Text(description_); }
  const WCHAR* GetImagePath() const { return Text(image_path_); }
  const WCHAR* GetLoadOrderGroup() const { return Text(load_order_group_); }
  const WCHAR* GetAccount() const { return Text(account_); }
  const WCHAR* GetPassword() const { return Text(password_); }
  // Names each ended by a NUL, the list by an extra NUL; null when not set.
  const WCHAR* GetDependencies() const { return Text(dependencies_); }
  DWORD GetServiceType() const { return service_type_; }
  DWORD GetStartType() const { return start_type_; }
  DWORD GetErrorControl() const { return error_control_; }
  DWORD GetTagId() const { return tag_id_; }
  int GetDelayedAutostart() const { return delayed_autostart_; }
  const SERVICE_STATUS_PROCESS& GetStatus() const { return status_; }
  SERVICE_STATUS_PROCESS& Status() { return status_; }

  bool Exists() const { return exists_; }
  bool IsUserMode() const { return (service_type_ & 0x30u) != 0; }
  bool IsDriver() const { return (service_type_ & 0x0Bu) != 0; }
  bool IsDisabled() const { return start_type_ == SERVICE_DISABLED; }
  bool IsRunning() const { return status_.dwCurrentState == SERVICE_RUNNING; }
  bool IsStopped() const { return status_.dwCurrentState == SERVICE_STOPPED; }
  bool IsStarting() const { return status_.dwCurrentState == SERVICE_START_PENDING; }
  bool IsStopping() const { return status_.dwCurrentState == SERVICE_STOP_PENDING; }

  bool Update();
  bool Update(SC_HANDLE service);
  bool UpdateStatus(SC_HANDLE service);
  void UpdateFromServiceConfig(const QUERY_SERVICE_CONFIGW& config);

  // The file the service runs, as an absolute path (empty when it can't be told).
  std::u16string GetAbsoluteImagePath() const;

 private:
  using OwnedText = std::optional<std::u16string>;
  static void Assign(OwnedText& target, const WCHAR* text);
  static const WCHAR* Text(const OwnedText& text) { return text ? text->c_str() : nullptr; }
  void WipePassword();

  OwnedText service_name_;
  DWORD service_type_ = 0;
  DWORD start_type_ = 0;
  DWORD error_control_ = 0;
  DWORD tag_id_ = 0;
  int delayed_autostart_ = 0;
  OwnedText display_name_;
  OwnedText description_;
  OwnedText image_path_;
  OwnedText load_order_group_;
  OwnedText dependencies_;  // stored with both final NULs inside the text
  OwnedText account_;
  OwnedText password_;
  SERVICE_STATUS_PROCESS status_{};
  bool exists_ = false;
};

class WinService {
 public:
  WinService() = default;
  explicit WinService(const WCHAR* service_name);
  explicit WinService(const WinServiceInfo& info);
  ~WinService();
  WinService(const WinService&) = delete;
  WinService& operator=(const WinService&) = delete;

  bool Open(const WCHAR* service_name);
  void Close();
  bool Create();
  bool Delete(bool remove_event_log_source);
  bool ChangeConfig(DWORD service_type, DWORD start_type, DWORD error_control, const WCHAR* binary_path,
                    const WCHAR* load_order_group, LPDWORD tag_id, const WCHAR* dependencies,
                    const WCHAR* account, const WCHAR* password, const WCHAR* display_name);
  bool ChangeConfig2(DWORD info_level, LPVOID data);
  bool ChangeStartType(DWORD start_type);
  bool Disable() { return ChangeStartType(SERVICE_DISABLED); }
  bool Update();
  bool UpdateStatus();
  bool Exists();
  bool IsRunning();
  bool IsStopped();
  bool IsStarting();
  bool IsStopping();
  bool IsDisabled() const { return info_.IsDisabled(); }
  bool Start(DWORD timeout_ms);
  bool Stop(DWORD timeout_ms);
  bool Control(DWORD control);

  std::u16string GetRegKeyName() const;
  RegKey GetRegKey() const;
  bool IsMarkedForDeletion() const;

  static std::u16string GetServiceNameFromDisplayName(const WCHAR* display_name);
  static std::u16string GetDisplayNameFromServiceName(const WCHAR* service_name);

  WinServiceInfo& Info() { return info_; }
  const WinServiceInfo& Info() const { return info_; }
  SC_HANDLE Handle() const { return handle_; }

 private:
  bool CheckManager(const WCHAR* text) const;
  bool CheckOpen(const WCHAR* text) const;
  bool WaitForStateChange(DWORD pending_state, DWORD target_state, DWORD timeout_ms);

  WinServiceInfo info_;
  WinSCM scm_;
  WinServiceHandle handle_;
};

class WinServiceList {
 public:
  WinServiceList() : WinServiceList(0) {}
  // Mask 0 means every driver and user-mode type (0x3B).
  explicit WinServiceList(DWORD service_type_mask);

  std::size_t size() const { return services_.size(); }
  const WinServiceInfo& operator[](std::size_t index) const { return services_[index]; }
  auto begin() const { return services_.begin(); }
  auto end() const { return services_.end(); }

  // Null when none; the record belongs to the list.
  const WinServiceInfo* FindByServiceName(const WCHAR* name) const;
  const WinServiceInfo* FindByDisplayName(const WCHAR* name) const;
  const WinServiceInfo* Find(const WCHAR* name) const;

 private:
  void EnumServices(DWORD service_type_mask);

  std::vector<WinServiceInfo> services_;
};

}  // namespace qvsrv
