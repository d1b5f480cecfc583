// RegisterDeviceNotificationW and UnregisterDeviceNotification over the configuration manager's
// notifications: each registration holds one CM registration whose callback turns the event into the
// broadcast form and hands it to the window or the service.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/no_destructor.h"
#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/dbt.h"
#include "platform/service/dispatcher.h"
#include "platform/window/window.h"

namespace winhost::devices {
namespace {

// Passes configuration manager events on as broadcasts, using a record that both sides share.
// Registering checks the recipient and the filter, files a Broadcaster in the Registrations table
// and gives its raw pointer to the CM registration as callback context. InterfaceCallback or
// HandleCallback reads that record, builds the broadcast in shared storage and leaves the posting
// to Deliver. The record must outlive the CM registration, so unregistering first takes it out of
// the table and frees it only after CM_Unregister_Notification has returned.
struct Broadcaster {
  HANDLE recipient = nullptr;
  bool to_service = false;
  HANDLE device = nullptr;  // a handle filter's device handle
  // Set by Add before the CM registration exists, so the first event can already carry it in
  // dbch_hdevnotify.
  HDEVNOTIFY self = nullptr;
  HCMNOTIFICATION notification = nullptr;
};

// Owns the live records. The mutex covers both the map and the counter, and it is not held during
// any CM call, so waiting for a running callback cannot block another registration.
class Registrations {
 public:
  HDEVNOTIFY Add(std::unique_ptr<Broadcaster> broadcaster) {
    std::lock_guard lock(mutex_);
    // Handles are counted, not addresses: the first is 0x40010, the next 0x40020. A number is not
    // given out again, so a stale handle finds no entry instead of a newer registration.
    next_ += 0x10;
    HDEVNOTIFY handle = reinterpret_cast<HDEVNOTIFY>(next_);
    broadcaster->self = handle;
    registrations_[handle] = std::move(broadcaster);
    return handle;
  }
  // Finds and erases under one lock, so of two callers with the same handle one gets the record
  // and the other null.
  std::unique_ptr<Broadcaster> Take(HDEVNOTIFY handle) {
    std::lock_guard lock(mutex_);
    auto it = registrations_.find(handle);
    if (it == registrations_.end()) return nullptr;
    std::unique_ptr<Broadcaster> taken = std::move(it->second);
    registrations_.erase(it);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::map<HDEVNOTIFY, std::unique_ptr<Broadcaster>> registrations_;
  std::uintptr_t next_ = 0x40000;
};

Registrations& TheRegistrations() {
  static NoDestructor<Registrations> registrations;
  return *registrations;
}

// Hands one broadcast to the recipient, which serves it on its own thread; `data` holds the broadcast
// until then. The notification thread does not wait, so a recipient may unregister while serving.
void Deliver(const Broadcaster& to, DWORD event_type, std::shared_ptr<std::vector<std::uint64_t>> data) {
  // Read before `data` is moved in the calls below, whose argument order is unspecified. Moving
  // the shared_ptr leaves the vector's buffer where it is, so the pointer stays good.
  void* broadcast = data->data();
  if (to.to_service) {
    service::PostDeviceEvent(static_cast<SERVICE_STATUS_HANDLE>(to.recipient), event_type, broadcast,
                             std::move(data));
  } else {
    window::SendWithoutWaiting(static_cast<HWND>(to.recipient), WM_DEVICECHANGE, event_type,
                               reinterpret_cast<LPARAM>(broadcast), std::move(data));
  }
}

// Whole 64-bit words keep the handle fields of a broadcast aligned: 50 bytes take (50 + 7) / 8 = 7
// words. The zero fill covers the fields that the callbacks don't set, such as the reserved one.
std::shared_ptr<std::vector<std::uint64_t>> Storage(std::size_t bytes) {
  return std::make_shared<std::vector<std::uint64_t>>((bytes + 7) / 8, 0);
}

DWORD InterfaceCallback(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA event,
                        DWORD event_size) {
  constexpr std::size_t kLinkOffset = offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink);
  constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  // Without this check the unsigned subtraction below would wrap to a huge length.
  if (event_size < kLinkOffset) return 0;
  std::u16string link(event->u.DeviceInterface.SymbolicLink, (event_size - kLinkOffset) / sizeof(WCHAR));
  // The count from event_size can take in the terminator; cutting at the string's own length
  // leaves one to be added back below.
  link.resize(WideLength(link.c_str()));
  // A link of 10 characters gives 28 + 11 * 2 = 50. An empty one gives 30, less than the struct's
  // 32, hence the max for the storage; dbcc_size still says 30.
  const std::size_t size = kNameOffset + (link.size() + 1) * sizeof(WCHAR);
  auto storage = Storage(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)));
  auto* data = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage->data());
  data->dbcc_size = static_cast<DWORD>(size);
  data->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  data->dbcc_classguid = event->u.DeviceInterface.ClassGuid;
  std::memcpy(reinterpret_cast<unsigned char*>(data) + kNameOffset, link.c_str(),
              (link.size() + 1) * sizeof(WCHAR));
  const DWORD type =
      action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
  Deliver(*static_cast<const Broadcaster*>(context), type, std::move(storage));
  return 0;
}

