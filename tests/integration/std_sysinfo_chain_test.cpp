// The whole road of the standard-equipment and system-information groups: the processor simulator
// serving the sample's MIB file -> the shipped tlr writing the sample's PciSlot records -> the shipped
// bridge service mirroring the processor's groups 1 and 2 -> the rows nothing in the package writes,
// imported -> bexley in snmpsvc behind net-snmp's snmpd -> snmpwalk. The walks are the golden files
// testdata/bexley_std_equipment_walk.txt and bexley_system_info_walk.txt: each line whose object the
// MIB file holds is the file's line, the others are listed here with the reason the agent answers them.
// Then: a new MIB file changes an object read on every GET and not one kept after its first read, and
// the SETs of the board items reach fernlea.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ksb/mirror/testing/mirrored_records.h"
#include "outside/xmc/handlers/bridge_mib.h"
#include "outside/xmc/process.h"
#include "platform/registry/registry.h"
#include "tests/integration/ksb_service_process.h"
#include "tests/integration/snmpsvc_peers.h"
#include "tests/integration/walk_against_mib.h"
#include "tornel_config.h"

namespace {

constexpr char kCommunity[] = "sysinfochain";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kSampleMib = std::string(TORNEL_SOURCE_DIR) + "/machines/sample/xmc_mib.snmpwalk";
const std::string kRows = std::string(TORNEL_SOURCE_DIR) + "/agents/bexley/testdata/std-sysinfo-rows.reg";
constexpr char16_t kPciSlotKey[] =
    u"SYSTEM\\CurrentControlSet\\Services\\KSB\\MibStore\\TornelServer\\Std_Equip\\Component\\PCI\\Slot";
constexpr char16_t kTlrKey[] = u"SYSTEM\\CurrentControlSet\\Services\\qvetlr";
constexpr char16_t kSettingsKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KzMgServ\\KPZSNMP";

using walk_testing::Reason;

// Why a walked object that the MIB file does not hold is answered as it is.
constexpr Reason kNotFromTheMib[] = {
    {"1.2.1.4.1.0", "the group's poll interval, which the bridge service stores in MibStats"},
    {"2.2.1.4.1.0", "the group's poll interval, which the bridge service stores in MibStats"},
    {"1.2.2.2.1", "floating-point units: the fixture's rows (nothing in the package writes them)"},
    {"1.2.4.1.0", "the fixture's 10 CMOS bytes, answered as 64"},
    {"1.2.6.2.1", "option ROMs: the fixture's rows"},
    {"1.2.6.3.0", "the 256 ROM bytes that the bridge service leaves zero"},
    {"1.2.7.1.0", "no keyboard value: empty"},
    {"1.2.8.1.0", "no video value: empty"},
    {"1.2.9.1.1", "the serial port: the fixture's row"},
    {"1.2.12.1.1", "the fixed disk: the fixture's row"},
    {"1.2.13.", "PCI slots, functions and entries: tlr's PciSlot records of the sample's devices"},
    {"1.2.15.1.1", "the 2.15 table: the fixture's row"},
    {"1.2.23.1.1",
     "PCIe disks: the fixture's two records (column 8 by the agent's rule: 2, or 1 with the "
     "writer's always empty text at 256 where the collector's own table says 3)"},
    {"1.2.23.2.0", "the fixture's pcieDiskStatus"},
    {"2.2.3.1.0", "security items 208 to 212 and 217 always answer 0"},
    {"2.2.3.2.0", "always 0"},
    {"2.2.3.3.0", "always 0"},
    {"2.2.3.4.0", "always 0"},
    {"2.2.3.5.0", "always 0"},
    {"2.2.3.10.0", "always 0"},
    {"2.2.3.6.0", "Security bytes 23 to 26, which the bridge service leaves zero: 0, not the default 1"},
    {"2.2.3.7.0", "Security byte 24, left zero"},
    {"2.2.3.8.0", "Security byte 25, left zero"},
    {"2.2.3.9.0", "Security byte 26, left zero"},
    {"2.2.3.14.0", "Security byte 28, left zero"},
    {"2.2.3.15.0", "Security byte 98, left zero"},
    {"2.2.4.11.1", "processor patches: the fixture's row"},
    {"2.2.4.",
     "SystemBoard bytes the bridge service leaves zero (items 220, 221, 223, 224, 227, 228, 248, 255)"},
    {"2.2.5.1.0", "no board date value: empty"},
    {"2.2.5.2.0", "no board date value: empty"},
    {"2.2.5.3.1", "board revisions: the fixture's row"},
    {"2.2.6.1.0", "SystemBoard byte 281, left zero"},
    {"2.2.6.2.0", "SystemBoard text at 282, left empty"},
    {"2.2.9.1.0", "no hot-plug value: the default 1"},
    {"2.2.9.2.0", "no hot-plug value: the default 1"},
    {"2.2.9.3.0", "no hot-plug value: the default 0"},
    {"2.2.9.4.1", "hot-plug slots: the fixture's row"},
    {"2.2.13.1.1",
     "the rack-enclosure table: the one RackEnclosure value in the table's layout, index 0, "
     "whose fields the bridge service leaves zero"},
};

// MIB-file objects of the two groups that the walk does not show, with the reason.
constexpr Reason kNotWalked[] = {
    {"1.2.2.1.1.11.", "processor columns 11 to 14 and 16 to 19 are neither stored nor served"},
    {"1.2.2.1.1.12.", "not stored"},
    {"1.2.2.1.1.13.", "not stored"},
    {"1.2.2.1.1.14.", "not stored"},
    {"1.2.2.1.1.16.", "not stored"},
    {"1.2.2.1.1.17.", "not stored"},
    {"1.2.2.1.1.18.", "not stored"},
    {"1.2.2.1.1.19.", "not stored"},
    {"1.2.9.", "the simulator's objects of every value type: 2.9.1.1 is the serial-port table here"},
};

bool KeyHasValues(const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD values = 0;
  const LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                       nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && values != 0;
}

DWORD ReadDword(const char16_t* path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return value;
}

class StdSysInfoChainTest : public snmpsvc_test::ServiceTest {
 protected:
  StdSysInfoChainTest() : ServiceTest(kCommunity) {}
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    if (!SetUpPeers({"snmpd", "snmpwalk", "snmpget", "snmpset"})) return;
    UseFastClock();
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    // tlr writes the PciSlot records in its first collection, then stops.
    {
      tlr_service_test::ChildProcess tlr("tlr", {"/debug"}, root_.path() + "/tlr.out");
      ASSERT_TRUE(tlr.started());
      ASSERT_TRUE(tlr_service_test::WaitFor([] {
        return ReadDword(kTlrKey, u"FirstDataCollectionDone") == 1;
      })) << tlr.Output();
      tlr.Stop(SIGINT);
      ASSERT_TRUE(KeyHasValues(kPciSlotKey)) << tlr.Output();
    }
    std::string error;
    auto sample = ksb_testing::MibFileCells(kSampleMib, &error);
    ASSERT_TRUE(sample) << error;
    ASSERT_EQ(ksb_.Start(10), "");
    ASSERT_TRUE(tlr_service_test::WaitFor([&] {
      return ksb_testing::MirrorDifferences(*sample, ksb_testing::Part::kStdEquipment).empty() &&
             ksb_testing::MirrorDifferences(*sample, ksb_testing::Part::kSystem).empty();
    })) << ksb_testing::MirrorDifferences(*sample, ksb_testing::Part::kStdEquipment)
        << ksb_testing::MirrorDifferences(*sample, ksb_testing::Part::kSystem);
    const auto imported = tlr_service_test::RunTool(root_, {"reg", "import", kRows});
    ASSERT_EQ(imported.exit_code, 0) << imported.output;
    const DWORD on = 1;
    snmpsvc_test::SetValue(kSettingsKey, u"SetsEnabled", REG_DWORD, &on, sizeof(on));
  }
  void TearDown() override {
    StopService();
    ksb_.Stop();
    simulator_.Stop();
    RestoreTimeScale();
  }

