// Windows Sockets: start-up and clean-up, and stream sockets over the host's BSD sockets.
//
// The socket calls keep their Win32 names for the caller but live in namespace winsock_api (brought
// in by using-declarations), so that they never stand in for the C library's socket() and bind() of
// the same names in the rest of the process. A file that includes this header does not include the
// host's socket headers.
//
// Start-up and clean-up. The count of WSAStartup calls is kept per process: every
// successful WSAStartup needs its WSACleanup, and a WSACleanup without a start-up fails with
// WSANOTINITIALISED.
#pragma once

#include "platform/base/types.h"
#include "platform/winsock/socket_address.h"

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

constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENOBUFS = 10055;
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

// The text of a socket address: "10.20.30.17" or "fe80::1", with "%scope" behind an IPv6 address whose
// scope id is set, and a port as "a.b.c.d:port" or "[address%scope]:port" when it is not 0. 0, or
// SOCKET_ERROR with WSAGetLastError: WSANOTINITIALISED without a start-up, WSAEFAULT when *length
// characters can't hold the text and its NUL (*length then gives the size needed), WSAEINVAL for a null
// or short address or another family.
int WSAAddressToStringW(LPSOCKADDR address, DWORD address_length, void* protocol_info, WCHAR* text,
                        DWORD* length);

// Sockets.
using SOCKET = UINT_PTR;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCK_STREAM = 1;
constexpr ULONG INADDR_NONE = 0xFFFFFFFFu;
constexpr int IPPROTO_TCP = 6;

namespace winsock_api {

constexpr USHORT htons(USHORT value) {
  return static_cast<USHORT>((value >> 8) | (value << 8));
}

// A socket of AF_INET or AF_INET6 and SOCK_STREAM (protocol 0 or IPPROTO_TCP); INVALID_SOCKET and
// WSAGetLastError otherwise: WSANOTINITIALISED without a start-up, WSAEAFNOSUPPORT for another family
// or a family the host lacks, WSAEINVAL for another type.
SOCKET socket(int af, int type, int protocol);
// Binds to the SOCKADDR_IN / SOCKADDR_IN6 of the socket's family. 0, or SOCKET_ERROR with
// WSAGetLastError: WSAEADDRINUSE (address taken), WSAEACCES (no right to the port), WSAEFAULT (short
// or null address), WSAENOTSOCK (not a socket), WSAEINVAL.
int bind(SOCKET s, const SOCKADDR* name, int namelen);
// 0, or SOCKET_ERROR with WSAENOTSOCK.
int closesocket(SOCKET s);

// The IPv4 address of a dotted text ("a.b.c.d", or "a.b.c", "a.b", "a" with the last part filling the
// rest; each part decimal, octal with a leading 0 or hexadecimal with 0x), in network byte order (the
// first part is the first byte in memory). INADDR_NONE for a null or empty text, a part out of range,
// or anything but a blank after the address; "255.255.255.255" also gives INADDR_NONE's value.
ULONG inet_addr(const char* cp);

}  // namespace winsock_api

using winsock_api::bind;
using winsock_api::closesocket;
using winsock_api::htons;
using winsock_api::inet_addr;
using winsock_api::socket;

namespace winhost::winsock {

// For tests: every following bind fails with `error` (a WSAE* code), or works again with 0.
void SetBindFailureForTesting(int error);

}  // namespace winhost::winsock
