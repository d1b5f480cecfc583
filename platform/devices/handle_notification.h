// Device-handle notifications (CM_Register_Notification with CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE): the
// events of the host's device-handle log (handle_events.h) for the device that a handle was opened on.
// CM_Register_Notification and CM_Unregister_Notification hand handle filters and their registrations
// here; the rules of delivery are those of interface notifications (cfgmgr.h).
#pragma once

#include "platform/devices/cfgmgr.h"

namespace winhost::devices {

// CR_INVALID_DATA when the filter's handle is not an open device handle.
CONFIGRET RegisterHandleNotification(HANDLE target, PVOID context, PCM_NOTIFY_CALLBACK callback,
                                     HCMNOTIFICATION* handle);
// Whether the registration is one of this kind (by its handle's form, whether or not it is live).
bool IsHandleNotification(HCMNOTIFICATION handle);
// CR_INVALID_DATA for a handle that is not a live registration.
CONFIGRET UnregisterHandleNotification(HCMNOTIFICATION handle);

}  // namespace winhost::devices
