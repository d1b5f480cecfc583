// The shipped tlr's standard-equipment group end to end: the PCI tables that the processor walks, the
// PciSlot records, dmidecode's view of the same SMBIOS slots, and the traps 1019 and 1020 when a PCI
// function is plugged in and pulled out with `winhost device node`.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/pci_slot.h"
#include "outside/xmc/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/agentx_host_log.h"
#include "tests/integration/shipped_tlr_fixture.h"
#include "tests/integration/tlr_service_process.h"
#include "tests/integration/trap_store.h"
#include "tornel_config.h"

namespace {

using tlr_service_test::ChildProcess;
using tlr_service_test::LinesWithPrefix;
using tlr_service_test::WaitFor;

const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kPci = kTornel + ".1.2.13";

// A NIC function that joins the sample's on-board adapter at 04:00.2.
const std::string kNewFunction = "PCI\\VEN_8086&DEV_1572&SUBSYS_00078086&REV_02\\4&1C2A0004&0&0204";
const std::string kNicPort = "PCI\\VEN_8086&DEV_A194&REV_F9\\4&1C2A0000&0&E400";

// Runs a program of the build to its end: exit code and output.
tlr_service_test::ToolResult RunProgram(const winhost::testing::TempHostRoot& root,
                                        const std::string& program, const std::vector<std::string>& args) {
  static int serial = 0;
  ChildProcess child(
      program, args,
      root.path() + "/" + program.substr(program.rfind('/') + 1) + "-" + std::to_string(++serial) + ".out");
  const int status = child.Wait();
  return {status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, child.Output()};
}

// The slots dmidecode decodes from the sample's dump: ID, usage, bus, width ("x8", "x16").
struct DmiSlot {
  int id = -1;
  std::string usage;
  int bus = -1;
  std::string width;
};

std::vector<DmiSlot> DmidecodeSlots(const winhost::testing::TempHostRoot& root, const std::string& dump) {
  const auto result = RunProgram(root, "/usr/sbin/dmidecode", {"--from-dump", dump, "-t", "9"});
  std::vector<DmiSlot> slots;
  std::istringstream in(result.output);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t start = line.find_first_not_of("\t ");
    if (start == std::string::npos) continue;
    const std::string text = line.substr(start);
    if (text == "System Slot Information") slots.emplace_back();
    if (slots.empty()) continue;
    DmiSlot& slot = slots.back();
    if (text.rfind("ID: ", 0) == 0) slot.id = std::stoi(text.substr(4));
    if (text.rfind("Current Usage: ", 0) == 0) slot.usage = text.substr(15);
    if (text.rfind("Type: ", 0) == 0) slot.width = text.substr(6, text.find(' ', 6) - 6);
    if (text.rfind("Bus Address: ", 0) == 0) slot.bus = std::stoi(text.substr(18, 2), nullptr, 16);
  }
  return slots;
}

class StdEquipment : public shipped_tlr::ShippedTlrTest {
 protected:
  // Starts the simulator and the shipped tlr on the description in WINHOST_MACHINE, and waits for the
  // PCI tables.
  void Start() {
    StartService([&] { return !Walk(kPci).empty(); });
  }
  // dmidecode's slots of `dump` against the slot table: an available slot is an "(Empty)" row at
  // (bus, 0), an in-use one the row of the card at its bus; both with the slot's ID and width code.
  void ExpectSlotsAgree(const std::string& dump, std::size_t slot_count) {
    const std::map<std::string, std::string> cells = Cells();
    const std::vector<DmiSlot> slots = DmidecodeSlots(root_, dump);
    ASSERT_EQ(slots.size(), slot_count);
    for (const DmiSlot& slot : slots) {
      const std::string index = std::to_string(slot.bus) + ".0";
      const std::string width = slot.width == "x16" ? "11" : slot.width == "x8" ? "9" : "?";
      ASSERT_EQ(cells.count("1.1.3." + index), 1u) << index;
      EXPECT_EQ(cells.at("1.1.3." + index), "INTEGER: " + std::to_string(slot.id)) << index;
      EXPECT_EQ(cells.at("1.1.6." + index), "INTEGER: " + width) << index;
      if (slot.usage == "Available")
        EXPECT_EQ(cells.at("1.1.5." + index), "STRING: \"(Empty)\"") << index;
      else
        EXPECT_NE(cells.at("1.1.5." + index), "STRING: \"(Empty)\"") << index;
    }
  }

