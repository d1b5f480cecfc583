// The host's own BSD sockets behind the Windows Sockets stand-in. Kept apart from winsock.h, whose
// Win32 names (socket, bind, AF_INET6 = 23) differ from the host's.
#pragma once

#include <cstdint>

namespace winhost::bsd {

// A stream socket of IPv4 (or IPv6), close-on-exec; -1 and *error (errno) when it cannot be made.
int OpenStream(bool ipv6, int* error);
// Binds to a raw address of the family (bytes as the host's sockaddr_in / sockaddr_in6 take them:
// port in network order, address bytes); 0, or the errno of the failure.
int BindAddress(int fd, bool ipv6, std::uint16_t port_network_order, const std::uint8_t* address,
                std::uint32_t flow_info, std::uint32_t scope_id);
// 0 or errno.
int Close(int fd);

}  // namespace winhost::bsd
