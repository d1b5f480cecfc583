/*
 * Gives callers overlapped reads, writes and control requests on a device found by its interface
 * class, and follows plug-and-play events so that the file is closed when the device leaves and
 * may be opened again when it returns. DevIoOpen only makes a record; the file is opened by
 * DevIoLock, which RunIo calls for each I/O. Events come from Configuration Manager callbacks
 * where available, otherwise as window or service device events, and both kinds update the
 * interface and device records that the I/O side reads. The record lists are guarded by one global
 * lock, taken before a device's own lock when both are needed. DevIoInitialize must come first,
 * and in event mode a recipient must be set before DevIoOpen, because an interface is registered
 * only when its record is made.
 */
#include "libqvsrv/mpc/devio.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "libqvsrv/console/debug_line.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/dbt.h"
#include "platform/devio/devio.h"
#include "platform/loader/loader.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace {

using qvsrv::DebugLine;
using qvsrv::kLogFailure;
using qvsrv::kLogInfo;
using qvsrv::kLogTrace;
using qvsrv::kLogWarning;

// Includes the terminating zero, so a stored path has at most 259 characters.
constexpr std::size_t kNameCharacters = 260;
constexpr const WCHAR* kWindowClass = u"DevIoNotificationClass";
constexpr const WCHAR* kWindowTitle = u"PNP Notification Window";
constexpr DWORD kStopThreadMs = 30000;

using RegisterFn = CONFIGRET (*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
using UnregisterFn = CONFIGRET (*)(HCMNOTIFICATION);

}  // namespace

// One record per interface class, shared by the devices opened on that class. It stays listed
// until DevIoTerminate, even when its last device is closed, so the raw pointers that devices hold
// to it remain valid.
struct DEV_INTERFACE {
  // While 1, OpenClosedDevice refuses to open even if a path is known. It is set through one
  // device's handle event but holds for every device of the class.
  DWORD removed = 0;
  GUID class_guid{};
  // An HCMNOTIFICATION in Configuration Manager mode, an HDEVNOTIFY in event mode, and null if
  // event mode had no recipient when the record was made.
  HANDLE interface_notification = nullptr;
  // Empty means that no interface is known to be present; opening then fails with
  // ERROR_FILE_NOT_FOUND.
  WCHAR device_name[kNameCharacters] = {};
};

// The object behind an HDEVIO. DevIoOpen creates it, the layer's list owns it, and DevIoClose
// frees it.
struct DEVIO_DEVICE {
  CRITICAL_SECTION lock{};
  // Not owned; points into the layer's interface list.
  DEV_INTERFACE* device_interface = nullptr;
  // Null when closed. INVALID_HANDLE_VALUE is never stored, so a null test is enough everywhere.
  HANDLE file = nullptr;
  // Besides being what has to be released, this is the key by which an incoming handle event finds
  // its device.
  HANDLE handle_notification = nullptr;
  DWORD auto_reopen = 0;
  // Set to 1 when the file is closed by a removal or a close, back to 0 by a successful open.
  // Together with auto_reopen it decides whether DevIoLock may open the file again.
  DWORD was_closed = 0;
  // The single OVERLAPPED of the device, reused by each operation, so only one read, write or
  // control request may be in progress per device at a time.
  OVERLAPPED overlapped{};
  HANDLE abort_event = nullptr;
  // Both callbacks run with the device lock held, and often the global lock too, so they must not
  // wait for another thread that needs either.
  DEVIO_CALLBACK open_callback = nullptr;
  void* open_user_data = nullptr;
  DEVIO_CALLBACK close_callback = nullptr;
  void* close_user_data = nullptr;
};

