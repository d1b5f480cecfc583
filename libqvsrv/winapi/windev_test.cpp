// The device tree wrappers on the sample machine's tree: the instance-id grammar, the PCI list and its
// finders, the Setup API family, and the management processor's PCI function and driver.
#include "libqvsrv/winapi/windev.h"

#include <string>

#include <gtest/gtest.h>

#include "libqvsrv/mpc/kpzci.h"
#include "libqvsrv/winapi/win_device.h"
#include "platform/devices/device_tree.h"
#include "platform/testing/host_root.h"

namespace {

using qvsrv::ParsePciInstanceId;

TEST(PciInstanceId, BothGrammarsWithExactTags) {
  struct Case {
    const char16_t* id;
    bool parses;  // every tag in place
    WORD vendor, device, subsystem, subsystem_vendor;
    BYTE revision;
  };
  // Rows that must fail give only the id and false. Their other members are zero and are not
  // compared, since the loop moves on before reaching them.
  const Case cases[] = {
      {u"PCI\\VEN_8086&DEV_1234&SUBSYS_5678ABCD&REV_05\\3&1", true, 0x8086, 0x1234, 0x5678, 0xABCD, 5},
      // Any character where the grammar says "any"; nothing after the revision matters.
      {u"PCI\\VEN_8086#DEV_1234%SUBSYS_5678ABCD_REV_05", true, 0x8086, 0x1234, 0x5678, 0xABCD, 5},
      // Device before vendor in the bus-driver form.
      {u"EBDRV\\ABCDEPCI_164E14E4&SUBSYS_1234ABCD&REV_10\\x", true, 0x14E4, 0x164E, 0x1234, 0xABCD, 0x10},
      {u"pci\\VEN_8086&DEV_1234&SUBSYS_5678ABCD&REV_05", false},
      {u"PCI\\ven_8086&DEV_1234&SUBSYS_5678ABCD&REV_05", false},
      {u"PCI\\VEN_8086&DEV_1234&SUBSYS_5678ABCD", false},
      {u"PCI\\VEN_8086&DEV_12G4&SUBSYS_5678ABCD&REV_05", false},
      {u"EBDRV\\ABCDEpci_164E14E4&SUBSYS_1234ABCD&REV_10", false},
      {u"ACPI\\PNP0A08\\0", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    qvsrv::WinPciDevInfo info;
    // A value no row contains. With the default 0, a failed parse that wrongly cleared the field
    // would go unnoticed.
    info.vendor_id = 0x1111;
    EXPECT_EQ(info.ParseDeviceInstanceId(c.id), c.parses) << std::u16string(c.id).size();
    if (!c.parses) {
      EXPECT_EQ(info.vendor_id, 0x1111) << "fields stay as they were";
      continue;
    }
    EXPECT_EQ(info.vendor_id, c.vendor);
    EXPECT_EQ(info.device_id, c.device);
    EXPECT_EQ(info.subsystem_id, c.subsystem);
    EXPECT_EQ(info.subsystem_vendor_id, c.subsystem_vendor);
    EXPECT_EQ(info.revision, c.revision);
  }
  // Each group stands alone: a missing revision tag leaves the rest readable.
  const auto partial = ParsePciInstanceId(u"PCI\\VEN_8086&DEV_1234&SUBSYS_5678ABCD&rev_05");
  // The lower-case "rev_" is not the tag, so only the revision is missing. ParseDeviceInstanceId
  // would refuse this same id as a whole.
  EXPECT_TRUE(partial.vendor_id && partial.device_id && partial.subsystem_id);
  EXPECT_FALSE(partial.revision);
}

class WinDevTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so each test has its own root, set up
  // before its body runs.
  winhost::testing::TempHostRoot root_;
};

TEST_F(WinDevTest, PciListIsSortedByLocationAndFindsByLocationIdentityAndName) {
  const qvsrv::WinPciDevList list;
  // Stops the test on a short list. With no entries the order check below would pass without
  // comparing anything.
  ASSERT_GT(list.Devices().size(), 20u);
  for (std::size_t i = 1; i < list.Devices().size(); ++i)
    EXPECT_LE(list.Devices()[i - 1].LocationKey(), list.Devices()[i].LocationKey());

  // The SATA controller at 00:17.0 and the adapter's second port at 04:00.1.
  const qvsrv::WinPciDevInfo* sata = list.Find(0, 23, 0);
  // Locations are written in hexadecimal, so device 17 in 00:17.0 is the 23 passed to Find. ASSERT
  // is needed because the pointer is used next.
  ASSERT_NE(sata, nullptr);
  EXPECT_EQ(sata->vendor_id, 0x8086);
  EXPECT_EQ(sata->device_id, 0xA182);
  EXPECT_EQ(list.Find(1, 0, 23, 0), nullptr) << "the segment is always 0";
  // The arguments are vendor, device, subsystem vendor, subsystem and revision, in that order.
  const qvsrv::WinPciDevInfo* port = list.FindFirst(0x8086, 0x1572, 0x8086, 0x0007, 2);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->bus_number, 4);
  // Vendor and device alone match both ports of the adapter, which are separate PCI functions.
  EXPECT_EQ(list.FindAll(0x8086, 0x1572).size(), 2u);
  // Slot 0 is also what LoadData leaves when the node has no slot number.
  EXPECT_EQ(list.FindAll(0x10DF, 0xF100)[0]->slot_number, 0u);
  const qvsrv::WinPciDevInfo* hba = list.FindFirst(0x1000, 0x00E6);
  ASSERT_NE(hba, nullptr);
  EXPECT_EQ(hba->slot_number, 1u);

