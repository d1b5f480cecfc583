// The NIC collector's passes over a fixture tree of `fenwick`'s records (no `fenwick`): the interface
// list from a small machine of the test's own, the physical, logical and VLAN tables with their stored
// copies, and the trap pass with its bindings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agentx/agentx.h"
#include "common/records/record_bytes.h"
#include "common/smbios.h"
#include "platform/com/com.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tlr/collect/collect_test_util.h"
#include "tlr/collect/data_collector.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/system/nic_collector.h"
#include "tlr/system/nic_host.h"
#include "tlr/system/nic_tables.h"
#include "tlr/system/nic_tree_readers.h"
#include "tornel_config.h"

namespace {

namespace fs = std::filesystem;
using records::GetText;
using records::GetU32;
using records::PutText;
using records::PutU32;

// Creates the key when it doesn't exist yet. A failed assertion here leaves this helper but not
// the calling test, which runs on with the failure recorded.
void SetValue(const std::u16string& path, const std::u16string& name, DWORD type, const void* data,
              DWORD size) {
  HKEY key = nullptr;
  // The network tree is volatile, the MIB store is not.
  const DWORD options = path.rfind(u"SYSTEM\\QVTLRNetwork", 0) == 0 ? REG_OPTION_VOLATILE : 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetDword(const std::u16string& path, const std::u16string& name, DWORD value) {
  SetValue(path, name, REG_DWORD, &value, 4);
}

// Takes ANSI bytes, so "\xE9" is stored as a wide é. The size counts bytes and includes the
// terminator: "Team1" is stored as 12 bytes.
void SetText(const std::u16string& path, const std::u16string& name, const std::string& text) {
  const std::u16string wide = winhost::AnsiToWide(text);
  SetValue(path, name, REG_SZ, wide.c_str(), static_cast<DWORD>(2 * (wide.size() + 1)));
}

// The format must take exactly one unsigned number, and the result has to fit 39 characters.
std::u16string Numbered(const char* format, unsigned n) {
  char name[40];
  std::snprintf(name, sizeof name, format, n);
  return winhost::AnsiToWide(name);
}

// The values of a key in enumeration order: name → data.
std::vector<std::pair<std::u16string, std::vector<BYTE>>> Values(const std::u16string& path) {
  // A key that can't be opened gives an empty list, so callers can't tell an absent key from an
  // empty one.
  std::vector<std::pair<std::u16string, std::vector<BYTE>>> out;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    WCHAR name[260];
    // Reset on each turn because RegEnumValueW reads it as the buffer's capacity and overwrites it
    // with the name's length. `size` works the same way for the data; a value above 4096 bytes
    // would end the listing early.
    DWORD name_length = 260;
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    if (RegEnumValueW(key, i, name, &name_length, nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS)
      break;
    data.resize(size);
    out.emplace_back(std::u16string(name, name_length), data);
  }
  RegCloseKey(key);
  return out;
}

bool ValueExists(const std::u16string& path, const std::u16string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // With no type, data or size requested, the call just reports whether the value exists.
  const bool found = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found;
}

// The keys the passes read their input from. Their output goes to the kNicStore keys, so a test
// can check that the input stayed unchanged.
const std::u16string kInterface = kNicInterfaceKey;
const std::u16string kPhys = kPhysInterfaceKey;
const std::u16string kLog = kLogInterfaceMapKey;
const std::u16string kVlan = kVlanInterfaceKey;
const std::u16string kBridging = kBridgingInfoKey;

// Builds a record that agrees with the SMBIOS fixture below: slot 2 at bus 0x31, device 0.
PhysAdapter PhysRecord(DWORD number, const std::string& name, BYTE mac_last, DWORD speed,
                       BYTE condition = 2) {
  PhysAdapter r;
  BYTE* b = r.bytes.data();
  PutU32(b + PhysAdapter::kIndex, number);
  // Offset by 900 so that an index kept from the record can't be mistaken for one taken from the
  // interface list, such as 14.
  PutU32(b + PhysAdapter::kInterfaceIndex, 900 + number);
  const BYTE mac[6] = {0x3C, 0xA8, 0x2A, 0x4E, 0x20, mac_last};
  std::memcpy(b + PhysAdapter::kMacAddress, mac, 6);
  PutU32(b + PhysAdapter::kSlot, 2);
  b[PhysAdapter::kPortOnCard] = static_cast<BYTE>(number);
  // Full-duplex as the records have it; being neither 0 nor 1, it keeps the physical pass from
  // asking WMI for these rows.
  b[PhysAdapter::kDuplex] = 3;
  b[PhysAdapter::kCondition] = condition;
  PutText(b + PhysAdapter::kPartNumber, PhysAdapter::kText357Width, "PN-Q1G4");
  PutU32(b + PhysAdapter::kSpeed, speed);
  PutText(b + PhysAdapter::kName, PhysAdapter::kNameWidth, name);
  PutText(b + PhysAdapter::kPciLocation, PhysAdapter::kText708Width, "0000:31:00.0");
  return r;
}

// One logical interface with a single index, 800 plus its number. Condition, status and IPv6 text
// are set to values that a test can see being replaced, for instance by 4, 5 and "N/A" for a
// bridge without link.
InterfaceMap LogRecord(DWORD number, const std::string& description, const std::string& connection, BYTE kind,
                       DWORD speed) {
  InterfaceMap r;
  BYTE* b = r.bytes.data();
  PutU32(b + InterfaceMap::kLogicalIndex, number);
  PutU32(b + InterfaceMap::kInterfaceCount, 1);
  PutU32(b + InterfaceMap::kInterfaceIndexes, 800 + number);
  PutText(b + InterfaceMap::kDescription, InterfaceMap::kTextWidth, description);
  b[InterfaceMap::kTeamType] = kind;
  b[InterfaceMap::kCondition] = 2;
  b[InterfaceMap::kStatus] = 2;
  PutU32(b + InterfaceMap::kSpeed, speed);
  PutText(b + InterfaceMap::kIpv6Addresses, InterfaceMap::kTextWidth, "fe80::1");
  PutText(b + InterfaceMap::kConnectionName, InterfaceMap::kTextWidth, connection);
  b[InterfaceMap::kDhcp] = 2;
  return r;
}

// Value names are numbered from 1 by position, whatever index the record itself holds. An empty
// vector writes nothing and doesn't even create the key, so tests that need an empty key create it
// themselves.
template <class Record>
void StoreRecords(const std::u16string& key, const char* format, const std::vector<Record>& records) {
  for (std::size_t n = 0; n < records.size(); ++n)
    SetValue(key, Numbered(format, static_cast<unsigned>(n + 1)), REG_BINARY, records[n].bytes.data(),
             static_cast<DWORD>(Record::kSize));
}

struct Member {
  std::string device;
  std::string connection;
};

// The count is stored as a single binary byte and the member names are numbered from 1. With no
// members just the count of 0 and the bridge's own two names are written.
void StoreBridge(const std::vector<Member>& members, const std::string& device,
                 const std::string& connection) {
  const BYTE count = static_cast<BYTE>(members.size());
  SetValue(kBridging, u"MemberCount", REG_BINARY, &count, 1);
  for (std::size_t k = 0; k < members.size(); ++k) {
    SetText(kBridging, Numbered("MemberDeviceName_%u", static_cast<unsigned>(k + 1)), members[k].device);
    SetText(kBridging, Numbered("MemberConnectionName_%u", static_cast<unsigned>(k + 1)),
            members[k].connection);
  }
  SetText(kBridging, u"BridgeDeviceName", device);
  SetText(kBridging, u"BridgeConnectionName", connection);
}

// An entry with a physical part alone: the logical part, the slot, the port and the PCI ids stay
// zero until a test sets them. Link 2 means connected.
NicInterfaceEntry PortEntry(DWORD if_index, const std::string& description, BYTE mac_last, int link,
                            std::uint64_t speed) {
  NicInterfaceEntry e{};
  e.ifIndex = if_index;
  e.phys.present = 1;
  e.phys.ifIndex = if_index;
  const BYTE mac[6] = {0x3C, 0xA8, 0x2A, 0x4E, 0x20, mac_last};
  std::memcpy(e.phys.mac, mac, 6);
  e.phys.link = link;
  // Without a link the duplex is 1 and the speed 0, whatever speed the caller passes.
  e.phys.duplex = link == 2 ? 3 : 1;
  e.phys.speed = link == 2 ? speed : 0;
  std::snprintf(e.phys.description, sizeof e.phys.description, "%s", description.c_str());
  return e;
}

DWORD g_probe_enable = 1;
// Gives the table pass a real collector to report row conditions to; collecting itself does
// nothing.
class CollectorProbe : public DATACOLLECTOR {
 public:
  CollectorProbe() : DATACOLLECTOR(u"Probe", 18, 1, 0, &g_probe_enable) {}
  void Collect(int, MIBTREE*) override {}
};

class NicTables : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseScaledClock(1000);
    ForgetNicHostForTesting();
    ASSERT_TRUE(MibTreeStartup());
    SetDword(kInterface, kNicReadyValue, 1);
    // Both lists are globals that outlive a test. They are emptied so that no test resolves names
    // against rows left by the one before.
    PhysRowNameList.clear();
    LogRowNameList.clear();
  }
  void TearDown() override {
    MibTreeShutdown();
    // Puts back the scale of 1 so that the fast clock doesn't carry over into other tests.
    winhost::clock::UseScaledClock(1);
  }

