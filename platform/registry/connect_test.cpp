/*
 * Connects with a null, an empty, the host's own and a foreign machine name, and checks that only
 * the foreign one is refused, as is a root that cannot be connected to.
 */
#include <gtest/gtest.h>

#include "platform/base/system.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

TEST(RegConnectRegistry, OnlyThisHost) {
  winhost::testing::TempHostRoot root;
  HKEY key = nullptr;
  EXPECT_EQ(RegConnectRegistryW(nullptr, HKEY_LOCAL_MACHINE, &key), ERROR_SUCCESS);
  EXPECT_EQ(key, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegConnectRegistryA("", HKEY_USERS, &key), ERROR_SUCCESS);
  EXPECT_EQ(key, HKEY_USERS);

  WCHAR own[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(own, &size));
  std::u16string unc = u"\\\\" + std::u16string(own, size);
  EXPECT_EQ(RegConnectRegistryW(unc.c_str(), HKEY_LOCAL_MACHINE, &key), ERROR_SUCCESS);

  // `key` still holds HKEY_LOCAL_MACHINE from the call before, so null afterwards proves that the
  // failed call cleared it.
  EXPECT_EQ(RegConnectRegistryA("\\\\elsewhere-host", HKEY_LOCAL_MACHINE, &key), ERROR_BAD_NETPATH);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegConnectRegistryA(nullptr, HKEY_CURRENT_USER, &key), ERROR_INVALID_HANDLE);
}

}  // namespace
