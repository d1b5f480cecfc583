// The PCI slot and function tables, the PciSlot records and the cycle's device list, over a device tree
// and an SMBIOS table of each test's own.
#include "tlr/system/pci_tables.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/records/pci_slot.h"
#include "common/regkey.h"
#include "common/smbios.h"
#include "platform/devices/device_tree.h"
#include "platform/testing/host_root.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/mib/mib_value.h"
#include "tornel_config.h"

namespace {

namespace fs = std::filesystem;
namespace devices = winhost::devices;

// ---- Pure rules ----

TEST(PciRules, WidthCodeSlotKindClassNameBoardId) {
  const std::pair<int, int> widths[] = {{0, 1},     {4, 1},   {5, 3},  {8, 6},  {0x0B, 9},
                                        {0x0D, 11}, {14, 12}, {15, 1}, {255, 1}};
  for (auto [in, out] : widths)
    EXPECT_EQ(PciWidthCode(static_cast<BYTE>(in)), out) << in;
  const std::pair<int, int> kinds[] = {{0x00, 6}, {0x13, 6}, {0x14, 8}, {0x17, 8}, {0x18, 6},
                                       {0x1E, 6}, {0x1F, 7}, {0x20, 7}, {0x21, 6}, {0xB6, 6}};
  for (auto [in, out] : kinds)
    EXPECT_EQ(PciSlotKind(static_cast<BYTE>(in)), out) << in;
  EXPECT_STREQ(PciClassName(1), "Mass storage controller");
  EXPECT_STREQ(PciClassName(17), "Data acquisition and signal processing controller");
  for (int none : {0, 18, 255})
    EXPECT_EQ(PciClassName(static_cast<BYTE>(none)), nullptr) << none;
  EXPECT_EQ(PciBoardId(0xF10010DF), (std::array<BYTE, 8>{0x10, 0xDF, 0xF1, 0x00, 0, 0, 0, 0}));
}

TEST(PciRules, Location) {
  const struct {
    const char* text;
    DWORD bus, device, function;
  } cases[] = {
      {"PCI bus 4, device 0, function 1", 4, 0, 1},
      {"PCI BUS 152, DEVICE 31, FUNCTION 7", 152, 31, 7},
      {"on the board", 0, 0, 0},                                                // no words
      {"PCI bus x, device , function 2", 0, 0, 2},                              // no digits
      {"PCI bus 4294967295, device 4294967296, function 3", 0xFFFFFFFF, 0, 3},  // beyond 32 bits
      {"PCI bus 99999999999999999999999, device 1", 0, 1, 0},
  };
  for (const auto& c : cases) {
    DWORD bus = 0, device = 0, function = 0;
    ParsePciLocation(c.text, &bus, &device, &function);
    EXPECT_EQ(bus, c.bus) << c.text;
    EXPECT_EQ(device, c.device) << c.text;
    EXPECT_EQ(function, c.function) << c.text;
  }
}

PciDeviceEntry Parsed(std::string_view area) {
  PciDeviceEntry entry;
  ParsePciIdentifiers(area.data(), area.size(), &entry);
  return entry;
}

TEST(PciRules, Identifiers) {
  using namespace std::string_view_literals;
  // The first identifier that carries a field sets it; later ones don't change it.
  PciDeviceEntry e = Parsed(
      "PCI\\VEN_10DF&DEV_F100&SUBSYS_F10010DF&REV_03\\4&1\0"
      "PCI\\VEN_1111&DEV_2222&SUBSYS_33333333&REV_44\0"
      "PCI\\VEN_10DF&DEV_F100&CC_0C0400\0PCI\\VEN_10DF&DEV_F100&CC_0C04\0\0"sv);
  EXPECT_EQ(e.vendor_id, 0x10DF);
  EXPECT_EQ(e.device_id, 0xF100);
  EXPECT_EQ(e.subsystem, 0xF10010DFu);
  EXPECT_EQ(e.revision, 3);
  EXPECT_EQ(e.base_class, 0x0C);
  EXPECT_EQ(e.subclass, 0x04);
  EXPECT_EQ(e.programming_interface, 0x00);
  EXPECT_TRUE(e.has_class_code);
  EXPECT_EQ(e.class_code, "0C0400");

  // Non-hex digits are not taken; a later identifier may still set the field.
  e = Parsed("PCI\\VEN_XY12&DEV_12G4&SUBSYS_0000000Z&REV_Q1&CC_ZZ0000\0PCI\\VEN_8086\0\0"sv);
  EXPECT_EQ(e.vendor_id, 0x8086);
  EXPECT_EQ(e.device_id, 0);
  EXPECT_EQ(e.subsystem, 0u);
  EXPECT_EQ(e.revision, 0);
  EXPECT_FALSE(e.has_class_code);

  // A class of 0 lets the next "CC_" identifier set the text again.
  e = Parsed("PCI\\VEN_1&CC_000000\0PCI\\VEN_1&CC_0000\0\0"sv);
  EXPECT_TRUE(e.has_class_code);
  EXPECT_EQ(e.class_code, "0000");

  // Parsing stops at the first empty text and at the end of the bytes, NUL or not.
  e = Parsed("PCI\\VEN_1234\0\0PCI\\DEV_5678\0"sv);
  EXPECT_EQ(e.device_id, 0);
  e = Parsed("PCI\\VEN_12"sv);  // cut inside the digits, no closing NUL
  EXPECT_EQ(e.vendor_id, 0);
}

TEST(PciRules, HardwareIdsFollowTheInstanceIdAndSkipWhatDoesNotFit) {
  PciDeviceEntry entry;
  std::strcpy(entry.hardware_ids.data(), "PCI\\ID");
  const std::string big(500, 'B');
  AppendPciHardwareIds({"PCI\\A", big, "PCI\\C"}, &entry);
  const std::string area(entry.hardware_ids.data(), entry.hardware_ids.size());
  EXPECT_EQ(area.substr(0, 13), std::string("PCI\\ID\0PCI\\A\0", 13));
  // The 500-character one does not fit at offset 13, and "PCI\\C" comes at 13 + 501 = 514, past the end.
  EXPECT_EQ(area[13], '\0');
  EXPECT_EQ(area.find("PCI\\C"), std::string::npos);
}

// ---- The tables over a device tree ----

constexpr const char* kRoot = "ACPI\\PNP0A08\\0";
const std::string kSlotEntry = "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".1.2.13.1.1.";
const std::string kFunctionEntry = "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".1.2.13.2.1.";

// A PCI function node: the hardware ids in the bus driver's order, from vendor, device, class and
// (when not 0) the subsystem.
nlohmann::json Pci(const std::string& parent, int bus, int dev, int fn, const char* ven_dev, const char* cc,
                   const char* subsys = nullptr, nlohmann::json extra = nlohmann::json::object()) {
  const std::string base = std::string("PCI\\") + ven_dev;
  std::vector<std::string> ids;
  if (subsys != nullptr) {
    ids.push_back(base + "&SUBSYS_" + subsys + "&REV_01");
    ids.push_back(base + "&SUBSYS_" + subsys);
  } else {
    ids.push_back(base + "&REV_01");
  }
  ids.push_back(base + "&CC_" + cc);
  ids.push_back(base + "&CC_" + std::string(cc).substr(0, 4));
  char location[64];
  std::snprintf(location, sizeof location, "PCI bus %d, device %d, function %d", bus, dev, fn);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "\\3&%02X%02X%02X", bus, dev, fn);
  nlohmann::json properties = {{"HardwareID", ids}, {"LocationInformation", location}};
  properties.update(extra);
  nlohmann::json node = {{"id", ids[0] + suffix}, {"properties", properties}};
  if (!parent.empty()) node["parent"] = parent;
  return node;
}