  // Runs `pass` on a fresh snapshot; its cells land in cells_ ("T.18..." → value).
  template <class Pass>
  void Run(Pass pass) {
    // Each run starts from an empty snapshot and replaces all of cells_, so in a loop over cases
    // no cell from an earlier case can satisfy a later check.
    MIBTREE snapshot(0);
    pass(&snapshot);
    cells_ = collecttest::Values(snapshot);
  }
  INT Int(const std::string& oid) {
    auto it = cells_.find(oid);
    // -12345 marks an absent cell, so that it can't pass for a published 0 or -1.
    return it == cells_.end() ? -12345 : it->second.integer;
  }
  std::string Str(const std::string& oid) {
    auto it = cells_.find(oid);
    return it == cells_.end() ? "<none>" : std::string(it->second.octets.begin(), it->second.octets.end());
  }
  bool Has(const std::string& oid) { return cells_.count(oid) != 0; }

  // A member rather than a local of SetUp, so it exists before SetUp runs and is removed after
  // TearDown.
  winhost::testing::TempHostRoot root_;
  std::map<std::string, collecttest::TreeValue> cells_;
};

// ---- Physical interface table ----

TEST_F(NicTables, PhysicalRowsCompletedOwnRowsAndCopies) {
  // 4294 and 4295 sit on either side of the largest speed that column 33 can show. The unnamed
  // second record checks that the rows behind it move up by one.
  StoreRecords(kPhys, "PhysAdapter%03X",
               std::vector<PhysAdapter>{PhysRecord(1, "Quad Port 1GbE Server Adapter", 0xC0, 1000),
                                        PhysRecord(2, "", 0xC7, 1000),  // no name: no row
                                        PhysRecord(3, "Quad Port 1GbE Server Adapter #2", 0xC1, 4294),
                                        PhysRecord(4, "Quad Port 1GbE Server Adapter #3", 0xC2, 4295),
                                        PhysRecord(5, "Dual Port 10GbE SFP+ Server Adapter", 0xB0, 10000)});
  // Just the second adapter is a bridge member, so role 1 is expected in row 2 alone.
  StoreBridge({{"Quad Port 1GbE Server Adapter #2", "Ethernet 4"}}, "MAC Bridge Miniport", "Network Bridge");
  // A stale copy that the pass replaces.
  SetValue(kNicStorePhysKey, u"PhysAdapter009", REG_BINARY, "x", 1);
  // The first entry matches by name, in another case, while its MAC ending in 0x99 fits no record.
  // The second matches neither way and must become an own row.
  std::vector<NicInterfaceEntry> list = {PortEntry(14, "quad port 1gbe server adapter", 0x99, 2, 1000000000),
                                         PortEntry(30, "Onboard Port", 0xD0, 4, 0)};
  CollectorProbe probe;
  Run([&](MIBTREE* t) { WritePhysInterfaceTable(list, &probe, t, nullptr); });

  const std::string c = "T.18.2.3.1.1.";
  // Rows 1 to 4 from the named records, row 5 the own row; the unnamed record is left out.
  struct Row {
    int row;
    const char* name;
    int role;
    DWORD col33;
    DWORD col36;
    DWORD stored_speed;
  };
  // Row 3 shows the two limits apart: 4295 Mbit/s is too large for column 33, yet it is stored as
  // 42950000. The own row has no speed, so all three of its values are 0.
  const Row rows[] = {
      {1, "Quad Port 1GbE Server Adapter", 0, 1000000000u, 1000, 10000000},
      {2, "Quad Port 1GbE Server Adapter #2", 1, 4294000000u, 4294, 42940000},
      {3, "Quad Port 1GbE Server Adapter #3", 0, 0, 4295, 42950000},       // stored, not lost
      {4, "Dual Port 10GbE SFP+ Server Adapter", 0, 0, 10000, 100000000},  // 10 Gbit/s kept in the copy
      {5, "Onboard Port", 0xFF, 0, 0, 0},
  };
  const auto copies = Values(kNicStorePhysKey);
  // Five copies, not six, shows that the stale PhysAdapter009 was deleted.
  ASSERT_EQ(copies.size(), 5u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.row);
    const std::string i = "." + std::to_string(row.row);
    EXPECT_EQ(Int(c + "1" + i), row.row);
    EXPECT_EQ(Str(c + "39" + i), row.name);
    EXPECT_EQ(Int(c + "3" + i), row.role);
    EXPECT_EQ(static_cast<DWORD>(Int(c + "33" + i)), row.col33);
    // Values travel through a signed cell; casting back restores numbers such as 4294000000 that
    // don't fit an INT.
    EXPECT_EQ(static_cast<DWORD>(Int(c + "36" + i)), row.col36);
    EXPECT_EQ(Int(c + "40" + i), -1);
    EXPECT_EQ(Str(c + "31" + i), "");
    EXPECT_EQ(copies[row.row - 1].first, Numbered("PhysAdapter%03X", row.row));
    const std::vector<BYTE>& copy = copies[row.row - 1].second;
    ASSERT_EQ(copy.size(), PhysAdapter::kSize);
    // The copy carries the new row number: the record stored third, with index 3, is published and
    // stored as 2.
    EXPECT_EQ(GetU32(copy.data() + PhysAdapter::kIndex), static_cast<DWORD>(row.row));
    EXPECT_EQ(copy[PhysAdapter::kRole], row.role);
    EXPECT_EQ(GetU32(copy.data() + PhysAdapter::kSpeed), row.stored_speed);
    EXPECT_EQ(GetText(copy.data() + PhysAdapter::kName, PhysAdapter::kNameWidth), row.name);
    EXPECT_EQ(GetU32(copy.data() + PhysAdapter::kU32At667), 0xFFFFFFFFu);
  }
  // The port known by name takes the collector's interface index; the others keep `fenwick`'s.
  EXPECT_EQ(Str(c + "2.1"), std::string("\x0E\0\0\0", 4));
  // The four index bytes are published least significant first: row 2 is the record numbered 3, so
  // 903, or 0x0387, becomes 87 03 00 00.
  EXPECT_EQ(Str(c + "2.2"), std::string("\x87\x03\0\0", 4));
  // The own row: part number "N/A", port and duplex from the entry, 34 = 2 and 35 = -1.
  EXPECT_EQ(Str(c + "32.5"), "N/A");
  // The entry came without a link and so with duplex 1, which triggers the WMI query; with no
  // matching instance it stays 1.
  EXPECT_EQ(Int(c + "11.5"), 1);
  EXPECT_EQ(Int(c + "34.5"), 2);
  EXPECT_EQ(Int(c + "35.5"), -1);
  // The bridge role lives in the table and the copy only.
  std::vector<PhysAdapter> tree;
  ASSERT_EQ(ReadPhysInterface(tree), 0u);
  // Position 2 in the source is the bridge member that became row 2, because the unnamed record
  // still counts there. Its role is still 0 after the pass.
  EXPECT_EQ(tree[2].bytes[PhysAdapter::kRole], 0);
  // The list follows the published rows, so the unnamed record has no entry and the own row comes
  // last.
  ASSERT_EQ(PhysRowNameList.size(), 5u);
  EXPECT_EQ(PhysRowNameList[4].adapterName, "Onboard Port");
  EXPECT_EQ(PhysRowNameList[4].row, 5);
}

