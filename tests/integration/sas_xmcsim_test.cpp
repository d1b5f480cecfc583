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
#include "tests/integration/shipped_tlr_fixture.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using tlr_service_test::WaitFor;

const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kDrives = kTornel + ".5.5.2.1.1";

using shipped_tlr::Bytes;
using shipped_tlr::Values;

class SasTables : public shipped_tlr::ShippedTlrTest {
 protected:
  void SetUp() override {
    ShippedTlrTest::SetUp();
    if (IsSkipped()) return;
    StartService([&] { return !Walk(kDrives).empty() && Walk(kTornel + ".5.1").size() == 3; });
  }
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