  // Whole names, any letter case: the friendly name first.
  EXPECT_EQ(list.FindAll(u"dual port 10gbe sfp+ server adapter #2").size(), 1u);
  // The start of a name is not enough: only the whole text matches.
  EXPECT_TRUE(list.FindAll(u"Dual Port 10GbE").empty());
  EXPECT_EQ(list.FindAll(u"STANDARD SATA AHCI CONTROLLER").size(), 1u);

  const qvsrv::WinDevNode node(sata->device_node);
  EXPECT_TRUE(node.IsNamed(u"standard sata ahci controller"));
  EXPECT_FALSE(node.IsNamed(u"standard sata"));
  std::u16string service;
  EXPECT_TRUE(node.GetRegistryProperty(qvsrv::kCmPropertyService, service));
  EXPECT_EQ(service, u"storahci");
  EXPECT_EQ(node.GetServiceName(), u"storahci");
  // Node 0 makes the property read fail, which comes out as an empty name.
  EXPECT_EQ(qvsrv::WinDevNode().GetServiceName(), u"") << "no node";
  std::vector<std::u16string> hardware_ids;
  EXPECT_TRUE(node.GetRegistryProperty(2, hardware_ids));
  // Four texts, with the empty one that ends the multi-string not counted.
  EXPECT_EQ(hardware_ids.size(), 4u);
  GUID guid{};
  EXPECT_FALSE(node.GetRegistryProperty(qvsrv::kCmPropertyService, guid)) << "not binary";
  // Starts at 7 to show that a failed read sets the value to 0 instead of leaving it alone.
  DWORD value = 7;
  EXPECT_FALSE(node.GetRegistryProperty(qvsrv::kCmPropertyFriendlyName, value));
  EXPECT_EQ(value, 0u);
  // Depth counts from the root at 0, so a function directly under its bus node is one deeper than
  // that parent.
  EXPECT_EQ(node.GetParent().GetDepth(), 1u);
  EXPECT_EQ(node.GetDepth(), 2u);
  EXPECT_EQ(node.GetDeviceInstanceId(), u"PCI\\VEN_8086&DEV_A182&SUBSYS_0A6B1F0C&REV_09\\4&1C2A0000&0&B800");
}