TEST_F(NicTables, PhysicalWithoutRecordsKeepsTheStoredCopies) {
  SetValue(kNicStorePhysKey, u"PhysAdapter001", REG_BINARY, "old", 3);
  HKEY key = nullptr;
  // The source key is created without values. Nothing is then reported and the interface list is
  // empty too, which is the case where the pass skips deleting its store.
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPhys.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                  &key, nullptr);
  RegCloseKey(key);
  std::vector<NicInterfaceEntry> list;
  Run([&](MIBTREE* t) { WritePhysInterfaceTable(list, nullptr, t, nullptr); });
  ASSERT_EQ(Values(kNicStorePhysKey).size(), 1u);
  EXPECT_EQ(Values(kNicStorePhysKey)[0].second, (std::vector<BYTE>{'o', 'l', 'd'}));
}

// A maker's SMBIOS table: a device correlation (203) for "Slot 2", its firmware structure (240) and
// the system slot (9) at bus 0x31 device 0; another correlation for an embedded NIC.
std::vector<BYTE> FirmwareSmbios(BYTE slot_bus) {
  std::vector<BYTE> table;
  // Appends one SMBIOS structure: a 4-byte header with the handle's low byte first, the fields,
  // and then the strings, each ending in a NUL.
  auto add = [&](BYTE type, WORD handle, std::vector<BYTE> fields, std::vector<std::string> strings) {
    table.push_back(type);
    // The length covers header and fields but not the strings that follow.
    table.push_back(static_cast<BYTE>(4 + fields.size()));
    table.push_back(static_cast<BYTE>(handle));
    table.push_back(static_cast<BYTE>(handle >> 8));
    table.insert(table.end(), fields.begin(), fields.end());
    for (const std::string& s : strings) {
      table.insert(table.end(), s.begin(), s.end());
      table.push_back(0);
    }
    // The string area ends with an extra NUL. Without strings it still needs two, one written here
    // and one by the next line.
    if (strings.empty()) table.push_back(0);
    table.push_back(0);
  };
  // Fields are indexed by their offset in the structure minus 4, because `add` writes the header.
  // The length of 0x11 just covers the device byte at 0x10 that the lookup checks for.
  std::vector<BYTE> slot(0x11 - 4, 0);
  slot[0x0F - 4] = slot_bus;
  slot[0x10 - 4] = 0x00;  // device 0, function 0
  add(9, 0x0900, slot, {"PCIe Slot 2"});
  // 32 bytes in all, so the location's string number at offset 31 is the last field.
  std::vector<BYTE> correlation(32 - 4, 0);
  correlation[0] = 0x00;  // word at 4: the slot structure's handle
  correlation[1] = 0x09;
  correlation[29 - 4] = 1;  // device kind: "NIC"
  correlation[31 - 4] = 2;  // location: "Slot 2"
  add(203, 0xCB00, correlation, {"NIC", "Slot 2"});
  // Ends at offset 10, whose value 1 selects the first string, the version text.
  std::vector<BYTE> firmware(11 - 4, 0);
  firmware[0] = 0x00;  // word at 4: the correlation's handle
  firmware[1] = 0xCB;
  firmware[10 - 4] = 1;
  add(240, 0xF000, firmware, {"21.8.3"});
  // Type 127 is the end-of-table structure.
  add(127, 0x7F00, {}, {});
  // The 8-byte header that Windows puts before raw SMBIOS data: calling method, major and minor
  // version, DMI revision and then the table's length, low byte first.
  std::vector<BYTE> raw = {0, 3, 4, 0};
  const DWORD length = static_cast<DWORD>(table.size());
  for (int k = 0; k < 4; ++k)
    raw.push_back(static_cast<BYTE>(length >> (8 * k)));
  raw.insert(raw.end(), table.begin(), table.end());
  return raw;
}