// One SMBIOS type 9 structure; `old` leaves out the bus and device/function bytes (before 2.6).
std::vector<BYTE> Slot(WORD id, BYTE type, BYTE width, BYTE usage, BYTE bus, BYTE devfn, bool old = false) {
  std::vector<BYTE> s = {
      9, 0, 0, 0, 1, type, width, usage, 4, static_cast<BYTE>(id), static_cast<BYTE>(id >> 8), 4, 0};
  if (!old) s.insert(s.end(), {0, 0, bus, devfn});
  s[1] = static_cast<BYTE>(s.size());
  s.insert(s.end(), {'S', 0, 0});
  return s;
}

std::vector<BYTE> Raw(const std::vector<std::vector<BYTE>>& structures) {
  std::vector<BYTE> raw = {0, 3, 3, 0, 0, 0, 0, 0};
  DWORD length = 0;
  for (const auto& s : structures) {
    raw.insert(raw.end(), s.begin(), s.end());
    length += static_cast<DWORD>(s.size());
  }
  std::memcpy(&raw[4], &length, 4);
  return raw;
}

std::vector<pci_slot::Record> StoredRecords(std::vector<std::string>* names = nullptr) {
  std::vector<pci_slot::Record> records;
  RegKey key(HKEY_LOCAL_MACHINE, PciSlotKey());
  for (int i = 0;; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "PciSlot%.3X", i);
    pci_slot::Record record{};
    DWORD size = static_cast<DWORD>(record.size());
    std::u16string wide(name, name + std::strlen(name));
    if (!key.GetValue(wide, record.data(), size)) break;
    EXPECT_EQ(size, pci_slot::kSize);
    records.push_back(record);
    if (names) names->push_back(name);
  }
  return records;
}

