// The shipped tlr's PCIe disk table and boot-media kit end to end on the sample: what the processor walks
// under tornel.1.2.23 and tornel.1.2.15, the PCIeDisk records and pcieDiskStatus, the disk traps when
// `winhost device disk` heats and removes a disk, the kit's traps and its stamp file.
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/pcie_disk.h"
#include "outside/xmc/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/agentx_host_log.h"
#include "tests/integration/shipped_tlr_fixture.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using tlr_service_test::ChildProcess;
using tlr_service_test::WaitFor;

// The leading dot belongs to these names: walk lines and trap values carry the full dotted name,
// so the trap lookups below are built from these strings, while Cells() cuts the prefix off.
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kDisks = kTornel + ".1.2.23";
const std::string kKit = kTornel + ".1.2.15";

// Runs a program to its end, with its output in a file under the host root. The serial number
// keeps a later run from sharing an earlier one's file: the first winhost run writes
// winhost-1.out, the next winhost-2.out.
tlr_service_test::ToolResult RunProgram(const winhost::testing::TempHostRoot& root,
                                        const std::string& program, const std::vector<std::string>& args) {
  static int serial = 0;
  ChildProcess child(
      program, args,
      root.path() + "/" + program.substr(program.rfind('/') + 1) + "-" + std::to_string(++serial) + ".out");
  const int status = child.Wait();
  // A failed wait or a death by signal becomes -1, which no real exit status equals, so a check
  // for 0 cannot pass by accident.
  return {status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, child.Output()};
}

class PcieDisksEndToEnd : public shipped_tlr::ShippedTlrTest {
 protected:
  void SetUp() override {
    ShippedTlrTest::SetUp();
    // A skip in the base's SetUp only returns from that function, so without this check the
    // service would be started anyway.
    if (IsSkipped()) return;
    // The test body reads the table once without polling, so the start condition has to be a row
    // of disk 102 itself.
    StartService([&] { return Cells(kDisks).count("1.1.1.102.0.0") == 1; });
  }
  // The walk of `oid` as cells: the rest of each object's name after `oid` and its typed value.
  std::map<std::string, std::string> Cells(const std::string& oid) const {
    std::map<std::string, std::string> cells;
    for (const std::string& line : Walk(oid)) {
      const std::size_t eq = line.find(" = ");
      // The length check also keeps the substr below in range, since it starts one character
      // behind `oid`.
      if (eq == std::string::npos || line.size() <= oid.size()) continue;
      // With kDisks as `oid`, the line "<kDisks>.1.1.9.102.0.0 = INTEGER: 38" gives the key
      // "1.1.9.102.0.0" and the value "INTEGER: 38"; the +1 drops the dot, the +3 the " = ".
      cells[line.substr(oid.size() + 1, eq - oid.size() - 1)] = line.substr(eq + 3);
    }
    return cells;
  }
};

