/*
 * Makes, binds and closes the host's stream sockets behind plain integer and byte parameters, so
 * that callers need none of the host's socket headers. It keeps no state: the caller owns each
 * descriptor from OpenStream until it passes it to Close.
 */
#include "platform/winsock/bsd_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace winhost::bsd {

int OpenStream(bool ipv6, int* error) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  // On success *error stays as the caller set it.
  if (fd < 0 && error != nullptr) *error = errno;
  return fd;
}

int BindAddress(int fd, bool ipv6, std::uint16_t port_network_order, const std::uint8_t* address,
                std::uint32_t flow_info, std::uint32_t scope_id) {
  int result = 0;
  if (ipv6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = port_network_order;
    sa.sin6_flowinfo = flow_info;
    // The caller's buffer must hold 16 bytes here.
    std::memcpy(&sa.sin6_addr, address, 16);
    sa.sin6_scope_id = scope_id;
    result = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = port_network_order;
    std::memcpy(&sa.sin_addr, address, 4);
    result = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  }
  return result == 0 ? 0 : errno;
}

int Close(int fd) {
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace winhost::bsd
