// The host's device-handle events: what happens to a device while handles are open on it, for every
// process of the host, as one append-only log ($WINHOST_ROOT/devices/handle-events).
//
// A removal query asks the holders of handles to let a device go (`winhost device query-remove NAME`):
// they get CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, then CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED when the
// removal is refused, or CM_NOTIFY_ACTION_DEVICEREMOVEPENDING when it goes ahead. A device endpoint that
// goes away announces CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE. Processes that registered a device-handle
// notification on a handle of that device (CM_Register_Notification, RegisterDeviceNotificationW)
// receive each event in order.
//
// One event a line, two fields separated by a single space, the device named as its endpoint is:
//
//   query-remove|query-remove-failed|remove-pending|remove-complete  DEVICE-NAME
//
// Writers append whole lines under an exclusive lock of the file; readers skip a malformed line and
// leave a line without its newline for the next read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace winhost::devices {

struct HandleEvent {
  DWORD action = 0;  // CM_NOTIFY_ACTION_DEVICEQUERYREMOVE .. CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE
  std::string device;
};

// $WINHOST_ROOT/devices/handle-events.
std::string HandleEventLogPath();

std::string FormatHandleEvent(const HandleEvent& event);
// False for a line that is not a well-formed event (unknown action, a name that is no device name).
bool ParseHandleEvent(std::string_view line, HandleEvent* event);

// Appends the events in one write; false, with the reason in *error, when the log can't be written.
bool AppendHandleEvents(const std::vector<HandleEvent>& events, std::string* error);

// A removal query of a present device endpoint: query-remove, then query-remove-failed (refused) or
// remove-pending. False, with the reason in *error, when no such device is present.
bool QueryRemoveDevice(std::string_view device, bool refuse, std::string* error);

// Announces that a device is gone (remove-complete): a device endpoint calls it as it goes away.
bool AnnounceDeviceRemoved(std::string_view device, std::string* error);

// Follows the log from a position on.
class HandleEventReader {
 public:
  struct Entry {
    std::uint64_t offset;  // where the event's line begins in the log
    HandleEvent event;
  };

  HandleEventReader(std::string path, std::uint64_t offset) : path_(std::move(path)), offset_(offset) {}

  // The events of the whole lines appended since the last call; a log that shrank is read again from
  // its start.
  std::vector<Entry> ReadNew();

 private:
  std::string path_;
  std::uint64_t offset_;
};

}  // namespace winhost::devices