namespace {

// Chosen once in DevIoInitialize. It tells which API registered a notification and therefore which
// one has to release it.
enum class Mode { kConfigurationManager, kEvents };

struct Layer {
  // Number of DevIoInitialize calls not yet matched by DevIoTerminate. The notification entry
  // points return at once when it is 0, as the global lock exists only while it is positive.
  std::atomic<LONG> init_count{0};
  CRITICAL_SECTION global_lock{};
  // Records are held by pointer, so their addresses stay fixed while the lists change; callers and
  // registrations keep those addresses.
  std::list<std::unique_ptr<DEV_INTERFACE>> interfaces;
  std::list<std::unique_ptr<DEVIO_DEVICE>> devices;
  Mode mode = Mode::kEvents;
  HMODULE cfgmgr = nullptr;
  RegisterFn register_notification = nullptr;
  UnregisterFn unregister_notification = nullptr;
  // Event mode.
  HANDLE recipient = nullptr;
  // Tells whether the recipient is a window or a service status handle; it must change together
  // with the recipient.
  DWORD recipient_flags = DEVICE_NOTIFY_WINDOW_HANDLE;
  HANDLE thread = nullptr;
  DWORD thread_id = 0;
  HWND window = nullptr;
  // Atomic because RunIo reads it without taking the global lock.
  std::atomic<HANDLE> abort_event{nullptr};
};

// Never destroyed: notifications and pool callbacks may still come while the process exits.
Layer& TheLayer() {
  alignas(Layer) static unsigned char storage[sizeof(Layer)];
  // Placement new into static storage leaves no destructor to run at exit, and the static pointer
  // makes the construction happen once even with several threads.
  static Layer* layer = ::new (storage) Layer();
  return *layer;
}

// A critical section may be entered again by its owner. That is relied on here: a notification
// callback holds this lock while OpenDevicesOf calls DevIoLock, which takes it a second time.
class GlobalLock {
 public:
  GlobalLock() { EnterCriticalSection(&TheLayer().global_lock); }
  ~GlobalLock() { LeaveCriticalSection(&TheLayer().global_lock); }
  GlobalLock(const GlobalLock&) = delete;
  GlobalLock& operator=(const GlobalLock&) = delete;
};

// Where the global lock is needed too, it must be taken before this one; the opposite order can
// deadlock with a notification callback.
class DeviceLock {
 public:
  explicit DeviceLock(DEVIO_DEVICE* device) : device_(device) { EnterCriticalSection(&device_->lock); }
  ~DeviceLock() { LeaveCriticalSection(&device_->lock); }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  DEVIO_DEVICE* device_;
};

// A zero-filled record, or null when memory runs out.
template <class Record>
std::unique_ptr<Record> Allocate() {
  try {
    return std::make_unique<Record>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Folds the Configuration Manager's codes into a few Win32 errors; a code without its own case
// becomes ERROR_GEN_FAILURE.
DWORD Win32FromConfigRet(CONFIGRET result) {
  switch (result) {
    case CR_SUCCESS:
      return ERROR_SUCCESS;
    case CR_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    case CR_INVALID_POINTER:
    case CR_INVALID_FLAG:
    case CR_INVALID_DATA:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Stores at most 259 characters and always terminates them: a name of 300 characters is cut to
// 259. The source needs no terminator, since its length is passed in.
void CopyName(DEV_INTERFACE* record, const WCHAR* name, std::size_t length) {
  length = std::min(length, kNameCharacters - 1);
  std::copy(name, name + length, record->device_name);
  record->device_name[length] = 0;
  // "\\?\..." names the same device as "\\.\...".
  if (length >= 3 && record->device_name[2] == u'?') record->device_name[2] = u'.';
}

// The current path of the first present interface of the class; empty when there is none.
void GetDeviceName(DEV_INTERFACE* record) {
  record->device_name[0] = 0;
  std::vector<WCHAR> list;
  CONFIGRET result;
  // The set of interfaces can grow between asking for the size and fetching the list.
  // CR_BUFFER_SMALL reports that, and the size is then asked for again.
  do {
    ULONG size = 0;
    if (CM_Get_Device_Interface_List_SizeW(&size, &record->class_guid, nullptr,
                                           CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS ||
        size == 0)
      return;
    list.assign(size, 0);
    result = CM_Get_Device_Interface_ListW(&record->class_guid, nullptr, list.data(), size,
                                           CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
  } while (result == CR_BUFFER_SMALL);
  if (result != CR_SUCCESS) return;
  // The list is a run of zero-terminated strings ended by an empty one. The forced last zero
  // bounds the length scan below, which takes the first string only; a list with no entries gives
  // an empty name.
  list.back() = 0;
  CopyName(record, list.data(), std::char_traits<char16_t>::length(list.data()));
}

DWORD CALLBACK CfgMgrCallback(HCMNOTIFICATION notification, PVOID context, CM_NOTIFY_ACTION action,
                              PCM_NOTIFY_EVENT_DATA data, DWORD size);

// Registers for the record's arrivals and removals (nothing in event mode without a recipient).
DWORD RegisterInterfaceNotification(DEV_INTERFACE* record) {
  Layer& layer = TheLayer();
  if (layer.mode == Mode::kConfigurationManager) {
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = record->class_guid;
    HCMNOTIFICATION handle = nullptr;
    // DevIoOpen calls this under the global lock, so a callback that arrives at once waits until
    // the record is listed and can be found by its GUID.
    const CONFIGRET result = layer.register_notification(&filter, record, &CfgMgrCallback, &handle);
    record->interface_notification = handle;
    return Win32FromConfigRet(result);
  }
  if (layer.recipient == nullptr) return ERROR_SUCCESS;
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = record->class_guid;
  record->interface_notification =
      RegisterDeviceNotificationW(layer.recipient, &filter, layer.recipient_flags);
  return record->interface_notification != nullptr ? ERROR_SUCCESS : GetLastError();
}

// Asks for events about the file just opened, so device->file must be set first. In event mode
// without a recipient it succeeds with a null notification, and the removal of that device is then
// not reported through its handle.
DWORD RegisterDeviceHandleNotification(DEVIO_DEVICE* device) {
  Layer& layer = TheLayer();
  device->handle_notification = nullptr;
  if (layer.mode == Mode::kConfigurationManager) {
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
    filter.u.DeviceHandle.hTarget = device->file;
    HCMNOTIFICATION handle = nullptr;
    const CONFIGRET result = layer.register_notification(&filter, device, &CfgMgrCallback, &handle);
    device->handle_notification = handle;
    return Win32FromConfigRet(result);
  }
  if (layer.recipient == nullptr) return ERROR_SUCCESS;
  DEV_BROADCAST_HANDLE filter{};
  filter.dbch_size = sizeof filter;
  filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  filter.dbch_handle = device->file;
  device->handle_notification = RegisterDeviceNotificationW(layer.recipient, &filter, layer.recipient_flags);
  return device->handle_notification != nullptr ? ERROR_SUCCESS : GetLastError();
}

// Releases a registration on the calling thread, so it must not be used from a notification
// callback. DevIoTerminate calls it before it clears the function pointers.
void Unregister(HANDLE notification) {
  if (notification == nullptr) return;
  Layer& layer = TheLayer();
  if (layer.mode == Mode::kConfigurationManager) {
    layer.unregister_notification(static_cast<HCMNOTIFICATION>(notification));
  } else {
    UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(notification));
  }
}

// A notification handed to the thread pool to release, with the call that releases it (the layer may
// have been terminated by the time the pool runs it).
struct PendingRelease {
  HANDLE notification;
  UnregisterFn cm_unregister;  // null: a device-event registration
};

// Runs on a pool thread outside any delivery and takes neither lock. It uses only what the pending
// record carries, not the layer's current mode, and frees that record on return.
void CALLBACK CloseNotificationHandleCallback(PTP_CALLBACK_INSTANCE, PVOID context) {
  const std::unique_ptr<PendingRelease> release(static_cast<PendingRelease*>(context));
  if (release->cm_unregister != nullptr) {
    release->cm_unregister(static_cast<HCMNOTIFICATION>(release->notification));
  } else {
    UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(release->notification));
  }
}

// Under the device lock: closes a file still open, then hands the handle notification to the thread
// pool to unregister (a notification must not be unregistered from inside its own delivery).
void QueueCloseNotificationHandle(DEVIO_DEVICE* device) {
  if (device->file != nullptr) {
    DebugLine(kLogWarning, u"QueueCloseNotificationHandle: Closing device %p still open\n", device);
    CloseHandle(device->file);
    device->file = nullptr;
    device->was_closed = 1;
  }
  HANDLE notification = device->handle_notification;
  // Cleared at once, while the release itself comes later. An event still delivered for the old
  // registration then finds no device and is ignored.
  device->handle_notification = nullptr;
  if (notification == nullptr) return;
  auto release =
      std::make_unique<PendingRelease>(PendingRelease{notification, TheLayer().unregister_notification});
  if (TrySubmitThreadpoolCallback(&CloseNotificationHandleCallback, release.get(), nullptr)) {
    release.release();  // the callback owns it now
  } else {
    DebugLine(kLogFailure, u"QueueCloseNotificationHandle: Can't queue the release (%lu)\n", GetLastError());
  }
}

// Under the device lock.
void InternalCloseDevice(DEVIO_DEVICE* device, bool release_notification) {
  if (device->file != nullptr) {
    CloseHandle(device->file);
    device->file = nullptr;
    // The file is already null and the flag set when the callback runs, so the callback sees the
    // device as closed.
    device->was_closed = 1;
    if (device->close_callback != nullptr) device->close_callback(device, device->close_user_data);
  }
  if (release_notification) QueueCloseNotificationHandle(device);
}

// Under the device lock.
DWORD InternalOpenDevice(DEVIO_DEVICE* device) {
  if (device->file != nullptr) {
    CloseHandle(device->file);
    device->file = nullptr;
  }
  if (device->handle_notification != nullptr) QueueCloseNotificationHandle(device);
  HANDLE file =
      CreateFileW(device->device_interface->device_name, GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    DebugLine(kLogFailure, u"InternalOpenDevice: CreateFile failed (%d)\n", static_cast<int>(error));
    return error;
  }
  device->file = file;
  // A file whose removal could not be noticed is not kept: if registration fails, the open fails
  // with that error.
  if (const DWORD error = RegisterDeviceHandleNotification(device); error != ERROR_SUCCESS) {
    DebugLine(kLogFailure, u"InternalOpenDevice: Can't register for device events (%lu)\n", error);
    CloseHandle(file);
    device->file = nullptr;
    return error;
  }
  device->was_closed = 0;
  if (device->open_callback != nullptr) device->open_callback(device, device->open_user_data);
  return ERROR_SUCCESS;
}

// Opens the device's file unless it is open, under the global lock and the device's. The interface's
// path and removed flag and the device's handle notification are changed and looked up by the
// notification callbacks, which hold the global lock. `reopen`: also a file that was closed on a
// device that does not reopen by itself.
DWORD OpenClosedDevice(DEVIO_DEVICE* device, bool reopen) {
  // Checked again although DevIoLock has just seen a null file: it lets go of the device lock to
  // take the global one, and another thread may open the file in between.
  if (device->file != nullptr) return ERROR_SUCCESS;
  const DEV_INTERFACE* record = device->device_interface;
  if (record->device_name[0] == 0 || record->removed != 0) return ERROR_FILE_NOT_FOUND;
  // With auto_reopen 0, the first open passes because was_closed is 0. After a removal was_closed
  // is 1, and DevIoLock gets ERROR_FILE_INVALID until DevIoReopen, which passes reopen as true,
  // succeeds and clears the flag.
  if (!reopen && device->was_closed != 0 && device->auto_reopen == 0) return ERROR_FILE_INVALID;
  return InternalOpenDevice(device);
}

DEV_INTERFACE* FindDevInterface(const GUID& class_guid) {
  for (auto& record : TheLayer().interfaces)
    if (record->class_guid == class_guid) return record.get();
  return nullptr;
}

// Opens the files of every device record of the interface that may open (an arrival or a failed query).
void OpenDevicesOf(DEV_INTERFACE* record) {
  for (auto& device : TheLayer().devices) {
    if (device->device_interface != record) continue;
    HANDLE file = nullptr;
    // Used for its side effect: DevIoLock opens a closed file if the rules allow it. A failure is
    // ignored here, since the next DevIoLock tries again.
    if (DevIoLock(device.get(), &file) == ERROR_SUCCESS) DevIoUnlock(device.get());
  }
}

// Events are matched through the list, not through a stored device pointer, so a device that
// DevIoClose has already unlisted is not touched. The caller holds the global lock.
DEVIO_DEVICE* FindDeviceByNotification(HANDLE notification) {
  for (auto& device : TheLayer().devices)
    if (device->handle_notification == notification) return device.get();
  return nullptr;
}

// The table is indexed by the action's value, so its order must follow the CM_NOTIFY_ACTION values
// 0 to 9.
const WCHAR* ActionName(DWORD action) {
  static const WCHAR* const kNames[] = {
      u"CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL", u"CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL",
      u"CM_NOTIFY_ACTION_DEVICEQUERYREMOVE",      u"CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED",
      u"CM_NOTIFY_ACTION_DEVICEREMOVEPENDING",    u"CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE",
      u"CM_NOTIFY_ACTION_DEVICECUSTOMEVENT",      u"CM_NOTIFY_ACTION_DEVICEINSTANCEENUMERATED",
      u"CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED",  u"CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED"};
  return action < 10 ? kNames[action] : u"(unexpected)";
}

// Configuration Manager mode, under the global lock.
void CfgMgrNotificationCallback(HCMNOTIFICATION notification, PVOID context, CM_NOTIFY_ACTION action,
                                PCM_NOTIFY_EVENT_DATA data, DWORD size) {
  if (action > CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED) {
    DebugLine(kLogWarning, u"CfgMgrNotificationCallback: Unexpected action %lu\n",
              static_cast<DWORD>(action));
    return;
  }
  DebugLine(kLogInfo, u"CfgMgrNotificationCallback: %s\n", ActionName(action));
  constexpr std::size_t kLinkOffset = offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink);
  switch (action) {
    case CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL:
    case CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL: {
      if (data == nullptr || size < kLinkOffset) return;
      DEV_INTERFACE* record = FindDevInterface(data->u.DeviceInterface.ClassGuid);
      if (record == nullptr) {
        DebugLine(kLogWarning, u"CfgMgrNotificationCallback: Can't find device interface GUID\n");
        return;
      }
      if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL) {
        const WCHAR* link = data->u.DeviceInterface.SymbolicLink;
        // Characters that fit in the reported size, which bounds the search for the terminator.
        // With 60 bytes after the link's offset, room is 30; if no zero is among them, all 30 are
        // taken.
        const std::size_t room = (size - kLinkOffset) / sizeof(WCHAR);
        CopyName(record, link, std::find(link, link + room, u'\0') - link);
        record->removed = 0;
        // The path and the removed flag must be updated first, because opening the devices depends
        // on both.
        OpenDevicesOf(record);
      } else {
        record->device_name[0] = 0;
        record->removed = 0;
      }
      return;
    }
    case CM_NOTIFY_ACTION_DEVICEQUERYREMOVE:
    case CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED:
    case CM_NOTIFY_ACTION_DEVICEREMOVEPENDING:
    case CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE:
    case CM_NOTIFY_ACTION_DEVICECUSTOMEVENT: {
      DEVIO_DEVICE* device = FindDeviceByNotification(notification);
      if (device == nullptr) {
        DebugLine(kLogWarning, u"CfgMgrNotificationCallback: Can't find device\n");
        return;
      }
      DeviceLock lock(device);
      if (action == CM_NOTIFY_ACTION_DEVICEQUERYREMOVE) {
        // The registration is kept: the later failed, pending or complete event is matched to the
        // device by this same handle.
        InternalCloseDevice(device, false);
        // Blocks DevIoLock from opening the file again while the removal is being decided, which
        // would make the removal fail.
        device->device_interface->removed = 1;
      } else if (action == CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED) {
        device->device_interface->removed = 0;
        // The device stays, so the old registration is dropped. With auto_reopen a new file and
        // registration follow at once; otherwise the file stays closed until DevIoReopen.
        QueueCloseNotificationHandle(device);
        if (device->auto_reopen != 0) InternalOpenDevice(device);
      } else if (action != CM_NOTIFY_ACTION_DEVICECUSTOMEVENT) {
        // The file is closed as well: a device that is going away must not be held open.
        device->device_interface->removed = 1;
        InternalCloseDevice(device, true);
      }
      return;
    }
    default: {
      // The instance name is counted from byte 8 of the event data: a size of 48 gives (48 - 8) /
      // 2 = 20 characters. The precision in the format stops at the first zero or at that count,
      // so a missing terminator is harmless.
      const std::size_t chars = data != nullptr && size > 8 ? (size - 8) / sizeof(WCHAR) : 0;
      const WCHAR* id = chars > 0 ? data->u.DeviceInstance.InstanceId : u"";
      DebugLine(kLogInfo, u"CfgMgrNotificationCallback: Instance %.*s\n",
                static_cast<int>(std::find(id, id + chars, u'\0') - id), id);
      return;
    }
  }
}

DWORD CALLBACK CfgMgrCallback(HCMNOTIFICATION notification, PVOID context, CM_NOTIFY_ACTION action,
                              PCM_NOTIFY_EVENT_DATA data, DWORD size) {
  // Tested before the lock is entered, because DevIoTerminate lowers the count first and deletes
  // the lock last.
  if (TheLayer().init_count.load() <= 0) return ERROR_SUCCESS;
  GlobalLock lock;
  CfgMgrNotificationCallback(notification, context, action, data, size);
  // Success is returned for each action, so a removal query is never refused from here.
  return ERROR_SUCCESS;
}

// Event mode, under the global lock.
void DeviceNotificationCallback(DWORD event_type, const DEV_BROADCAST_HDR* header) {
  // The accepted events run from 0x8000, arrival, to 0x8004, removal complete, with the removal
  // query, its failure and the pending removal between them.
  if (event_type < DBT_DEVICEARRIVAL || event_type > DBT_DEVICEREMOVECOMPLETE || header == nullptr) {
    DebugLine(kLogTrace, u"DeviceNotificationCallback: Event %04lX\n", event_type);
    return;
  }
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
      header->dbch_size >= offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
    const auto* data = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    DEV_INTERFACE* record = FindDevInterface(data->dbcc_classguid);
    if (record == nullptr) {
      DebugLine(kLogWarning, u"DeviceNotificationCallback: Unexpected device interface\n");
      return;
    }
    if (event_type == DBT_DEVICEARRIVAL) {
      const std::size_t room =
          (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(WCHAR);
      CopyName(record, data->dbcc_name,
               std::find(data->dbcc_name, data->dbcc_name + room, u'\0') - data->dbcc_name);
      record->removed = 0;
      OpenDevicesOf(record);
    } else if (event_type == DBT_DEVICEREMOVECOMPLETE) {
      record->device_name[0] = 0;
    }
    return;
  }
  if (header->dbch_devicetype != DBT_DEVTYP_HANDLE ||
      header->dbch_size < offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid)) {
    DebugLine(kLogWarning, u"DeviceNotificationCallback: Unexpected device type %lu\n",
              header->dbch_devicetype);
    return;
  }
  const auto* data = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(header);
  DEVIO_DEVICE* device = FindDeviceByNotification(data->dbch_hdevnotify);
  if (device == nullptr) {
    DebugLine(kLogWarning, u"DeviceNotificationCallback: Unexpected device notification %p\n",
              data->dbch_hdevnotify);
    return;
  }
  DeviceLock lock(device);
  switch (event_type) {
    case DBT_DEVICEQUERYREMOVE:
      device->device_interface->removed = 1;
      // As in the other mode, the registration survives the query so that the answer to it can
      // still find this device.
      InternalCloseDevice(device, false);
      break;
    case DBT_DEVICEQUERYREMOVEFAILED:
      device->device_interface->removed = 0;
      // InternalOpenDevice queues the old registration for release itself. Without auto_reopen
      // that registration stays in place until a later open or close.
      if (device->auto_reopen != 0) InternalOpenDevice(device);
      break;
    case DBT_DEVICEREMOVEPENDING:
    case DBT_DEVICEREMOVECOMPLETE:
      device->device_interface->removed = 1;
      InternalCloseDevice(device, true);
      break;
    default:
      break;
  }
}

// Runs on the notification thread, inside its message loop. DevIoNotificationCallback returns 0 on
// each of its paths, so removal queries are answered with TRUE.
LRESULT CALLBACK NotificationWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DEVICECHANGE) {
    return DevIoNotificationCallback(static_cast<DWORD>(wparam), reinterpret_cast<void*>(lparam)) != 0
               ? BROADCAST_QUERY_DENY
               : TRUE;
  }
  if (message == WM_DESTROY) {
    // StopNotificationThread waits for this thread, so it must be called without the global lock;
    // otherwise this handler could not finish.
    GlobalLock lock;
    if (TheLayer().window == window) TheLayer().window = nullptr;
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Creates the window, publishes it as the recipient, signals the start event and then pumps
// messages until WM_QUIT. Returning 1 or 2 before the signal is how a failed start shows: the
// creator sees the thread end instead of the event.
DWORD WINAPI NotificationThread(LPVOID start_event) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &NotificationWndProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  // Registered once per process and left registered.
  if (RegisterClassW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return 1;
  // A top-level window without WS_VISIBLE, so it never appears. A message-only window would not
  // get broadcasts such as DBT_DEVNODES_CHANGED.
  HWND window = CreateWindowExW(0, kWindowClass, kWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                window_class.hInstance, nullptr);
  if (window == nullptr) return 2;
  {
    GlobalLock lock;
    TheLayer().window = window;
    TheLayer().recipient = window;
    TheLayer().recipient_flags = DEVICE_NOTIFY_WINDOW_HANDLE;
  }
  // Signalled only once the recipient is stored, so registrations made after the start succeed in
  // finding it. The creator closes the event when its wait ends, so it must not be used after
  // this.
  SetEvent(static_cast<HANDLE>(start_event));
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // WM_QUIT posted from outside ends the loop with the window still alive, and a window can be
  // destroyed only by the thread that created it.
  if (IsWindow(window)) DestroyWindow(window);
  return 0;
}

DWORD CreateNotificationThread() {
  Layer& layer = TheLayer();
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (start == nullptr) return GetLastError();
  DWORD thread_id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &NotificationThread, start, 0, &thread_id);
  if (thread == nullptr) {
    const DWORD error = GetLastError();
    CloseHandle(start);
    return error;
  }
  const HANDLE waits[] = {start, thread};
  // Waits for whichever comes first, the start signal or the end of the thread; waiting for the
  // event alone would hang if the window could not be created. If both are signalled, the lower
  // index wins and the start counts as good.
  const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  CloseHandle(start);
  if (which != WAIT_OBJECT_0) {
    DebugLine(kLogFailure, u"CreateNotificationThread: Notification thread init failed\n");
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return ERROR_GEN_FAILURE;
  }
  layer.thread = thread;
  layer.thread_id = thread_id;
  return ERROR_SUCCESS;
}

void StopNotificationThread() {
  Layer& layer = TheLayer();
  if (layer.thread == nullptr) return;
  // Posted to the thread, not to the window. The queue exists by now, because the thread created
  // its window before it signalled the start.
  if (!PostThreadMessageW(layer.thread_id, WM_QUIT, 0, 0))
    DebugLine(kLogWarning, u"StopNotificationThread: Can't post WM_QUIT (%lu)\n", GetLastError());
  if (WaitForSingleObject(layer.thread, kStopThreadMs) != WAIT_OBJECT_0)
    DebugLine(kLogFailure, u"StopNotificationThread: Mesage thread refuses to die\n");
  CloseHandle(layer.thread);
  layer.thread = nullptr;
  layer.thread_id = 0;
  layer.recipient = nullptr;
}

// One overlapped operation through the record's OVERLAPPED: issue under the device lock, then wait
// outside it; a wait ended by time-out or abort cancels the I/O and waits for it to end.
template <class Issue>
DWORD RunIo(HDEVIO device, DWORD* count, DWORD timeout_ms, Issue issue) {
  if (count != nullptr) *count = 0;
  if (device == nullptr) return ERROR_INVALID_PARAMETER;
  ResetEvent(device->overlapped.hEvent);
  HANDLE file = nullptr;
  if (const DWORD error = DevIoLock(device, &file); error != ERROR_SUCCESS) return error;
  HANDLE event = device->overlapped.hEvent;
  // Clears the status and offset left by the previous operation and keeps the event, which lives
  // as long as the device.
  device->overlapped = OVERLAPPED{};
  device->overlapped.hEvent = event;
  DWORD transferred = 0;
  // The error must be read before DevIoUnlock, as later calls may overwrite it. ERROR_IO_PENDING
  // means started and goes on to the wait; any other result is final and is returned at once.
  DWORD result = issue(file, &transferred) ? ERROR_SUCCESS : GetLastError();
  DevIoUnlock(device);
  if (result != ERROR_IO_PENDING) {
    if (count != nullptr) *count = transferred;
    return result;
  }
  HANDLE waits[3];
  DWORD n = 0;
  waits[n++] = event;
  if (device->abort_event != nullptr) waits[n++] = device->abort_event;
  if (HANDLE global = TheLayer().abort_event.load(); global != nullptr) waits[n++] = global;
  // The I/O event is at index 0, and the lowest signalled index is reported, so an operation that
  // has completed is not treated as aborted even when an abort event is set too.
  if (WaitForMultipleObjects(n, waits, FALSE, timeout_ms) != WAIT_OBJECT_0) {
    DeviceLock lock(device);
    // CancelIo affects only I/O issued by the calling thread, which holds here because this same
    // thread issued it. The file is read under the lock, as a removal may have closed it.
    if (device->file != nullptr) CancelIo(device->file);
  }
  // The OVERLAPPED alone tells the result, also when a removal closed the file meanwhile.
  result =
      GetOverlappedResult(file, &device->overlapped, &transferred, TRUE) ? ERROR_SUCCESS : GetLastError();
  if (count != nullptr) *count = transferred;
  return result;
}

}  // namespace

