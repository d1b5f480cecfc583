// The shipped tlr with the storelib stand-in ("storelib.dll") against the processor simulator: on a
// description with two storelib controllers the SAS tables carry their adapters (slots from the device
// enumeration), drives and mirrored logical drive, and the rows are stored; drives that go away raise
// 5022 until every drive is gone, which raises nothing and keeps the store; with EnableKPZSAS 0 nothing
// of it is collected. On the sample, which has no storelib controller, the library is loaded and freed
// on every collection. The stand-in's call log is the evidence of what the service asked.
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/records/sas_records.h"
#include "outside/xmc/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/agentx_host_log.h"
#include "tests/integration/shipped_tlr_fixture.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using nlohmann::json;
using tlr_service_test::WaitFor;

const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kAdapters = kTornel + ".5.5.1.1.1";
const std::string kDrives = kTornel + ".5.5.2.1.1";
const std::string kLogical = kTornel + ".5.5.3.1.1";
const std::string kStore = "SYSTEM\\CurrentControlSet\\Services\\KSB\\MibStore\\TornelStorage\\SCSI\\";

// The number of values of a key below HKLM (0 when it is absent).
std::size_t ValueCount(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return 0;
  std::size_t values = 0;
  for (;; ++values) {
    char name[128];
    DWORD length = sizeof name;
    if (RegEnumValueA(key, static_cast<DWORD>(values), name, &length, nullptr, nullptr, nullptr, nullptr) !=
        0)
      break;
  }
  RegCloseKey(key);
  return values;
}

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return false;
  RegCloseKey(key);
  return true;
}

json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return json::parse(in);
}