TEST_F(WinDevTest, SetupApiDeviceFindsByLocationIgnoringTheSegmentAndByNameUnderBothEnumerators) {
  qvsrv::WinPciDevice device;
  // Before a successful Find the numbers read as all ones, unlike WinPciDevInfo, whose fields
  // start at 0.
  EXPECT_EQ(device.VendorId(), 0xFFFF);
  EXPECT_EQ(device.BusNumber(), 0xFF);
  // Segment 9 is passed for bus 4, device 0, function 1. The device is found all the same and then
  // reports segment 0, whereas the list's Find compares the segment.
  ASSERT_TRUE(device.Find(nullptr, 9, 4, 0, 1));
  EXPECT_EQ(device.FriendlyName(), u"Dual Port 10GbE SFP+ Server Adapter #2");
  EXPECT_EQ(device.Segment(), 0);
  EXPECT_EQ(device.SubsystemId(), 0x0007);
  EXPECT_EQ(device.SubsystemVendorId(), 0x8086);
  EXPECT_EQ(device.Revision(), 2);
  EXPECT_FALSE(device.Find(nullptr, 0, 0x77, 0, 0));

  // A device of the bus driver, found when no PCI-enumerated one has the name.
  winhost::devices::DeviceNode bus_device;
  // "00001" fills the five free characters, which puts the PCI_ tag at position 11, where the
  // parser looks for it.
  bus_device.id = "EBDRV\\00001PCI_164E14E4&SUBSYS_1234ABCD&REV_10\\0";
  bus_device.device_desc = "Embedded Port Controller";
  bus_device.bus_number = 0x40;
  // Device 3 in the high word and function 1 in the low word, as the checks below expect.
  bus_device.address = (3u << 16) | 1;
  std::string error;
  ASSERT_TRUE(winhost::devices::AddDeviceNode(bus_device, &error)) << error;
  // The node was added after `device` was made, so this also shows that Find searches the tree as
  // it is at the call.
  ASSERT_TRUE(device.Find(nullptr, u"EMBEDDED port CONTROLLER"));
  EXPECT_EQ(device.VendorId(), 0x14E4);
  EXPECT_EQ(device.DeviceId(), 0x164E);
  EXPECT_EQ(device.DeviceNumber(), 3);
  EXPECT_EQ(device.FunctionNumber(), 1);
  EXPECT_FALSE(device.Find(nullptr, u"Embedded Port"));

  qvsrv::WinDeviceEnum devices;
  ASSERT_TRUE(devices.Begin(nullptr, u"PCI", DIGCF_PRESENT));
  qvsrv::WinDevice element;
  ASSERT_TRUE(devices.GetNext(&element));
  // Eight characters hold no more than "PCI\VEN_", so no complete id fits.
  WCHAR id[8];
  EXPECT_FALSE(element.GetDeviceInstanceId(id, 8)) << "too short for the id";
  std::u16string text;
  EXPECT_TRUE(element.GetDeviceInstanceId(text));
  // rfind limited to position 0 asks whether the text begins with the prefix.
  EXPECT_EQ(text.rfind(u"PCI\\", 0), 0u);
  // The Setup API numbers its properties one lower than the Configuration Manager, so 0x1C (28) is
  // the address that kCmPropertyAddress calls 29.
  EXPECT_FALSE(element.GetDeviceRegistryProperty(0x1C, text)) << "the address is no text";
  // `text` still held the instance id, so this shows that a failed read clears it.
  EXPECT_TRUE(text.empty());
}

TEST_F(WinDevTest, TheManagementProcessorsFunctionAndDriver) {
  // This first check must come while the device is in its original state, because the later ones
  // depend on what it remembers.
  EXPECT_TRUE(XMC::IsManagementDevicePresent());
  EXPECT_TRUE(XMC::IsManagementDriverInstalled());
  EXPECT_TRUE(MPC::InstallDriver(u"ignored"));
  // Its driver goes: the check answers no, and so does the install entry (it installs nothing). The
  // device found stays remembered.
  const char* id = "PCI\\VEN_1D7A&DEV_0B12&SUBSYS_00E21F0C&REV_03\\4&1C2A0000&0&B000";
  std::string error;
  // Removed first so that the same id can come back as a different node.
  ASSERT_TRUE(winhost::devices::RemoveDeviceNode(id, &error)) << error;
  winhost::devices::DeviceNode without_driver;
  // Only id, parent and description are set: the function is present again, but with no driver.
  without_driver.id = id;
  without_driver.parent = "ACPI\\PNP0A08\\0";
  without_driver.device_desc = "Management Processor Channel";
  ASSERT_TRUE(winhost::devices::AddDeviceNode(without_driver, &error)) << error;
  EXPECT_TRUE(XMC::IsManagementDevicePresent());
  EXPECT_FALSE(XMC::IsManagementDriverInstalled());
  // Null here and a text earlier: the argument has no influence, only the driver's presence does.
  EXPECT_FALSE(MPC::InstallDriver(nullptr));
}

}  // namespace
