// Socket addresses, one declaration for Windows Sockets and the IP Helper's adapter list: the family in
// host order, the port and the address bytes in network order.
#pragma once

#include "platform/base/types.h"

using ADDRESS_FAMILY = USHORT;
constexpr ADDRESS_FAMILY AF_UNSPEC = 0;
constexpr ADDRESS_FAMILY AF_INET = 2;
constexpr ADDRESS_FAMILY AF_INET6 = 23;

struct SOCKADDR {
  ADDRESS_FAMILY sa_family;
  CHAR sa_data[14];
};
using LPSOCKADDR = SOCKADDR*;

struct IN_ADDR {
  BYTE s_b[4];
};
struct SOCKADDR_IN {
  ADDRESS_FAMILY sin_family;
  USHORT sin_port;
  IN_ADDR sin_addr;
  CHAR sin_zero[8];
};

struct IN6_ADDR {
  BYTE s6_bytes[16];
};
struct SOCKADDR_IN6 {
  ADDRESS_FAMILY sin6_family;
  USHORT sin6_port;
  ULONG sin6_flowinfo;
  IN6_ADDR sin6_addr;
  ULONG sin6_scope_id;
};
static_assert(sizeof(SOCKADDR) == 16 && sizeof(SOCKADDR_IN) == 16 && sizeof(SOCKADDR_IN6) == 28);