  std::map<std::string, std::string> Cells() const {
    std::map<std::string, std::string> cells;
    for (const std::string& line : Walk(kPci)) {
      const std::size_t eq = line.find(" = ");
      cells[line.substr(kPci.size() + 1, eq - kPci.size() - 1)] = line.substr(eq + 3);
    }
    return cells;
  }
};

TEST_F(StdEquipment, TablesRecordsAndDmidecodeAgree) {
  Start();
  const std::map<std::string, std::string> cells = Cells();
  const std::map<std::string, std::string> expected = {
      {"1.1.3.23.0", "INTEGER: 1"},
      {"1.1.5.23.0", "STRING: \"Serial Attached SCSI Controller\""},
      {"1.1.3.152.0", "INTEGER: 3"},
      {"1.1.4.152.0", "Hex-STRING: 10 DF F1 00 00 00 00 00 "},
      {"1.1.5.4.0", "STRING: \"Dual Port 10GbE SFP+ Server Adapter #2\""},
      // Slot 2 holds the quad-port network card: the slot shows its last function's name.
      {"1.1.5.49.0", "STRING: \"Quad Port 1GbE Server Adapter #4\""},
      {"2.1.5.0.23.0", "STRING: \"Mass storage controller\""},
      {"2.1.4.0.23.0", "STRING: \"010601\""},
      {"2.1.7.4.0.1", "INTEGER: 32902"},
      {"2.1.9.152.0.1", "INTEGER: 255"},
  };
  for (const auto& [name, value] : expected) {
    auto it = cells.find(name);
    ASSERT_NE(it, cells.end()) << name;
    EXPECT_EQ(it->second, value) << name;
  }
  std::size_t function_rows = 0;
  for (const auto& [name, value] : cells)
    function_rows += name.rfind("2.1.1.", 0) == 0;
  EXPECT_EQ(function_rows, 17u) << "the sample's kept functions; bridges, memory and 08/00 out";
  EXPECT_EQ(cells.count("1.1.1.0.0"), 0u) << "the host bridge is not listed";

  ExpectSlotsAgree(WINHOST_DEFAULT_MACHINE "/smbios.bin", 4);

  // The records: one per row collected, ordered by bus, device and function. The service rebuilds the
  // table from time to time, replacing the key with its records; a read that a rebuild came between is
  // taken again.
  const std::string slot_path =
      "SYSTEM\\CurrentControlSet\\Services\\KSB\\MibStore\\TornelServer\\Std_Equip\\Component\\PCI\\Slot";
  const std::u16string slot_key(slot_path.begin(), slot_path.end());
  std::map<std::string, std::string> shown;  // value name → hex, as `winhost reg query` shows them
  std::map<std::string, std::string> read;   // the same, read in this process
  std::vector<std::string> order;
  for (int attempt = 0; attempt < 5; ++attempt) {
    shown.clear();
    read.clear();
    order.clear();
    const auto query = RunProgram(root_, "winhost", {"reg", "query", "HKLM\\" + slot_path});
    ASSERT_EQ(query.exit_code, 0) << query.output;
    for (const std::string& line : LinesWithPrefix(query.output, "    PciSlot")) {
      std::istringstream fields("PciSlot" + line);
      std::string name, type, hex;
      fields >> name >> type >> hex;
      EXPECT_EQ(type, "REG_BINARY");
      shown[name] = hex;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, slot_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    for (int i = 0;; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "PciSlot%.3X", i);
      std::u16string wide(name, name + std::string(name).size());
      pci_slot::Record record{};
      DWORD size = record.size();
      DWORD type = 0;
      if (RegQueryValueExW(key, wide.c_str(), nullptr, &type, record.data(), &size) != ERROR_SUCCESS) break;
      EXPECT_EQ(size, pci_slot::kSize);
      std::string hex;
      for (BYTE b : record) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
      }
      read[name] = hex;
      order.push_back(std::to_string(record[pci_slot::kBus]) + "." +
                      std::to_string(record[pci_slot::kDevice]) + "." +
                      std::to_string(record[pci_slot::kFunction]));
    }
    RegCloseKey(key);
    if (read == shown) break;
  }
  EXPECT_EQ(read, shown);
  EXPECT_EQ(order,
            (std::vector<std::string>{"0.8.0", "0.20.0", "0.22.0", "0.23.0", "0.31.4", "3.0.0", "4.0.0",
                                      "4.0.1", "23.0.0", "49.0.0", "49.0.1", "49.0.2", "49.0.3", "101.0.0",
                                      "102.0.0", "152.0.0", "152.0.1", "177.0.0"}));
}