TEST_F(PcieDisksEndToEnd, TheSampleDisksKitRecordsAndTraps) {
  const std::map<std::string, std::string> disks = Cells(kDisks);
  // A selection of the cells: the third number of a row's key is the column, the fourth tells the
  // two disks, 101 and 102, apart.
  const std::map<std::string, std::string> expected = {
      {"1.1.1.101.0.0", "INTEGER: 101"},
      {"1.1.4.101.0.0", "STRING: \"Kestrel NVMe KX7-1600\""},
      {"1.1.6.101.0.0", "STRING: \"KX7A0Q4N20118\""},
      {"1.1.7.101.0.0", "Gauge32: 1526185"},
      {"1.1.8.101.0.0", "INTEGER: 2"},
      {"1.1.9.101.0.0", "INTEGER: 36"},
      {"1.1.10.101.0.0", "INTEGER: -1"},
      {"1.1.12.101.0.0", "STRING: \"Disk 1\""},
      {"1.1.13.101.0.0", "INTEGER: 2"},
      {"1.1.14.101.0.0", "Counter32: 8123"},
      {"1.1.15.101.0.0", "Gauge32: 3"},
      {"1.1.9.102.0.0", "INTEGER: 38"},
      {"1.1.10.102.0.0", "INTEGER: 70"},
      {"1.1.13.102.0.0", "INTEGER: 1"},
      {"2.0", "INTEGER: 2"},
  };
  for (const auto& [name, value] : expected) {
    auto it = disks.find(name);
    ASSERT_NE(it, disks.end()) << name;
    EXPECT_EQ(it->second, value) << name;
  }
  // Catches surplus or lost cells that the selection does not name; 31 fits two rows of 15 columns
  // plus the single cell 2.0.
  EXPECT_EQ(disks.size(), 31u);

  // The records decode to the walk's values.
  const std::u16string key =
      u"System\\CurrentControlSet\\Services\\KSB\\MibStore\\" + std::u16string(pcie_disk::kSubKey);
  HKEY handle = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS);
  pcie_disk::Record record{};
  // Goes in as the buffer's capacity and comes back as the stored length, which is why it is
  // compared with kSize afterwards.
  DWORD size = record.size();
  DWORD type = 0;
  // PCIeDisk001 is the record of disk 102, so its 38 and 70 must match columns 9 and 10 of that
  // row above.
  ASSERT_EQ(RegQueryValueExW(handle, u"PCIeDisk001", nullptr, &type, record.data(), &size), ERROR_SUCCESS);
  RegCloseKey(handle);
  EXPECT_EQ(size, pcie_disk::kSize);
  EXPECT_EQ(records::GetText(&record[pcie_disk::kSerialNumber], 256), "KX7B1R5P30442");
  EXPECT_EQ(records::GetU32(&record[pcie_disk::kBus]), 102u);
  EXPECT_EQ(records::GetU32(&record[pcie_disk::kTemperature]), 38u);
  EXPECT_EQ(records::GetU32(&record[pcie_disk::kReferenceTemperature]), 70u);
  EXPECT_EQ(records::GetU32(&record[pcie_disk::kPowerOnHours]), 0xFFFFFFFFu);

  // The kit's row and its first-pass traps.
  const std::map<std::string, std::string> kit = Cells(kKit);
  EXPECT_EQ(kit.at("1.1.5.1"), "STRING: \"tornel usb raid lun\"");
  EXPECT_EQ(kit.at("1.1.9.1"), "STRING: \"2.4.1\"");
  EXPECT_EQ(kit.at("1.1.13.1"), "Hex-STRING: 00 03 ");
  // Only 1013 is waited for; the counts after it are taken at once and rely on those traps having
  // arrived by then.
  ASSERT_TRUE(WaitFor([&] { return TrapsOf("1013").size() == 1; })) << simulator_.Command("traps");
  EXPECT_EQ(TrapsOf("1012").size(), 1u);
  ASSERT_EQ(TrapsOf("1010").size(), 1u);
  // The same object differs in form: the walk shows the two octets 00 03, the trap carries the
  // text "3".
  EXPECT_EQ(TrapsOf("1010")[0].values.at(kKit + ".1.1.13.1"), "STRING: \"3\"");
  EXPECT_EQ(TrapsOf("1011").size(), 1u);
  // A missing file needs no check of its own: it reads as empty text and fails the comparison. The
  // numbers in the stamp are not zero-padded, as the 9 and the 7 show.
  std::ifstream stamp(root_.path() + "/drives/c/Windows/System32/tlrusb-tstamp.txt");
  std::string text((std::istreambuf_iterator<char>(stamp)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "2026:12:10:14:9:41:7");

  // A hot disk raises 1015 within a cycle; a removed one leaves the table.
  ASSERT_EQ(
      RunProgram(root_, "winhost", {"device", "disk", "set", "KX7B1R5P30442", "temperature=75"}).exit_code,
      0);
  // 75 lies above the 70 this disk reports in column 10, where 38 did not; the trap must carry
  // both values.
  ASSERT_TRUE(WaitFor([&] { return !TrapsOf("1015").empty(); })) << simulator_.Command("traps");
  const auto hot = TrapsOf("1015")[0];
  EXPECT_EQ(hot.values.at(kTornel + ".11.2.11.1.0"), "INTEGER: 16");
  EXPECT_EQ(hot.values.at(kDisks + ".1.1.9.102.0.0"), "INTEGER: 75");
  EXPECT_EQ(hot.values.at(kDisks + ".1.1.10.102.0.0"), "INTEGER: 70");
  EXPECT_TRUE(TrapsOf("1012").size() == 1u) << "an unchanged log raises nothing again";

  ASSERT_EQ(RunProgram(root_, "winhost", {"device", "disk", "remove", "KX7B1R5P30442"}).exit_code, 0);
  ASSERT_TRUE(WaitFor([&] { return Cells(kDisks).count("1.1.1.102.0.0") == 0; }));
  // An empty walk would also satisfy the wait above, so the other disk's row proves that the table
  // is still served.
  EXPECT_EQ(Cells(kDisks).count("1.1.1.101.0.0"), 1u);
}

}  // namespace
