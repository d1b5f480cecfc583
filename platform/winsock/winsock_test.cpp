// Winsock start-up is counted: each start-up needs its clean-up, one too many fails.
#include <gtest/gtest.h>

#include "platform/winsock/winsock.h"
// The IP Helper shares the socket addresses: a file may use both.
#include "platform/iphlp/iphlp.h"

// Two start-ups succeed, so two clean-ups must succeed and the third must fail. That only holds if
// the refused calls in between added nothing and the count was 0 at the start.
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
  // Expects a start-up count of 0, so tests that run earlier in the process have to balance their
  // start-ups.
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(socket(99, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);

  SOCKET first = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(first, INVALID_SOCKET);
  SOCKADDR_IN address = Any4(0);
  // 8 bytes are fewer than the 16 of SOCKADDR_IN, so the call fails before it reaches the host and
  // `first` is still unbound for the loop below.
  EXPECT_EQ(bind(first, reinterpret_cast<SOCKADDR*>(&address), 8), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  // A free port of the host, then the same port again: in use.
  address.sin_addr.s_b[0] = 127;
  address.sin_addr.s_b[3] = 1;
  int bound_port = 0;
  // Tries up to 100 ports, 47311 to 47410, since some may be taken on the host. The loop ends at
  // the first success, with that port still in `address` for the second bind.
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
  // The forced failure holds for the whole process until it is set back to 0. `third` is not bound
  // by the failed call, so the same socket can be bound afterwards; port 0 lets the host choose a
  // free one.
  winhost::winsock::SetBindFailureForTesting(WSAEACCES);
  EXPECT_EQ(bind(third, reinterpret_cast<SOCKADDR*>(&free_address), sizeof free_address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEACCES);
  winhost::winsock::SetBindFailureForTesting(0);
  EXPECT_EQ(bind(third, reinterpret_cast<SOCKADDR*>(&free_address), sizeof free_address), 0);

  EXPECT_EQ(closesocket(first), 0);
  EXPECT_EQ(closesocket(second), 0);
  EXPECT_EQ(closesocket(third), 0);
  // The handle left the table with the first close. No socket is made in between, as a new one
  // could be given the same handle.
  EXPECT_EQ(closesocket(first), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(WSACleanup(), 0);
}

namespace {

TEST(WinsockAddressText, AddressesPortsAndScopes) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  // `room` is both the buffer's size and the length passed in. A failure gives an empty text, with
  // the length as the call left it.
  auto text_of = [](const void* address, DWORD size, DWORD room = 64) {
    std::u16string text(room, u'\0');
    DWORD length = room;
    const int result = WSAAddressToStringW(static_cast<LPSOCKADDR>(const_cast<void*>(address)), size, nullptr,
                                           text.data(), &length);
    return std::make_pair(result == 0 ? std::u16string(text.c_str()) : std::u16string(), length);
  };
  SOCKADDR_IN in{};
  in.sin_family = AF_INET;
  in.sin_addr = {{10, 20, 30, 17}};
  EXPECT_EQ(text_of(&in, sizeof in).first, u"10.20.30.17");
  in.sin_port = htons(161);
  EXPECT_EQ(text_of(&in, sizeof in).first, u"10.20.30.17:161");
  SOCKADDR_IN6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_addr = {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x3e, 0xa8, 0x2a, 0xff, 0xfe, 0x4e, 0x10, 0xb0}};
  EXPECT_EQ(text_of(&in6, sizeof in6).first, u"fe80::3ea8:2aff:fe4e:10b0");
  // The text has 25 characters, so a room of 25 is one short: the NUL makes it 26.
  EXPECT_EQ(text_of(&in6, sizeof in6, 25), std::make_pair(std::u16string(), DWORD{26}))
      << "too small: the size needed";
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  in6.sin6_scope_id = 12;
  in6.sin6_port = htons(80);
  EXPECT_EQ(text_of(&in6, sizeof in6).first, u"[fe80::3ea8:2aff:fe4e:10b0%12]:80");
  // 27 bytes instead of 28: the family matches but the size does not, which ends in WSAEINVAL.
  EXPECT_EQ(text_of(&in6, sizeof in6 - 1).first, u"");
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL) << "a short address";
  ASSERT_EQ(WSACleanup(), 0);
  // The address itself is good; the start-up check comes before any look at it.
  EXPECT_EQ(text_of(&in, sizeof in).first, u"");
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

}  // namespace

TEST(WinsockTest, InetAddrTakesTheDottedForms) {
  struct Case {
    const char* text;
    BYTE bytes[4];  // in memory, network order
    bool valid;
  };
  const Case cases[] = {
      {"192.168.7.20", {192, 168, 7, 20}, true},
      {"10.0.0.1 trailing", {10, 0, 0, 1}, true},
      {"1.2.3", {1, 2, 0, 3}, true},       // the last part fills 16 bits
      {"1.70000", {1, 1, 17, 112}, true},  // and 24
      {"3232237332", {192, 168, 7, 20}, true},
      {"0x7f.1", {127, 0, 0, 1}, true},
      {"010.0.0.1", {8, 0, 0, 1}, true},  // octal
      {"255.255.255.255", {255, 255, 255, 255}, true},
      {"", {}, false},
      {"256.1.1.1", {}, false},
      {"1.2.3.4.5", {}, false},
      {"1.2.3.256", {}, false},
      {"1..2", {}, false},
      {"1.2.3.4x", {}, false},
      {"08.1.1.1", {}, false},
      {"0x", {}, false},
      {"4294967296", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ULONG address = inet_addr(c.text);
    if (!c.valid) {
      EXPECT_EQ(address, INADDR_NONE);
      continue;
    }
    const ULONG expected =
        c.bytes[0] | (c.bytes[1] << 8) | (c.bytes[2] << 16) | (static_cast<ULONG>(c.bytes[3]) << 24);
    EXPECT_EQ(address, expected);
  }
  EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}
