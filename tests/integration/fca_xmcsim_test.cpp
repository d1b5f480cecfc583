// The shipped tlr's Fibre Channel host controllers end to end on the sample machine: the table that the
// processor walks, the records stored for the storage agent, and the status trap when a port's link goes
// down (`winhost device storage port fc0 1 down`).
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/fca_records.h"
#include "common/records/record_bytes.h"
#include "outside/xmc/process.h"
#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/agentx_host_log.h"
#include "tests/integration/shipped_tlr_fixture.h"
#include "tests/integration/tlr_service_process.h"
#include "tests/integration/trap_store.h"
#include "tests/support/dmidecode.h"
#include "tornel_config.h"

namespace {

using tlr_service_test::WaitFor;

// TORNEL_ENTERPRISE comes from the build's configuration, so the OIDs below follow it. The tests
// append ".column.row" to kEntry: kEntry + ".15.0" is column 15 of the row with index 0.
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kGroup = kTornel + ".16";
const std::string kEntry = kTornel + ".16.2.7.1.1";
const std::string kStore =
    "SYSTEM\\CurrentControlSet\\Services\\KSB\\MibStore\\TornelStorage\\FCA\\HostController";

using shipped_tlr::Bytes;
using shipped_tlr::Value;

class FibreChannelHostControllers : public shipped_tlr::ShippedTlrTest {
 protected:
  void SetUp() override {
    // A GTEST_SKIP in the base SetUp returns from that function alone, so control comes back here.
    // Without the IsSkipped check, a skipped test would go on to start the service.
    ShippedTlrTest::SetUp();
    if (IsSkipped()) return;
    // The condition holds once a walk of column 15, the last column these tests expect, returns a
    // line. A test body can then walk the whole row.
    StartService([&] { return !Walk(kEntry + ".15").empty(); });
  }
};

TEST_F(FibreChannelHostControllers, TableAndStoredRecordOfTheSample) {
  const std::vector<std::string> row = Walk(kEntry);
  // The comparison takes in order, type and text of each line, so a second controller row or an
  // extra column fails it too. Columns 7 and 9 come back from the walk as eight zero bytes.
  const std::vector<std::string> expected = {
      kEntry + ".1.0 = INTEGER: 0",
      kEntry + ".2.0 = INTEGER: 3",
      kEntry + ".3.0 = INTEGER: 19",
      kEntry + ".4.0 = INTEGER: 2",
      kEntry + ".5.0 = INTEGER: 2",
      kEntry + ".6.0 = STRING: \"20000090FA5C3E10\"",
      kEntry + ".7.0 = Hex-STRING: 00 00 00 00 00 00 00 00 ",
      kEntry + ".8.0 = INTEGER: 2",
      kEntry + ".9.0 = Hex-STRING: 00 00 00 00 00 00 00 00 ",
      kEntry + ".10.0 = STRING: \"HRW1649F0217\"",
      kEntry + ".11.0 = STRING: \"Slot 0\"",
      kEntry + ".12.0 = STRING: \"10000090FA5C3E10\"",
      kEntry + ".13.0 = STRING: \"12.8.351.0\"",  // the maker's SMBIOS inventory, not the HBA API's
      kEntry + ".14.0 = STRING: \"12.8.317.0\"",
      kEntry + ".15.0 = STRING: \"0000:98:00.0\"",
  };
  EXPECT_EQ(row, expected);
  const std::vector<std::string> head = Walk(kGroup + ".1");
  // The size is asserted before head[1] and head[2] are read. The first line gets no check of its
  // value.
  ASSERT_EQ(head.size(), 3u);
  EXPECT_EQ(head[1], kGroup + ".1.2.0 = INTEGER: 34");
  EXPECT_EQ(head[2], kGroup + ".1.3.0 = INTEGER: 2");

  // The stored record holds the same values at the storage agent's offsets.
  namespace hc = fca_host_controller_record;
  // The table can be walked before the record is in the registry, hence the wait. Waiting for the
  // exact size also keeps the offsets below inside the buffer, since a missing or short value
  // would not satisfy it.
  ASSERT_TRUE(WaitFor([&] { return Value(kStore, "Controller000").size() == hc::kSize; }));
  const Bytes record = Value(kStore, "Controller000");
  // The index takes four bytes and goes through GetU32, while the number columns that follow are
  // single bytes compared directly.
  EXPECT_EQ(records::GetU32(&record[hc::kIndex]), 0u);
  EXPECT_EQ(record[hc::kColumn2], 3);
  EXPECT_EQ(record[hc::kColumn3], 19);
  EXPECT_EQ(record[hc::kColumn4], 2);
  EXPECT_EQ(record[hc::kColumn5], 2);
  EXPECT_EQ(record[hc::kColumn8], 2);
  // The record says by a count of 0 what the walk shows as eight zero bytes: no units are stored
  // for columns 7 and 9.
  EXPECT_EQ(record[hc::kUnits7Count], 0);
  EXPECT_EQ(record[hc::kUnits9Count], 0);
  // Each text field has a fixed width, so GetText gets that field's own size along with its
  // offset.
  EXPECT_EQ(records::GetText(&record[hc::kText6], hc::kText6Size), "20000090FA5C3E10");
  EXPECT_EQ(records::GetText(&record[hc::kText10], hc::kText10Size), "HRW1649F0217");
  EXPECT_EQ(records::GetText(&record[hc::kText11], hc::kText11Size), "Slot 0");
  EXPECT_EQ(records::GetText(&record[hc::kText12], hc::kText12Size), "10000090FA5C3E10");
  EXPECT_EQ(records::GetText(&record[hc::kText13], hc::kText13Size), "12.8.351.0");
  EXPECT_EQ(records::GetText(&record[hc::kText14], hc::kText14Size), "12.8.317.0");
  EXPECT_EQ(records::GetText(&record[hc::kText15], hc::kText15Size), "0000:98:00.0");
}

// dmidecode shows the maker's inventory of slot 3 and its firmware; the table's firmware column is it.
TEST_F(FibreChannelHostControllers, FirmwareColumnIsTheSmbiosInventorys) {
  if (!dmidecode_support::HaveDmidecode()) GTEST_SKIP() << "dmidecode is not installed";
  int status = 0;
  // dmidecode reads the sample machine's dump instead of the tables of the computer that runs the
  // test, so its output describes the same machine as the walk.
  const std::string output = dmidecode_support::RunProgram(
      {"dmidecode", "--from-dump", winhost::MachineFile("smbios.bin"), "-t", "203,240"}, status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("DMI type 203"), std::string::npos) << output;
  EXPECT_NE(output.find("\t\tStorage\n\t\tSlot 3\n"), std::string::npos) << output;
  const std::size_t version = output.find("DMI type 240");
  ASSERT_NE(version, std::string::npos) << output;
  // The search starts at the type 240 header, which keeps the strings of the type 203 structure,
  // if printed before it, from being taken for the firmware.
  const std::size_t strings = output.find("Strings:\n\t\t", version);
  ASSERT_NE(strings, std::string::npos) << output;
  const std::size_t start = strings + std::string("Strings:\n\t\t").size();
  const std::string firmware = output.substr(start, output.find('\n', start) - start);
  EXPECT_EQ(Walk(kEntry + ".13"), std::vector<std::string>{kEntry + ".13.0 = STRING: \"" + firmware + "\""});
}

TEST_F(FibreChannelHostControllers, ALinkGoingDownRaises16028) {
  EXPECT_TRUE(TrapsOf("16028").empty()) << "no trap while the status stays";
  // Taken before the port goes down, so that the later comparison counts stored traps from this
  // event on. It asks for growth and not for an exact number.
  const DWORD stored_before = StoredTrapCount();
  ASSERT_EQ(Storage({"port", "fc0", "1", "down"}), 0);
  ASSERT_TRUE(WaitFor([&] { return TrapsOf("16028").size() == 1; })) << simulator_.Command("traps");
  auto trap = TrapsOf("16028")[0];
  EXPECT_EQ(trap.values[kEntry + ".4.0"], "INTEGER: 7");
  EXPECT_EQ(trap.values[kTornel + ".11.2.11.1.0"], "INTEGER: 12") << "condition 3, times 4";
  EXPECT_EQ(trap.values[kEntry + ".11.0"], "STRING: \"Slot 0\"");
  EXPECT_EQ(trap.values[kEntry + ".3.0"], "INTEGER: 19");
  EXPECT_EQ(trap.values[kEntry + ".12.0"], "STRING: \"10000090FA5C3E10\"");
  EXPECT_EQ(trap.values[kEntry + ".1.0"], "INTEGER: 0");
  EXPECT_EQ(trap.values[kEntry + ".10.0"], "STRING: \"HRW1649F0217\"");
  EXPECT_EQ(trap.values[kEntry + ".6.0"], "STRING: \"20000090FA5C3E10\"");
  EXPECT_GT(StoredTrapCount(), stored_before);
  // The trap may arrive before the table shows the change, so column 5 is polled until it reads 3.
  // Column 4 is then read once, without a wait of its own.
  ASSERT_TRUE(
      WaitFor([&] { return Walk(kEntry + ".5") == std::vector<std::string>{kEntry + ".5.0 = INTEGER: 3"}; }));
  EXPECT_EQ(Walk(kEntry + ".4"), std::vector<std::string>{kEntry + ".4.0 = INTEGER: 7"});

  // Back online: status 2 again, with a second trap.
  ASSERT_EQ(Storage({"port", "fc0", "1", "up"}), 0);
  // The list of traps still holds the first one, so the wait is for two and the new trap is at
  // index 1.
  ASSERT_TRUE(WaitFor([&] { return TrapsOf("16028").size() == 2; })) << simulator_.Command("traps");
  trap = TrapsOf("16028")[1];
  EXPECT_EQ(trap.values[kEntry + ".4.0"], "INTEGER: 2");
}

}  // namespace
