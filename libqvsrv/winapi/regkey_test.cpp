// The library's registry key wrapper: the edge cases its callers meet beyond the service's.
#include "libqvsrv/winapi/regkey.h"

#include <gtest/gtest.h>

#include "platform/testing/host_root.h"

namespace {

class QvsrvRegKey : public ::testing::Test {
 protected:
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(QvsrvRegKey, EmptyPathsMissingKeysAndExactSizes) {
  qvsrv::RegKey bare(u"HKLM:");
  EXPECT_FALSE(bare.Open());
  EXPECT_FALSE(bare.Create(REG_OPTION_NON_VOLATILE));
  DWORD type = 0;
  DWORD size = 0;
  EXPECT_EQ(static_cast<LSTATUS>(ERROR_NOT_READY), bare.GetValue(u"x", &type, nullptr, &size));
  EXPECT_EQ(static_cast<LSTATUS>(ERROR_NOT_READY), bare.SetValue(u"x", REG_DWORD, "\1\0\0\0", 4));

  // Deleting a value of a missing key creates the key and fails.
  qvsrv::RegKey key(u"hklm:\\/Software\\QvsrvTest");
  EXPECT_FALSE(key.DeleteValue(u"none"));
  EXPECT_TRUE(qvsrv::RegKey::KeyExists(u"HKLM:Software\\QvsrvTest"));

  ASSERT_TRUE(key.SetValue(u"Three", u"abc", REG_SZ));  // 8 bytes with the terminator
  WCHAR buffer[4];
  EXPECT_FALSE(key.GetValue(u"Three", buffer, 4));  // 8 bytes = 2 × 4: no room for the terminator
  WCHAR room[5];
  EXPECT_TRUE(key.GetValue(u"Three", room, 5));
  EXPECT_EQ(u"abc", std::u16string(room));

  // A key opened read-only is written through the create path with the same access.
  qvsrv::RegKey reader(u"HKLM:Software\\QvsrvTest", KEY_READ);
  ASSERT_TRUE(reader.Open());
  EXPECT_FALSE(reader.SetValue(u"V", DWORD{1}));  // KEY_READ does not allow the write
  reader.SetAccess(KEY_READ | KEY_WRITE);         // for the next open or create
  reader.Close();
  EXPECT_TRUE(reader.SetValue(u"V", DWORD{1}));

  ASSERT_TRUE(qvsrv::RegKey(u"HKCU:Software\\X").SetValue(u"V", DWORD{1}));
  ASSERT_TRUE(qvsrv::RegKey(u"HKLM:Software\\X").SetValue(u"V", DWORD{1}));
  EXPECT_TRUE(qvsrv::RegKey::DeleteTree(HKEY_CURRENT_USER, u"Software\\X"));
  EXPECT_FALSE(qvsrv::RegKey::KeyExists(HKEY_CURRENT_USER, u"Software\\X"));
  EXPECT_TRUE(qvsrv::RegKey::KeyExists(u"HKLM:Software\\X"));
  EXPECT_TRUE(qvsrv::RegKey::DeleteTree(HKEY_CURRENT_USER, u"HKLM:Software\\X"));
  EXPECT_FALSE(qvsrv::RegKey::KeyExists(u"HKLM:Software\\X"));
}

}  // namespace
