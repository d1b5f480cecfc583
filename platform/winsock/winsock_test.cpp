// Winsock start-up is counted: each start-up needs its clean-up, one too many fails.
#include <gtest/gtest.h>

#include "platform/winsock/winsock.h"
// The IP Helper shares the socket addresses: a file may use both.
#include "platform/iphlp/iphlp.h"

TEST(WinsockTest, StartupsAreCounted) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  ASSERT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

namespace {

SOCKADDR_IN Any4(USHORT port) {
  SOCKADDR_IN address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  return address;
}

}  // namespace

// Binding maps the host's errors to Winsock codes; the hook forces a failure.
TEST(WinsockTest, SocketsBindAndReportTakenPorts) {
  WSADATA data;
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(socket(99, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);

  SOCKET first = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(first, INVALID_SOCKET);
  SOCKADDR_IN address = Any4(0);
  EXPECT_EQ(bind(first, reinterpret_cast<SOCKADDR*>(&address), 8), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  // A free port of the host, then the same port again: in use.
  address.sin_addr.s_b[0] = 127;
  address.sin_addr.s_b[3] = 1;
  int bound_port = 0;
  for (USHORT port = 47311; port < 47411 && bound_port == 0; ++port) {
    address.sin_port = htons(port);
    if (bind(first, reinterpret_cast<SOCKADDR*>(&address), sizeof address) == 0) bound_port = port;
  }
  ASSERT_NE(bound_port, 0);
  // A socket only holds the port once it listens or is bound; a second bind on the same port fails.
  SOCKET second = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(second, INVALID_SOCKET);
  EXPECT_EQ(bind(second, reinterpret_cast<SOCKADDR*>(&address), sizeof address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);

  SOCKET third = socket(AF_INET, SOCK_STREAM, 0);
  SOCKADDR_IN free_address = Any4(0);
  winhost::winsock::SetBindFailureForTesting(WSAEACCES);
  EXPECT_EQ(bind(third, reinterpret_cast<SOCKADDR*>(&free_address), sizeof free_address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEACCES);
  winhost::winsock::SetBindFailureForTesting(0);
  EXPECT_EQ(bind(third, reinterpret_cast<SOCKADDR*>(&free_address), sizeof free_address), 0);

  EXPECT_EQ(closesocket(first), 0);
  EXPECT_EQ(closesocket(second), 0);
  EXPECT_EQ(closesocket(third), 0);
  EXPECT_EQ(closesocket(first), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(WSACleanup(), 0);
}