TEST_F(StdEquipment, PluggingAFunctionInAndOutRaises1019And1020) {
  Start();
  EXPECT_TRUE(TrapsOf("1019").empty()) << "no trap in the first cycle";
  const DWORD stored = StoredTrapCount();
  auto added =
      RunProgram(root_, "winhost",
                 {"device", "node", "add", kNewFunction, "parent=" + kNicPort,
                  "HardwareID=PCI\\VEN_8086&DEV_1572&SUBSYS_00078086&REV_02;PCI\\VEN_8086&DEV_1572&CC_020000",
                  "LocationInformation=PCI bus 4, device 0, function 2",
                  "DeviceDesc=Dual Port 10GbE SFP+ Server Adapter",
                  "interfaces={CAC88484-7515-4C03-82E6-71A87ABAC361}"});
  ASSERT_EQ(added.exit_code, 0) << added.output;
  ASSERT_TRUE(WaitFor([&] { return TrapsOf("1019").size() == 1; })) << simulator_.Command("traps");
  const auto trap = TrapsOf("1019")[0];
  EXPECT_EQ(trap.values.at(".1.3.6.1.2.1.1.5.0"), "STRING: \"TNL-SRV-017.lab.example.com\"");
  EXPECT_EQ(trap.values.at(kTornel + ".11.2.11.1.0"), "INTEGER: 8");
  EXPECT_EQ(trap.values.at(kPci + ".2.1.1.4.0.2"), "INTEGER: 4");
  EXPECT_EQ(trap.values.at(kPci + ".2.1.2.4.0.2"), "INTEGER: 0");
  EXPECT_EQ(trap.values.at(kPci + ".2.1.3.4.0.2"), "INTEGER: 2");
  EXPECT_GE(StoredTrapCount(), stored + 1) << "stored in the trap store too";
  ASSERT_TRUE(WaitFor([&] { return Cells().count("2.1.1.4.0.2") == 1; }));

  auto removed = RunProgram(root_, "winhost", {"device", "node", "remove", kNewFunction});
  ASSERT_EQ(removed.exit_code, 0) << removed.output;
  ASSERT_TRUE(WaitFor([&] { return TrapsOf("1020").size() == 1; })) << simulator_.Command("traps");
  EXPECT_EQ(TrapsOf("1020")[0].values.at(kPci + ".2.1.3.4.0.2"), "INTEGER: 2");
  ASSERT_TRUE(WaitFor([&] { return Cells().count("2.1.1.4.0.2") == 0; }));
}

// The scaled description: 32 slots with a card of eight functions each, every fourth behind a switch.
TEST_F(StdEquipment, ThirtyTwoSlotsAgreeWithDmidecode) {
  const std::string machine = root_.path() + "/scaled";
  ASSERT_EQ(RunProgram(root_, "/bin/cp", {"-r", WINHOST_DEFAULT_MACHINE, machine}).exit_code, 0);
  const std::string tools = TORNEL_SOURCE_DIR "/machines/tools/";
  auto made = RunProgram(root_, "/usr/bin/python3",
                         {tools + "make_smbios.py", "--slots", "32", machine + "/smbios.bin"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  made = RunProgram(root_, "/usr/bin/python3",
                    {tools + "make_devices.py", "--slots", "32", machine + "/devices.json"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  // The sample's disks name controllers of its own tree, which the scaled tree does not have.
  ASSERT_EQ(RunProgram(root_, "/bin/rm", {machine + "/disks.json"}).exit_code, 0);
  setenv("WINHOST_MACHINE", machine.c_str(), 1);
  Start();
  unsetenv("WINHOST_MACHINE");
  ExpectSlotsAgree(machine + "/smbios.bin", 32);
  std::size_t function_rows = 0;
  for (const auto& [name, value] : Cells())
    function_rows += name.rfind("2.1.1.", 0) == 0;
  EXPECT_EQ(function_rows, 256u);
}

}  // namespace
