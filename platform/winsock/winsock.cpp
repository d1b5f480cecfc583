/*
 * Carries Windows Sockets calls over to the host's descriptors. A call to socket() enters the new
 * descriptor in a table under a handle, bind() looks it up there, and closesocket() removes it.
 * One mutex guards that table and the start-up count, and it is released before a call goes on to
 * the host. Failures are kept as a per-thread code for WSAGetLastError, except that WSAStartup
 * returns its code directly. Only socket(), WSAAddressToStringW and WSACleanup look at the
 * start-up count; bind() and closesocket() rely on the handle alone.
 */
#include "platform/winsock/winsock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/no_destructor.h"
#include "platform/iphlp/address_text.h"
#include "platform/winsock/bsd_socket.h"

namespace {

std::mutex g_mutex;
int g_startups = 0;
// Successful calls leave this as it was, so it means something only right after a failure on the
// same thread.
thread_local int t_last_error = 0;
std::atomic<int> g_bind_failure{0};

struct OpenSocket {
  int fd;
  bool ipv6;
};
// The open sockets by handle (the host descriptor + 1, so that no handle is 0).
std::map<SOCKET, OpenSocket>& Sockets() {
  // Built on first use. Callers hold g_mutex for as long as they use the map or an iterator into
  // it.
  static winhost::NoDestructor<std::map<SOCKET, OpenSocket>> sockets;
  return *sockets;
}

int ToWsaError(int error) {
  switch (error) {
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EACCES:
    case EPERM:
      return WSAEACCES;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case EBADF:
    case ENOTSOCK:
      return WSAENOTSOCK;
    default:
      return WSAEINVAL;
  }
}

int FailWith(int error) {
  t_last_error = error;
  return SOCKET_ERROR;
}

}  // namespace

int WSAStartup(WORD version_requested, LPWSADATA data) {
  if (data == nullptr) return WSAEFAULT;
  // The major version is the low byte: MAKEWORD(3, 0) is 0x0003, which reads as major 3, minor 0.
  const BYTE major = static_cast<BYTE>(version_requested & 0xFF);
  const BYTE minor = static_cast<BYTE>(version_requested >> 8);
  std::memset(data, 0, sizeof *data);
  data->wHighVersion = MAKEWORD(2, 2);
  if (major < 1 || (major == 1 && minor < 1)) {
    data->wVersion = MAKEWORD(2, 2);
    return WSAVERNOTSUPPORTED;
  }
  // Versions from 1.1 to 2.2 are granted as asked; 2.3 or 3.0 comes back as 2.2.
  data->wVersion = major > 2 || (major == 2 && minor > 2) ? MAKEWORD(2, 2) : version_requested;
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  // Counted only after the checks, so a refused start-up must not be paired with a WSACleanup.
  std::lock_guard lock(g_mutex);
  ++g_startups;
  return 0;
}