TEST_F(NicTables, FirmwareOfAListedModelFromTheMakersStructures) {
  struct Case {
    const char* what;
    BYTE slot_bus;
    DWORD vendor_device;
    const char* firmware;
  };
  // The second case passes the model check but fails on the bus, since the record says 0x31. The
  // third uses the matching table and is turned away by IsListedNicModel before any lookup.
  const Case cases[] = {
      {"listed model in slot 2 at bus 0x31", 0x31, 0x14E41657, "21.8.3"},
      {"another bus", 0x32, 0x14E41657, ""},
      {"a model not listed", 0x31, 0x80861572, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    StoreRecords(kPhys, "PhysAdapter%03X",
                 std::vector<PhysAdapter>{PhysRecord(1, "Quad Port 1GbE", 0xC0, 1000)});
    NicInterfaceEntry e = PortEntry(14, "Quad Port 1GbE", 0xC0, 2, 1000000000);
    e.phys.pciVendorDevice = k.vendor_device;
    // Paired with 0x14E41657 this is the first listed model; the third case keeps the subsystem
    // and changes the chip alone.
    e.phys.pciSubsystem = 0x22BE1F0C;
    std::vector<NicInterfaceEntry> list = {e};
    SMBIOS smbios(FirmwareSmbios(k.slot_bus));
    ASSERT_TRUE(smbios.IsValid());
    Run([&](MIBTREE* t) { WritePhysInterfaceTable(list, nullptr, t, &smbios); });
    EXPECT_EQ(Str("T.18.2.3.1.1.41.1"), k.firmware);
  }
  // A correlation structure shorter than the offsets read, and a table cut short, give no text.
  const std::vector<BYTE> full = FirmwareSmbios(0x31);
  ASSERT_GT(full.size(), 12u);
  // The last 12 bytes are the 6-byte end structure and 6 of the 8 bytes of the firmware string
  // area. The version is left as "21" without a terminator, and the header's length now exceeds
  // the data.
  SMBIOS cut(std::vector<BYTE>(full.begin(), full.end() - 12));
  PhysAdapter r = PhysRecord(1, "Quad Port 1GbE", 0xC0, 1000);
  // Called directly, so the result doesn't depend on the table pass or on the model list. The
  // record itself would match, which leaves the damaged table as the reason for the empty text.
  LookUpNicFirmware(cut, r);
  EXPECT_EQ(GetText(r.bytes.data() + PhysAdapter::kFirmware, PhysAdapter::kText671Width), "");
}

// ---- Logical interface table ----

TEST_F(NicTables, BridgeStateAndLogicalRows) {
  struct Case {
    const char* what;
    int link_a, link_b;     // the members' links
    bool row_after_bridge;  // a non-member row follows the bridge
    int col5, col6, col10, col11;
    DWORD col19;
    const char* ipv6;
    bool bridge_values;
  };
  // With one member up the bridge takes that member's 10000 Mbit/s and stays in condition 2. With
  // none up it goes to condition 4 and status 5, keeps the record's 1000 and loses its IPv6 text.
  const Case cases[] = {
      {"one member with link", 2, 4, false, 2, 1, 2, 2, 10000, "fe80::1", false},
      {"no member with link", 4, 4, false, 2, 0, 4, 5, 1000, "N/A", true},
      // The bridge's down state stays when a non-member row comes after the bridge.
      {"no member with link, a team after it", 4, 4, true, 2, 0, 4, 5, 1000, "N/A", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Removes the source records of the case before, so that a second row can come from
    // row_after_bridge alone.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\QVTLRNetwork\\Interface\\LogInterfaceMap");
    // The records are numbered 7 and 8 although they are the first two, so the check of column 7
    // can tell a row number from a record's index.
    StoreRecords(
        kPhys, "PhysAdapter%03X",
        std::vector<PhysAdapter>{PhysRecord(7, "Port A", 0xC0, 1000), PhysRecord(8, "Port B", 0xC1, 1000)});
    std::vector<InterfaceMap> logs = {LogRecord(1, "MAC Bridge Miniport", "Network Bridge", 1, 1000)};
    if (k.row_after_bridge) logs.push_back(LogRecord(2, "Team Adapter", "Team1", 3, 2000));
    StoreRecords(kLog, "InterfaceMap%03X", logs);
    StoreBridge({{"Port A", "Ethernet 3"}, {"Port B", "Ethernet 4"}}, "MAC Bridge Miniport",
                "Network Bridge");
    // The member's speed is given in bit/s, 10000000000 for 10 Gbit/s, while the table and the
    // records use Mbit/s. With link 4 PortEntry drops it to 0.
    std::vector<NicInterfaceEntry> list = {PortEntry(14, "Port A", 0xC0, k.link_a, 10000000000ull),
                                           PortEntry(15, "Port B", 0xC1, k.link_b, 1000000000)};
    // Normally filled by the physical pass, which isn't run here. The logical pass turns member
    // names into physical rows through this list, so it has to be set before Run.
    PhysRowNameList = {{"Port A", 1}, {"Port B", 2}};
    Run([&](MIBTREE* t) { WriteLogInterfaceTable(list, nullptr, t); });
    const std::string c = "T.18.2.2.1.1.";
    EXPECT_EQ(Int(c + "5.1"), k.col5);
    // Counts the members with a link, while column 5 counts all of them: 1 of 2 in the first case
    // and 0 of 2 in the others.
    EXPECT_EQ(Int(c + "6.1"), k.col6);
    EXPECT_EQ(Int(c + "9.1"), 2);
    EXPECT_EQ(Int(c + "10.1"), k.col10);
    EXPECT_EQ(Int(c + "11.1"), k.col11);
    EXPECT_EQ(static_cast<DWORD>(Int(c + "19.1")), k.col19);
    EXPECT_EQ(Str(c + "20.1"), k.ipv6);
    EXPECT_EQ(Str(c + "7.1"), std::string("\x01\x02", 2)) << "members by their physical rows";
    // The case that expects no bridge values comes first, before any case that writes them.
    EXPECT_EQ(ValueExists(kInterface, kBridgeNameValue), k.bridge_values);
    EXPECT_EQ(ValueExists(kInterface, kBridgeStatusValue), k.bridge_values);
    const auto copies = Values(kNicStoreLogKey);
    ASSERT_EQ(copies.size(), logs.size());
    // The copy uses units of 100 bit/s: 10000 Mbit/s is stored as 100000000.
    EXPECT_EQ(GetU32(copies[0].second.data() + InterfaceMap::kSpeed), k.col19 * 10000);
    // The scalar follows the bad bridge to 4 even when a healthy team row comes after it.
    EXPECT_EQ(Int("T.18.2.2.2.0"), k.col10 == 4 ? 4 : 2);
  }
}

TEST_F(NicTables, LogicalRowEdges) {
  // A single adapter whose physical record reads ok, a connection name outside ASCII, a 10 Gbit/s
  // team, and counts beyond their fields.
  StoreRecords(kPhys, "PhysAdapter%03X",
               std::vector<PhysAdapter>{PhysRecord(1, "Single Port", 0xC0, 1000, 2)});
  InterfaceMap single = LogRecord(1, "Single Port", "Verbindung \xE9t\xE9", 2, 1000);
  // The logical record says failed, with condition 4 and status 5, while the physical record of
  // the same name says 2. The checks below expect the physical state to win.
  single.bytes[InterfaceMap::kCondition] = 4;
  single.bytes[InterfaceMap::kStatus] = 5;
  single.bytes[InterfaceMap::kTeamMemberCount] = 1;
  InterfaceMap team = LogRecord(2, "Team Adapter", "Team1", 3, 10000);
  PutU32(team.bytes.data() + InterfaceMap::kInterfaceCount, 1000);  // more than the 64 held
  team.bytes[InterfaceMap::kVlanCount] = 200;                       // more than the 64 held
  team.bytes[InterfaceMap::kTeamMemberCount] = 40;                  // more than the 16 listed
  StoreRecords(kLog, "InterfaceMap%03X", std::vector<InterfaceMap>{single, team});
  std::vector<NicInterfaceEntry> list;
  Run([&](MIBTREE* t) { WriteLogInterfaceTable(list, nullptr, t); });
  const std::string c = "T.18.2.2.1.1.";
  // Both come from the physical record, not from the 4 and 5 stored in the logical one.
  EXPECT_EQ(Int(c + "10.1"), 2);
  EXPECT_EQ(Int(c + "11.1"), 2);
  EXPECT_EQ(Int(c + "6.1"), 1);
  // The ANSI byte E9 is published as the UTF-8 pair C3 A9.
  EXPECT_EQ(Str(c + "21.1"), "Verbindung \xC3\xA9t\xC3\xA9");
  // The count of 1000 is cut to the 64 indexes the record holds, at 4 bytes each.
  EXPECT_EQ(Str(c + "2.2").size(), 256u);
  EXPECT_EQ(Int(c + "15.2"), 64);
  EXPECT_EQ(Str(c + "16.2").size(), 64u);
  // The member count is published as stored, 40, although the list in column 7 stops at 16
  // entries.
  EXPECT_EQ(Int(c + "5.2"), 40);
  EXPECT_EQ(Str(c + "7.2").size(), 16u);
  // 10000 Mbit/s doesn't fit 32 bits as bit/s, so this column falls to 0 and column 19 carries the
  // speed in Mbit/s.
  EXPECT_EQ(static_cast<DWORD>(Int(c + "14.2")), 0u);
  EXPECT_EQ(static_cast<DWORD>(Int(c + "19.2")), 10000u);
  const auto copies = Values(kNicStoreLogKey);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[1].first, u"InterfaceMap002");
  EXPECT_EQ(GetU32(copies[1].second.data() + InterfaceMap::kSpeed), 100000000u);
  // The copy holds the limited count as well, so a reader of the store isn't led past the 64
  // indexes.
  EXPECT_EQ(GetU32(copies[1].second.data() + InterfaceMap::kInterfaceCount), 64u);
  EXPECT_EQ(GetText(copies[0].second.data() + InterfaceMap::kConnectionName, 256),
            "Verbindung \xC3\xA9t\xC3\xA9");
  ASSERT_EQ(LogRowNameList.size(), 2u);
  // The name list holds the UTF-8 form too, the form in which the VLAN test below looks connection
  // names up.
  EXPECT_EQ(LogRowNameList[0].connectionName, "Verbindung \xC3\xA9t\xC3\xA9");
}

TEST_F(NicTables, OwnLogicalRowForAnInterfaceFenwickDoesNotReport) {
  StoreRecords(kPhys, "PhysAdapter%03X", std::vector<PhysAdapter>{});
  StoreRecords(kLog, "InterfaceMap%03X",
               std::vector<InterfaceMap>{LogRecord(1, "Known Adapter", "Ethernet 1", 2, 1000)});
  HKEY key = nullptr;
  // StoreRecords created no key for the empty vector above, so the physical key is made here and
  // left without values.
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPhys.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                  &key, nullptr);
  RegCloseKey(key);
  NicInterfaceEntry loopback{};
  loopback.ifIndex = 1;
  loopback.log.present = 1;
  loopback.log.ifIndex = 1;
  loopback.log.kind = 1;
  loopback.log.status = 1;
  loopback.log.linkCode = 1;
  std::snprintf(loopback.log.description, 256, "%s", "Software Loopback Interface 1");
  // Differs from the loopback in index and description. The description equals the stored one
  // except for case, so this interface must be recognized and add no row.
  NicInterfaceEntry known = loopback;
  known.ifIndex = 11;
  std::snprintf(known.log.description, 256, "%s", "KNOWN ADAPTER");
  std::vector<NicInterfaceEntry> list = {loopback, known};
  Run([&](MIBTREE* t) { WriteLogInterfaceTable(list, nullptr, t); });
  const std::string c = "T.18.2.2.1.1.";
  EXPECT_EQ(Str(c + "3.2"), "Software Loopback Interface 1");
  // Two rows in all: the stored one and the loopback's own.
  EXPECT_FALSE(Has(c + "3.3"));
  EXPECT_EQ(Int(c + "22.2"), 1);
  EXPECT_EQ(Str(c + "8.2"), "") << "no MAC";
  EXPECT_EQ(Str(c + "2.2"), "") << "n stays 0 in an own row";
}

