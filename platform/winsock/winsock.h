// Windows Sockets start-up and clean-up. The count of WSAStartup calls is kept per process: every
// successful WSAStartup needs its WSACleanup, and a WSACleanup without a start-up fails with
// WSANOTINITIALISED.
#pragma once

#include "platform/base/types.h"

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
using LPWSADATA = WSADATA*;

constexpr int WSAEFAULT = 10014;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int SOCKET_ERROR = -1;

constexpr WORD MAKEWORD(BYTE low, BYTE high) {
  return static_cast<WORD>(low | (high << 8));
}

// 0 on success (the count goes up); WSAVERNOTSUPPORTED for a version below 1.1 (nothing counted),
// WSAEFAULT for a null `data`. Versions above 2.2 are granted as 2.2.
int WSAStartup(WORD version_requested, LPWSADATA data);
// 0, lowering the count; SOCKET_ERROR with WSANOTINITIALISED (WSAGetLastError) without a start-up.
int WSACleanup();
int WSAGetLastError();
