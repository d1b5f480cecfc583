// The shipped tlr's IDE group end to end on the sample machine: the controller and ATA disk tables
// the processor walks, the records stored for the storage agent, and trap 14004 when the boot disk's
// SMART threshold is exceeded (`winhost device storage set sata0 smart.threshold_exceeded=1`).
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/ide_records.h"
#include "outside/xmc/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/agentx_host_log.h"
#include "tests/integration/shipped_tlr_fixture.h"
#include "tests/integration/tlr_service_process.h"
#include "tests/integration/trap_store.h"
#include "tornel_config.h"

namespace {

using tlr_service_test::WaitFor;

// The tests build their object names from these prefixes, so an expected line reads as prefix,
// column, then row index: one index for a controller (".3.0") and two for a disk (".1.0.0").
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kControllers = kTornel + ".14.2.3.1.1";
const std::string kDisks = kTornel + ".14.2.4.1.1";

using shipped_tlr::Bytes;
using shipped_tlr::Values;

class IdeTables : public shipped_tlr::ShippedTlrTest {
 protected:
  // The service is started with the disk table as its sign of readiness: 26 lines are one row of
  // 26 columns, so the tests begin with a complete disk row to read. A sample machine with another
  // ATA disk would need another number here.
  void SetUp() override {
    ShippedTlrTest::SetUp();
    // GTEST_SKIP in the base class's SetUp returns from that function alone, so without this check
    // the service would be started for a test already marked as skipped.
    if (IsSkipped()) return;
    StartService([&] { return Walk(kDisks).size() == 26; });
  }
};

TEST_F(IdeTables, TheSataControllerItsBootDiskAndTheStoredRecords) {
  const std::vector<std::string> controllers = Walk(kControllers);
  // One controller with ten columns. The assertion also guards the fixed indexes below: a walk
  // goes column by column, so with a single row element 2 is column 3 and element 9 is column 10.
  ASSERT_EQ(controllers.size(), 10u);
  EXPECT_EQ(controllers[2], kControllers + ".3.0 = STRING: \"Standard IDE Controller\"");
  EXPECT_EQ(controllers[9], kControllers + ".10.0 = STRING: \"0000:00:17.0\"");
  const std::vector<std::string> disks = Walk(kDisks);
  // One row at index 0.0, so the element at position n is column n + 1. The comparison takes in
  // the type names too: columns 20 to 22 must come back as Gauge32, not INTEGER.
  const std::vector<std::string> expected = {
      kDisks + ".1.0.0 = INTEGER: 0",
      kDisks + ".2.0.0 = INTEGER: 0",
      kDisks + ".3.0.0 = STRING: \"Harwick HS-960 SATA SSD\"",
      kDisks + ".4.0.0 = STRING: \"HX12\"",
      kDisks + ".5.0.0 = STRING: \"HW5S2B0R11742\"",
      kDisks + ".6.0.0 = INTEGER: 2",
      kDisks + ".7.0.0 = INTEGER: 2",
      kDisks + ".8.0.0 = INTEGER: 915711",
      kDisks + ".9.0.0 = INTEGER: 2",
      kDisks + ".10.0.0 = INTEGER: 1",
      kDisks + ".11.0.0 = INTEGER: 4",
      kDisks + ".12.0.0 = INTEGER: 4",
      kDisks + ".13.0.0 = INTEGER: 3",
      kDisks + ".14.0.0 = INTEGER: 3",
      kDisks + ".15.0.0 = STRING: \"Disk 0\"",
      kDisks + ".16.0.0 = INTEGER: 3",
      kDisks + ".17.0.0 = INTEGER: 3",
      kDisks + ".18.0.0 = INTEGER: 3",
      kDisks + ".19.0.0 = INTEGER: 1",
      kDisks + ".20.0.0 = Gauge32: 4294967295",
      kDisks + ".21.0.0 = Gauge32: 4294967295",
      kDisks + ".22.0.0 = Gauge32: 4294967295",
      kDisks + ".23.0.0 = INTEGER: 34",
      kDisks + ".24.0.0 = INTEGER: 70",
      kDisks + ".25.0.0 = INTEGER: 70",
      kDisks + ".26.0.0 = INTEGER: 80",
  };
  EXPECT_EQ(disks, expected);
  // The stored records are the library's volatile rows.
  const std::string store = "SYSTEM\\CurrentControlSet\\Services\\KSB\\MibStore\\TornelStorage\\Ide\\";
  // A complete walk does not mean that the records are stored yet, so both keys are polled until
  // they hold something. The unguarded [0] on the controller records below depends on this wait.
  ASSERT_TRUE(
      WaitFor([&] { return !Values(store + "AtaDisk").empty() && !Values(store + "Controller").empty(); }));
  const auto stored = Values(store + "AtaDisk");
  // One record for the one disk walked above, and its length must match the record layout in
  // ide_records.h, so a layout change that reaches just one side shows up here.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].size(), ata_disk_record::kSize);
  // Both sides are read afresh on each try, because the service may rewrite one key between the
  // two reads.
  ASSERT_TRUE(
      WaitFor([&] { return Values(store + "AtaDisk") == Values("SYSTEM\\QVTLRStorage\\Ide\\AtaDisk"); }));
  EXPECT_EQ(Values(store + "Controller"), Values("SYSTEM\\QVTLRStorage\\Ide\\Controller"));
  EXPECT_EQ(Values(store + "Controller")[0].size(), ide_controller_record::kSize);
}

TEST_F(IdeTables, AnExceededSmartThresholdRaises14004) {
  // The second pass has a previous row to compare with.
  ASSERT_TRUE(WaitFor([&] { return !Values("SYSTEM\\QVTLRStorage\\Ide\\AtaDisk").empty(); }));
  EXPECT_TRUE(TrapsOf("14004").empty()) << "no trap in the first cycle";
  // Taken before the threshold is set, so that the last check can tell a newly stored trap from
  // those already in the store.
  const DWORD stored_before = StoredTrapCount();
  ASSERT_EQ(Storage({"set", "sata0", "smart.threshold_exceeded=1"}), 0);
  ASSERT_TRUE(WaitFor([&] { return TrapsOf("14004").size() == 1; })) << simulator_.Command("traps");
  const auto trap = TrapsOf("14004")[0];
  std::vector<std::string> names;
  bool status = false, condition = false, serial = false;
  // The values are searched by name, so the test does not depend on their order in the trap. Name
  // and value must match in the same entry.
  for (const auto& [name, value] : trap.values) {
    names.push_back(name);
    status = status || (name == kDisks + ".6.0.0" && value == "INTEGER: 3");
    condition = condition || (name == kTornel + ".11.2.11.1.0" && value == "INTEGER: 12");
    serial = serial || (name == kDisks + ".5.0.0" && value == "STRING: \"HW5S2B0R11742\"");
  }
  EXPECT_TRUE(status) << "status 3";
  EXPECT_TRUE(condition) << "condition 3 shifted left by 2";
  EXPECT_TRUE(serial);
  // rfind with position 0 is a prefix test. It counts the disk table's objects in the trap and
  // leaves out others, such as the condition scalar under .11.2.11.
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [&](const std::string& n) { return n.rfind(kDisks, 0) == 0; }),
            8);
  // The trap's arrival does not prove that the table already answers the new status, so the walk
  // is polled separately.
  EXPECT_TRUE(WaitFor(
      [&] { return Walk(kDisks + ".6") == std::vector<std::string>{kDisks + ".6.0.0 = INTEGER: 3"}; }));
  // More than before, not exactly one more: the count covers the whole store, and other traps may
  // be added meanwhile.
  EXPECT_TRUE(WaitFor([&] { return StoredTrapCount() > stored_before; })) << "MibStore\\Traps";
}

}  // namespace
