// The PCI device lookups: by name (PCI first, then EBDRV), by location, and by SCSI port, over the
// sample machine and a small tree that holds the edge cases; the identifier parser and the helpers.
#include "tlr/system/pci_lookups.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/regkey.h"
#include "platform/base/errors.h"
#include "platform/devices/cfgmgr.h"
#include "platform/testing/host_root.h"

namespace {

// Every identifier is printed with a fixed number of hex digits, so "8086:1572 8086:0007 rev 02"
// takes exactly 26 characters; IdentifiersByPosition cuts the text there to compare the parsed
// fields without the location.
std::string Describe(const PciDeviceInfo& d) {
  char text[160];
  std::snprintf(text, sizeof text, "%04X:%04X %04X:%04X rev %02X at %u:%u:%u.%u slot %u", d.vendor_id,
                d.device_id, d.subsystem_vendor_id, d.subsystem_id, d.revision, d.segment, d.bus, d.device,
                d.function, d.slot_number);
  return text;
}

// Runs the name lookup on a fresh record and passes a device class that the search does not use.
// `out` receives the record even when the lookup fails.
std::string Find(const std::u16string& name, PciDeviceInfo* out = nullptr) {
  PciDeviceInfo info;
  const bool found = FindPciDeviceByName(info, u"{4D36E972-E325-11CE-BFC1-08002BE10318}", name);
  if (out != nullptr) *out = info;
  return found ? Describe(info) : "not found";
}

std::string Slot(DWORD bus, DWORD device, DWORD function, bool wide = false) {
  // Starts at 77, a number no case expects, so a call that returns 0 without writing the slot
  // shows up as "slot 77".
  DWORD slot = 77;
  const DWORD result =
      wide ? GetPciSlotNumberW(bus, device, function, &slot) : GetPciSlotNumber(bus, device, function, &slot);
  return result == 0 ? "slot " + std::to_string(slot) : "error " + std::to_string(result);
}

std::string Port(DWORD port) {
  // The outputs start at 0 rather than 255, so a 255 in the text shows that the call itself wrote
  // it.
  DWORD bus = 0, device = 0, function = 0;
  const DWORD result = GetScsiPortPciLocation(&bus, &device, &function, port);
  return std::to_string(result) + ": " + std::to_string(bus) + ":" + std::to_string(device) + "." +
         std::to_string(function);
}

// The sample: on-board 10GbE functions with friendly names, the converged adapter's function under
// EBDRV, the SAS controller in slot 1, the quad-port card in slot 2, two NVMe controllers of stornvme
// (Scsi Port 1).
TEST(PciLookups, TheSampleMachine) {
  winhost::testing::TempHostRoot root;
  struct NameCase {
    std::u16string name;
    std::string found;
  };
  // The texts come out vendor first although an id's combined groups hold the device first: the
  // converged adapter's PCI_16421F0C prints as 1F0C:1642, and its SUBSYS_81021F0C as 1F0C:8102.
  const NameCase names[] = {
      {u"Dual Port 10GbE SFP+ Server Adapter #2", "8086:1572 8086:0007 rev 02 at 0:4:0.1 slot 0"},
      {u"Converged Network Adapter", "1F0C:1642 1F0C:8102 rev 01 at 0:5:0.0 slot 0"},
      {u"Quad Port 1GbE Server Adapter #2", "14E4:1657 1F0C:22BE rev 01 at 0:49:0.1 slot 2"},
      {u"Serial Attached SCSI Controller", "1000:00E6 1028:1F53 rev 03 at 0:23:0.0 slot 1"},
      {u"Standard NVM Express Controller", "144D:A824 144D:A801 rev 00 at 0:101:0.0 slot 0"},
      {u"Memory Controller",
       "8086:09A8 FFFF:FFFF rev 00 at 0:0:5.0 slot 0"},          // no SUBSYS_: the REV_ is elsewhere
      {u"dual port 10GbE SFP+ Server Adapter #2", "not found"},  // case counts
      {u"Quad Port 1GbE Server Adapter #5", "not found"},
  };
  for (const NameCase& c : names) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(Find(c.name), c.found);
  }
  PciDeviceInfo info;
  Find(u"Converged Network Adapter", &info);
  EXPECT_EQ(info.instance_id, u"EBDRV\\TQND&PCI_16421F0C&SUBSYS_81021F0C&REV_01\\5&2B3C0005&0&0005");
  EXPECT_EQ(info.description, u"Converged Network Adapter");

