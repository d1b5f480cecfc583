// The shipped tlr's SAS tables end to end on the sample machine: the SCSI group head and the SAS
// tables that the processor walks, the records stored for the storage agent, and the drive traps when
// a drive is pulled out and when one predicts its failure (`winhost device storage`).
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/sas_records.h"
#include "outside/xmc/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/agentx_host_log.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using tlr_service_test::ChildProcess;
using tlr_service_test::LinesWithPrefix;
using tlr_service_test::WaitFor;

const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kDrives = kTornel + ".5.5.2.1.1";

using Bytes = std::vector<BYTE>;

// Every value of a key below HKLM, sorted.
std::vector<Bytes> Values(const std::string& path) {
  std::vector<Bytes> values;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return values;
  for (DWORD i = 0;; ++i) {
    char name[128];
    DWORD name_length = sizeof name;
    BYTE data[1024];
    DWORD size = sizeof data;
    if (RegEnumValueA(key, i, name, &name_length, nullptr, nullptr, data, &size) != 0) break;
    values.emplace_back(data, data + size);
  }
  RegCloseKey(key);
  std::sort(values.begin(), values.end());
  return values;
}

class SasTables : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    setenv("WINHOST_TIME_SCALE", "20", 1);
    setenv("XMCSIM_DRIVER", "xmcmpc", 1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    service_ =
        std::make_unique<ChildProcess>("tlr", std::vector<std::string>{"/debug"}, root_.path() + "/tlr.out");
    ASSERT_TRUE(service_->started());
    ASSERT_TRUE(WaitFor([&] { return !Walk(kDrives).empty() && Walk(kTornel + ".5.1").size() == 3; }))
        << service_->Output();
  }
  void TearDown() override {
    if (service_) {
      service_->Signal(SIGINT);
      service_->Wait();
    }
  }
  std::vector<std::string> Walk(const std::string& oid) const {
    const std::string reply = simulator_.Command("walk " + oid);
    if (reply.rfind("ok", 0) != 0) return {};
    std::vector<std::string> lines = LinesWithPrefix(reply, ".");
    for (auto& line : lines)
      line.insert(0, ".");
    return lines;
  }
  std::vector<agentx_host_log::Trap> TrapsOf(const std::string& number) const {
    std::vector<agentx_host_log::Trap> found;
    for (const auto& trap : agentx_host_log::TrapsOfText(simulator_.Command("traps")))
      if (trap.trap_oid == kTornel + ".0." + number) found.push_back(trap);
    return found;
  }
  int Storage(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"device", "storage"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ChildProcess tool("winhost", args, root_.path() + "/winhost.out");
    const int status = tool.Wait();
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  std::unique_ptr<ChildProcess> service_;
};

TEST_F(SasTables, HeadTablesAndStoredRecords) {
  const std::vector<std::string> head = Walk(kTornel + ".5.1");
  ASSERT_EQ(head.size(), 3u);
  EXPECT_EQ(head[0], kTornel + ".5.1.1.0 = INTEGER: 1");
  EXPECT_EQ(head[1], kTornel + ".5.1.2.0 = INTEGER: 43");
  EXPECT_EQ(head[2].rfind(kTornel + ".5.1.3.0 = INTEGER: ", 0), 0u) << head[2];
  EXPECT_FALSE(Walk(kTornel + ".5.5.1.1.1.1").empty()) << "host adapter rows";
  // Counter32 and Gauge32 columns of the drive table.
  for (const auto& [column, type] : std::vector<std::pair<int, std::string>>{{9, "Counter32"},
                                                                             {20, "Counter32"},
                                                                             {22, "Counter32"},
                                                                             {21, "Gauge32"},
                                                                             {26, "Gauge32"},
                                                                             {27, "Gauge32"}}) {
    const auto cells = Walk(kDrives + "." + std::to_string(column));
    ASSERT_FALSE(cells.empty()) << column;
    EXPECT_NE(cells[0].find(" = " + type + ": "), std::string::npos) << cells[0];
  }
  // The stored drive records are the discovery's volatile ones, with the collector's numbers.
  const std::string store = "SYSTEM\\CurrentControlSet\\Services\\KSB\\MibStore\\TornelStorage\\SCSI\\";
  ASSERT_TRUE(WaitFor([&] { return !Values(store + "SasPhyDrv").empty(); }));
  const auto stored = Values(store + "SasPhyDrv");
  const auto rows = Walk(kDrives + ".1");
  EXPECT_EQ(stored.size(), rows.size());
  for (const Bytes& record : stored)
    EXPECT_EQ(record.size(), sas_phy_drv_record::kSize);
  EXPECT_EQ(Values(store + "SasHBA").size(), Walk(kTornel + ".5.5.1.1.1.1").size());
}

TEST_F(SasTables, DriveChangesRaise5022) {
  EXPECT_TRUE(TrapsOf("5022").empty()) << "no trap in the first cycle";
  ASSERT_EQ(Storage({"remove", "ssd2"}), 0);
  ASSERT_TRUE(WaitFor([&] { return TrapsOf("5022").size() == 1; })) << simulator_.Command("traps");
  const auto removed = TrapsOf("5022")[0];
  bool status_six = false;
  for (const auto& [name, value] : removed.values)
    status_six = status_six || (name.rfind(kDrives + ".5.", 0) == 0 && value == "INTEGER: 6");
  EXPECT_TRUE(status_six) << "binding 7: the missing status";

  // A drive predicting its failure: status 3 (a removed drive's later passes may add traps of their
  // own, so the trap is found by its serial number).
  ASSERT_EQ(Storage({"set", "disk2", "ie_asc=93", "ie_ascq=16"}), 0);
  const auto predicted = [&] {
    for (const auto& trap : TrapsOf("5022")) {
      bool serial = false, status = false;
      for (const auto& [name, value] : trap.values) {
        serial = serial || (name.rfind(kDrives + ".10.", 0) == 0 && value == "STRING: \"KS15K00872\"");
        status = status || (name.rfind(kDrives + ".5.", 0) == 0 && value == "INTEGER: 3");
      }
      if (serial && status) return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitFor(predicted)) << simulator_.Command("traps");
}

TEST_F(SasTables, AWearingSolidStateDriveRaises5026) {
  // 90 % used after 5000 hours: about 23 days left, wear status 2 -> 3, the drive's status unchanged.
  ASSERT_EQ(Storage({"set", "ssd1", R"(wear={"hours":5000,"used":9000})"}), 0);
  ASSERT_TRUE(WaitFor([&] { return TrapsOf("5026").size() == 1; })) << simulator_.Command("traps");
  const auto trap = TrapsOf("5026")[0];
  bool serial = false, wear = false, status = false;
  for (const auto& [name, value] : trap.values) {
    serial = serial || (name.rfind(kDrives + ".10.", 0) == 0 && value == "STRING: \"KSSD01193\"");
    wear = wear || (name.rfind(kDrives + ".19.", 0) == 0 && value == "INTEGER: 3");
    status = status || name.rfind(kDrives + ".5.", 0) == 0;
  }
  EXPECT_TRUE(serial);
  EXPECT_TRUE(wear) << "binding 13: the wear status";
  EXPECT_FALSE(status) << "no binding 7";
  EXPECT_TRUE(TrapsOf("5022").empty());
}

}  // namespace