DWORD U32(const pci_slot::Record& r, std::size_t at) {
  return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<DWORD>(r[at + 3]) << 24;
}
std::string Text(const pci_slot::Record& r, std::size_t at, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(&r[at]),
                     ::strnlen(reinterpret_cast<const char*>(&r[at]), size));
}

class PciTables : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MibTreeStartup());
    dir_ = fs::path(root_.path()) / "machine";
    fs::create_directories(dir_);
    std::ofstream(dir_ / "machine.json") << "{}";
  }
  void TearDown() override {
    unsetenv("WINHOST_MACHINE");
    MibTreeShutdown();
  }

  // Writes the description; each test's directory is new, so the tree is read afresh.
  void Describe(const nlohmann::json& nodes) {
    static int serial = 0;
    const fs::path dir = dir_ / std::to_string(++serial);
    fs::create_directories(dir);
    std::ofstream(dir / "machine.json") << "{}";
    std::ofstream(dir / "devices.json") << nlohmann::json{{"nodes", nodes}}.dump();
    setenv("WINHOST_MACHINE", dir.c_str(), 1);
  }

  // Runs one collection; the cells of both tables ("column.index" → value) land in cells_.
  void Collect(const SMBIOS* smbios) {
    MIBTREE snapshot(0);
    CollectPciTables(smbios, &list_, &snapshot);
    cells_.clear();
    snapshot.Walk(nullptr, nullptr, 0, [&](const MIBOID& oid, const MIBVALUE& value) {
      std::string name = oid.ToString();
      std::string text;
      if (value.type == MIB_TYPE_OCTETSTRING) {
        const BYTE* data = value.Data();
        bool printable = true;
        for (DWORD i = 0; i < value.length; ++i)
          printable = printable && data[i] >= 0x20 && data[i] < 0x7F;
        if (printable) {
          text = std::string(reinterpret_cast<const char*>(data), value.length);
        } else {
          for (DWORD i = 0; i < value.length; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", data[i]);
            text += hex;
          }
        }
      } else {
        text = std::to_string(value.GetInteger());
      }
      if (name.rfind(kSlotEntry, 0) == 0) cells_["slot." + name.substr(kSlotEntry.size())] = text;
      if (name.rfind(kFunctionEntry, 0) == 0) cells_["fn." + name.substr(kFunctionEntry.size())] = text;
      return true;
    });
  }
  std::string Cell(const std::string& name) const {
    auto it = cells_.find(name);
    return it == cells_.end() ? "<none>" : it->second;
  }
  std::size_t RowsOf(const std::string& prefix, UINT column) const {
    std::size_t n = 0;
    for (const auto& [name, value] : cells_)
      n += name.rfind(prefix + std::to_string(column) + ".", 0) == 0;
    return n;
  }

  winhost::testing::TempHostRoot root_;
  fs::path dir_;
  std::vector<PciDeviceEntry> list_;
  std::map<std::string, std::string> cells_;
};