  struct SlotCase {
    DWORD bus, device, function;
    std::string slot;
  };
  // Bus 0x17 is 23, the SAS controller's bus. The second case asks for 0x117, 0x100 and 0x200,
  // whose low bytes are again 0x17, 0 and 0, so it must give the same slot. 1168 is
  // ERROR_NOT_FOUND.
  const SlotCase slots[] = {
      {0x17, 0, 0, "slot 1"},  {0x117, 0x100, 0x200, "slot 1"},  // the low 8 bits count
      {0x98, 0, 1, "slot 0"},                                    // a function without its own UI number
      {5, 0, 0, "error 1168"},                                   // EBDRV functions are not PCI's
      {9, 9, 9, "error 1168"},
  };
  for (const SlotCase& c : slots) {
    SCOPED_TRACE(c.bus);
    EXPECT_EQ(Slot(c.bus, c.device, c.function), c.slot);
    // The wide form must agree with the narrow one in each case, failures included.
    EXPECT_EQ(Slot(c.bus, c.device, c.function, true), c.slot);
  }
  EXPECT_EQ(Port(1), "0: 102:0.0") << "the later of the two stornvme controllers";
  EXPECT_EQ(Port(0), "0: 0:23.0");
  // An unknown port is not an error: the result is 0 and the three 255s tell the caller that
  // nothing was found.
  EXPECT_EQ(Port(7), "0: 255:255.255");
  DWORD bus = 0, device = 0;
  EXPECT_EQ(GetScsiPortPciLocation(&bus, &device, nullptr, 1), ERROR_INVALID_DATA);
}