  std::vector<std::string> Walk(const std::string& arc) {
    return walk_testing::Walk(manager_, kTornel + arc);
  }
  std::string Get(const std::string& object) {
    const std::vector<std::string> lines = manager_.Run("snmpget", {kTornel + object});
    return lines.size() == 1 ? lines[0] : "";
  }
  std::string FernleaCalls() { return snmpsvc_test::ReadFile(root_.path() + "/setlibs/fernlea.jsonl"); }

  // Checks a golden walk against the MIB file: a line whose object the file holds is the file's line;
  // every other line has a reason; every object of the group the file holds is walked or has a reason.
  void CheckAgainstTheMib(const std::vector<std::string>& golden, const std::string& group) {
    walk_testing::CheckAgainstTheMib(golden, kSampleMib, kTornel, group, kNotFromTheMib, kNotWalked);
  }

  xmcsim::SimulatorProcess simulator_;
  ksb_service_test::ShippedKsb ksb_{root_, simulator_};
};

TEST_F(StdSysInfoChainTest, BothGroupsWalkAsTheirSourcesSay) {
  ASSERT_NO_FATAL_FAILURE(StartSnmpd());
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::vector<std::string> equipment = Walk(".1");
  const std::vector<std::string> golden_equipment = snmpsvc_test::GoldenWalk("bexley_std_equipment_walk.txt");
  EXPECT_EQ(equipment, golden_equipment)
      << snmpsvc_test::LinesApart(equipment, golden_equipment) << Diagnostics();
  const std::vector<std::string> system = Walk(".2");
  const std::vector<std::string> golden_system = snmpsvc_test::GoldenWalk("bexley_system_info_walk.txt");
  EXPECT_EQ(system, golden_system) << snmpsvc_test::LinesApart(system, golden_system) << Diagnostics();
  CheckAgainstTheMib(golden_equipment, "1");
  CheckAgainstTheMib(golden_system, "2");
}