class StorelibTables : public shipped_tlr::ShippedTlrTest {
 protected:
  void TearDown() override {
    ShippedTlrTest::TearDown();
    unsetenv("WINHOST_MACHINE");
  }
  // The sample with the test description's storelib part in place of its storage section and its
  // controllers' PCI functions added to the device tree.
  void DescribeStorelibMachine() {
    const std::string machine = root_.path() + "/storelib-machine";
    std::error_code error;
    std::filesystem::copy(WINHOST_DEFAULT_MACHINE, machine, std::filesystem::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
    const json test = ReadJson(TORNEL_SOURCE_DIR "/tests/integration/testdata/storelib_machine.json");
    std::ofstream(machine + "/storage.json") << test["storage"].dump(1);
    json devices = ReadJson(machine + "/devices.json");
    for (const json& node : test["nodes"])
      devices["nodes"].push_back(node);
    std::ofstream(machine + "/devices.json") << devices.dump(1);
    setenv("WINHOST_MACHINE", machine.c_str(), 1);
  }
  void Start() {
    StartService([] { return true; });
  }
  // The values of a column's cells, in row order.
  std::vector<std::string> Column(const std::string& entry, int column) const {
    std::vector<std::string> values;
    for (const std::string& line : Walk(entry + "." + std::to_string(column))) {
      const std::size_t at = line.find(" = ");
      if (at != std::string::npos) values.push_back(line.substr(at + 3));
    }
    return values;
  }
  std::vector<json> CallLog() const {
    std::vector<json> lines;
    std::ifstream in(root_.path() + "/storelib/calls.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(json::parse(line));
    return lines;
  }
  std::size_t Packets(int type, int command, int status) const {
    std::size_t n = 0;
    for (const json& line : CallLog())
      n += line.value("type", -1) == type && line.value("command", -1) == command &&
           line.value("status", -1) == status;
    return n;
  }
  void FailOnRequest(const json& failures) const {
    std::ofstream(root_.path() + "/storelib/failures.json.new") << failures.dump();
    std::rename((root_.path() + "/storelib/failures.json.new").c_str(),
                (root_.path() + "/storelib/failures.json").c_str());
  }
};

TEST_F(StorelibTables, TwoControllersAndAMirrorEndToEnd) {
  DescribeStorelibMachine();
  Start();
  ASSERT_TRUE(WaitFor([&] { return Column(kLogical, 11).size() == 1; }, 90)) << service_->Output();

  EXPECT_EQ(Column(kAdapters, 1), (std::vector<std::string>{"INTEGER: 0", "INTEGER: 1"}));
  EXPECT_EQ(Column(kAdapters, 2),
            (std::vector<std::string>{"STRING: \"Slot 4\"", "STRING: \"Embedded Slot\""}))
      << "slots from the device enumeration";
  EXPECT_EQ(Column(kAdapters, 3), (std::vector<std::string>{"INTEGER: 14", "INTEGER: 14"}));
  EXPECT_EQ(Column(kAdapters, 7),
            (std::vector<std::string>{"STRING: \"QVR8A0651001\"", "STRING: \"QVR8E0662002\""}));
  EXPECT_EQ(Column(kAdapters, 10),
            (std::vector<std::string>{"STRING: \"0000:65:00.0\"", "STRING: \"0000:66:00.0\""}));

  // The drives: both controllers' first drives are number 1, told apart by their controller.
  EXPECT_EQ(Column(kDrives, 10), (std::vector<std::string>{"STRING: \"KS10K00901\"", "STRING: \"KS10K00902\"",
                                                           "STRING: \"KSSD04404\""}));
  const std::vector<std::string> rows = Walk(kDrives + ".10");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[0].find(kDrives + ".10.0.1 = "), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find(kDrives + ".10.0.2 = "), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find(kDrives + ".10.1.1 = "), std::string::npos) << rows[2];
  EXPECT_EQ(Column(kDrives, 3)[0], "STRING: \"Backplane A, Bay=0\"");

  // The mirror: RAID 1 (3), optimal, its members' drive numbers as four bytes each.
  EXPECT_EQ(Column(kLogical, 11), std::vector<std::string>{"STRING: \"Mirror\""});
  EXPECT_EQ(Column(kLogical, 3), std::vector<std::string>{"INTEGER: 3"});
  EXPECT_EQ(Column(kLogical, 5), std::vector<std::string>{"INTEGER: 2"});
  const std::vector<std::string> members = Column(kLogical, 9);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_NE(members[0].find("01 00 00 00 02 00 00 00"), std::string::npos) << members[0];

  // The stored rows: two adapters, three drives (the second number 1 with "_1"), one logical drive.
  ASSERT_TRUE(WaitFor([&] { return ValueCount(kStore + "SasLogDrv") == 1; }));
  EXPECT_EQ(ValueCount(kStore + "SasHBA"), 2u);
  EXPECT_EQ(ValueCount(kStore + "SasPhyDrv"), 3u);

  // The call log: loaded once, every command of the adapter answered.
  const std::vector<json> log = CallLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().value("event", ""), "attach");
  std::size_t attaches = 0, detaches = 0;
  for (const json& line : log) {
    attaches += line.value("event", "") == "attach";
    detaches += line.value("event", "") == "detach";
  }
  EXPECT_EQ(attaches, 1u);
  EXPECT_EQ(detaches, 0u);
  for (const auto& [type, command] : std::vector<std::pair<int, int>>{{0, 0},
                                                                      {1, 0},
                                                                      {1, 11},
                                                                      {1, 20},
                                                                      {1, 5},
                                                                      {1, 4},
                                                                      {1, 21},
                                                                      {1, 12},
                                                                      {2, 0},
                                                                      {2, 7},
                                                                      {3, 0},
                                                                      {3, 11},
                                                                      {6, 3},
                                                                      {6, 0}})
    EXPECT_GE(Packets(type, command, 0), 1u) << type << "/" << command;
}

