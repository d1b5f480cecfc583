// The OSInformation record and its three writers: the host agent library writes it whole, the service's
// host collector patches the memory counts from the same performance source, and the winhost tool
// shows the stored value.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mib_store.h"
#include "common/records/os_information.h"
#include "common/regkey.h"
#include "dunmore/os_information.h"
#include "platform/perf/perf.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/system/host_steps.h"

namespace {

namespace osi = os_information;

class OsInformationWritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MibTreeStartup());
    RegKey flags;
    // No probe of this host's port 23.
    ASSERT_TRUE(flags.Create(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\KzMgHost\\DUNMORE",
                             REG_OPTION_NON_VOLATILE));
    ASSERT_TRUE(flags.SetValue(u"HostFlags", DWORD{1}));
    RegKey component;
    ASSERT_TRUE(component.Create(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + osi::kSubKey,
                                 REG_OPTION_NON_VOLATILE));
  }
  winhost::testing::TempHostRoot root_;
};

// Both writers compute the four counts from one performance section and agree, whatever it holds.
TEST_F(OsInformationWritersTest, ServiceAndHostAgentAgreeOnTheMemoryCounts) {
  namespace perf = winhost::perf;
  struct Memory {
    const char* label;
    std::uint64_t total, available, limit, committed;
  };
  const std::vector<Memory> states = {
      {"sample", 0, 0, 0, 0},
      {"8 GiB", 2097152, 1000000, 3000000, 1500000},
      {"odd pages", 2097153, 255, 257, 256},
  };
  for (const Memory& m : states) {
    SCOPED_TRACE(m.label);
    if (m.total != 0) {
      ASSERT_TRUE(perf::SetState("physical_total_pages", m.total));
      ASSERT_TRUE(perf::SetState("physical_available_pages", m.available));
      ASSERT_TRUE(perf::SetState("commit_limit_pages", m.limit));
      ASSERT_TRUE(perf::SetState("commit_total_pages", m.committed));
    }
    osi::Record record{};
    dunmore::BuildOsInformation(record);
    dunmore::FillOsMemoryCounts(record);
    ASSERT_EQ(0u, dunmore::WriteOsInformation(record));

    MIBTREE snapshot(0);
    UpdateOsInformation(nullptr, false, &snapshot);
    osi::Record patched;
    ASSERT_TRUE(osi::ReadOsInformation(patched));
    // The service's write changed nothing: its counts are the host agent's.
    for (std::size_t i = 0; i < osi::kSize; ++i)
      ASSERT_EQ(record[i], patched[i]) << "offset " << i;
  }
}

TEST_F(OsInformationWritersTest, ToolShowsTheBinaryValue) {
  osi::Record record{};
  dunmore::BuildOsInformation(record);
  ASSERT_EQ(0u, dunmore::WriteOsInformation(record));
  winhost::testing::ChildProcess tool(
      {winhost::testing::BinaryPath("winhost"), "reg", "query",
       "HKLM\\System\\CurrentControlSet\\Services\\KSB\\MibStore\\TornelHost\\Host\\Component", "/v",
       "OSInformation"},
      winhost::testing::ChildProcess::Output::kCapture);
  // The output as one text (a long line may come in pieces).
  std::string line;
  std::string value_line;
  while (tool.ReadLine(line)) {
    if (!value_line.empty() || line.find("OSInformation") != std::string::npos) value_line += line;
  }
  EXPECT_EQ(0, tool.Wait());
  ASSERT_NE(std::string::npos, value_line.find("REG_BINARY")) << value_line;
  // 1380 bytes as hexadecimal digits.
  const std::string data = value_line.substr(value_line.find("REG_BINARY") + 10);
  const auto digits = std::count_if(data.begin(), data.end(), [](char c) { return std::isxdigit(c) != 0; });
  EXPECT_EQ(2 * 1380, digits);
}

}  // namespace
