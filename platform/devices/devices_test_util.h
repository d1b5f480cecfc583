// Helpers shared by the device stand-in's tests: two interface classes, a socket file standing for a
// listening device endpoint, and the interface list of a class as strings.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/cfgmgr.h"

namespace devicestest {

constexpr GUID kClassA = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
constexpr GUID kClassB = {0x0A0B0C0D, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};

// Leaves a socket file behind, as a device endpoint whose server is listening would.
inline void MakeSocketFile(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// The interface paths of `cls`, from a list sized by CM_Get_Device_Interface_List_Size.
inline std::vector<std::u16string> ReadInterfaceList(const GUID& cls,
                                                     ULONG flags = CM_GET_DEVICE_INTERFACE_LIST_PRESENT) {
  ULONG size = 0;
  EXPECT_EQ(CM_Get_Device_Interface_List_Size(&size, &cls, nullptr, flags), CR_SUCCESS);
  std::vector<WCHAR> buffer(size);
  EXPECT_EQ(CM_Get_Device_Interface_List(&cls, nullptr, buffer.data(), size, flags), CR_SUCCESS);
  std::vector<std::u16string> paths;
  for (std::size_t i = 0; i < buffer.size() && buffer[i] != 0;) {
    std::u16string path(buffer.data() + i);
    i += path.size() + 1;
    paths.push_back(std::move(path));
  }
  EXPECT_TRUE(!buffer.empty() && buffer.back() == 0);
  return paths;
}

}  // namespace devicestest
