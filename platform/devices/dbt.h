// Device broadcasts to a window or a service: RegisterDeviceNotificationW and the WM_DEVICECHANGE /
// SERVICE_CONTROL_DEVICEEVENT data.
//
// A registration names its recipient (a window handle, or with DEVICE_NOTIFY_SERVICE_HANDLE the status
// handle of a service of this process) and a filter: DEV_BROADCAST_DEVICEINTERFACE_W for the arrivals
// (DBT_DEVICEARRIVAL) and removals (DBT_DEVICEREMOVECOMPLETE) of one interface class (every class with
// DEVICE_NOTIFY_ALL_INTERFACE_CLASSES), or DEV_BROADCAST_HANDLE for the removal queries and removals of
// the device a handle is open on (DBT_DEVICEQUERYREMOVE, DBT_DEVICEQUERYREMOVEFAILED,
// DBT_DEVICEREMOVEPENDING, DBT_DEVICEREMOVECOMPLETE; the data's dbch_hdevnotify is the registration).
//
// Events come as the configuration manager's notifications do (cfgmgr.h), one at a time and in order.
// A window gets WM_DEVICECHANGE (wparam the DBT_ code, lparam the broadcast) sent to its own thread,
// which serves it inside GetMessage; a service gets SERVICE_CONTROL_DEVICEEVENT through its handler on
// the dispatcher's thread (event type the DBT_ code, event data the broadcast). The data lives until the
// window procedure or the handler returns.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

struct HDEVNOTIFY__;
using HDEVNOTIFY = HDEVNOTIFY__*;

constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000u;
constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x00000001u;
constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x00000004u;

constexpr DWORD DBT_DEVNODES_CHANGED = 0x0007;
constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
constexpr DWORD DBT_DEVICEQUERYREMOVE = 0x8001;
constexpr DWORD DBT_DEVICEQUERYREMOVEFAILED = 0x8002;
constexpr DWORD DBT_DEVICEREMOVEPENDING = 0x8003;
constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;

constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005u;
constexpr DWORD DBT_DEVTYP_HANDLE = 0x00000006u;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};

// The name runs past the declared one-character array, to dbcc_size.
struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];
};
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == 28);

struct DEV_BROADCAST_HANDLE {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
  HANDLE dbch_handle;
  HDEVNOTIFY dbch_hdevnotify;
  GUID dbch_eventguid;
  LONG dbch_nameoffset;
  BYTE dbch_data[1];
};
static_assert(offsetof(DEV_BROADCAST_HANDLE, dbch_hdevnotify) == 24);

// ERROR_INVALID_PARAMETER for a null recipient or filter, a filter of another size or type, or flags
// that don't fit the recipient; ERROR_INVALID_WINDOW_HANDLE for a window that does not exist;
// ERROR_INVALID_HANDLE for a service handle of no service of this process, or a handle filter whose
// handle is not an open device handle.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
// Stops the delivery; waits for an event of the registration being delivered on another thread.
// ERROR_INVALID_HANDLE for a handle that is not a live registration.
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
