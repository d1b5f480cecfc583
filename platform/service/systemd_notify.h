// Reports a service's state to systemd when it started the process (NOTIFY_SOCKET is set).
#pragma once

#include <string_view>

namespace winhost::service {

// Sends one notification datagram ("READY=1", "STOPPING=1", "STATUS=..."); false when NOTIFY_SOCKET is
// unset, names no usable socket, or the datagram could not be sent.
bool NotifySystemd(std::string_view message);

}  // namespace winhost::service