// A tree of the Part's edge cases: the first listed device, a friendly name that differs from the
// description, a location without "function ", slot 4 at 3:0.1, a port key without its driver value.
TEST(PciLookups, EdgeCasesOfASmallTree) {
  winhost::testing::TempHostWithEmptyMachine host;
  // The name lookup takes the location from BusNumber and Address, the slot and port lookups from
  // the location text. Address holds the device above bit 16 and the function in the low bits:
  // 131072 is 0x20000, device 2 function 0, and 65539 is 0x10003, device 1 function 3. The stream
  // is a temporary, so the file is closed at the end of this statement, before a lookup reads it.
  std::ofstream(host.path() + "/machine/devices.json") << R"({"nodes": [
    {"id": "PCI\\VEN_1AB1&DEV_0001&SUBSYS_00021AB1&REV_07\\1", "properties": {
      "DeviceDesc": "First Device", "LocationInformation": "PCI bus 3, device 0, function 1", "UINumber": 4,
      "BusNumber": 3, "Address": 1, "Service": "SHAREDRV"}},
    {"id": "PCI\\VEN_1AB1&DEV_0002&SUBSYS_00021AB1&REV_07\\2", "properties": {
      "DeviceDesc": "Plain Name", "FriendlyName": "Friendly Name",
      "LocationInformation": "PCI bus 7, device 2", "BusNumber": 7, "Address": 131072, "Service": "middle"}},
    {"id": "PCI\\VEN_1AB1&DEV_0003\\3", "properties": {
      "DeviceDesc": "Plain Name", "LocationInformation": "PCI BUS 9, DEVICE 1, FUNCTION 3", "BusNumber": 9,
      "Address": 65539, "Service": "ShareDrv"}},
    {"id": "PCI\\VEN_1AB1&DEV_0004\\4", "properties": {"DeviceDesc": "No Address", "BusNumber": 10}},
    {"id": "PCI\\VEN_1AB1&DEV_0005\\5", "present": false, "properties": {
      "DeviceDesc": "Gone", "LocationInformation": "PCI bus 11, device 0, function 0", "BusNumber": 11,
      "Address": 0}}
  ]})";
  ASSERT_TRUE(RegKey(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 2")
                  .SetValue(u"Driver", u"sharedrv", REG_SZ));
  ASSERT_TRUE(
      RegKey(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 3").SetValue(u"Other", DWORD{1}));
  ASSERT_TRUE(RegKey(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 4")
                  .SetValue(u"Driver", u"middle", REG_SZ));

  EXPECT_EQ(Find(u"First Device"), "1AB1:0001 1AB1:0002 rev 07 at 0:3:0.1 slot 4")
      << "the first id is examined";
  EXPECT_EQ(Find(u"Friendly Name"), "1AB1:0002 1AB1:0002 rev 07 at 0:7:2.0 slot 0");
  EXPECT_EQ(Find(u"Plain Name"), "1AB1:0003 FFFF:FFFF rev 00 at 0:9:1.3 slot 0")
      << "the device with a friendly name is matched on it, not on its description";
  // The node has a bus number, yet that alone does not make the lookup succeed.
  EXPECT_EQ(Find(u"No Address"), "not found") << "no address: the lookup fails";
  EXPECT_EQ(Find(u"Gone"), "not found") << "only present devices";

  EXPECT_EQ(Slot(3, 0, 1), "slot 4");
  EXPECT_EQ(Slot(7, 2, 0), "slot 0") << "no \"function \": function 0";
  EXPECT_EQ(Slot(11, 0, 0), "error 1168");
  // Port 2's driver serves devices 1 and 3 (its name compared without case): the one listed last,
  // device 3, supplies the location.
  EXPECT_EQ(Port(2), "0: 9:1.3");
  // The same text that GetPciSlotNumber reads as function 0 leaves the port lookup's function at
  // its initial 255, so the two lookups treat a missing part differently.
  EXPECT_EQ(Port(4), "0: 7:2.255") << "no \"function \": that output stays";
  EXPECT_EQ(Port(3), "0: 255:255.255") << "no Driver value";
}

TEST(PciLookups, IdentifiersByPosition) {
  struct Case {
    std::string id;
    bool parsed;
    std::string fields;
  };
  // In the PCI form the vendor digits start at offset 8, the device digits at 17, the subsystem
  // digits at 29 and the revision at 42. In the EBDRV form the combined device and vendor digits
  // start at 15, so the fifth letter in TQNDX moves every later tag off its place. The result is
  // true as soon as the prefix fits, even when no field could be taken.
  const Case cases[] = {
      {"PCI\\VEN_8086&DEV_1572&SUBSYS_00078086&REV_02\\4&1", true, "8086:1572 8086:0007 rev 02"},
      {"PCI\\VEN_8086&DEV_1572", true, "8086:1572 FFFF:FFFF rev 00"},
      {"PCI\\VEN_80G6&DEV_1572&SUBSYS_0007808", true, "FFFF:1572 FFFF:0007 rev 00"},  // non-hex, short
      {"PCI\\DEV_1572&VEN_8086", true, "FFFF:FFFF FFFF:FFFF rev 00"},                 // tags out of place
      {"EBDRV\\TQND&PCI_16421F0C&SUBSYS_81021F0C&REV_01\\5", true, "1F0C:1642 1F0C:8102 rev 01"},
      {"EBDRV\\TQNDX&PCI_16421F0C", true, "FFFF:FFFF FFFF:FFFF rev 00"},
      {"ACPI\\PNP0A08\\0", false, "FFFF:FFFF FFFF:FFFF rev 00"},
      {"", false, "FFFF:FFFF FFFF:FFFF rev 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A new record for each case, so a field the parser leaves alone shows its default: FFFF for
    // the ids and 00 for the revision.
    PciDeviceInfo info;
    EXPECT_EQ(ParsePciInstanceId(c.id, info), c.parsed);
    EXPECT_EQ(Describe(info).substr(0, 26), c.fields);
  }
}

TEST(PciLookups, HelpersOfThePart) {
  // A negative start is moved to 0 without shortening the count, so (-3, 2) still gives two
  // characters. A start at the very end gives an empty text instead of an exception.
  EXPECT_EQ(WStrMid(u"abcdef", 2, 3), u"cde");
  EXPECT_EQ(WStrMid(u"abcdef", 4, 10), u"ef");
  EXPECT_EQ(WStrMid(u"abcdef", 6, 1), u"");
  EXPECT_EQ(WStrMid(u"abcdef", -3, 2), u"ab");
  EXPECT_EQ(WStrMid(u"abcdef", 1, -1), u"");
  BYTE buffer[4] = {1, 2, 3, 4};
  // The reader reports -1 and must leave the caller's bytes as they were, which the first byte
  // stands for.
  EXPECT_EQ(ReadPhysicalMemoryNone(0xF0000, sizeof buffer, buffer), -1);
  EXPECT_EQ(buffer[0], 1);

  winhost::testing::TempHostRoot root;
  // 9 is neither expected answer: the first call must replace it with 1, and the failing call
  // below must reset the value to 0 rather than leave the earlier 1.
  DWORD value = 9;
  EXPECT_TRUE(GetDevNodeDword(u"PCI\\VEN_1000&DEV_00E6&SUBSYS_1F531028&REV_03\\4&1C2A0017&0&0017",
                              CM_DRP_UI_NUMBER, value));
  EXPECT_EQ(value, 1u);
  EXPECT_FALSE(GetDevNodeDword(u"PCI\\VEN_0000\\none", CM_DRP_UI_NUMBER, value));
  EXPECT_EQ(value, 0u);
  // The controller has no friendly name, so the call fails and must also clear the old text.
  std::u16string text = u"stale";
  EXPECT_FALSE(GetDevNodeText(u"PCI\\VEN_1000&DEV_00E6&SUBSYS_1F531028&REV_03\\4&1C2A0017&0&0017",
                              CM_DRP_FRIENDLYNAME, text));
  EXPECT_EQ(text, u"");
  // The id in lower case must reach the same device.
  EXPECT_TRUE(GetDevNodeText(u"pci\\ven_1000&dev_00e6&subsys_1f531028&rev_03\\4&1c2a0017&0&0017",
                             CM_DRP_SERVICE, text));
  EXPECT_EQ(text, u"SAS3x");

  PciDeviceIdList list;
  // The sample has one EBDRV device, so the second GetNext runs off the list and must empty `id`,
  // which still holds the first one.
  ASSERT_TRUE(list.Load(u"EBDRV"));
  std::string id;
  EXPECT_TRUE(list.GetNext(id));
  EXPECT_EQ(id.substr(0, 6), "EBDRV\\");
  EXPECT_FALSE(list.GetNext(id));
  EXPECT_EQ(id, "");
  EXPECT_FALSE(list.Load(u"NONE"));
}

}  // namespace
