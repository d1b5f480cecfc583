/*
 * Tests the interface list calls and the endpoint helpers beneath them: path building and parsing,
 * lookup by name, and GUID text. Tests that need endpoints first make a TempHostRoot, then place
 * socket files in the endpoint folder and write interface declarations beside them. An endpoint is
 * listed only when both are there, so the tests vary one or the other and check what the calls
 * return.
 */
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/cfgmgr.h"
#include "platform/devices/devices_test_util.h"
#include "platform/devices/endpoints.h"
#include "platform/testing/host_root.h"

namespace {

using winhost::devices::EndpointDirectory;

using devicestest::kClassA;
using devicestest::kClassB;
using devicestest::MakeSocketFile;

TEST(DeviceInterfaceList, EmptyWhenNoEndpointIsPresent) {
  winhost::testing::TempHostRoot root;
  // Starts at a value the call can't return here, so the check shows that it was written. The
  // expected 1 is the final NUL that even an empty list has.
  ULONG size = 99;
  ASSERT_EQ(CM_Get_Device_Interface_List_Size(&size, &kClassA, nullptr, 0), CR_SUCCESS);
  EXPECT_EQ(size, 1u);
  EXPECT_TRUE(devicestest::ReadInterfaceList(kClassA).empty());
}

TEST(DeviceInterfaceList, ListsPresentEndpointsOfTheClassInNameOrder) {
  winhost::testing::TempHostRoot root;
  const std::string dir = EndpointDirectory();
  // Created out of name order, so the order expected below can't come from creation. ALPHA
  // declares kClassA second, which shows that the whole declaration is searched.
  MakeSocketFile(dir + "/ZED");
  MakeSocketFile(dir + "/ALPHA");
  MakeSocketFile(dir + "/OTHER");
  ASSERT_TRUE(winhost::devices::WriteInterfaceDeclaration("ZED", {kClassA}));
  ASSERT_TRUE(winhost::devices::WriteInterfaceDeclaration("ALPHA", {kClassB, kClassA}));
  ASSERT_TRUE(winhost::devices::WriteInterfaceDeclaration("OTHER", {kClassB}));
  // A declaration without its socket is not a present device.
  ASSERT_TRUE(winhost::devices::WriteInterfaceDeclaration("GONE", {kClassA}));
  // Nor is a plain file with a device's name.
  std::ofstream(dir + "/PLAIN") << "x";
  ASSERT_TRUE(winhost::devices::WriteInterfaceDeclaration("PLAIN", {kClassA}));

  auto paths = devicestest::ReadInterfaceList(kClassA);
  // Stops the test on a wrong count, before the elements are indexed.
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], u"\\\\?\\ROOT#ALPHA#0000#{11223344-5566-7788-99AA-BBCCDDEEFF00}");
  EXPECT_EQ(paths[1], u"\\\\?\\ROOT#ZED#0000#{11223344-5566-7788-99AA-BBCCDDEEFF00}");
  // ALPHA and OTHER declare kClassB.
  EXPECT_EQ(devicestest::ReadInterfaceList(kClassB).size(), 2u);

  // The device id narrows the list to one device.
  std::u16string id = u"ZED";
  ULONG size = 0;
  ASSERT_EQ(CM_Get_Device_Interface_List_Size(&size, &kClassA, id.data(), 0), CR_SUCCESS);
  // The path's own NUL and the list's final NUL make up the 2: ZED's path has 56 characters, so
  // the size is 58.
  EXPECT_EQ(size, paths[1].size() + 2);
}

TEST(DeviceInterfaceList, RejectsBadArgumentsAndShortBuffers) {
  winhost::testing::TempHostRoot root;
  MakeSocketFile(EndpointDirectory() + "/DEV");
  ASSERT_TRUE(winhost::devices::WriteInterfaceDeclaration("DEV", {kClassA}));
  ULONG size = 0;
  EXPECT_EQ(CM_Get_Device_Interface_List_Size(nullptr, &kClassA, nullptr, 0), CR_INVALID_POINTER);
  EXPECT_EQ(CM_Get_Device_Interface_List_Size(&size, nullptr, nullptr, 0), CR_INVALID_POINTER);
  EXPECT_EQ(CM_Get_Device_Interface_List_Size(&size, &kClassA, nullptr, 0x10), CR_INVALID_FLAG);
  ASSERT_EQ(CM_Get_Device_Interface_List_Size(&size, &kClassA, nullptr, 0), CR_SUCCESS);
  std::vector<WCHAR> buffer(size, u'x');
  // One character short is enough to be refused. The buffer was filled with 'x', so the zero
  // checked next shows that a failed call still leaves an empty string.
  EXPECT_EQ(CM_Get_Device_Interface_List(&kClassA, nullptr, buffer.data(), size - 1, 0), CR_BUFFER_SMALL);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(CM_Get_Device_Interface_List(&kClassA, nullptr, nullptr, size, 0), CR_INVALID_POINTER);
}

