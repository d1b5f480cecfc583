// winhost device: hand-plugged interfaces as other processes see them, and clear errors for bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/host_root.h"
#include "tools/winhost/run_winhost.h"

namespace {

constexpr char kClass[] = "{11223344-5566-7788-99AA-BBCCDDEEFF00}";
constexpr char kLink[] = "\\\\?\\PCI#VEN_8086&DEV_1572#4&1&0#{11223344-5566-7788-99aa-bbccddeeff00}";

// Runs `winhost device` with these arguments, each single-quoted for the shell, so that backslashes
// reach the tool as they are.
WinhostResult RunDevice(const std::vector<std::string>& arguments) {
  std::string quoted = "device";
  for (const std::string& argument : arguments)
    quoted += " '" + argument + "'";
  return RunWinhost(quoted);
}

TEST(WinhostDevice, AddListRemove) {
  winhost::testing::TempHostRoot root;
  EXPECT_EQ(RunDevice({"list"}).output, "");
  WinhostResult added = RunDevice({"add", kClass, kLink});
  ASSERT_EQ(added.exit_code, 0) << added.output;
  WinhostResult listed = RunDevice({"list"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.output, std::string(kClass) + " " + kLink + "\n");
  WinhostResult removed = RunDevice({"remove", "11223344-5566-7788-99aa-bbccddeeff00", kLink});
  ASSERT_EQ(removed.exit_code, 0) << removed.output;
  EXPECT_EQ(RunDevice({"list"}).output, "");
}

TEST(WinhostDevice, BadInputFailsWithAReason) {
  winhost::testing::TempHostRoot root;
  ASSERT_EQ(RunDevice({"add", kClass, kLink}).exit_code, 0);
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{}, "winhost device: usage:"},
      {{"add", kClass}, "winhost device: usage:"},
      {{"plug", kClass, kLink}, "winhost device: usage:"},
      {{"add", "{11223344-5566-7788-99AA}", kLink}, "'{11223344-5566-7788-99AA}' is not a class GUID"},
      {{"add", kClass, "PCI#VEN_1"}, "winhost device add: a symbolic link begins with \\\\?\\"},
      {{"add", kClass, "\\\\?\\PCI VEN"}, "printable ASCII characters only, no spaces"},
      {{"add", kClass, kLink}, "is present already"},
      {{"remove", kClass, "\\\\?\\PCI#OTHER"}, "winhost device remove: the interface"},
  };
  for (const Case& c : cases) {
    WinhostResult result = RunDevice(c.arguments);
    EXPECT_EQ(result.exit_code, 1) << c.message;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  // Nothing of that changed the host.
  EXPECT_EQ(RunDevice({"list"}).output, std::string(kClass) + " " + kLink + "\n");
}

}  // namespace