int WSACleanup() {
  std::lock_guard lock(g_mutex);
  if (g_startups == 0) {
    t_last_error = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  --g_startups;
  return 0;
}

int WSAGetLastError() {
  return t_last_error;
}

int WSAAddressToStringW(LPSOCKADDR address, DWORD address_length, void* /*protocol_info*/, WCHAR* text,
                        DWORD* length) {
  {
    std::lock_guard lock(g_mutex);
    if (g_startups == 0) return FailWith(WSANOTINITIALISED);
  }
  if (address == nullptr || length == nullptr) return FailWith(WSAEFAULT);
  std::string out;
  if (address->sa_family == AF_INET && address_length >= sizeof(SOCKADDR_IN)) {
    SOCKADDR_IN in;
    std::memcpy(&in, address, sizeof in);
    out = winhost::Ipv4Text(in.sin_addr.s_b);
    // htons swaps the two bytes, so it also turns network order back: port 161 is stored as 0xA100
    // and swaps to 0x00A1.
    if (in.sin_port != 0) out.append(1, ':').append(std::to_string(htons(in.sin_port)));
  } else if (address->sa_family == AF_INET6 && address_length >= sizeof(SOCKADDR_IN6)) {
    SOCKADDR_IN6 in6;
    // Copied out because the caller's pointer promises only SOCKADDR's 2-byte alignment, while
    // SOCKADDR_IN6 has 4-byte members.
    std::memcpy(&in6, address, sizeof in6);
    out = winhost::Ipv6Text(in6.sin6_addr.s6_bytes);
    if (in6.sin6_scope_id != 0) out.append(1, '%').append(std::to_string(in6.sin6_scope_id));
    if (in6.sin6_port != 0) {
      // The scope is already in the text, so it ends up inside the brackets: "fe80::1%12" with
      // port 80 becomes "[fe80::1%12]:80".
      out.insert(out.begin(), '[');
      out.append("]:").append(std::to_string(htons(in6.sin6_port)));
    }
  } else {
    return FailWith(WSAEINVAL);
  }
  if (text == nullptr || *length < out.size() + 1) {
    *length = static_cast<DWORD>(out.size() + 1);
    return FailWith(WSAEFAULT);
  }
  std::copy(out.begin(), out.end(), text);
  text[out.size()] = 0;
  *length = static_cast<DWORD>(out.size() + 1);
  return 0;
}

namespace winsock_api {

SOCKET socket(int af, int type, int protocol) {
  {
    std::lock_guard lock(g_mutex);
    if (g_startups == 0) {
      t_last_error = WSANOTINITIALISED;
      return INVALID_SOCKET;
    }
  }
  if (af != AF_INET && af != AF_INET6) {
    t_last_error = WSAEAFNOSUPPORT;
    return INVALID_SOCKET;
  }
  if (type != SOCK_STREAM || (protocol != 0 && protocol != IPPROTO_TCP)) {
    t_last_error = WSAEINVAL;
    return INVALID_SOCKET;
  }
  int error = 0;
  const int fd = winhost::bsd::OpenStream(af == AF_INET6, &error);
  if (fd < 0) {
    t_last_error = ToWsaError(error);
    return INVALID_SOCKET;
  }
  const SOCKET handle = static_cast<SOCKET>(fd) + 1;
  std::lock_guard lock(g_mutex);
  Sockets()[handle] = {fd, af == AF_INET6};
  return handle;
}

int bind(SOCKET s, const SOCKADDR* name, int namelen) {
  OpenSocket open{};
  {
    std::lock_guard lock(g_mutex);
    auto it = Sockets().find(s);
    if (it == Sockets().end()) return FailWith(WSAENOTSOCK);
    open = it->second;
  }
  if (name == nullptr) return FailWith(WSAEFAULT);
  // Comes after the handle and null checks but before those of length and family, so a forced code
  // wins over the latter and the host is never called.
  if (const int forced = g_bind_failure.load(); forced != 0) return FailWith(forced);
  int error = 0;
  if (open.ipv6) {
    if (namelen < static_cast<int>(sizeof(SOCKADDR_IN6))) return FailWith(WSAEFAULT);
    SOCKADDR_IN6 address;
    std::memcpy(&address, name, sizeof address);
    if (address.sin6_family != AF_INET6) return FailWith(WSAEAFNOSUPPORT);
    error = winhost::bsd::BindAddress(open.fd, true, address.sin6_port, address.sin6_addr.s6_bytes,
                                      address.sin6_flowinfo, address.sin6_scope_id);
  } else {
    if (namelen < static_cast<int>(sizeof(SOCKADDR_IN))) return FailWith(WSAEFAULT);
    SOCKADDR_IN address;
    std::memcpy(&address, name, sizeof address);
    if (address.sin_family != AF_INET) return FailWith(WSAEAFNOSUPPORT);
    error = winhost::bsd::BindAddress(open.fd, false, address.sin_port, address.sin_addr.s_b, 0, 0);
  }
  return error == 0 ? 0 : FailWith(ToWsaError(error));
}

int closesocket(SOCKET s) {
  int fd = -1;
  {
    std::lock_guard lock(g_mutex);
    auto it = Sockets().find(s);
    if (it == Sockets().end()) return FailWith(WSAENOTSOCK);
    // The entry goes before the descriptor is closed. Once closed, the host may give the same
    // number to a new socket; descriptor 5 would again be handle 6, and a later erase would remove
    // the new socket's entry.
    fd = it->second.fd;
    Sockets().erase(it);
  }
  winhost::bsd::Close(fd);
  return 0;
}

}  // namespace winsock_api

namespace winhost::winsock {

void SetBindFailureForTesting(int error) {
  g_bind_failure.store(error);
}

}  // namespace winhost::winsock