// Root port (kept out), switch port with UI number 3 under it, `extra_bridges` bridges below the switch,
// and a two-function VEN_10DF device at 98:00 at the bottom.
nlohmann::json SwitchedTree(const char* root_port_vendor, int extra_bridges = 0) {
  nlohmann::json nodes = nlohmann::json::array();
  nodes.push_back({{"id", kRoot}, {"properties", {{"HardwareID", {"ACPI\\PNP0A08", "*PNP0A08"}}}}});
  const nlohmann::json port =
      Pci(kRoot, 0x96, 2, 0, (std::string(root_port_vendor) + "&DEV_347A").c_str(), "060400");
  nodes.push_back(port);
  const nlohmann::json sw =
      Pci(port["id"], 0x97, 0, 0, "VEN_10B5&DEV_8724", "060400", nullptr, {{"UINumber", 3}});
  nodes.push_back(sw);
  std::string parent = sw["id"];
  for (int i = 0; i < extra_bridges; ++i) {
    nlohmann::json bridge = Pci(parent, 0xA0, i % 32, i / 32, "VEN_1B21&DEV_1182", "060400");
    nodes.push_back(bridge);
    parent = bridge["id"].get<std::string>();
  }
  nodes.push_back(Pci(parent, 0x98, 0, 0, "VEN_10DF&DEV_F100", "0C0400", "F10010DF"));
  nodes.push_back(Pci(parent, 0x98, 0, 1, "VEN_10DF&DEV_F100", "0C0400", "F10010DF"));
  return nodes;
}

