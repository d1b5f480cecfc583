/*
 * Checks the Fibre Channel code in three layers: the rules that turn port states, locations and
 * names into codes and texts, the byte layout of one stored controller record, and whole
 * collection cycles on a simulated machine. The cycle tests write storage.json and devices.json
 * under a temporary host root, run the enumerator or the collector, and read back the snapshot's
 * cells and the number of stored values. The enumerator is shared by the whole process, so the
 * fixture resets it around each test, together with the first-build flag before it. Link changes
 * between cycles go through storage/state.json, which leaves the machine description as it was.
 */
#include "tlr/storage/fca_collector.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/mib_store.h"
#include "common/records/record_bytes.h"
#include "platform/machine/host_state.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tlr/mib/mib_test_util.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/storage/fc_hba_enumerator.h"
#include "tornel_config.h"

namespace {

using nlohmann::json;
namespace hc = fca_host_controller_record;

TEST(FcEnumeratorRules, PortStatusFromPortState) {
  // Several states share one status (3 and 4 both give 10, 5 and 8 both give 11), so a state can't
  // be recovered from a status. The entries 0, 9 and 0xFFFFFFFF pin down that numbers around and
  // far beyond the mapped ones give 0.
  const std::vector<std::pair<DWORD, int>> cases = {
      {0, 0}, {1, 0}, {2, 2}, {3, 10}, {4, 10}, {5, 11}, {6, 2}, {7, 6}, {8, 11}, {9, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& [state, status] : cases)
    EXPECT_EQ(FcPortStatus(state), status) << state;
}

TEST(FcEnumeratorRules, AdapterStatusFolding) {
  struct Case {
    // Port statuses in the order they are folded, already in FcPortStatus's codes rather than raw
    // port states.
    std::vector<int> ports;
    int adapter;
  };
  // A port's 10 or 11 shows up as 3 on the adapter and isn't copied: {10, 2} ends at 3, and the
  // good second port doesn't bring it back to 2. A 6 outranks both, whether it comes before or
  // after a 2, and {6, 10} stays at 6.
  const std::vector<Case> cases = {
      {{2, 2}, 2}, {{6, 2}, 6}, {{2, 6}, 6},  {{10, 2}, 3}, {{2, 11}, 3},
      {{1}, 1},    {{0}, 0},    {{6, 10}, 6}, {{}, 0},
  };
  for (const Case& c : cases) {
    // The fold starts from 0, which is also why an adapter without ports ends with status 0.
    int adapter = 0;
    for (int port : c.ports)
      adapter = FcFoldAdapterStatus(adapter, port);
    EXPECT_EQ(adapter, c.adapter);
  }
}

TEST(FcEnumeratorRules, LocationTexts) {
  // A packed slot carries the blade in its second byte and the slot in its third: 0x00020100 has
  // 01 and 02 there, giving blade 1, slot 2. Port 255 means no port, so the text ends after the
  // slot. A plain slot number such as 3 leaves the port out even when one is passed.
  EXPECT_EQ(FcLocationText(0x00020100, 1), "Blade 1 Slot 2 Port 1");
  EXPECT_EQ(FcLocationText(0x00020100, 255), "Blade 1 Slot 2");
  EXPECT_EQ(FcLocationText(3, 2), "Slot 3");
  // The text function itself prints a slot of -1 as it stands; the "N/A" of the controller-kind
  // cases further down is a different result for an adapter without a slot.
  EXPECT_EQ(FcLocationText(-1, 1), "Slot -1");
  // A name of eight zero bytes gives an empty text, not sixteen zeros; other names give two
  // upper-case hex digits for each byte.
  HBA_WWN zero{};
  EXPECT_EQ(FcWwnText(zero), "");
  HBA_WWN wwn{{0x20, 0, 0, 0x90, 0xFA, 0x5C, 0x3E, 0x10}};
  EXPECT_EQ(FcWwnText(wwn), "20000090FA5C3E10");
  int bus = 0, device = 0, function = 0;
  FcScanLocation("PCI bus 152, device 0, function 1", &bus, &device, &function);
  EXPECT_EQ(std::vector<int>({bus, device, function}), std::vector<int>({152, 0, 1}));
  // The three variables still hold 152, 0 and 1 from the scan before, so the expected -1 pair
  // proves that numbers missing from the text are overwritten and not left at their old values.
  FcScanLocation("PCI bus 5", &bus, &device, &function);
  EXPECT_EQ(std::vector<int>({bus, device, function}), std::vector<int>({5, -1, -1}));
}

TEST(FcaRecords, GoldenBytesAtTheReadersOffsets) {
  FcaController c;
  // Ten is the smallest index whose hexadecimal and decimal forms differ, which the value name
  // checked at the end of this test depends on.
  c.index = 10;
  c.slot = 3;
  c.model = 19;
  c.status = 7;
  c.condition = 3;
  c.overall = 4;
  c.node_wwn = "20000090FA5C3E10";
  c.port_wwn = "10000090FA5C3E10";
  c.serial = "SER";
  c.location = "Slot 3";
  c.firmware = "1.2";
  c.option_rom = std::string(40, 'r');  // cut to the writer's 31 characters
  c.pci_location = "0000:98:00.0";
  const FcaHostControllerBytes r = FcaHostControllerRecord(c);
  // The index takes four bytes in the record, while the slot, model, status, condition and overall
  // columns take one byte each.
  EXPECT_EQ(records::GetU32(&r[hc::kIndex]), 10u);
  EXPECT_EQ(r[hc::kColumn2], 3);
  EXPECT_EQ(r[hc::kColumn3], 19);
  EXPECT_EQ(r[hc::kColumn4], 7);
  EXPECT_EQ(r[hc::kColumn5], 3);
  EXPECT_EQ(r[hc::kColumn8], 4);
  EXPECT_EQ(records::GetText(&r[hc::kText6], hc::kText6Size), c.node_wwn);
  EXPECT_EQ(records::GetText(&r[hc::kText12], hc::kText12Size), c.port_wwn);
  EXPECT_EQ(records::GetText(&r[hc::kText14], hc::kText14Size), std::string(31, 'r'));
  EXPECT_EQ(records::GetText(&r[hc::kText15], hc::kText15Size), c.pci_location);
  // The bytes the reader counts in, and the tails of the wider reader fields, stay zero.
  EXPECT_EQ(r[hc::kUnits7Count], 0);
  EXPECT_EQ(r[hc::kUnits9Count], 0);
  // The reader's field is wider than what the writer fills. The loop covers exactly the bytes
  // between the two sizes, where anything but zero would reach the reader as part of its field.
  for (std::size_t at = hc::kText12 + hc::kText12WriterSize; at < hc::kText12 + hc::kText12Size; ++at)
    EXPECT_EQ(r[at], 0) << at;
  char name[32];
  // The number in a value name is three hexadecimal digits, so controller 10 is stored under 00A
  // and not 010.
  std::snprintf(name, sizeof name, hc::kValueNameFormat, 10u);
  EXPECT_STREQ(name, "Controller00A");
  // A known and an unknown identifier; the two-adapter cycle test below meets the same pair again
  // as 19 and 18 in column 3.
  EXPECT_EQ(FcaModelFromId(0xF10010DFu), 19);
  EXPECT_EQ(FcaModelFromId(0x12345678u), 18);
}

// A machine of its own: Fibre Channel adapters behind SCSI ports, their PCI functions in slot 3.
class FcaCollector : public ::testing::Test {
 protected:
  // Traps are off so that a status change in a cycle builds no trap. The first-build flag outlives
  // a collector object, so without its reset the test of a link that is down at start would depend
  // on which tests ran before it.
  void SetUp() override {
    ASSERT_TRUE(MibTreeStartup());
    g_Parameters.EnableTraps = 0;
    TheFcHbaEnumerator().ResetForTesting();
    FcaResetFirstBuildForTesting();
  }
  void TearDown() override {
    TheFcHbaEnumerator().ResetForTesting();
    MibTreeShutdown();
  }
  // Describes one adapter with a port for each entry of `states`; the ports take consecutive SCSI
  // port numbers from `first_port` and PCI functions from 0. The names are made from the bus and
  // stay unique per adapter: bus 0x10, port 1 gives 10000090FA100001, sixteen digits that fill the
  // 17-byte buffer with its terminator.
  static json Adapter(const std::string& id, unsigned bus, unsigned first_port, const std::string& identifier,
                      std::vector<std::string> states) {
    json ports = json::array();
    for (unsigned p = 0; p < states.size(); ++p) {
      char wwn[17];
      std::snprintf(wwn, sizeof wwn, "10000090FA%02X%04X", bus, p);
      ports.push_back(
          {{"scsi_port", first_port + p}, {"function", p}, {"port_wwn", wwn}, {"state", states[p]}});
    }
    char node[17];
    std::snprintf(node, sizeof node, "20000090FA%02X0000", bus);
    return {{"id", id},
            {"name", id},
            {"description", "Adapter " + id},
            {"serial", "S" + id},
            {"firmware", "1.0"},
            {"option_rom", "2.0"},
            {"node_wwn", node},
            {"identifier", identifier},
            {"bus", bus},
            {"device", 0u},
            {"ports", ports}};
  }
  // Writes the two files a cycle reads. The PCI functions are the same whatever `fc` holds:
  // functions 0 and 1 on buses 0x10 and 0x11, each with UI number 3, so adapters on those buses
  // land in slot 3. The node ids end in bus * 8 + function (128, 129, 136, 137), which keeps them
  // distinct.
  void Machine(const json& fc) {
    const std::string dir = host_.path() + "/machine";
    std::ofstream(dir + "/storage.json") << json{{"fc", fc}}.dump();
    json nodes = json::array();
    for (unsigned bus : {0x10u, 0x11u})
      for (unsigned f = 0; f < 2; ++f)
        nodes.push_back(
            {{"id", "PCI\\VEN_10DF&DEV_F100&SUBSYS_F10010DF&REV_03\\4&0&" + std::to_string(bus * 8 + f)},
             {"properties",
              {{"HardwareID", {"PCI\\VEN_10DF&DEV_F100&SUBSYS_F10010DF&REV_03"}},
               {"LocationInformation",
                "PCI bus " + std::to_string(bus) + ", device 0, function " + std::to_string(f)},
               {"UINumber", 3u}}}});
    std::ofstream(dir + "/devices.json") << json{{"nodes", nodes}}.dump();
  }
  // Runs one cycle into a new snapshot and returns the cells below `under` as "oid=value" texts.
  // What the collector remembers between cycles lives in the object passed in, so tests of changes
  // must pass the same one again.
  std::vector<std::string> Cycle(KPZFCADataCollector* collector, const std::string& under) {
    MIBTREE snapshot(0);
    collector->BeginCycle(0, &snapshot);
    collector->Collect(0, &snapshot);
    const MIBOID start = mibtest::Oid("1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + under);
    MIBOID end = start;
    // The start name with the largest possible arc added sorts after the cells below it, so the
    // range covers the subtree and ends there.
    end.Append(0xFFFFFFFFu);
    return mibtest::Collect(snapshot, &start, &end, 0);
  }
  static std::string Column(int column) {
    return "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".16.2.7.1.1." + std::to_string(column);
  }
  static void PortDown(const std::string& adapter, int port, bool down) {
    ASSERT_TRUE(winhost::UpdateHostState("storage/state.json", [&](json& state) {
      // json::value throws on anything but an object, so a state that isn't one yet is replaced
      // before the list is read.
      if (!state.is_object()) state = json::object();
      // The entry is first dropped and then added back only when the link goes down. Repeating a
      // call therefore makes no duplicate, and the entries of other ports survive.
      json kept = json::array();
      const json entry = {{"adapter", adapter}, {"port", port}};
      for (const json& d : state.value("fc_down", json::array()))
        if (d != entry) kept.push_back(d);
      if (down) kept.push_back(entry);
      state["fc_down"] = kept;
    }));
  }
  static DWORD StoredValues() {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kMibStoreKey) + u"\\" + hc::kSubKey;
    // A key that doesn't exist counts as zero values, so "nothing stored" holds whether the key
    // was never made or is empty.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD values = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(key);
    return values;
  }

  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(FcaCollector, TwoAdaptersInSlotThreeNumberTheirPortsOneToFour) {
  // Both adapters sit in slot 3, and port numbers run on within a slot instead of starting again
  // for each adapter: "a" gets 1 and 2, "b" gets 3 and 4.
  Machine({{"adapters",
            {Adapter("a", 0x10, 3, "0x12345678", {"online", "online"}),
             Adapter("b", 0x11, 5, "0xF10010DF", {"online", "online"})}}});
  FcHbaEnumerator& enumerator = TheFcHbaEnumerator();
  ASSERT_EQ(enumerator.Refresh(), 0u);
  // The client list is filled from the refreshed adapters by this call, and it is read only
  // between lock and unlock.
  enumerator.PublishClientList();
  enumerator.LockClientList();
  std::vector<int> numbers;
  std::vector<std::string> locations;
  for (const FcHbaAdapter& adapter : enumerator.ClientList()) {
    for (const FcHbaPort& port : adapter.ports)
      numbers.push_back(port.number);
    locations.push_back(adapter.location);
  }
  enumerator.UnlockClientList();
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(locations, (std::vector<std::string>{"Slot 3", "Slot 3"}));
  KPZFCADataCollector collector;
  EXPECT_EQ(Cycle(&collector, ".16.2.7.1.1.3"),
            (std::vector<std::string>{Column(3) + ".0=18", Column(3) + ".1=19"}));
  EXPECT_EQ(StoredValues(), 2u);
}

TEST_F(FcaCollector, WithoutTheApiNothingIsWritten) {
  // The "fail" member makes the named HBA call fail. Refresh then returns -1 as a DWORD, and the
  // collector must leave both the snapshot and the store without rows.
  Machine({{"adapters", {Adapter("a", 0x10, 3, "0x12345678", {"online"})}}, {"fail", {"HBA_LoadLibrary"}}});
  EXPECT_EQ(TheFcHbaEnumerator().Refresh(), static_cast<DWORD>(-1));
  KPZFCADataCollector collector;
  EXPECT_TRUE(Cycle(&collector, ".16.2.7").empty());
  EXPECT_EQ(StoredValues(), 0u);
}

TEST_F(FcaCollector, AFailedAdapterIsDegradedWithOverallConditionFailed) {
  Machine({{"adapters", {Adapter("a", 0x10, 3, "0x12345678", {"error", "online"})}}});
  KPZFCADataCollector collector;
  collector.BeginCycle(0, nullptr);
  const auto rows = Cycle(&collector, ".16.2.7.1.1");
  const auto has = [&](const std::string& cell) {
    return std::find(rows.begin(), rows.end(), cell) != rows.end();
  };
  // One failed port next to an online one: the adapter's status (column 4) folds to 3, while the
  // condition (5) and the overall condition (8) are both 4. The 4 also reaches the collector's own
  // condition.
  EXPECT_TRUE(has(Column(4) + ".0=3"));
  EXPECT_TRUE(has(Column(5) + ".0=4"));
  EXPECT_TRUE(has(Column(8) + ".0=4"));
  EXPECT_EQ(collector.condition, 4);
}

TEST_F(FcaCollector, ALinkDownAtStartIsHiddenUntilItsStatusChanges) {
  Machine({{"adapters", {Adapter("a", 0x10, 3, "0x12345678", {"online"})}}});
  // The link must be down before the first cycle, because only the first build hides it. The three
  // cycles then show 1 and 1 while hidden, 2 and 2 once the link is up, and 7 and 3 when the same
  // link drops again.
  PortDown("a", 1, true);
  KPZFCADataCollector collector;
  auto rows = Cycle(&collector, ".16.2.7.1.1");
  // Captures `rows` by reference, so after each new cycle the same lambda reads the new cells; "-"
  // marks a missing cell.
  const auto cell = [&](int column) {
    for (const std::string& row : rows)
      if (row.rfind(Column(column) + ".0=", 0) == 0) return row.substr(row.find('=') + 1);
    return std::string("-");
  };
  EXPECT_EQ(cell(4), "1");
  EXPECT_EQ(cell(5), "1");
  PortDown("a", 1, false);
  rows = Cycle(&collector, ".16.2.7.1.1");
  EXPECT_EQ(cell(4), "2");
  EXPECT_EQ(cell(5), "2");
  PortDown("a", 1, true);
  rows = Cycle(&collector, ".16.2.7.1.1");
  EXPECT_EQ(cell(4), "7");
  EXPECT_EQ(cell(5), "3");
}

TEST_F(FcaCollector, AFailedEnumerationKeepsTheStore) {
  Machine({{"adapters", {Adapter("a", 0x10, 3, "0x12345678", {"online"})}}});
  KPZFCADataCollector collector;
  EXPECT_FALSE(Cycle(&collector, ".16.2.7").empty());
  EXPECT_EQ(StoredValues(), 1u);
  // Replaces the whole state, so from here on the enumeration fails at the port statistics. The
  // table then comes out empty while the stored record stays, which means the two can differ until
  // an enumeration succeeds again.
  ASSERT_TRUE(winhost::UpdateHostState("storage/state.json", [](json& state) {
    state = json{{"fc_fail", {"HBA_GetPortStatistics"}}};
  }));
  EXPECT_TRUE(Cycle(&collector, ".16.2.7").empty());
  EXPECT_EQ(StoredValues(), 1u) << "the records of the last good build stay";
}

// What the port's driver answers decides the controller kind and where the slot comes from.
TEST_F(FcaCollector, ControllerKindsAndTheirSlots) {
  struct Case {
    const char* what;
    json port;  // members added to the adapter's one port
    int kind;
    int slot;
    std::string location;
    DWORD identifier;
  };
  // Only the second case changes the identifier: its board id 0x11112222 takes the place of the
  // adapter's 0x12345678. A slot of 255 and one of -1 both read "N/A", but they stay different
  // numbers: 255 for class 4 on another bus, -1 when the management control gives nothing usable.
  const std::vector<Case> cases = {
      {"the maker's CSMI board, then the management control",
       {{"csmi", {{"class", 3u}, {"board_id", "0x3262103C"}}}},
       kFcKindCsmiMaker,
       3,
       "Slot 3",
       0x12345678u},
      {"another CSMI class-3 board: the configuration's location",
       {{"csmi", {{"class", 3u}, {"board_id", "0x11112222"}}}},
       kFcKindCsmiOther,
       3,
       "Slot 3",
       0x11112222u},
      {"class 4 on another bus",
       {{"csmi", {{"class", 4u}, {"board_id", "0x33334444"}, {"bus_type", 2u}}}},
       kFcKindCsmiClass4,
       255,
       "N/A",
       0x12345678u},
      {"no CSMI, the management control refused, no FCoE driver",
       {{"management", false}},
       kFcKindNotCsmi,
       -1,
       "N/A",
       0x12345678u},
      {"a management reply of the header alone",
       {{"management", "short"}},
       kFcKindNotCsmi,
       -1,
       "N/A",
       0x12345678u},
      {"no CSMI, the management control", json::object(), kFcKindNotCsmi, 3, "Slot 3", 0x12345678u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    winhost::testing::TempHostWithEmptyMachine host;
    json adapter = Adapter("a", 0x10, 3, "0x12345678", {"online"});
    // Lays the case's members over the adapter's single port, adding them to those Adapter wrote.
    for (auto it = c.port.begin(); it != c.port.end(); ++it)
      adapter["ports"][0][it.key()] = *it;
    const std::string dir = host.path() + "/machine";
    std::ofstream(dir + "/storage.json") << json{{"fc", {{"adapters", {adapter}}}}}.dump();
    std::ofstream(dir + "/devices.json")
        << json{{"nodes",
                 {{{"id", "PCI\\VEN_10DF&DEV_F100\\1"},
                   {"properties",
                    {{"LocationInformation", "PCI bus 16, device 0, function 0"}, {"UINumber", 3u}}}}}}}
               .dump();
    FcHbaEnumerator& enumerator = TheFcHbaEnumerator();
    // The enumerator outlives each case's host root, so it is reset before it reads the new
    // machine.
    enumerator.ResetForTesting();
    ASSERT_EQ(enumerator.Refresh(), 0u);
    enumerator.PublishClientList();
    enumerator.LockClientList();
    ASSERT_EQ(enumerator.ClientList().size(), 1u);
    // A copy taken under the lock, so the checks below can run after the list is released.
    const FcHbaAdapter found = enumerator.ClientList()[0];
    enumerator.UnlockClientList();
    ASSERT_EQ(found.ports.size(), 1u);
    EXPECT_EQ(found.ports[0].kind, c.kind);
    EXPECT_EQ(found.slot, c.slot);
    EXPECT_EQ(found.location, c.location);
    EXPECT_EQ(found.attributes.VendorSpecificID, c.identifier);
  }
}

}  // namespace