DWORD HandleCallback(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA, DWORD) {
  // Indexed by the distance from CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, so the order must follow the
  // CM actions: the pending removal is 2 further on and picks DBT_DEVICEREMOVEPENDING. The range
  // check below keeps the index within 0 to 3.
  static constexpr DWORD kTypes[] = {DBT_DEVICEQUERYREMOVE, DBT_DEVICEQUERYREMOVEFAILED,
                                     DBT_DEVICEREMOVEPENDING, DBT_DEVICEREMOVECOMPLETE};
  if (action < CM_NOTIFY_ACTION_DEVICEQUERYREMOVE || action > CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE) return 0;
  const auto* to = static_cast<const Broadcaster*>(context);
  auto storage = Storage(sizeof(DEV_BROADCAST_HANDLE));
  auto* data = reinterpret_cast<DEV_BROADCAST_HANDLE*>(storage->data());
  data->dbch_size = sizeof(DEV_BROADCAST_HANDLE);
  data->dbch_devicetype = DBT_DEVTYP_HANDLE;
  data->dbch_handle = to->device;
  data->dbch_hdevnotify = to->self;
  // -1 says that dbch_data holds no name.
  data->dbch_nameoffset = -1;
  Deliver(*to, kTypes[action - CM_NOTIFY_ACTION_DEVICEQUERYREMOVE], std::move(storage));
  return 0;
}

HDEVNOTIFY Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace
}  // namespace winhost::devices

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  namespace devices = winhost::devices;
  if (recipient == nullptr || filter == nullptr ||
      (flags & ~(DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) != 0)
    return devices::Fail(ERROR_INVALID_PARAMETER);
  auto broadcaster = std::make_unique<devices::Broadcaster>();
  broadcaster->recipient = recipient;
  broadcaster->to_service = (flags & DEVICE_NOTIFY_SERVICE_HANDLE) != 0;
  if (broadcaster->to_service) {
    if (!winhost::service::IsLiveStatusHandle(static_cast<SERVICE_STATUS_HANDLE>(recipient)))
      return devices::Fail(ERROR_INVALID_HANDLE);
  } else if (!IsWindow(static_cast<HWND>(recipient))) {
    return devices::Fail(ERROR_INVALID_WINDOW_HANDLE);
  }
  // Both filter structs begin with these three fields, so type and size can be read before it is
  // known which one it is.
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
  CM_NOTIFY_FILTER cm{};
  cm.cbSize = sizeof cm;
  PCM_NOTIFY_CALLBACK callback = nullptr;
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
      header->dbch_size >= offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
    cm.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    if ((flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0) {
      cm.Flags = CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES;
    } else {
      cm.u.DeviceInterface.ClassGuid =
          static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter)->dbcc_classguid;
    }
    callback = &devices::InterfaceCallback;
  } else if (header->dbch_devicetype == DBT_DEVTYP_HANDLE &&
             header->dbch_size >= offsetof(DEV_BROADCAST_HANDLE, dbch_hdevnotify) &&
             (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) == 0) {
    // The size check asks for 24 bytes, just enough to reach past dbch_handle. The handle is kept
    // because each event reports it back.
    broadcaster->device = static_cast<const DEV_BROADCAST_HANDLE*>(filter)->dbch_handle;
    cm.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
    cm.u.DeviceHandle.hTarget = broadcaster->device;
    callback = &devices::HandleCallback;
  } else {
    return devices::Fail(ERROR_INVALID_PARAMETER);
  }
  devices::Broadcaster* registered = broadcaster.get();
  // Filed before CM_Register_Notification, since a callback may run before that call returns. The
  // map holds a pointer to the record, so `registered` stays valid when other entries come and go.
  HDEVNOTIFY handle = devices::TheRegistrations().Add(std::move(broadcaster));
  const CONFIGRET result = CM_Register_Notification(&cm, registered, callback, &registered->notification);
  if (result != CR_SUCCESS) {
    // The handle has not been given out yet; dropping the result of Take frees the record.
    devices::TheRegistrations().Take(handle);
    return devices::Fail(result == CR_INVALID_DATA ? ERROR_INVALID_HANDLE : ERROR_NOT_ENOUGH_MEMORY);
  }
  return handle;
}

// Broadcasts already posted own their storage, so they can still reach the recipient after this
// returns.
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  std::unique_ptr<winhost::devices::Broadcaster> taken = winhost::devices::TheRegistrations().Take(handle);
  if (taken == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Waits for a callback of the registration that runs on the notification thread (it never waits for
  // the recipient), so the record can go.
  CM_Unregister_Notification(taken->notification);
  return TRUE;
}
