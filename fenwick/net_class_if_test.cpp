// The network-class interfaces: the path filter's 17 texts (substrings of the lower-cased path), the
// names and sizes an interface hands out, and the sample's list.
#include "fenwick/net_class_if.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fenwick/fenwick_lab.h"
#include "fenwick/report.h"
#include "platform/base/text.h"
#include "platform/devices/device_tree.h"
#include "platform/testing/host_root.h"

namespace {

// The LAN class and an instance GUID, appended to the paths below. It contains none of the
// filter's texts, so the part before it alone decides, and its last backslash marks where the
// device name begins.
constexpr char16_t kLanTail[] =
    u"#{ad498944-762f-11d0-8dcb-00c04fc3358c}\\{8e41d2a3-6b7c-4c1d-a0e5-1f2b3c4d5e60}";

// Checks on each call that data comes back exactly when the result is 0, so every row of the table
// tests that rule too.
DWORD Filter(const std::u16string& path) {
  MallocPtr<BYTE> data;
  const DWORD result = IsSupportedNetInterface(path.size(), path.c_str(), &data);
  EXPECT_EQ(result == 0, data != nullptr);
  return result;
}

TEST(NetClassIf, TheSeventeenPathsInAnyCase) {
  // The rows in capitals pass only because the path is lower-cased before the search. The refused
  // ones include near misses: "ms_loop" is not "msloop", and "pci" without "#ven" is too short.
  const struct {
    const char16_t* path;
    bool supported;
  } cases[] = {
      {u"\\\\?\\PCI#VEN_8086&DEV_1572&SUBSYS_00078086&REV_02#4&1c2a0004&0&0004", true},
      {u"\\\\?\\root#kz_kpzteammp#0000", true},
      {u"\\\\?\\ROOT#NET#0000", true},
      {u"\\\\?\\root#vmware#0000", true},
      {u"\\\\?\\root#msloop#0000", true},
      {u"\\\\?\\ebdrv#l2nd&pci_1657#1", true},
      {u"\\\\?\\b06bdrv#l2nd&pci_1657#1", true},
      {u"\\\\?\\mlx4#connectx_eth&1#1", true},
      {u"\\\\?\\mlx4#connectx-3_eth&1#1", true},
      {u"\\\\?\\mlx4#connectx-3pro_eth&1#1", true},
      {u"\\\\?\\iba#ipoib#1", true},
      {u"\\\\?\\iba#connectx-3_ipoib#1", true},
      {u"\\\\?\\iba#connectx-3pro_ipoib#1", true},
      {u"\\\\?\\qebdrv#l2nd#1", true},
      {u"\\\\?\\pci#x#ndis&ven_1924&dev_0903#1", true},  // anywhere in the path
      {u"\\\\?\\COMPOSITEBUS#MS_IMPLAT_MP#5&2a9c5e11&0&{d4b2f610-3c8e-4a57-b1d9-6e0f2a4c8b19}", true},
      {u"\\\\?\\root#ms_bridgemp#0000", true},
      {u"\\\\?\\swd#msrras#ms_ndiswanip", false},
      {u"\\\\?\\usb#vid_0b95&pid_1790#1", false},
      {u"\\\\?\\root#ms_loop#0000", false},
      {u"\\\\?\\pci", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    const std::u16string path = std::u16string(c.path) + kLanTail;
    // The empty row is passed without the tail, so that a path of length 0 is tested as well. 13
    // is ERROR_INVALID_DATA.
    EXPECT_EQ(Filter(c.path[0] == 0 ? std::u16string() : path), c.supported ? 0u : 13u)
        << winhost::WideToUtf8(c.path);
  }
}

TEST(NetClassIf, NamesAndSizesOfAnInterface) {
  const std::u16string path = std::u16string(u"\\\\?\\PCI#VEN_8086&DEV_1572#4&1c2a0004&0&0004") + kLanTail;
  MallocPtr<BYTE> data;
  ASSERT_EQ(IsSupportedNetInterface(path.size(), path.c_str(), &data), 0u);
  CNetClassIf net_if(std::move(data));
  EXPECT_EQ(std::u16string(net_if.device_name()), u"{8e41d2a3-6b7c-4c1d-a0e5-1f2b3c4d5e60}") << "lower case";
  // A GUID has 36 characters and its braces make 38, so the size is 88 bytes.
  EXPECT_EQ(net_if.device_name_size(), 2u * 38 + 12);
  EXPECT_EQ(net_if.path_size(), 2 * (path.size() + 1));
  // The sizes are in bytes, hence the division by 2 for characters. Filling with '#' means that a
  // terminator found afterwards was written by the call and was not there before.
  std::vector<WCHAR> name(net_if.device_name_size() / 2, u'#');
  ASSERT_EQ(net_if.GetNdisDeviceName(name.data()), 0u);
  EXPECT_EQ(std::u16string(name.data()), u"\\\\.\\{8e41d2a3-6b7c-4c1d-a0e5-1f2b3c4d5e60}");
  std::vector<WCHAR> copy(net_if.path_size() / 2, u'#');
  ASSERT_EQ(net_if.GetDevicePath(copy.data()), 0u);
  EXPECT_EQ(copy.back(), 0) << "the terminator is part of the path size";
  EXPECT_EQ(net_if.GetNdisDeviceName(nullptr), kReportNoMemory);
  EXPECT_EQ(net_if.GetDevicePath(nullptr), kReportNoMemory);

  // A path of 100 characters is 202 bytes; one without a backslash names itself.
  const std::u16string hundred = u"\\\\?\\root#net#" + std::u16string(87, u'x');
  // The fixed part has 13 characters and 87 more make 100, so the size is 2 x 101 = 202. The last
  // backslash is the fourth character, so the name starts at "root#". `data` was moved from above
  // and can be used again, as the call resets it first.
  ASSERT_EQ(IsSupportedNetInterface(hundred.size(), hundred.c_str(), &data), 0u);
  CNetClassIf long_one(std::move(data));
  EXPECT_EQ(long_one.path_size(), 202u);
  EXPECT_EQ(std::u16string(long_one.device_name()), u"root#net#" + std::u16string(87, u'x'));
}

TEST(NetClassIfList, TheSamplesAdaptersInDeviceOrder) {
  winhost::testing::TempHostRoot root;
  CNetClassIfList list;
  // The result belongs to the last interface examined, so 0 says only that this one was supported;
  // the names below check the others.
  EXPECT_EQ(list.Enumerate(), 0u);
  std::vector<std::string> names;
  for (const NETCLASSIFNODE* node = list.head(); node != nullptr; node = node->next.get())
    names.push_back(winhost::WideToUtf8(node->data->device_name()));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "{8e41d2a3-6b7c-4c1d-a0e5-1f2b3c4d5e60}", "{8e41d2a3-6b7c-4c1d-a0e5-1f2b3c4d5e61}",
                       "{a7c3e915-2b4d-4f60-8e1a-5c9d0b2f4e81}", "{a7c3e915-2b4d-4f60-8e1a-5c9d0b2f4e82}",
                       "{a7c3e915-2b4d-4f60-8e1a-5c9d0b2f4e83}", "{a7c3e915-2b4d-4f60-8e1a-5c9d0b2f4e84}",
                       "{3f0b6c2d-71a4-4e8b-9c15-2d6e8f10a3b7}", "{d4b2f610-3c8e-4a57-b1d9-6e0f2a4c8b19}",
                       "{d4b2f610-3c8e-4a57-b1d9-6e0f2a4c8b20}"}));
  EXPECT_EQ(list.count(), 9u);

  // A removed adapter is gone; a device with two LAN interfaces gives its first; one with another
  // class, or a USB adapter, gives none.
  std::string error;
  // This is the adapter whose GUID ends in 4e81, third in the list above.
  ASSERT_TRUE(winhost::devices::RemoveDeviceNode(
      "PCI\\VEN_14E4&DEV_1657&SUBSYS_22BE1F0C&REV_01\\4&1C2A0031&0&0031", &error))
      << error;
  // The backslashes are doubled because JSON needs them escaped; in the device tree they are
  // single.
  for (
      const char* node :
      {R"({"id": "ROOT\\NET\\0007", "properties": {"ClassGUID": "{4D36E972-E325-11CE-BFC1-08002BE10318}"},
            "interfaces": ["{AD498944-762F-11D0-8DCB-00C04FC3358C}\\{00000000-0000-0000-0000-000000000071}",
                           "{AD498944-762F-11D0-8DCB-00C04FC3358C}\\{00000000-0000-0000-0000-000000000072}"]})",
       R"({"id": "ROOT\\NET\\0008", "properties": {"ClassGUID": "{4D36E97D-E325-11CE-BFC1-08002BE10318}"},
            "interfaces": ["{AD498944-762F-11D0-8DCB-00C04FC3358C}\\{00000000-0000-0000-0000-000000000081}"]})",
       R"({"id": "USB\\VID_0B95&PID_1790\\1", "properties": {"ClassGUID": "{4D36E972-E325-11CE-BFC1-08002BE10318}"},
            "interfaces": ["{AD498944-762F-11D0-8DCB-00C04FC3358C}\\{00000000-0000-0000-0000-000000000091}"]})"}) {
    ASSERT_TRUE(winhost::devices::AddDeviceNode(
        winhost::devices::ParseDeviceNode(nlohmann::json::parse(node), "node"), &error))
        << error;
  }
  // A new list, since Enumerate appends without clearing and would add to the nine nodes already
  // in the first one.
  CNetClassIfList again;
  // Nine interfaces are in the list all the same: the result can't be read as success or failure
  // of the whole walk.
  EXPECT_EQ(again.Enumerate(), 13u) << "the USB adapter was examined last";
  names.clear();
  for (const NETCLASSIFNODE* node = again.head(); node != nullptr; node = node->next.get())
    names.push_back(winhost::WideToUtf8(node->data->device_name()));
  // One removed and one added keep the count at nine. It must hold before the names are indexed.
  ASSERT_EQ(names.size(), 9u);
  // The adapter ending in 4e82 has moved up into the removed one's place, so the order of the rest
  // is kept.
  EXPECT_EQ(names[2], "{a7c3e915-2b4d-4f60-8e1a-5c9d0b2f4e82}");
  // The name ending in 71 is the last, so the device's second interface, the other class and the
  // USB adapter added nothing.
  EXPECT_EQ(names.back(), "{00000000-0000-0000-0000-000000000071}");
}

TEST(NetClassIfList, AFailingDeviceListLeavesItEmpty) {
  winhost::testing::TempHostRoot root;
  std::string error;
  ASSERT_TRUE(winhost::devices::FailDeviceCall("list", "", "", &error)) << error;
  CNetClassIfList list;
  // A failure of either device-list call returns 8 before the walk starts, so no node can have
  // been appended. The same 8 comes back when no interface was examined.
  EXPECT_EQ(list.Enumerate(), 8u);
  EXPECT_EQ(list.head(), nullptr);
}

}  // namespace