TEST_F(PciTables, RowsRecordsAndTheDeviceList) {
  const std::string desc100(100, 'd');
  nlohmann::json nodes = SwitchedTree("VEN_8086");
  nodes.push_back(Pci(kRoot, 0, 0, 0, "VEN_8086&DEV_09A2", "060000"));         // host bridge: out
  nodes.push_back(Pci(kRoot, 0, 5, 0, "VEN_8086&DEV_09A8", "058000"));         // memory controller: out
  nodes.push_back(Pci(kRoot, 0, 4, 0, "VEN_8086&DEV_0B00", "080000"));         // 08/00: out
  nodes.push_back(Pci(kRoot, 0, 8, 0, "VEN_8086&DEV_09A6", "088000", nullptr,  // 08/80: in
                      {{"DeviceDesc", "System Peripheral"}}));
  nodes.push_back(Pci(kRoot, 0, 0, 3, "VEN_8086&DEV_0998", "088000"));  // at bus 0, device 0
  nodes.push_back(Pci(kRoot, 0x17, 0, 0, "VEN_1000&DEV_00E6", "010700", "1F531028",
                      {{"DeviceDesc", "SAS"}, {"FriendlyName", desc100}, {"UINumber", 1}}));
  nodes.push_back(Pci(kRoot, 0x20, 0, 0, "VEN_1234&DEV_0001", "110000"));  // class 17
  nodes.push_back(Pci(kRoot, 0x21, 0, 0, "VEN_1234&DEV_0002", "000000"));  // class 0: text, no name
  nodes.push_back(Pci(kRoot, 0x22, 0, 0, "VEN_1234&DEV_0003", "120000",    // class 18
                      nullptr, {{"DeviceDesc", std::string(600, 'x')}}));
  nodes.push_back(Pci(kRoot, 0x23, 0, 0, "VEN_1234&DEV_0004", "FF0000"));  // class 255
  nodes.push_back(Pci(kRoot, 0x40, 1, 0, "VEN_1234&DEV_0005", "020000", nullptr, {{"DeviceDesc", "lost"}}));
  nodes.push_back(Pci(kRoot, 0x41, 0, 0, "VEN_1234&DEV_0006", "020000", nullptr,
                      {{"DeviceDesc", "Desc only"}, {"FriendlyName", "Friendly"}, {"UINumber", 9}}));
  Describe(nodes);
  std::string error;
  const std::string lost = nodes[nodes.size() - 2]["id"];
  ASSERT_TRUE(devices::FailDeviceCall("locate", lost, "", &error));
  const std::string odd = nodes.back()["id"];
  ASSERT_TRUE(devices::FailDeviceCall("property", odd, "FriendlyName", &error));
  ASSERT_TRUE(devices::FailDeviceCall("property", odd, "UINumber", &error));

  const SMBIOS smbios(Raw({Slot(1, 0xB6, 0x0D, 4, 0x17, 0x00),
                           Slot(3, 0xB6, 0x0D, 4, 0x98, 0x00),
                           Slot(2, 0x14, 0x0B, 3, 0x31, 0x00),
                           Slot(5, 0x1F, 0x08, 2, 0x31, 0x00),
                           Slot(7, 0xB5, 0x0B, 3, 0, 0, true),
                           {127, 4, 0, 0, 0, 0}}));
  Collect(&smbios);

  // The device list: every kept device and the one that could not be located (0.0.0).
  std::vector<std::string> listed;
  for (const PciDeviceEntry& e : list_)
    listed.push_back(std::to_string(e.bus) + "." + std::to_string(e.device) + "." +
                     std::to_string(e.function));
  EXPECT_EQ(listed, (std::vector<std::string>{"152.0.0", "152.0.1", "0.8.0", "0.0.3", "23.0.0", "32.0.0",
                                              "33.0.0", "34.0.0", "35.0.0", "0.0.0", "65.0.0"}));

  const struct {
    const char* cell;
    std::string value;
  } expected[] = {
      // Slot 3 by the switch rule, width from SMBIOS slot 3; the row keeps the last function's values.
      {"slot.1.152.0", "152"},
      {"slot.3.152.0", "3"},
      {"slot.4.152.0", "10 DF F1 00 00 00 00 00"},
      {"slot.6.152.0", "11"},
      {"slot.9.152.0", "6"},
      {"slot.10.152.0", "2"},
      {"slot.8.152.0", "0"},
      {"slot.13.152.0", "0"},
      {"slot.7.152.0", "<none>"},
      {"fn.3.152.0.1", "1"},
      {"fn.4.152.0.1", "0C0400"},
      {"fn.5.152.0.1", "Serial bus controller"},
      {"fn.6.152.0.1", "61696"},
      {"fn.7.152.0.1", "4319"},
      {"fn.8.152.0.1", "1"},
      {"fn.9.152.0.1", "255"},
      {"fn.10.152.0.1", "2"},
      // A 100-character description whole; UI number 1 gives slot 1's width.
      {"slot.5.23.0", desc100},
      {"slot.3.23.0", "1"},
      {"slot.6.23.0", "11"},
      // Without SUBSYS_: eight zeros. Class names.
      {"slot.4.0.8", "00 00 00 00 00 00 00 00"},
      {"fn.5.0.8.0", "Base system peripheral"},
      {"fn.5.32.0.0", "Data acquisition and signal processing controller"},
      {"fn.4.33.0.0", "0000"},
      {"fn.5.33.0.0", "<none>"},
      {"fn.4.34.0.0", "120000"},
      {"fn.5.34.0.0", "<none>"},
      {"slot.5.34.0", std::string(511, 'x')},  // a description over 511 characters is cut
      {"fn.4.35.0.0", "FF0000"},
      {"fn.5.35.0.0", "<none>"},
      // Failed property reads: the device description, slot 0.
      {"slot.5.65.0", "Desc only"},
      {"slot.3.65.0", "0"},
      // Empty slots: two on bus 0x31 share a row (the later one's values); the short structure's at 0xFF.
      {"slot.1.49.0", "49"},
      {"slot.3.49.0", "5"},
      {"slot.4.49.0", "FF FF FF FF FF FF FF FF"},
      {"slot.5.49.0", "(Empty)"},
      {"slot.6.49.0", "6"},
      {"slot.9.49.0", "7"},
      {"slot.1.255.0", "255"},
      {"slot.3.255.0", "7"},
      {"slot.6.255.0", "9"},
      // Skipped devices and the unlocatable one leave no rows.
      {"fn.1.0.0.0", "<none>"},
      {"slot.1.0.5", "<none>"},
      {"slot.1.0.4", "<none>"},
      {"slot.1.64.1", "<none>"},
      {"slot.1.150.2", "<none>"},
      {"slot.1.151.0", "<none>"},
  };
  for (const auto& e : expected)
    EXPECT_EQ(Cell(e.cell), e.value) << e.cell;
  EXPECT_EQ(RowsOf("fn.", 1), 10u);
  EXPECT_EQ(RowsOf("slot.", 1), 11u);

  // One record per row collected, in bus, device, function order; both empty slots on bus 0x31.
  std::vector<std::string> names;
  const std::vector<pci_slot::Record> records = StoredRecords(&names);
  ASSERT_EQ(records.size(), 13u);
  EXPECT_EQ(names.front(), "PciSlot000");
  EXPECT_EQ(names.back(), "PciSlot00C");
  std::vector<std::string> order;
  for (const auto& r : records)
    order.push_back(std::to_string(U32(r, pci_slot::kBus)) + "." + std::to_string(U32(r, pci_slot::kDevice)) +
                    "." + std::to_string(U32(r, pci_slot::kFunction)) + ":" +
                    std::to_string(U32(r, pci_slot::kSlotNumber)));
  EXPECT_EQ(order, (std::vector<std::string>{"0.0.3:0", "0.8.0:0", "23.0.0:1", "32.0.0:0", "33.0.0:0",
                                             "34.0.0:0", "35.0.0:0", "49.0.0:2", "49.0.0:5", "65.0.0:0",
                                             "152.0.0:3", "152.0.1:3", "255.0.0:7"}));
  EXPECT_EQ(Text(records[2], pci_slot::kDescription, 80), desc100.substr(0, 79));
  // The short slot structure (no bus or device byte) matches no device: 00:00.3 keeps 6 and 6, not the
  // x8 width that bus 0, device 0 would have taken from it.
  EXPECT_EQ(records[0][pci_slot::kWidthCode], 6);
  EXPECT_EQ(records[0][pci_slot::kSlotKind], 6);
  EXPECT_EQ(records[1][pci_slot::kWidthCode], 6);
}