TEST_F(StdSysInfoChainTest, ANewMibChangesWhatIsReadPerGetAndNotWhatIsKept) {
  ASSERT_NO_FATAL_FAILURE(StartSnmpd());
  ASSERT_NO_FATAL_FAILURE(StartService());
  // The first reads: the board name (read on every GET) and the processor status (kept).
  const std::string board = Get(".2.2.4.2.0");
  const std::string status = Get(".1.2.2.4.0");
  EXPECT_EQ(board, kTornel + ".2.2.4.2.0 = STRING: \"TS-2200 Gen4\"");
  EXPECT_EQ(status, kTornel + ".1.2.2.4.0 = INTEGER: 2");
  // The processor answers otherwise from now on; the bridge service mirrors it at its next refresh.
  std::ifstream in(kSampleMib);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"TS-2200 Gen4\"", "\"TS-2200 Gen5\""},
                                 {".1.2.2.4.0 = INTEGER: 2", ".1.2.2.4.0 = INTEGER: 4"}}) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  const std::string changed = root_.path() + "/changed.snmpwalk";
  std::ofstream(changed) << text;
  ASSERT_EQ(simulator_.Command("mib-load " + changed).rfind("ok", 0), 0u);
  std::string error;
  auto mib = ksb_testing::MibFileCells(changed, &error);
  ASSERT_TRUE(mib) << error;
  ASSERT_TRUE(tlr_service_test::WaitFor([&] {
    return ksb_testing::MirrorDifferences(*mib, ksb_testing::Part::kStdEquipment).empty() &&
           ksb_testing::MirrorDifferences(*mib, ksb_testing::Part::kSystem).empty();
  }));
  EXPECT_EQ(Get(".2.2.4.2.0"), kTornel + ".2.2.4.2.0 = STRING: \"TS-2200 Gen5\"");
  EXPECT_EQ(Get(".1.2.2.4.0"), status) << "kept after the first read";
}

TEST_F(StdSysInfoChainTest, BoardSetsReachFernlea) {
  ASSERT_NO_FATAL_FAILURE(StartSnmpd());
  ASSERT_NO_FATAL_FAILURE(StartService());
  std::string errors;
  EXPECT_EQ(manager_.Run("snmpset", {kTornel + ".2.2.6.2.0", "s", "ABCDE"}, &errors),
            (std::vector<std::string>{kTornel + ".2.2.6.2.0 = STRING: \"ABCDE\""}))
      << errors << Diagnostics();
  EXPECT_EQ(manager_.Run("snmpset", {kTornel + ".2.2.2.2.0", "i", "3"}, &errors),
            (std::vector<std::string>{kTornel + ".2.2.2.2.0 = INTEGER: 3"}))
      << errors;
  // A value of another type than the object's is refused before fernlea.
  EXPECT_TRUE(manager_.Run("snmpset", {kTornel + ".2.2.6.2.0", "i", "1"}, &errors).empty());
  EXPECT_NE(errors.find("wrongValue"), std::string::npos) << errors;
  // An object that is not writable.
  EXPECT_TRUE(manager_.Run("snmpset", {kTornel + ".2.2.4.12.0", "i", "1"}, &errors).empty());
  EXPECT_EQ(
      FernleaCalls(),
      "{\"library\":\"fernlea\",\"command\":234,\"instance\":null,\"type\":4,\"value\":\"4142434445\"}\n"
      "{\"library\":\"fernlea\",\"command\":207,\"instance\":null,\"type\":2,\"value\":3}\n");
}

}  // namespace
