// The OSInformation record and its three writers: the host agent library writes it whole, the service's
// host collector patches the memory counts from the same performance source, the bridge service patches
// the processor's fields; and the winhost tool shows the stored value.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/mib_store.h"
#include "common/records/os_information.h"
#include "common/regkey.h"
#include "dunmore/os_information.h"
#include "ksb/mirror/box_and_host_mirrors.h"
#include "ksb/mirror/testing/mirrored_records.h"
#include "platform/perf/perf.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/system/host_steps.h"
#include "tornel_config.h"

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

// The bytes the bridge service writes from the processor's `mib`: each answered field, a text with its
// NUL, octets as many as arrived.
std::vector<bool> BridgeBytes(const std::map<ksb_testing::Oid, ksb_testing::Cell>& mib) {
  std::vector<bool> written(osi::kSize, false);
  for (const ksb_testing::FieldView& field : ksb_testing::MirroredRecord("OSInformation").fields) {
    ksb_testing::Oid object = ksb_testing::Tornel(field.source);
    object.push_back(0);
    const std::size_t length = field.kind == FieldKind::kText ? ksb_testing::MibText(mib, object).size() + 1
                               : field.kind == FieldKind::kBytes ? ksb_testing::MibOctets(mib, object).size()
                                                                 : field.width;
    std::fill_n(written.begin() + static_cast<std::ptrdiff_t>(field.offset), std::min(length, field.width),
                true);
  }
  return written;
}

// The bridge service as the third writer, after the other two and then at the same time as the
// service: each keeps the fields of the others.
TEST_F(OsInformationWritersTest, TheBridgeServiceKeepsTheOtherWritersFields) {
  std::string error;
  const auto mib =
      ksb_testing::MibFileCells(std::string(TORNEL_SOURCE_DIR) + "/machines/sample/xmc_mib.snmpwalk", &error);
  ASSERT_TRUE(mib) << error;
  osi::Record host_agent{};
  dunmore::BuildOsInformation(host_agent);
  dunmore::FillOsMemoryCounts(host_agent);
  ASSERT_EQ(0u, dunmore::WriteOsInformation(host_agent));

  ksb_testing::ScriptedBridge processor;
  processor.mib = *mib;
  ASSERT_EQ(MirrorOsInformation(processor), 0u);
  MIBTREE snapshot(0);
  UpdateOsInformation(nullptr, false, &snapshot);

  const ksb_testing::Bytes bridge =
      ksb_testing::ExpectedRecord(ksb_testing::MirroredRecord("OSInformation"), *mib);
  const std::vector<bool> from_bridge = BridgeBytes(*mib);
  osi::Record stored;
  ASSERT_TRUE(osi::ReadOsInformation(stored));
  for (std::size_t i = 0; i < osi::kSize; ++i)
    ASSERT_EQ(stored[i], from_bridge[i] ? bridge[i] : host_agent[i]) << "offset " << i;
  EXPECT_EQ(osi::GetText(stored, osi::kHostName, osi::kHostNameWidth), "TNL-SRV-017");

  // The bridge service and the service's host collector at once: the counts last set survive every
  // patch of the other writer, and the processor's fields every patch of the service.
  namespace perf = winhost::perf;
  std::thread bridge_writer([&] {
    for (int i = 0; i < 30; ++i)
      EXPECT_EQ(MirrorOsInformation(processor), 0u);
  });
  for (std::uint64_t pages = 2097152; pages < 2097152 + 30 * 256; pages += 256) {
    ASSERT_TRUE(perf::SetState("physical_total_pages", pages));
    UpdateOsInformation(nullptr, false, &snapshot);
  }
  bridge_writer.join();
  ASSERT_TRUE(osi::ReadOsInformation(stored));
  EXPECT_EQ(osi::GetU32(stored, osi::kPhysicalTotalMb), (2097152u + 29 * 256) / 256 + 1);
  for (std::size_t i = 0; i < osi::kSize; ++i) {
    if (from_bridge[i]) {
      ASSERT_EQ(stored[i], bridge[i]) << "offset " << i;
    }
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