TEST_F(PciTables, DeviceAndEmptySlotRecordsByteByByte) {
  nlohmann::json nodes = SwitchedTree("VEN_8086");
  Describe(nodes);
  const SMBIOS smbios(Raw({Slot(3, 0xB6, 0x0D, 4, 0x98, 0x00), Slot(2, 0x14, 0x0B, 3, 0x31, 0x00)}));
  Collect(&smbios);
  const std::vector<pci_slot::Record> records = StoredRecords();
  ASSERT_EQ(records.size(), 3u);

  std::array<BYTE, 304> device{};
  auto put32 = [](std::array<BYTE, 304>& r, std::size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i)
      r[at + i] = static_cast<BYTE>(v >> (8 * i));
  };
  put32(device, 0, 0x98);
  put32(device, 4, 0);
  put32(device, 8, 1);
  put32(device, 12, 3);
  device[21] = 11;  // x16
  device[23] = 6;   // slot type 0xB6
  device[24] = 2;
  put32(device, 32, 0x98);
  const BYTE board[] = {0x10, 0xDF, 0xF1, 0x00};
  std::memcpy(&device[48], board, 4);
  // No description property: empty text.
  device[136] = 2;
  device[140] = 0x0C;
  device[141] = 0x04;
  device[142] = 0x00;
  std::strcpy(reinterpret_cast<char*>(&device[143]), "Serial bus controller");
  device[224] = 0x00;
  device[225] = 0xF1;
  device[226] = 0xDF;
  device[227] = 0x10;
  device[228] = 0x01;
  device[229] = 0xFF;
  EXPECT_EQ(records[2], device);

  std::array<BYTE, 304> empty{};
  put32(empty, 0, 0x31);
  put32(empty, 12, 2);
  empty[21] = 9;  // x8
  empty[23] = 6;  // always 6 in the record, whatever the slot type
  empty[24] = 2;
  std::memset(&empty[48], 0xFF, 8);
  std::strcpy(reinterpret_cast<char*>(&empty[56]), "(Empty)");
  EXPECT_EQ(records[0], empty);
}

