// The device I/O layer: a handle to a device named by its device-interface class, with overlapped
// reads, writes and device controls under a time-out and abort events, that follows plug-and-play.
//
// The device file opens lazily, on the first I/O (DevIoLock), at the current path of the first present
// interface of the class; it closes when the device is being removed, and the layer learns a new path
// when an interface of the class arrives. Notifications come from the Configuration Manager when
// "CfgMgr32.dll" offers CM_Register_Notification and CM_Unregister_Notification, otherwise as device
// events to a window (the layer's own hidden window on its notification thread, or the caller's) or to
// the caller's service control handler, which forward them to DevIoNotificationCallback.
//
// Every function returns a Win32 error code (0 success) unless stated: 2 while the class has no present
// device or it is being removed, 1006 when the file was closed by a removal and automatic reopening is
// off, 995 when a wait ended by time-out or abort (the I/O is cancelled and waited for, never left
// pending), 14 when no record could be made.
#pragma once

#include "platform/base/types.h"
#include "platform/service/service.h"
#include "platform/window/window.h"

struct DEVIO_DEVICE;
using HDEVIO = DEVIO_DEVICE*;

extern "C" {

using DEVIO_CALLBACK = void (*)(HDEVIO device, void* user_data);

// Counted: the first call sets the layer up and chooses the notification mode.
void DevIoInitialize();
// The call that brings the count to 0 stops the notification thread, closes every device still open
// and frees every interface record.
void DevIoTerminate();

// A handle to the device of the interface class; no file is opened here. `auto_reopen`: after a removal
// closed the file, the next I/O opens it again (else it fails with 1006 until DevIoReopen).
DWORD DevIoOpen(const GUID* interface_class, int auto_reopen, HDEVIO* device);
// Null is ignored; runs no close callback.
void DevIoClose(HDEVIO device);

// One I/O at a time per device (the record's OVERLAPPED); the transferred count is set to 0 first.
DWORD DevIoReadWithTimeout(HDEVIO device, void* buffer, DWORD length, DWORD* bytes_read, DWORD timeout_ms);
DWORD DevIoWriteWithTimeout(HDEVIO device, const void* buffer, DWORD length, DWORD* bytes_written,
                            DWORD timeout_ms);
DWORD DevIoControlWithTimeout(HDEVIO device, DWORD control_code, const void* input, DWORD input_size,
                              void* output, DWORD output_size, DWORD* bytes_returned, DWORD timeout_ms);

// 0 when the file is open (opening it when it is not); 2 when the interface has no path or is removed.
DWORD DevIoReopen(HDEVIO device);
// 0 with the device's lock held and the open file in *file; otherwise the error, the lock released.
DWORD DevIoLock(HDEVIO device, HANDLE* file);
void DevIoUnlock(HDEVIO device);

// Run after every successful open (at once when the file is open and a callback is given) and after
// every close of an open file.
void DevIoSetOpenCallback(HDEVIO device, DEVIO_CALLBACK callback, void* user_data);
void DevIoSetCloseCallback(HDEVIO device, DEVIO_CALLBACK callback, void* user_data);
// A null device sets the process-wide abort event, which ends the waits of every device.
void DevIoSetAbortEvent(HDEVIO device, HANDLE event);
DWORD DevIoWasClosed(HDEVIO device);

// Event mode: starts the layer's notification thread with its hidden window, which becomes the
// recipient; 0 in Configuration Manager mode (nothing to do) or when it runs, 31 when it can't start.
DWORD DevIoStartNotificationThread();
// Event mode: a window (flags 0) or a service status handle (DEVICE_NOTIFY_SERVICE_HANDLE) becomes the
// recipient of the registrations made from then on; nothing in Configuration Manager mode.
void DevIoSetNotificationWindow(HWND window);
void DevIoSetNotificationService(SERVICE_STATUS_HANDLE service);
// The caller's window procedure (WM_DEVICECHANGE: wparam, lparam) or service control handler
// (SERVICE_CONTROL_DEVICEEVENT: event type, event data) forwards device events here; always 0.
DWORD DevIoNotificationCallback(DWORD event_type, void* event_data);

}  // extern "C"

namespace qvsrv {

// Whether the layer works in Configuration Manager mode (for diagnostics and tests; false before the
// first DevIoInitialize).
bool DevIoUsesConfigurationManager();

}  // namespace qvsrv