// ---- VLAN table ----

TEST_F(NicTables, VlanRowsCarrierBridgeAndDecimalNames) {
  // Sixteen rows, because decimal and hexadecimal numbering first differ at the tenth.
  std::vector<VlanMap> vlans;
  for (DWORD n = 1; n <= 16; ++n) {
    VlanMap v;
    BYTE* b = v.bytes.data();
    PutU32(b + VlanMap::kVlanIndex, n);
    // 77 matches no row in the name list, so a carrier index left unchanged is easy to recognize.
    PutU32(b + VlanMap::kCarrierIndex, 77);
    PutU32(b + VlanMap::kVlanId, 100 + n);
    PutText(b + VlanMap::kVlanName, VlanMap::kText16Width, "VLAN " + std::to_string(100 + n));
    // The first VLAN finds its carrier in the name list, the second runs over the bridge and the
    // others name a connection that doesn't exist.
    const char* connection = n == 1 ? "Verbindung \xE9t\xE9" : n == 2 ? "Network Bridge" : "Nowhere";
    PutText(b + VlanMap::kVlanConnectionName, VlanMap::kTextWidth, connection);
    vlans.push_back(v);
  }
  // The source names are numbered in hexadecimal, so the tenth is VlanMap00A, while the stored
  // copies checked below are numbered in decimal.
  StoreRecords(kVlan, "VlanMap%03X", vlans);
  StoreBridge({}, "MAC Bridge Miniport", "Network Bridge");
  // No bridge member has a link, which is why the second VLAN is expected to show "N/A" in column
  // 6.
  SetDword(kBridging, u"BridgeAdapterOKCount", 0);
  // Set by hand in place of a logical pass. The two names differ in the case of the first letter
  // alone; both match, and the later one, row 4, has to win.
  LogRowNameList = {{"Verbindung \xC3\xA9t\xC3\xA9", 3}, {"verbindung \xC3\xA9t\xC3\xA9", 4}};
  Run([&](MIBTREE* t) { WriteVlanTable(t); });
  const std::string c = "T.18.2.4.1.1.";
  EXPECT_EQ(Int(c + "2.1"), 4) << "the last match";
  EXPECT_EQ(Int(c + "2.3"), 77) << "no match keeps fenwick's value";
  EXPECT_EQ(Str(c + "6.2"), "N/A");
  EXPECT_EQ(Str(c + "7.1"), "Verbindung \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Int(c + "4.16"), 116);
  const auto copies = Values(kNicStoreVlanKey);
  ASSERT_EQ(copies.size(), 16u);
  // Position 9 is the tenth copy, which hexadecimal numbering would have called VlanMap00A.
  EXPECT_EQ(copies[9].first, u"VlanMap010");
  EXPECT_EQ(copies[15].first, u"VlanMap016");
  EXPECT_EQ(GetU32(copies[0].second.data() + VlanMap::kCarrierIndex), 4u);
}

// ---- Traps ----

TrapData TrapRecord(BYTE mac_last, BYTE condition) {
  // Gives each number its own value where it matters: logical index 3, physical index 5, slot 2
  // and port 4 can each be recognized in the bindings.
  TrapData r;
  BYTE* b = r.bytes.data();
  PutU32(b + TrapData::kLogicalIndex, 3);
  PutU32(b + TrapData::kPhysicalIndex, 5);
  PutU32(b + TrapData::kSlot, 2);
  b[TrapData::kPort] = 4;
  b[TrapData::kPortStatus] = condition;
  PutText(b + TrapData::kFriendlyName, TrapData::kFriendlyNameWidth, "Port A");
  PutText(b + TrapData::kPartNumber, TrapData::kPartNumberWidth, "PN-Q1G4");
  const BYTE ip[4] = {192, 168, 1, 20};
  std::memcpy(b + TrapData::kIpAddress, ip, 4);
  PutText(b + TrapData::kIpv6Addresses, TrapData::kIpv6AddressesWidth, "fe80::2");
  // Bus 49 is 0x31 in decimal; bus and device appear as the 49.0 at the end of one binding's OID.
  PutU32(b + TrapData::kPciBus, 49);
  PutU32(b + TrapData::kPciDevice, 0);
  PutU32(b + TrapData::kActiveMemberCount, 1);
  const BYTE mac[6] = {0x3C, 0xA8, 0x2A, 0x4E, 0x20, mac_last};
  std::memcpy(b + TrapData::kMacAddress, mac, 6);
  PutU32(b + TrapData::kDhcp, 1);
  return r;
}

std::vector<std::string> Bindings(const TRAP& trap) {
  std::vector<std::string> out;
  // The bindings lie one after another without an index. The next one is found by adding the size
  // of the current one, so they have to be walked in order.
  const BYTE* at = trap.bindings;
  for (DWORD i = 0; i < trap.count; ++i) {
    // Room for the longest OID plus the five leading numbers 1.3.6.1.x that AgentX folds into a
    // single prefix byte.
    DWORD full[kAxOidMaxSubIds + 5] = {};
    const BYTE* name = AxVarBindName(at);
    std::string text;
    if (AxOidExpand(name, full)) {
      for (std::size_t k = 0; k < AxOidFullCount(name); ++k)
        text += (k ? "." : "") + std::to_string(full[k]);
    }
    // For strings and addresses the value starts with a 4-byte length, so the content begins at
    // value + 4.
    const BYTE* value = AxVarBindValue(at);
    switch (AxVarBindType(at)) {
      case kAxInteger:
        text += " = " + std::to_string(AxGetU32(value));
        break;
      case kAxOctetString:
        text += " = \"" + std::string(reinterpret_cast<const char*>(value + 4), AxOctetStringLength(value)) +
                "\"";
        break;
      case kAxIpAddress: {
        text += " = ip";
        for (DWORD k = 0; k < AxOctetStringLength(value); ++k)
          text += " " + std::to_string(value[4 + k]);
        break;
      }
      default:
        // Other types are shown by number alone. The trap's own OID, type 6, takes this way, so
        // its value isn't compared.
        text += " = type " + std::to_string(AxVarBindType(at));
    }
    out.push_back(text);
    at += AxVarBindSize(at);
  }
  return out;
}

TEST(NicTrapBindings, TenOrElevenInOrder) {
  const DWORD saved = g_Parameters.EnableTraps;
  // BuildNicTrap returns null while traps are disabled, so the setting is forced on here and put
  // back at the end.
  g_Parameters.EnableTraps = 1;
  const std::string t = "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
  // One trap number without the extra binding and one with it.
  for (DWORD number : {kNicTrapConnectivityLost, kNicTrapRedundancyReduced}) {
    SCOPED_TRACE(number);
    TrapPtr trap = BuildNicTrap(number, TrapRecord(0xC0, 3), "Unknown", "KPZ1234");
    ASSERT_TRUE(trap);
    // The first entry is the SNMPv2 trap OID; the ten bindings follow it. Physical columns end in
    // the record's physical index 5, logical ones in its logical index 3, and the address entry in
    // the IPv4 address itself.
    std::vector<std::string> expected = {
        "1.3.6.1.6.3.1.1.4.1.0 = type 6",
        "1.3.6.1.2.1.1.5.0 = \"Unknown\"",
        t + ".11.2.11.1.0 = 14",
        t + ".18.2.3.1.1.5.5 = 2",
        t + ".18.2.3.1.1.10.5 = 4",
        t + ".2.2.4.17.0 = \"KPZ1234\"",
        t + ".18.2.3.1.1.14.5 = 3",
        t + ".1.2.13.1.1.5.49.0 = \"Port A\"",
        t + ".18.2.3.1.1.32.5 = \"PN-Q1G4\"",
        "1.3.6.1.2.1.4.20.1.1.192.168.1.20 = ip 192 168 1 20",
        t + ".18.2.2.1.1.20.3 = \"fe80::2\"",
    };
    // 18014 adds one binding at the end, with the record's active member count of 1.
    if (number == kNicTrapRedundancyReduced) expected.push_back(t + ".18.2.2.1.1.6.1 = 1");
    EXPECT_EQ(Bindings(*trap), expected);
  }
  g_Parameters.EnableTraps = saved;
}

TEST(NicSystemId, FromTheMakersStructure) {
  auto table = [](const std::string& id) {
    // A 6-byte structure of type 195 with handle 0xC300, whose byte at offset 4 selects the first
    // string. The end structure of type 127 follows it.
    std::vector<BYTE> t = {195, 6, 0, 0xC3, 1, 0};
    t.insert(t.end(), id.begin(), id.end());
    t.insert(t.end(), {0, 0, 127, 4, 0, 0x7F, 0, 0});
    // The length is written into one byte, which is enough for a table this short; the three bytes
    // above it are 0.
    std::vector<BYTE> raw = {0, 3, 4, 0, static_cast<BYTE>(t.size()), 0, 0, 0};
    raw.insert(raw.end(), t.begin(), t.end());
    return raw;
  };
  char prefix[8];
  // A dollar sign and four hexadecimal digits, so five characters and the terminator fit the
  // buffer.
  std::snprintf(prefix, sizeof prefix, "$%04X", TORNEL_PREDECESSOR_VENDOR_ID);
  SMBIOS ours(table(std::string(prefix) + "ABCD-77"));
  // The prefix is dropped, and so is everything from the dash on; "ABCD" is put behind "KPZ".
  EXPECT_EQ(GetSystemIdText(&ours), "KPZABCD");
  // The same layout with another vendor prefix must be refused, and so must a null table below.
  SMBIOS other(table("$0000ABCD"));
  EXPECT_EQ(GetSystemIdText(&other), "N/A");
  EXPECT_EQ(GetSystemIdText(nullptr), "N/A");
}

TEST_F(NicTables, TrapPassLooksAtEveryValueAndDeletesTheSentOnes) {
  const std::u16string lost = NicTrapKey(kNicTrapConnectivityLost);
  const std::u16string reduced = NicTrapKey(kNicTrapRedundancyReduced);
  // An unmatched record ahead of a matched one; a value of another size read alone; a bridge member's
  // record that takes the bridge's addresses.
  const TrapData unmatched = TrapRecord(0x55, 4);
  // The MAC ends in 0xC0 like the port in the list below, while the 0x55 of the first record
  // belongs to no port. With the unmatched record in first place, a pass that stopped there would
  // miss this one.
  const TrapData matched = TrapRecord(0xC0, 4);
  SetValue(lost, u"TrapData01", REG_BINARY, unmatched.bytes.data(), TrapData::kSize);
  SetValue(lost, u"TrapData02", REG_SZ, "short", 5);
  SetValue(lost, u"TrapData03", REG_BINARY, matched.bytes.data(), TrapData::kSize);
  SetValue(reduced, u"TrapData04", REG_BINARY, matched.bytes.data(), TrapData::kSize);
  // The member's device name equals the friendly name in the trap records, which makes them
  // records of a bridge member.
  StoreBridge({{"Port A", "Ethernet 3"}}, "MAC Bridge Miniport", "Network Bridge");
  const BYTE ok = 0;
  // The count of good adapters is stored as one binary byte here and as a DWORD in the VLAN test.
  SetValue(kBridging, u"BridgeAdapterOKCount", REG_BINARY, &ok, 1);

  TrapData read;
  std::u16string name;
  // The index counts from 0, so 1 reads the second value, whose type and size differ from a trap
  // record's.
  ASSERT_EQ(ReadNicTrap(kNicTrapConnectivityLost, read, name, 1), 0u);
  EXPECT_EQ(name, u"TrapData02");
  EXPECT_EQ(GetText(read.bytes.data(), 8), "short");
  // The byte behind the five that were stored must read as 0.
  EXPECT_EQ(read.bytes[5], 0);
  // 1168 is ERROR_NOT_FOUND, the answer for a number that has no trap key.
  EXPECT_EQ(ReadNicTrap(99, read, name), 1168u);
  ASSERT_EQ(ReadNicTrap(kNicTrapConnectivityLost, read, name, 2), 0u);
  EXPECT_EQ(GetText(read.bytes.data() + TrapData::kIpv6Addresses, 256), "N/A") << "the bridge has no link";
  EXPECT_EQ(GetU32(read.bytes.data() + TrapData::kIpAddress), 0u);

  std::vector<NicInterfaceEntry> list = {PortEntry(14, "Port A", 0xC0, 4, 0)};
  ProcessNicTraps(list);
  const auto left = Values(lost);
  // The two values that couldn't be matched to a port stay in the key; the matched one behind them
  // is gone.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].first, u"TrapData01");
  EXPECT_EQ(left[1].first, u"TrapData02");
  EXPECT_TRUE(Values(reduced).empty());
  // PortEntry left slot and port at 0, so these values were carried over from the trap record.
  EXPECT_EQ(list[0].phys.slot, 2u);
  EXPECT_EQ(list[0].phys.port, 4u);
}

// ---- Interface list ----

class NicInterfaceList : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::clock::UseScaledClock(1000);
    ForgetNicHostForTesting();
    const fs::path dir = fs::path(root_.path()) / "machine";
    fs::create_directories(dir);
    std::ofstream(dir / "machine.json") << "{}";
    // Describes an Ethernet port, type 6, that is up at 1 Gbit/s. Whatever `extra` names replaces
    // the default or is added to it.
    auto port = [](int index, const char* description, const char* mac, nlohmann::json extra) {
      nlohmann::json entry = {{"index", index},
                              {"description", description},
                              {"type", 6},
                              {"speed", 1000000000u},
                              {"mac", mac},
                              {"friendly_name", std::string("Ethernet ") + std::to_string(index)},
                              {"adapter_name", "{GUID-" + std::to_string(index) + "}"}};
      entry.update(extra);
      return entry;
    };
    // Five kinds of interface: a loopback, a port whose NDIS speed exceeds its listed one, a port
    // that is down, a virtual adapter without a connector, and two more of those with team-like
    // names, of which just "#12" is a valid team name.
    const nlohmann::json network = {
        {"interfaces",
         {{{"index", 1},
           {"description", "Software Loopback Interface 1"},
           {"type", 24},
           {"friendly_name", "Loopback Pseudo-Interface 1"},
           {"adapter_name", "{GUID-1}"}},
          port(5, "Lab 10GbE Port", "3C:A8:2A:4E:10:B0", {{"ndis", {{"link_speed", 10000000000ull}}}}),
          port(6, "Lab 1GbE Port", "3C:A8:2A:4E:10:B1", {{"oper", "down"}}),
          port(7, "Virtual Adapter", "3C:A8:2A:4E:10:B2", {{"connector_present", false}}),
          port(8, "QV Network Team #12", "3C:A8:2A:4E:10:B3", {{"connector_present", false}}),
          port(9, "QV Network Team #1a", "3C:A8:2A:4E:10:B4", {{"connector_present", false}})}}};
    std::ofstream(dir / "network.json") << network.dump();
    // The one device node belongs to the 10 Gbit/s port. Its id carries the chip and subsystem
    // ids, and its properties the bus, address and slot number that the test expects back.
    const nlohmann::json devices = {{"nodes",
                                     {{{"id", "PCI\\VEN_14E4&DEV_1657&SUBSYS_22BE1F0C&REV_01\\4&1&0&0231"},
                                       {"properties",
                                        {{"DeviceDesc", "Lab 10GbE Port"},
                                         {"FriendlyName", "Lab 10GbE Port"},
                                         {"BusNumber", 49},
                                         {"Address", 2},
                                         {"UINumber", 3},
                                         {"ClassGUID", "{4D36E972-E325-11CE-BFC1-08002BE10318}"}}}}}}};
    std::ofstream(dir / "devices.json") << devices.dump();
    // Has to be set before the interface list is read, since it tells the host layer where the
    // files written above are.
    setenv("WINHOST_MACHINE", dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("WINHOST_MACHINE");
    winhost::clock::UseScaledClock(1);
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(NicInterfaceList, EntriesPartsAndNumbers) {
  // A stale entry, and one whose index now belongs to another adapter.
  std::vector<NicInterfaceEntry> list(2);
  // The machine has no interface 3, so this entry has to go.
  list[0].ifIndex = 3;
  list[0].log.present = 1;
  list[1].ifIndex = 5;
  // Index 5 does exist, but under another adapter name, so the old entry may not be kept as it is.
  std::snprintf(list[1].adapterName, sizeof list[1].adapterName, "%s", "{OLD}");
  list[1].log.present = 1;
  RefreshInterfaceList(list);
  // Interfaces 7 and 9 are left out: neither has a connector, and "#1a" isn't a team number.
  // Interface 8 lacks one as well but stays as a team.
  ASSERT_EQ(list.size(), 4u);
  const DWORD indexes[] = {1, 5, 6, 8};
  for (std::size_t n = 0; n < 4; ++n)
    EXPECT_EQ(list[n].ifIndex, indexes[n]);
  const NicInterfaceEntry& loopback = list[0];
  EXPECT_FALSE(loopback.phys.present);
  EXPECT_EQ(loopback.log.kind, 1u);
  EXPECT_EQ(loopback.log.status, 1u);
  EXPECT_EQ(loopback.log.linkCode, 1u);
  EXPECT_STREQ(loopback.log.connectionName, "");
  const NicInterfaceEntry& fast = list[1];
  EXPECT_STREQ(fast.adapterName, "{GUID-5}");
  // Physical and logical parts are numbered separately. The loopback has no physical part, so this
  // port is physical 1 but logical 2.
  EXPECT_EQ(fast.phys.physNumber, 1);
  EXPECT_EQ(fast.log.logNumber, 2);
  // The NDIS link speed wins over the 1000000000 listed for the interface.
  EXPECT_EQ(fast.phys.speed, 10000000000ull) << "a speed above 32 bits is kept";
  // The slot is the node's UINumber, 3. The port checked next is its Address plus one: 2 becomes
  // 3.
  EXPECT_EQ(fast.phys.slot, 3u);
  EXPECT_EQ(fast.phys.port, 3u);
  EXPECT_EQ(fast.phys.pciVendorDevice, 0x14E41657u);
  EXPECT_EQ(fast.phys.pciSubsystem, 0x22BE1F0Cu);
  EXPECT_EQ(fast.phys.link, 2);
  EXPECT_EQ(fast.phys.duplex, 3);
  EXPECT_EQ(fast.log.kind, 2u);
  EXPECT_STREQ(fast.log.connectionName, "Ethernet 5");
  EXPECT_EQ(fast.log.memberCount, 1u) << "numbered before `fenwick`'s records were found missing";
  const NicInterfaceEntry& down = list[2];
  EXPECT_EQ(down.phys.link, 4);
  EXPECT_EQ(down.phys.duplex, 1);
  EXPECT_EQ(down.phys.speed, 0u);
  EXPECT_EQ(down.phys.slot, 0u) << "no device node";
  // A port that is down has status 4 and link code 5; the loopback above, which is up, has 1 and
  // 1.
  EXPECT_EQ(down.log.status, 4u);
  EXPECT_EQ(down.log.linkCode, 5u);
  const NicInterfaceEntry& team = list[3];
  EXPECT_FALSE(team.phys.present);
  EXPECT_EQ(team.log.kind, 1u);
  // The team comes fourth among the logical parts, behind the loopback and both ports, though it
  // has no physical part.
  EXPECT_EQ(team.log.logNumber, 4);
}

// A team whose first interface carries no IP configuration but is bound to a Hyper-V switch: the
// host's virtual adapter named after the switch carries it.
class NicTeamIpInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dir = fs::path(root_.path()) / "machine";
    fs::create_directories(dir);
    std::ofstream(dir / "machine.json") << "{}";
    // Interface 30 is the team, 31 the host's virtual adapter and 32 an adapter with an IPv4
    // address of its own. The switch's element name has a slash where the connection name of 31
    // has a space, and the two still have to be paired.
    const nlohmann::json network = {
        {"interfaces",
         {{{"index", 30},
           {"description", "Lab Team Adapter"},
           {"type", 6},
           {"mac", "3C:A8:2A:4E:30:00"},
           {"friendly_name", "Team A"},
           {"adapter_name", "{GUID-30}"},
           {"duplex_status", 4}},
          {{"index", 31},
           {"description", "Hyper-V Virtual Ethernet Adapter"},
           {"type", 6},
           {"mac", "3C:A8:2A:4E:30:01"},
           {"friendly_name", "vEthernet (Lab Switch)"},
           {"adapter_name", "{GUID-31}"},
           {"ipv6", {"fe80::31", "2001:db8::31"}}},
          {{"index", 32},
           {"description", "Plain Adapter"},
           {"type", 6},
           {"mac", "3C:A8:2A:4E:30:02"},
           {"adapter_name", "{GUID-32}"},
           {"ipv4", {{{"address", "10.0.0.32"}, {"mask", "255.255.255.0"}}}}}}},
        {"hyperv_switches", {{{"name", "5A1B-SWITCH"}, {"element_name", "Lab/Switch"}}}}};
    std::ofstream(dir / "network.json") << network.dump();
    auto cls = [](const char* provider, std::initializer_list<const char*> names) {
      nlohmann::json properties = nlohmann::json::object();
      // Gives each property its WMI type: the index and the duplex are numbers, IPEnabled is a
      // boolean and the rest are strings.
      for (const char* name : names)
        properties[name] = std::string(name) == "InterfaceIndex" || std::string(name) == "DuplexStatus"
                               ? "uint32"
                           : std::string(name) == "IPEnabled" ? "boolean"
                                                              : "string";
      return nlohmann::json{{"provider", provider}, {"properties", properties}};
    };
    // Declares the WMI classes that the lookups query and ties each one to the part of
    // network.json that supplies its instances.
    const nlohmann::json wmi = {
        {"namespaces",
         {{"root\\cimv2",
           {{"classes",
             {{"Win32_NetworkAdapterConfiguration",
               cls("network.adapter_configurations",
                   {"InterfaceIndex", "IPEnabled", "Description", "SettingID"})},
              {"Win32_NetworkAdapter",
               cls("network.adapters", {"InterfaceIndex", "Name", "NetConnectionID", "GUID"})}}}}},
          {"root\\StandardCimv2",
           {{"classes",
             {{"MSFT_NetAdapter", cls("network.net_adapters", {"InterfaceIndex", "Name",
                                                               "InterfaceDescription", "InterfaceGuid"})}}}}},
          {"root\\WMI",
           {{"classes",
             {{"IntlLan_DuplexStatus", cls("network.duplex_status", {"InstanceName", "DuplexStatus"})}}}}},
          {"root\\virtualization\\v2",
           {{"classes",
             {{"Msvm_VirtualEthernetSwitch", cls("network.hyperv_switches", {"Name", "ElementName"})}}}}}}}};
    std::ofstream(dir / "wmi.json") << wmi.dump();
    setenv("WINHOST_MACHINE", dir.c_str(), 1);
    // The link from team to switch: this entry names the team by its description, here in lower
    // case, and gives the switch's internal name, which leads on to its element name.
    const std::u16string nic = u"System\\CurrentControlSet\\Services\\VMSMP\\Parameters\\NicList\\{0001}";
    SetText(nic, u"FriendlyName", "lab team adapter");
    SetText(nic, u"SwitchName", "5A1B-SWITCH");
    // WMI is reached through COM, so COM has to be initialized on this thread before a query;
    // TearDown releases it again.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override {
    CoUninitialize();
    unsetenv("WINHOST_MACHINE");
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(NicTeamIpInterface, HyperVSwitchAdapterCarriesTheTeam) {
  const struct {
    DWORD first_index;
    DWORD ip_index;
    // The first case goes from the team through the switch to adapter 31 and takes that adapter's
    // addresses. Interface 32 has its own configuration and stays itself, and 33 doesn't exist,
    // which gives 0.
    const char* ipv6;
  } cases[] = {{30, 31, "fe80::31 2001:db8::31"}, {32, 32, "keep"}, {33, 0, "keep"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.first_index);
    InterfaceMap record = LogRecord(1, "Lab Team", "Team A", 3, 1000);
    PutU32(record.bytes.data() + InterfaceMap::kInterfaceIndexes, k.first_index);
    // A marker text: it must survive unless the IP configuration was found on the switch's
    // adapter.
    PutText(record.bytes.data() + InterfaceMap::kIpv6Addresses, InterfaceMap::kTextWidth, "keep");
    DWORD ip_index = 0;
    ResolveTeamIpInterface(record, ip_index);
    EXPECT_EQ(ip_index, k.ip_index);
    EXPECT_EQ(GetText(record.bytes.data() + InterfaceMap::kIpv6Addresses, InterfaceMap::kTextWidth), k.ipv6);
  }
  // Starts at 0, which the function doesn't return, so a 1 or a 4 below must have been written by
  // it.
  BYTE duplex = 0;
  // The instance is called "Lab Team Adapter", so this checks that case is ignored. "Plain
  // Adapter" has no duplex status in the fixture and falls back to 1.
  QueryDuplexStatus("LAB TEAM ADAPTER", duplex);
  EXPECT_EQ(duplex, 4);
  QueryDuplexStatus("Plain Adapter", duplex);
  EXPECT_EQ(duplex, 1);
}

TEST(NicTeamName, PrefixThenDigitsOnly) {
  const struct {
    const char16_t* description;
    bool team;
  } cases[] = {{u"QV Network Team #12", true},
               {u"QV Network Team #", true},
               {u"QV Network Team #1a", false},
               {u"qv network team #1", false},
               {u"QV Network Team", false}};
  for (const auto& k : cases) {
    // Zeroed first because the copy below doesn't write a terminator.
    MIB_IF_ROW2 row{};
    std::u16string text = k.description;
    std::copy(text.begin(), text.end(), row.Description);
    EXPECT_EQ(IsTeamAdapterName(row), k.team) << winhost::WideToUtf8(text);
  }
}

}  // namespace
