/*
 * Checks the MIB store's key tree against a second list written out by hand. One test compares the
 * two lists entry by entry, creates the tree, deletes the store and creates it again; the other
 * shows that a repeated call leaves stored values alone and that a path may differ in letter case.
 * CreateMibStoreKeys returns nothing, so both tests judge it by what stands under
 * HKEY_LOCAL_MACHINE afterwards. A key added to the tree must be added to this list at the same
 * position, since the comparison goes by index.
 */
#include "ksb/store/mib_store_tree.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mib_store.h"
#include "common/regkey.h"
#include "platform/base/text.h"
#include "platform/testing/host_root.h"

namespace {

// Every key the tree must hold below the store's root, written out on its own.
const std::vector<std::string> kExpectedKeys = {
    "TornelHost\\ExternalStatus\\Component\\MibStatus",
    "TornelHost\\Host\\Component\\AppError",
    "TornelHost\\Host\\Component\\CPUUsage",
    "TornelHost\\Host\\Component\\CriticalSoftwareUpdate",
    "TornelHost\\Host\\Component\\FileSystem",
    "TornelHost\\Host\\Component\\GenericTrap",
    "TornelHost\\Host\\Component\\SoftwareRunning",
    "TornelHost\\Host\\Component\\SoftwareRunningTrap",
    "TornelHost\\Host\\Component\\SoftwareVersion",
    "TornelHost\\Host\\Component\\SoftwareVersion\\Table",
    "TornelHost\\OsPerf\\Component\\Cache",
    "TornelHost\\OsPerf\\Component\\LogicalDisk",
    "TornelHost\\OsPerf\\Component\\Memory",
    "TornelHost\\OsPerf\\Component\\NetworkInterface",
    "TornelHost\\OsPerf\\Component\\PagingFile",
    "TornelHost\\OsPerf\\Component\\PhysicalDisk",
    "TornelHost\\OsPerf\\Component\\Process",
    "TornelHost\\OsPerf\\Component\\Processor",
    "TornelHost\\OsPerf\\Component\\Server",
    "TornelHost\\OsPerf\\Component\\System",
    "TornelHost\\OsPerf\\Component\\Tcp",
    "TornelHost\\Threshold",
    "TornelPermanent\\Host\\Component\\Clients",
    "TornelPermanent\\Host\\Component\\Clients\\Table",
    "TornelPermanent\\Host\\Component\\FirmwareVersion",
    "TornelPermanent\\Host\\Component\\FirmwareVersionASCII",
    "TornelPermanent\\Host\\Component\\SoftwareVersion",
    "TornelPermanent\\Host\\Component\\SoftwareVersion\\Table",
    "TornelPermanent\\Host\\Component\\OsPerfTh",
    "TornelPermanent\\Host\\Component\\OsPerfTh\\Cache",
    "TornelPermanent\\Host\\Component\\OsPerfTh\\LogicalDisk",
    "TornelPermanent\\Host\\Component\\OsPerfTh\\PagingFile",
    "TornelPermanent\\Host\\Component\\OsPerfTh\\Processor",
    "TornelPermanent\\Threshold",
    "TornelPermanent\\Threshold\\AlarmTable",
    "TornelServer\\Health\\Component\\AMPMemory",
    "TornelServer\\Health\\Component\\AMPMemory\\MemBoard",
    "TornelServer\\Health\\Component\\AMPMemory\\MemModule",
    "TornelServer\\Health\\Component\\BMCState",
    "TornelServer\\Health\\Component\\CorrectedMem",
    "TornelServer\\Health\\Component\\CPR",
    "TornelServer\\Health\\Component\\CriticalErr",
    "TornelServer\\Health\\Component\\Ftps",
    "TornelServer\\Health\\Component\\IRC",
    "TornelServer\\Health\\Component\\Memory",
    "TornelServer\\Health\\Component\\Memory\\MemBoard",
    "TornelServer\\Health\\Component\\Memory\\MemModule",
    "TornelServer\\Health\\Component\\SysBackupBattery",
    "TornelServer\\Health\\Component\\SysBackupBattery\\SysBattery",
    "TornelServer\\Health\\Component\\SysBoardFru",
    "TornelServer\\Health\\Component\\PowerFailure",
    "TornelServer\\Health\\Component\\PowerFailure\\PowerFailureTable",
    "TornelServer\\Health\\Component\\InterlockFailure",
    "TornelServer\\Health\\Component\\InterlockFailure\\InterlockFailureTable",
    "TornelServer\\Health\\Component\\Memory\\NVDIMM",
    "TornelServer\\Health\\Component\\PciUtil",
    "TornelServer\\Health\\Component\\PostMsg",
    "TornelServer\\Health\\Component\\Power",
    "TornelServer\\Health\\Component\\Power\\Converter",
    "TornelServer\\Health\\Component\\Power\\Meter",
    "TornelServer\\Health\\Component\\Power\\Supply",
    "TornelServer\\Health\\Component\\SystemEventLog",
    "TornelServer\\Health\\Component\\SysUtil",
    "TornelServer\\Health\\Component\\Thermal",
    "TornelServer\\Health\\Component\\Thermal\\FanTable",
    "TornelServer\\Health\\Component\\Thermal\\RedundantFanTable",
    "TornelServer\\Health\\Component\\Thermal\\Temperature",
    "TornelServer\\RemoteSeerwell\\Component\\Controller",
    "TornelServer\\RemoteSeerwell\\Component\\EventLog",
    "TornelServer\\RemoteSeerwell\\Component\\Modem",
    "TornelServer\\RemoteSeerwell\\Component\\Nic",
    "TornelServer\\RemoteSeerwell\\Component\\Nic\\Config",
    "TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Gateway",
    "TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Config",
    "TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Address",
    "TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Dhcp",
    "TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Slaac",
    "TornelServer\\RemoteSeerwell\\Component\\Nic\\Ipv6Route",
    "TornelServer\\RemoteSeerwell\\Component\\Nic\\Stats",
    "TornelServer\\Std_Equip\\Component\\Cache",
    "TornelServer\\Std_Equip\\Component\\CMOS",
    "TornelServer\\Std_Equip\\Component\\Cpu",
    "TornelServer\\Std_Equip\\Component\\EISA",
    "TornelServer\\Std_Equip\\Component\\EISA\\Function",
    "TornelServer\\Std_Equip\\Component\\EISA\\Slot",
    "TornelServer\\Std_Equip\\Component\\FixedDisk",
    "TornelServer\\Std_Equip\\Component\\Floppy",
    "TornelServer\\Std_Equip\\Component\\Fpu",
    "TornelServer\\Std_Equip\\Component\\Keyboard",
    "TornelServer\\Std_Equip\\Component\\Memory",
    "TornelServer\\Std_Equip\\Component\\Parallel",
    "TornelServer\\Std_Equip\\Component\\PCI",
    "TornelServer\\Std_Equip\\Component\\Slot",
    "TornelServer\\Std_Equip\\Component\\Processor",
    "TornelServer\\Std_Equip\\Component\\ROM",
    "TornelServer\\Std_Equip\\Component\\ROM\\OptRom",
    "TornelServer\\Std_Equip\\Component\\Serial",
    "TornelServer\\Std_Equip\\Component\\Usb",
    "TornelServer\\Std_Equip\\Component\\Video",
    "TornelServer\\Std_Equip\\Component\\PCIeDisk",
    "TornelServer\\Std_Equip\\Component\\PCIeDiskStatus",
    "TornelServer\\System\\Component\\Board",
    "TornelServer\\System\\Component\\BoardRev",
    "TornelServer\\System\\Component\\HotPlug",
    "TornelServer\\System\\Component\\HotPlug\\Slot",
    "TornelServer\\System\\Component\\RackEnclosure",
    "TornelServer\\System\\Component\\Security",
    "TornelServer\\System\\Component\\SystemBoard",
    "TornelServer\\System\\Component\\SystemBoard\\CpuPatch",
    "TornelServer\\System\\Component\\SystemBoard\\MemModule",
    "TornelServer\\System\\Component\\VirSystem",
    "TornelStorage\\DriveArray\\Accelerator",
    "TornelStorage\\DriveArray\\Controller",
    "TornelStorage\\DriveArray\\ControllerPerf",
    "TornelStorage\\DriveArray\\Errors",
    "TornelStorage\\DriveArray\\Logical",
    "TornelStorage\\DriveArray\\LogicalAttachExt",
    "TornelStorage\\DriveArray\\LogicalAvailSpareExt",
    "TornelStorage\\DriveArray\\LogicalCacheVolAccel",
    "TornelStorage\\DriveArray\\LogicalPerf",
    "TornelStorage\\DriveArray\\LogicalSpareReplaceExt",
    "TornelStorage\\DriveArray\\ManagedCable",
    "TornelStorage\\DriveArray\\Physical",
    "TornelStorage\\DriveArray\\PhysicalPath",
    "TornelStorage\\DriveArray\\SpareDrv",
    "TornelStorage\\DriveArray\\TapeCounters",
    "TornelStorage\\DriveArray\\TapeDrive",
    "TornelStorage\\DriveArray\\TapeLibrary",
    "TornelStorage\\DriveArray\\Threshold",
    "TornelStorage\\FCA\\Accelerator",
    "TornelStorage\\FCA\\ArrayController",
    "TornelStorage\\FCA\\HostController",
    "TornelStorage\\FCA\\Logical",
    "TornelStorage\\FCA\\Physical",
    "TornelStorage\\FCA\\ResourceVolume",
    "TornelStorage\\FCA\\Snapshot",
    "TornelStorage\\FCA\\Spare",
    "TornelStorage\\FCA\\Switch",
    "TornelStorage\\FCA\\TapeController",
    "TornelStorage\\FCA\\TapeCounters",
    "TornelStorage\\FCA\\TapeDrive",
    "TornelStorage\\FCA\\TapeLibrary",
    "TornelStorage\\FCA\\Threshold",
    "TornelStorage\\Ide\\AtaDisk",
    "TornelStorage\\Ide\\AtapiDevice",
    "TornelStorage\\Ide\\Controller",
    "TornelStorage\\Ide\\Device",
    "TornelStorage\\Ide\\LogicalDrive",
    "TornelStorage\\SCSI\\CdDrive",
    "TornelStorage\\SCSI\\CdLibrary",
    "TornelStorage\\SCSI\\Controller",
    "TornelStorage\\SCSI\\Device",
    "TornelStorage\\SCSI\\Library",
    "TornelStorage\\SCSI\\LogDrv",
    "TornelStorage\\SCSI\\PhyDrv",
    "TornelStorage\\SCSI\\PhyTape",
    "TornelStorage\\SCSI\\SasHBA",
    "TornelStorage\\SCSI\\SasLogDrv",
    "TornelStorage\\SCSI\\SASPhyDrv",
    "TornelStorage\\SCSI\\SASTapeDrv",
    "TornelStorage\\SCSI\\TapeCounters",
    "TornelStorage\\StorageSystem\\Backplane",
    "TornelStorage\\StorageSystem\\Box",
    "TornelStorage\\StorageSystem\\BoxPath",
    "TornelStorage\\StorageSystem\\Chassis",
    "TornelStorage\\StorageSystem\\Fan",
    "TornelStorage\\StorageSystem\\FibreAttachment",
    "TornelStorage\\StorageSystem\\IoSlot",
    "TornelStorage\\StorageSystem\\PowerSupply",
    "TornelStorage\\StorageSystem\\RaidSystem",
    "TornelStorage\\StorageSystem\\SCSIAttachment",
    "TornelStorage\\StorageSystem\\Temp",
    "KPZNIC\\Ethernet\\Statistics",
    "KPZNIC\\Interface\\LogInterfacemap",
    "KPZNIC\\Interface\\PhysInterface",
    "KPZNIC\\Interface\\VlanInterface",
    "TornelStorage\\iSCSI\\Connection",
    "TornelStorage\\iSCSI\\Initiator",
    "TornelStorage\\iSCSI\\Instance",
    "TornelStorage\\iSCSI\\Node",
    "TornelStorage\\iSCSI\\Portal",
    "TornelStorage\\iSCSI\\Session",
};

// gtest builds a new fixture object, and with it a new host_, for each test. Each test therefore
// calls CreateMibStoreKeys itself before it looks for keys or writes values, and neither may count
// on the other having run first.
class MibStoreTreeTest : public ::testing::Test {
 protected:
  // Joins a path to the store's root with one backslash, so TornelHost\Threshold becomes
  // kMibStoreKey followed by \TornelHost\Threshold. The result is relative to HKEY_LOCAL_MACHINE
  // and must not start with a backslash. An empty path would leave a trailing one; no caller here
  // passes it.
  static std::u16string Below(const std::string& path) {
    return std::u16string(kMibStoreKey) + u"\\" + winhost::Utf8ToWide(path);
  }
  // Opens the key and never creates it: a probe that made what it looks for would pass every
  // check. Any error counts as absent, so a key that is there but can't be opened for reading
  // gives false too.
  static bool Exists(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    // A successful open hands over a handle that must be closed here, or the first test, which
    // goes through the 182 keys twice, would leak one for each.
    RegCloseKey(key);
    return true;
  }
  // A member rather than a local of each test, so that it stands before the body's first registry
  // call and lasts until after the last one.
  winhost::testing::TempHostWithEmptyMachine host_;
};

// The order of the steps matters: the table is compared first, so that the later loops can use the
// hand-written list for both; then come creation, deletion and a second creation with the same
// checks.
TEST_F(MibStoreTreeTest, CreatesEveryKeyAndRestoresThemAfterTheStoreIsDeleted) {
  // The plain number guards the list itself. The table's size is fixed by its type, so if an entry
  // were dropped from the list and from kMibStoreTreeKeyCount together, the next check alone would
  // still pass.
  ASSERT_EQ(kExpectedKeys.size(), 182u);
  // Must stop the test, not just report: the loop below indexes the table with the list's size as
  // its bound and would read past the table if the list were longer.
  ASSERT_EQ(kMibStoreTreeKeys.size(), kExpectedKeys.size());
  // Comparing by index also pins the creation order, so two swapped entries show up as two
  // failures. A table with too few initializers would end in empty views, which differ from the
  // text expected here.
  for (std::size_t i = 0; i < kExpectedKeys.size(); ++i) {
    // This is the one place where exact spelling counts. The existence checks below can't tell FCA
    // from Fca, because registry key names ignore case.
    EXPECT_EQ(winhost::WideToUtf8(std::u16string(kMibStoreTreeKeys[i])), kExpectedKeys[i]) << "entry " << i;
  }

  // A key that can't be created is passed over without a word, so the loop that follows is what
  // brings such a failure to light.
  CreateMibStoreKeys();
  // EXPECT lets the loop run on after a failure, so one run names all the missing keys.
  for (const std::string& path : kExpectedKeys)
    EXPECT_TRUE(Exists(Below(path))) << path;
  // Parents come into being; the trap store does not.
  EXPECT_TRUE(Exists(Below("TornelServer\\Std_Equip")));
  // None of the 182 paths starts with Traps. Adding one that does would make this key appear as a
  // parent and fail the check.
  EXPECT_FALSE(Exists(Below("Traps")));

  // Removes the root itself with everything below it, so the second creation has to build the root
  // again as well as the keys. If the delete fails, the rest would prove nothing, hence the
  // ASSERT.
  ASSERT_TRUE(RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kMibStoreKey));
  // One leaf stands for the whole tree. Without this check, a delete that reported success but
  // left the keys in place would let the last loop pass with nothing restored.
  EXPECT_FALSE(Exists(Below("TornelHost\\Host\\Component\\AppError")));
  CreateMibStoreKeys();
  // The same full check as after the first call, since a restored tree must be complete and not
  // merely have its root back.
  for (const std::string& path : kExpectedKeys)
    EXPECT_TRUE(Exists(Below(path))) << path;
}