TEST_F(StorelibTables, DrivesGoneRaise5022UntilAllAreGone) {
  DescribeStorelibMachine();
  Start();
  ASSERT_TRUE(WaitFor([&] { return ValueCount(kStore + "SasPhyDrv") == 3; }, 90)) << service_->Output();
  EXPECT_TRUE(TrapsOf("5022").empty()) << "no trap in the first cycle";

  // The second controller's drive can no longer be read: it is gone, with its missing status 6.
  FailOnRequest(json::parse(R"([{"type": 2, "command": 0, "controller": 32, "status": 6}])"));
  ASSERT_TRUE(WaitFor([&] { return TrapsOf("5022").size() == 1; }, 90)) << simulator_.Command("traps");
  const auto removed = TrapsOf("5022")[0];
  bool serial = false, status = false;
  for (const auto& [name, value] : removed.values) {
    serial = serial || (name.rfind(kDrives + ".10.", 0) == 0 && value == "STRING: \"KSSD04404\"");
    status = status || (name.rfind(kDrives + ".5.", 0) == 0 && value == "INTEGER: 6");
  }
  EXPECT_TRUE(serial);
  EXPECT_TRUE(status) << "binding 7: the missing status";
  ASSERT_TRUE(WaitFor([&] { return ValueCount(kStore + "SasPhyDrv") == 2; }));

  // No drive list at all: no trap and the stored rows stay. Two collections with the failing list
  // (each reads it twice from both controllers) have passed when it was asked eight times.
  FailOnRequest(json::parse(R"([{"type": 1, "command": 4, "status": 5}])"));
  ASSERT_TRUE(WaitFor([&] { return Packets(1, 4, 5) >= 8; }, 90)) << service_->Output();
  ASSERT_TRUE(WaitFor([&] { return Walk(kDrives + ".10").empty(); }));
  EXPECT_EQ(TrapsOf("5022").size(), 1u) << simulator_.Command("traps");
  EXPECT_TRUE(TrapsOf("5026").empty());
  EXPECT_EQ(ValueCount(kStore + "SasPhyDrv"), 2u) << "the store is kept";
}

TEST_F(StorelibTables, WithEnableKPZSASZeroNothingIsCollected) {
  DescribeStorelibMachine();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\services\\qvetlr\\Parameters", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  const DWORD zero = 0;
  ASSERT_EQ(RegSetValueExA(key, "EnableKPZSAS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4), 0);
  RegCloseKey(key);
  Start();
  // The first cycle runs every enabled collector; the PCIe disks of the same description show it ran.
  const auto first_done = [] {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\qvetlr", 0, KEY_READ, &k) !=
        0)
      return false;
    DWORD value = 0, size = 4;
    const bool done = RegQueryValueExA(k, "FirstDataCollectionDone", nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(&value), &size) == 0 &&
                      value == 1;
    RegCloseKey(k);
    return done;
  };
  ASSERT_TRUE(WaitFor(first_done, 90)) << service_->Output();
  ASSERT_TRUE(WaitFor([&] { return !Walk(kTornel + ".1.2.23").empty(); }, 90));
  EXPECT_TRUE(Walk(kTornel + ".5.1").empty()) << "no head";
  EXPECT_TRUE(Walk(kTornel + ".5.5").empty()) << "no table";
  EXPECT_FALSE(KeyExists(kStore + "SasPhyDrv")) << "nothing stored";
  EXPECT_TRUE(CallLog().empty()) << "storelib never loaded";
  EXPECT_TRUE(TrapsOf("5022").empty());
  EXPECT_TRUE(TrapsOf("5026").empty());
}

// The sample has no storelib controller: the library is loaded and freed again on every collection,
// asked nothing but its initialisation, and the CSMI tables stay.
TEST_F(StorelibTables, WithoutControllersTheLibraryIsLoadedAndFreedEachCycle) {
  Start();
  const auto pairs = [&] {
    std::size_t attaches = 0, detaches = 0;
    for (const json& line : CallLog()) {
      attaches += line.value("event", "") == "attach";
      detaches += line.value("event", "") == "detach";
    }
    return std::min(attaches, detaches);
  };
  ASSERT_TRUE(WaitFor([&] { return pairs() >= 3; }, 120)) << service_->Output();
  const std::vector<json> log = CallLog();
  // attach, the initialisation reporting no controller, detach; again and again.
  std::size_t i = 0;
  for (; i + 2 < log.size() && log[i].value("event", "") == "attach"; i += 3) {
    EXPECT_EQ(log[i + 1].value("type", -1), 0) << log[i + 1].dump();
    EXPECT_EQ(log[i + 1].value("status", -1), 0) << log[i + 1].dump();
    EXPECT_EQ(log[i + 2].value("event", ""), "detach") << log[i + 2].dump();
  }
  EXPECT_GE(i / 3, 3u) << "cycles of attach, initialise, detach";
  EXPECT_FALSE(Walk(kDrives + ".10").empty()) << "the CSMI drives";
}

}  // namespace