extern "C" {

// Counted: only the call that raises the count from 0 sets the layer up, and each call needs its
// own DevIoTerminate.
void DevIoInitialize() {
  Layer& layer = TheLayer();
  if (layer.init_count.fetch_add(1) != 0) return;
  InitializeCriticalSection(&layer.global_lock);
  layer.cfgmgr = LoadLibraryW(u"CfgMgr32.dll");
  if (layer.cfgmgr != nullptr) {
    layer.register_notification =
        winhost::ProcAs<RegisterFn>(GetProcAddress(layer.cfgmgr, "CM_Register_Notification"));
    layer.unregister_notification =
        winhost::ProcAs<UnregisterFn>(GetProcAddress(layer.cfgmgr, "CM_Unregister_Notification"));
  }
  // Both functions are needed, since a registration that cannot be released is of no use. With
  // either missing, both pointers are nulled, and that null is what later marks a pending release
  // as a device-event one.
  if (layer.register_notification != nullptr && layer.unregister_notification != nullptr) {
    layer.mode = Mode::kConfigurationManager;
    DebugLine(kLogInfo, u"DevIoInitialize: Using CfgMgr32 for PNP notifications\n");
  } else {
    layer.mode = Mode::kEvents;
    layer.register_notification = nullptr;
    layer.unregister_notification = nullptr;
    DebugLine(kLogInfo, u"DevIoInitialize: Using device events for PNP notifications\n");
  }
}

void DevIoTerminate() {
  Layer& layer = TheLayer();
  LONG count = layer.init_count.load();
  // The exchange fails if another thread changed the count and then loads the new value, which is
  // tested again, so the count never drops below 0.
  do {
    if (count <= 0) {
      DebugLine(kLogFailure, u"DevIoTerminate: Negative init count!\n");
      return;
    }
  } while (!layer.init_count.compare_exchange_weak(count, count - 1));
  if (count != 1) return;
  // The teardown order matters: the event source stops first, then devices close, then interface
  // registrations go, and only then the library and the lock that those steps use.
  StopNotificationThread();
  // DevIoClose unlists the device it is given, so each round sees a new front until the list is
  // empty.
  while (true) {
    HDEVIO device = nullptr;
    {
      GlobalLock lock;
      if (layer.devices.empty()) break;
      device = layer.devices.front().get();
    }
    DevIoClose(device);
  }
  std::list<std::unique_ptr<DEV_INTERFACE>> interfaces;
  {
    GlobalLock lock;
    interfaces.swap(layer.interfaces);
  }
  // Outside the global lock: unregistering waits for a delivery that may be waiting for it.
  for (auto& record : interfaces)
    Unregister(record->interface_notification);
  interfaces.clear();
  // The two function pointers lead into this library, so it is released only after the interfaces
  // have been unregistered.
  if (layer.cfgmgr != nullptr) FreeLibrary(layer.cfgmgr);
  layer.cfgmgr = nullptr;
  layer.register_notification = nullptr;
  layer.unregister_notification = nullptr;
  layer.recipient = nullptr;
  layer.abort_event.store(nullptr);
  DeleteCriticalSection(&layer.global_lock);
}

// Makes a device record without opening any file, so success does not mean that the device is
// present; the first DevIoLock or DevIoReopen finds that out. The class's interface record is
// created and registered on first use and shared afterwards.
DWORD DevIoOpen(const GUID* interface_class, int auto_reopen, HDEVIO* device) {
  if (interface_class == nullptr || device == nullptr) return ERROR_INVALID_PARAMETER;
  Layer& layer = TheLayer();
  DEV_INTERFACE* record = nullptr;
  {
    GlobalLock lock;
    record = FindDevInterface(*interface_class);
    if (record == nullptr) {
      std::unique_ptr<DEV_INTERFACE> fresh = Allocate<DEV_INTERFACE>();
      if (fresh == nullptr) return ERROR_OUTOFMEMORY;
      fresh->class_guid = *interface_class;
      GetDeviceName(fresh.get());
      // On failure the record is dropped before it is listed, so the next DevIoOpen for this class
      // tries again. Whatever the cause, the caller gets ERROR_OUTOFMEMORY.
      if (RegisterInterfaceNotification(fresh.get()) != ERROR_SUCCESS) {
        DebugLine(kLogFailure, u"DevIoOpen: Can't register for device interface notifications\n");
        return ERROR_OUTOFMEMORY;
      }
      record = fresh.get();
      layer.interfaces.push_back(std::move(fresh));
    }
  }
  std::unique_ptr<DEVIO_DEVICE> fresh = Allocate<DEVIO_DEVICE>();
  if (fresh == nullptr) return ERROR_OUTOFMEMORY;
  fresh->device_interface = record;
  fresh->auto_reopen = auto_reopen != 0 ? 1 : 0;
  fresh->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (fresh->overlapped.hEvent == nullptr) return GetLastError();
  // Done after the last step that can fail, so the early returns above have no critical section to
  // delete.
  InitializeCriticalSection(&fresh->lock);
  *device = fresh.get();
  GlobalLock lock;
  layer.devices.push_back(std::move(fresh));
  return ERROR_SUCCESS;
}

// Frees the device with its event and its lock, so no other call may still be using it. A pointer
// that is not in the list is ignored.
void DevIoClose(HDEVIO device) {
  if (device == nullptr) return;
  Layer& layer = TheLayer();
  std::unique_ptr<DEVIO_DEVICE> owned;
  {
    GlobalLock lock;
    auto it = std::find_if(layer.devices.begin(), layer.devices.end(),
                           [&](const auto& d) { return d.get() == device; });
    if (it == layer.devices.end()) return;
    // Unlisted first, so that notification callbacks, which search the list, no longer reach a
    // device that is being taken apart.
    owned = std::move(*it);
    layer.devices.erase(it);
  }
  {
    DeviceLock lock(device);
    // Cleared before the file is closed, so closing by the owner does not call back into the
    // owner.
    device->open_callback = nullptr;
    device->close_callback = nullptr;
    InternalCloseDevice(device, true);
  }
  CloseHandle(device->overlapped.hEvent);
  DeleteCriticalSection(&device->lock);
}

// On success the device lock stays held and the caller must call DevIoUnlock; on failure it is not
// held. The handle may be used only until then, since a removal can close it as soon as the lock
// is free.
DWORD DevIoLock(HDEVIO device, HANDLE* file) {
  if (device == nullptr || file == nullptr) return ERROR_INVALID_PARAMETER;
  EnterCriticalSection(&device->lock);
  DWORD error = ERROR_SUCCESS;
  if (device->file == nullptr) {
    // Taken again in the callbacks' order: the global lock, then the device's.
    LeaveCriticalSection(&device->lock);
    GlobalLock global;
    EnterCriticalSection(&device->lock);
    error = OpenClosedDevice(device, false);
  }
  if (error != ERROR_SUCCESS) {
    LeaveCriticalSection(&device->lock);
    return error;
  }
  *file = device->file;
  return ERROR_SUCCESS;
}

void DevIoUnlock(HDEVIO device) {
  if (device != nullptr) LeaveCriticalSection(&device->lock);
}

// The explicit way back for a device that does not reopen by itself. A file already open is left
// alone and counts as success.
DWORD DevIoReopen(HDEVIO device) {
  if (device == nullptr) return ERROR_INVALID_PARAMETER;
  GlobalLock global;
  DeviceLock lock(device);
  return OpenClosedDevice(device, true);
}

// The lambda only starts the read, on the OVERLAPPED that RunIo has just cleared. The timeout
// limits the wait for completion, not the time spent in DevIoLock.
DWORD DevIoReadWithTimeout(HDEVIO device, void* buffer, DWORD length, DWORD* bytes_read, DWORD timeout_ms) {
  return RunIo(device, bytes_read, timeout_ms, [&](HANDLE file, DWORD* done) {
    return ReadFile(file, buffer, length, done, &device->overlapped);
  });
}

DWORD DevIoWriteWithTimeout(HDEVIO device, const void* buffer, DWORD length, DWORD* bytes_written,
                            DWORD timeout_ms) {
  return RunIo(device, bytes_written, timeout_ms, [&](HANDLE file, DWORD* done) {
    return WriteFile(file, buffer, length, done, &device->overlapped);
  });
}

DWORD DevIoControlWithTimeout(HDEVIO device, DWORD control_code, const void* input, DWORD input_size,
                              void* output, DWORD output_size, DWORD* bytes_returned, DWORD timeout_ms) {
  // The const_cast is needed because DeviceIoControl declares its input buffer without const.
  return RunIo(device, bytes_returned, timeout_ms, [&](HANDLE file, DWORD* done) {
    return DeviceIoControl(file, control_code, const_cast<void*>(input), input_size, output, output_size,
                           done, &device->overlapped);
  });
}

void DevIoSetOpenCallback(HDEVIO device, DEVIO_CALLBACK callback, void* user_data) {
  if (device == nullptr) return;
  DeviceLock lock(device);
  device->open_callback = callback;
  device->open_user_data = user_data;
  // A file that is already open is reported at once, so setting the callback after the first open
  // does not miss it. The call runs under the device lock.
  if (device->file != nullptr && callback != nullptr) callback(device, user_data);
}

void DevIoSetCloseCallback(HDEVIO device, DEVIO_CALLBACK callback, void* user_data) {
  if (device == nullptr) return;
  DeviceLock lock(device);
  device->close_callback = callback;
  device->close_user_data = user_data;
}

// A null device sets the event for all devices. RunIo picks up both events when it starts to wait,
// so a change does not reach a wait already in progress; setting null removes the event.
void DevIoSetAbortEvent(HDEVIO device, HANDLE event) {
  if (device == nullptr) {
    TheLayer().abort_event.store(event);
  } else {
    device->abort_event = event;
  }
}

DWORD DevIoWasClosed(HDEVIO device) {
  return device != nullptr ? device->was_closed : 0;
}

// Needed in event mode only, and before the first DevIoOpen of a class. It succeeds without doing
// anything in Configuration Manager mode or when the thread is already running.
DWORD DevIoStartNotificationThread() {
  Layer& layer = TheLayer();
  if (layer.mode == Mode::kConfigurationManager || layer.thread != nullptr) return ERROR_SUCCESS;
  return CreateNotificationThread() == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

// For a program with its own window: that window's procedure must pass WM_DEVICECHANGE to
// DevIoNotificationCallback. It affects later registrations only; those already made keep their
// old recipient.
void DevIoSetNotificationWindow(HWND window) {
  Layer& layer = TheLayer();
  if (layer.mode != Mode::kEvents) return;
  GlobalLock lock;
  layer.recipient = window;
  layer.recipient_flags = DEVICE_NOTIFY_WINDOW_HANDLE;
}

// The same for a service, whose control handler passes its device events to
// DevIoNotificationCallback.
void DevIoSetNotificationService(SERVICE_STATUS_HANDLE service) {
  Layer& layer = TheLayer();
  if (layer.mode != Mode::kEvents) return;
  GlobalLock lock;
  layer.recipient = service;
  layer.recipient_flags = DEVICE_NOTIFY_SERVICE_HANDLE;
}

DWORD DevIoNotificationCallback(DWORD event_type, void* event_data) {
  if (TheLayer().init_count.load() <= 0) return 0;
  // This event carries no device data, so it is dropped before the global lock is taken.
  if (event_type == DBT_DEVNODES_CHANGED) {
    DebugLine(kLogTrace, u"DevIoNotificationCallback: DBT_DEVNODES_CHANGED\n");
    return 0;
  }
  GlobalLock lock;
  DeviceNotificationCallback(event_type, static_cast<const DEV_BROADCAST_HDR*>(event_data));
  return 0;
}

}  // extern "C"

bool qvsrv::DevIoUsesConfigurationManager() {
  return TheLayer().init_count.load() > 0 && TheLayer().mode == Mode::kConfigurationManager;
}