TEST_F(PciTables, WithoutSmbiosEverythingStaysSixAndNoSlotIsEmpty) {
  Describe(SwitchedTree("VEN_8086"));
  Collect(nullptr);
  EXPECT_EQ(Cell("slot.6.152.0"), "6");
  EXPECT_EQ(Cell("slot.9.152.0"), "6");
  EXPECT_EQ(Cell("slot.3.152.0"), "3");
  for (const auto& [name, value] : cells_)
    EXPECT_NE(value, "(Empty)") << name;
  for (const auto& r : StoredRecords()) {
    EXPECT_EQ(r[pci_slot::kWidthCode], 6);
    EXPECT_EQ(r[pci_slot::kSlotKind], 6);
  }
}

TEST_F(PciTables, SwitchRuleNeedsAnIntelRootPortAndABoundedChain) {
  const SMBIOS smbios(Raw({Slot(3, 0xB6, 0x0D, 4, 0x98, 0x00)}));
  // Root port of another vendor: no slot number from the chain.
  Describe(SwitchedTree("VEN_1022"));
  Collect(&smbios);
  EXPECT_EQ(Cell("slot.3.152.0"), "0");
  // Within 64 ancestors the pattern is found; beyond them the walk stops first.
  Describe(SwitchedTree("VEN_8086", 60));
  Collect(&smbios);
  EXPECT_EQ(Cell("slot.3.152.0"), "3");
  Describe(SwitchedTree("VEN_8086", 70));
  Collect(&smbios);
  EXPECT_EQ(Cell("slot.3.152.0"), "0");
}

TEST_F(PciTables, AFailedListCallLeavesOnlyTheEmptySlots) {
  Describe(SwitchedTree("VEN_8086"));
  std::string error;
  ASSERT_TRUE(devices::FailDeviceCall("list", "", "", &error));
  list_.resize(3);
  const SMBIOS smbios(Raw({Slot(2, 0x14, 0x0B, 3, 0x31, 0x00)}));
  Collect(&smbios);
  EXPECT_TRUE(list_.empty());
  EXPECT_EQ(RowsOf("fn.", 1), 0u);
  EXPECT_EQ(Cell("slot.5.49.0"), "(Empty)");
  EXPECT_EQ(StoredRecords().size(), 1u);
}

TEST_F(PciTables, NoRecordsLeaveTheStoredOnesAlone) {
  Describe(SwitchedTree("VEN_8086"));
  Collect(nullptr);
  ASSERT_EQ(StoredRecords().size(), 2u);
  std::string error;
  ASSERT_TRUE(devices::FailDeviceCall("list", "", "", &error));
  Collect(nullptr);
  EXPECT_EQ(StoredRecords().size(), 2u) << "an empty record list deletes and writes nothing";
  ASSERT_TRUE(devices::ClearDeviceFailures(&error));
  ASSERT_TRUE(devices::RemoveDeviceNode(SwitchedTree("VEN_8086").back()["id"].get<std::string>(), &error))
      << error;
  Collect(nullptr);
  EXPECT_EQ(StoredRecords().size(), 1u) << "the key's tree is replaced, no stale PciSlot001";
}

}  // namespace