TEST(DeviceEndpoints, InterfacePathsNameTheirDevice) {
  struct Case {
    std::u16string path;
    const char* name;  // null: not an interface path
  };
  // The second case shows that letter case doesn't matter and that the name comes back as spelled.
  // The rejected ones include an empty name, a GUID one digit short, another instance number and a
  // name with a path in it.
  const Case cases[] = {
      {u"\\\\?\\ROOT#XMCMPC#0000#{11223344-5566-7788-99AA-BBCCDDEEFF00}", "XMCMPC"},
      {u"\\\\?\\root#dev#0000#{11223344-5566-7788-99aa-bbccddeeff00}", "dev"},
      {u"\\\\?\\ROOT##0000#{11223344-5566-7788-99AA-BBCCDDEEFF00}", nullptr},
      {u"\\\\?\\ROOT#DEV#0000#{11223344-5566-7788-99AA-BBCCDDEEFF0}", nullptr},
      {u"\\\\?\\ROOT#DEV#0001#{11223344-5566-7788-99AA-BBCCDDEEFF00}", nullptr},
      {u"\\\\?\\ROOT#../x#0000#{11223344-5566-7788-99AA-BBCCDDEEFF00}", nullptr},
      {u"\\\\.\\Global\\XMCMPC", nullptr},
      {u"", nullptr},
  };
  for (const auto& c : cases) {
    auto name = winhost::devices::DeviceNameFromInterfacePath(c.path);
    if (c.name == nullptr) {
      // The name is dereferenced only when the check fails, which is when it holds a value.
      EXPECT_FALSE(name.has_value()) << *name;
    } else {
      ASSERT_TRUE(name.has_value());
      EXPECT_EQ(*name, c.name);
    }
  }
  EXPECT_EQ(winhost::devices::InterfacePath("XMCMPC", kClassA), cases[0].path);
}

// A lookup by another case scans the folder; endpoints that come and go between lookups, however
// quickly, are seen at the next one.
TEST(DeviceEndpoints, CaseBlindLookupSeesEndpointsComeAndGo) {
  winhost::testing::TempHostRoot root;
  const std::string dir = EndpointDirectory();
  EXPECT_FALSE(winhost::devices::FindEndpoint("dev0").has_value());
  MakeSocketFile(dir + "/DEV0");
  auto found = winhost::devices::FindEndpoint("dev0");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "DEV0");
  for (int round = 0; round < 50; ++round) {
    const std::string name = "DEV" + std::to_string(round + 1);
    const std::string lower = "dev" + std::to_string(round + 1);
    // Every round uses a new name, from DEV1 to DEV50, and looks it up before creation, while
    // present and after removal. A lookup that reused an earlier scan of the folder would fail
    // here.
    EXPECT_FALSE(winhost::devices::FindEndpoint(lower).has_value()) << round;
    MakeSocketFile(dir + "/" + name);
    EXPECT_TRUE(winhost::devices::FindEndpoint(lower).has_value()) << round;
    ::unlink((dir + "/" + name).c_str());
    EXPECT_FALSE(winhost::devices::FindEndpoint(lower).has_value()) << round;
  }
  // Of two names differing only in case, the first in order.
  MakeSocketFile(dir + "/Dev0");
  // "dEV0" equals neither name exactly, so the order decides: "DEV0" comes before "Dev0" because
  // 'E' (0x45) sorts before 'e' (0x65).
  EXPECT_EQ(winhost::devices::FindEndpoint("dEV0")->name, "DEV0");
}

TEST(DeviceEndpoints, GuidTextRoundTrips) {
  GUID guid{};
  ASSERT_TRUE(winhost::devices::GuidFromText("{11223344-5566-7788-99aa-BBCCDDEEFF00}", &guid));
  EXPECT_EQ(guid, kClassA);
  EXPECT_EQ(winhost::devices::GuidToText(kClassB), "{0A0B0C0D-0102-0304-0102-030405060708}");
  // The last two have the full 38 characters, so length alone can't reject them: one holds the
  // non-hex digit G, the other has parentheses for braces.
  for (const char* bad :
       {"", "{11223344-5566-7788-99AA-BBCCDDEEFF0}", "11223344+5566-7788-99AA-BBCCDDEEFF00",
        "{11223344-5566-7788-99AA-BBCCDDEEFFG0}", "(11223344-5566-7788-99AA-BBCCDDEEFF00)"}) {
    EXPECT_FALSE(winhost::devices::GuidFromText(bad, &guid)) << bad;
  }
}

}  // namespace
