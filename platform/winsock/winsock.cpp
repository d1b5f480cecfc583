#include "platform/winsock/winsock.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex g_mutex;
int g_startups = 0;
thread_local int t_last_error = 0;

}  // namespace

int WSAStartup(WORD version_requested, LPWSADATA data) {
  if (data == nullptr) return WSAEFAULT;
  const BYTE major = static_cast<BYTE>(version_requested & 0xFF);
  const BYTE minor = static_cast<BYTE>(version_requested >> 8);
  std::memset(data, 0, sizeof *data);
  data->wHighVersion = MAKEWORD(2, 2);
  if (major < 1 || (major == 1 && minor < 1)) {
    data->wVersion = MAKEWORD(2, 2);
    return WSAVERNOTSUPPORTED;
  }
  data->wVersion = major > 2 || (major == 2 && minor > 2) ? MAKEWORD(2, 2) : version_requested;
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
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
