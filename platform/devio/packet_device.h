// The packet device: a handle to a device endpoint in $WINHOST_ROOT/devices/ (see packet_wire.h for
// what travels over the connection).
#pragma once

#include <memory>
#include <string>

#include "platform/devio/device_model.h"

namespace winhost::devio {

// Connects to the endpoint's socket: ERROR_FILE_NOT_FOUND when nothing serves it.
DWORD OpenPacketDevice(const std::string& socket_path, std::shared_ptr<DeviceFile>* file);

}  // namespace winhost::devio