// Writes three values between two calls of CreateMibStoreKeys, then reads them back through newly
// made RegKey objects. The numbers 7, 9 and 3 differ so that a result left over from an earlier
// read can't pass for the next one.
TEST_F(MibStoreTreeTest, ASecondCallKeepsValuesAndOtherSpellingsReachTheSameKeys) {
  CreateMibStoreKeys();
  // The table spells this key FCA. The value goes in through the other spelling and is read back
  // through the table's.
  RegKey fca(HKEY_LOCAL_MACHINE, Below("TornelStorage\\Fca\\Logical"));
  ASSERT_TRUE(fca.SetValue(u"Row000", DWORD{7}));
  // Here the last component differs, LogInterfaceMap against LogInterfacemap in the table, so the
  // case rule is tried on a leaf as well as on a middle part of a path.
  RegKey map(HKEY_LOCAL_MACHINE, Below("KPZNIC\\Interface\\LogInterfaceMap"));
  ASSERT_TRUE(map.SetValue(u"Map", DWORD{9}));
  // This path is not an entry of the table; it exists only as the parent of the Component keys. A
  // value on it shows that parents, too, are opened and not made afresh.
  RegKey header(HKEY_LOCAL_MACHINE, Below("TornelServer\\Health"));
  ASSERT_TRUE(header.SetValue(u"RevMajor", DWORD{3}));

  // The call under test: every key now exists, so it may only open them. Deleting and recreating a
  // key would lose the value stored in it.
  CreateMibStoreKeys();
  // Shared by the three reads below; it starts at 0, which none of them expects.
  DWORD value = 0;
  RegKey fca_again(HKEY_LOCAL_MACHINE, Below("TornelStorage\\FCA\\Logical"));
  EXPECT_TRUE(fca_again.GetValue(u"Row000", value));
  EXPECT_EQ(value, 7u);
  RegKey map_again(HKEY_LOCAL_MACHINE, Below("KPZNIC\\Interface\\LogInterfacemap"));
  EXPECT_TRUE(map_again.GetValue(u"Map", value));
  EXPECT_EQ(value, 9u);
  RegKey header_again(HKEY_LOCAL_MACHINE, Below("TornelServer\\Health"));
  EXPECT_TRUE(header_again.GetValue(u"RevMajor", value));
  EXPECT_EQ(value, 3u);
}

}  // namespace
