// winhost device: hand-plugged interfaces as other processes see them, and clear errors for bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/host_root.h"
#include "tools/winhost/run_winhost.h"

namespace {

// The class GUID is upper case here and lower case at the end of the link, so the tests also cover
// a pair that differs in case.
constexpr char kClass[] = "{11223344-5566-7788-99AA-BBCCDDEEFF00}";
constexpr char kLink[] = "\\\\?\\PCI#VEN_8086&DEV_1572#4&1&0#{11223344-5566-7788-99aa-bbccddeeff00}";

// Runs `winhost device` with these arguments, each single-quoted for the shell, so that backslashes
// reach the tool as they are.
WinhostResult RunDevice(const std::vector<std::string>& arguments) {
  // With no arguments the command line is just "device", which the first bad-input case uses. An
  // argument must not hold a single quote itself, as that would end the quoting early.
  std::string quoted = "device";
  for (const std::string& argument : arguments)
    quoted += " '" + argument + "'";
  return RunWinhost(quoted);
}

TEST(WinhostDevice, AddListRemove) {
  winhost::testing::TempHostRoot root;
  EXPECT_EQ(RunDevice({"list"}).output, "");
  WinhostResult added = RunDevice({"add", kClass, kLink});
  // An ASSERT, since the listing and the removal below mean nothing without the added interface.
  ASSERT_EQ(added.exit_code, 0) << added.output;
  WinhostResult listed = RunDevice({"list"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.output, std::string(kClass) + " " + kLink + "\n");
  // The GUID is given without braces and in lower case on purpose: it must still find the
  // interface added as {...AA-BBCCDDEEFF00}.
  WinhostResult removed = RunDevice({"remove", "11223344-5566-7788-99aa-bbccddeeff00", kLink});
  ASSERT_EQ(removed.exit_code, 0) << removed.output;
  EXPECT_EQ(RunDevice({"list"}).output, "");
}

TEST(WinhostDevice, BadInputFailsWithAReason) {
  winhost::testing::TempHostRoot root;
  // This interface makes the later add of the same pair a duplicate, and is the one line the final
  // listing must still show.
  ASSERT_EQ(RunDevice({"add", kClass, kLink}).exit_code, 0);
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
    int exit_code = 1;  // 2: a usage error
  };
  const Case cases[] = {
      {{}, "winhost device: usage:", 2},
      {{"add", kClass}, "winhost device: usage:", 2},
      {{"plug", kClass, kLink}, "winhost device: usage:", 2},
      {{"add", "{11223344-5566-7788-99AA}", kLink}, "'{11223344-5566-7788-99AA}' is not a class GUID"},
      {{"add", kClass, "PCI#VEN_1"}, "winhost device add: a symbolic link begins with \\\\?\\"},
      {{"add", kClass, "\\\\?\\PCI VEN"}, "printable ASCII characters only, no spaces"},
      {{"add", kClass, kLink}, "is present already"},
      {{"remove", kClass, "\\\\?\\PCI#OTHER"}, "winhost device remove: the interface"},
  };
  // The rows share one host, so a refused command that still changed something would show in the
  // listing after the loop.
  for (const Case& c : cases) {
    WinhostResult result = RunDevice(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.message;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  // Nothing of that changed the host.
  EXPECT_EQ(RunDevice({"list"}).output, std::string(kClass) + " " + kLink + "\n");
}

// `winhost device node`: the sample's device tree changed by hand, by arguments or by a JSON node.
TEST(WinhostDeviceNode, AddRemoveDeleteAndRefusals) {
  winhost::testing::TempHostRoot root;
  // The port is a node of the sample's tree and becomes the parent of both added nodes, so the
  // test can later expect that it has children.
  const std::string nic_port = "PCI\\VEN_8086&DEV_A194&REV_F9\\4&1C2A0000&0&E400";
  const std::string by_arguments = "PCI\\VEN_8086&DEV_1572\\4&1&0&0204";
  const std::string by_json = "PCI\\VEN_8086&DEV_1572\\4&1&0&0304";
  // The length of the untouched listing is the baseline for the last check, which compares sizes
  // and not the text.
  const std::size_t sample = RunDevice({"node", "list"}).output.size();
  ASSERT_GT(sample, 0u);

  // The property forms are checked in the listing below: 0x7 must come back as the number 7, and
  // the HardwareID text split at its semicolon into an array of two strings.
  WinhostResult added =
      RunDevice({"node", "add", by_arguments, "parent=" + nic_port, "UINumber=0x7",
                 "HardwareID=PCI\\VEN_8086&DEV_1572&CC_020000;PCI\\VEN_8086&DEV_1572&CC_0200",
                 std::string("interfaces=") + kClass});
  ASSERT_EQ(added.exit_code, 0) << added.output;
  // JSON needs each backslash doubled. The raw string holds the pairs as written, while the
  // ordinary literal for the parent needs four to give two; once parsed, the id equals by_json.
  added = RunDevice({"node", "add",
                     R"({"id": "PCI\\VEN_8086&DEV_1572\\4&1&0&0304", "parent": ")" +
                         std::string("PCI\\\\VEN_8086&DEV_A194&REV_F9\\\\4&1C2A0000&0&E400") + R"("})"});
  ASSERT_EQ(added.exit_code, 0) << added.output;
  const std::string listed = RunDevice({"node", "list"}).output;
  EXPECT_NE(
      listed.find(R"("HardwareID":["PCI\\VEN_8086&DEV_1572&CC_020000","PCI\\VEN_8086&DEV_1572&CC_0200"])"),
      std::string::npos)
      << listed;
  EXPECT_NE(listed.find(R"("UINumber":7)"), std::string::npos) << listed;
  // The listing is JSON too, so the raw string looks for the id with doubled backslashes; by_json
  // itself would not match.
  EXPECT_NE(listed.find(R"(PCI\\VEN_8086&DEV_1572\\4&1&0&0304)"), std::string::npos) << listed;
  // The added node's interface was announced.
  EXPECT_NE(RunDevice({"list"}).output.find("PCI#VEN_8086&DEV_1572#4&1&0&0204#"), std::string::npos);

  struct Case {
    std::vector<std::string> arguments;
    const char* message;
    int exit_code = 1;  // 2: a usage error
  };
  // 4294967296 is 2^32, one more than a 32-bit unsigned value holds, and -1 lies below the range.
  // PCI\X\1 can serve in several rows because each add of it is refused. Deleting the port fails
  // while the two added nodes hang below it.
  const Case cases[] = {
      {{"node", "add", by_arguments}, "is present already"},
      {{"node", "add", "PCI\\X\\1", "parent=PCI\\NOWHERE\\1"}, "is not a node"},
      {{"node", "add", "PCI\\X\\1", "UINumber=4294967296"}, "UINumber: must be a whole number"},
      {{"node", "add", "PCI\\X\\1", "UINumber=-1"}, "UINumber: must be a whole number"},
      {{"node", "add", "PCI\\X\\1", "Colour=red"}, "is not a known property"},
      {{"node", "add", "PCI\\X\\1", "novalue"}, "is not NAME=VALUE"},
      {{"node", "add", "{\"id\": 5}"}, "must be a string"},
      {{"node", "remove", "PCI\\NOWHERE\\1"}, "is not present"},
      {{"node", "delete", nic_port}, "has children"},
      {{"node", "fail", "property", by_json, "Colour"}, "expected:"},
      {{"node", "frobnicate"}, "usage:", 2},
  };
  for (const Case& c : cases) {
    WinhostResult result = RunDevice(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.message;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }

  // Remove and delete differ: a removed node stays in the tree with present false and loses its
  // interface, while delete takes it out of the listing. The second node is deleted without a
  // remove first, so delete must work on a present node as well.
  ASSERT_EQ(RunDevice({"node", "remove", by_arguments}).exit_code, 0);
  EXPECT_NE(RunDevice({"node", "list"}).output.find(R"("present":false)"), std::string::npos)
      << "a removed node stays listed";
  EXPECT_EQ(RunDevice({"list"}).output.find("PCI#VEN_8086&DEV_1572#4&1&0&0204#"), std::string::npos);
  ASSERT_EQ(RunDevice({"node", "delete", by_arguments}).exit_code, 0);
  ASSERT_EQ(RunDevice({"node", "delete", by_json}).exit_code, 0);
  EXPECT_EQ(RunDevice({"node", "list"}).output.size(), sample) << "back to the sample's tree";
}

}  // namespace
