// The standard-equipment collector over the sample machine: its configuration, and the PCI device
// list it keeps from one cycle to the next.
#include "tlr/system/std_equipment.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/devices/device_tree.h"
#include "platform/devio/disks.h"
#include "platform/testing/host_root.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"

namespace {

namespace devices = winhost::devices;

// The members are built in order, so the temporary host root exists before the collector and
// outlives it. SetUp starts the MIB tree after both are constructed.
class StdEquipmentCollector : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MibTreeStartup()); }
  void TearDown() override { MibTreeShutdown(); }
  void Cycle() {
    // Each cycle gets a new snapshot, so whatever carries over between cycles is in the collector
    // itself.
    MIBTREE snapshot(0);
    collector_.Collect(0, &snapshot);
  }
  winhost::testing::TempHostRoot root_;
  KPZSTDEQDataCollector collector_;
};

TEST_F(StdEquipmentCollector, NameGroupRevisionAndEnableFlag) {
  EXPECT_EQ(std::u16string(collector_.name), u"KPZSTDEQ");
  EXPECT_EQ(collector_.group, 0);
  EXPECT_EQ(collector_.revMajor, 0);
  EXPECT_EQ(collector_.revMinor, 0);
  // Compares addresses: the collector must point at the live parameter, not at a copy of its
  // value.
  EXPECT_EQ(collector_.enable, &g_Parameters.EnableKPZSTDEQ);
}

TEST_F(StdEquipmentCollector, ThePreviousListIsTheLastGoodCycles) {
  Cycle();
  const std::size_t sample = collector_.PreviousPciDevices().size();
  EXPECT_EQ(sample, 17u)
      << "the sample's kept functions (with the quad-port card's four and the processor's)";

  std::string error;
  // Makes the device listing fail, so the next cycle has no new list to put in place of the 17
  // entries.
  ASSERT_TRUE(devices::FailDeviceCall("list", "", "", &error));
  Cycle();
  EXPECT_EQ(collector_.PreviousPciDevices().size(), sample) << "a failed enumeration keeps the older list";

  // The failure has to be lifted first, or the next cycle would keep the old list again and the
  // removal would not show.
  ASSERT_TRUE(devices::ClearDeviceFailures(&error));
  const std::string video = "PCI\\VEN_102B&DEV_0536&SUBSYS_0A6B1F0C&REV_04\\4&1C2A0003&0&0003";
  ASSERT_TRUE(devices::RemoveDeviceNode(video, &error)) << error;
  Cycle();
  // One node removed leaves 16 entries, which shows that a good cycle does replace the list.
  ASSERT_EQ(collector_.PreviousPciDevices().size(), sample - 1);
  for (const PciDeviceEntry& entry : collector_.PreviousPciDevices())
    EXPECT_FALSE(entry.bus == 3 && entry.device == 0) << "the video function is gone";
}

TEST_F(StdEquipmentCollector, TheDiskListIsKeptWithoutDevicePaths) {
  // The disk test sets up COM for its own thread before the first cycle.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  const HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  // Process-wide COM security can be set only once, so RPC_E_TOO_LATE just means that it was
  // already settled in this process.
  ASSERT_TRUE(hr == S_OK || hr == RPC_E_TOO_LATE);
  Cycle();
  // An ASSERT, so that the index [1] below is not reached with a shorter list.
  ASSERT_EQ(collector_.PreviousPcieDisks().size(), 2u);
  EXPECT_EQ(collector_.PreviousPcieDisks()[1].serial_number, "KX7B1R5P30442");
  for (const PcieDiskInfo& disk : collector_.PreviousPcieDisks())
    EXPECT_EQ(disk.device_path, "");
  // A cycle without NVMe disks keeps the last list for the comparison.
  std::string error;
  ASSERT_TRUE(winhost::disks::RemoveDisk("KX7A0Q4N20118", &error));
  ASSERT_TRUE(winhost::disks::RemoveDisk("KX7B1R5P30442", &error));
  Cycle();
  // Both disks are gone, yet the two entries remain: an empty result does not overwrite the list.
  EXPECT_EQ(collector_.PreviousPcieDisks().size(), 2u);
  CoUninitialize();
}

}  // namespace
