// The SAS collector and the SCSI group head: drive comparison and its traps, the stored value names,
// and whole collections over storelib controllers.
#include "tlr/storage/sas_collector.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/agentx.h"
#include "common/mib_store.h"
#include "common/regkey.h"
#include "platform/base/text.h"
#include "platform/testing/host_root.h"
#include "tlr/mib/mib_test_util.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/storage/testing/fake_storelib.h"
#include "tornel_config.h"

namespace {

namespace phy = sas_phy_drv_record;

// The bytes not set here stay zero, which ends the serial text and leaves the rest equal between
// two drives, so a comparison sees just what the caller varies. Wear defaults to 2 for the same
// reason.
SasPhyDrvBytes Drive(DWORD number, const char* serial, BYTE status, BYTE wear = 2) {
  SasPhyDrvBytes d{};
  fake_storelib::Put32(&d[phy::kDrive], number);
  std::memcpy(&d[phy::kSerial], serial, std::strlen(serial));
  d[phy::kStatus] = status;
  d[phy::kWearStatus] = wear;
  return d;
}

// "N serial status" of each trap.
std::vector<std::string> Traps(const std::vector<SasPhyDrvBytes>& kept,
                               const std::vector<SasPhyDrvBytes>& fresh) {
  std::vector<std::string> out;
  // The order of the traps is kept and the printed status comes from the record inside the trap,
  // so a removed drive shows the status it was given on removal, not its last one.
  for (const SasDriveTrap& t : SasCompareDrives(kept, fresh))
    out.push_back(std::to_string(t.number) + " " + reinterpret_cast<const char*>(&t.drive[phy::kSerial]) +
                  " " + std::to_string(t.drive[phy::kStatus]));
  return out;
}

TEST(SasDriveChanges, ComparisonByItsSerialNumber) {
  const std::vector<SasPhyDrvBytes> two = {Drive(1, "A1", 2), Drive(2, "B2", 2)};
  using V = std::vector<std::string>;
  // An empty kept list means there is nothing to compare with, so two unknown drives raise no
  // trap.
  EXPECT_EQ(Traps({}, two), V{}) << "first cycle";
  EXPECT_EQ(Traps(two, two), V{});
  EXPECT_EQ(Traps(two, {Drive(1, "a1", 2), Drive(2, "B2", 2)}), V{}) << "serials without case";
  EXPECT_EQ(Traps(two, {Drive(1, "A1", 2), Drive(2, "B2", 2), Drive(3, "C3", 2)}), V{"5022 C3 2"});
  EXPECT_EQ(Traps(two, {Drive(1, "A1", 3), Drive(2, "B2", 2)}), V{"5022 A1 3"});
  // Just the wear status differs (2 to 3). The text still ends in 2 because the helper prints the
  // drive status, not the wear.
  EXPECT_EQ(Traps(two, {Drive(1, "A1", 2, 3), Drive(2, "B2", 2)}), V{"5026 A1 2"});
  EXPECT_EQ(Traps(two, {Drive(1, "A1", 2)}), V{"5022 B2 6"}) << "removed: its missing status";
  // A swapped drive gives two traps, the new drive first and the removed one after it. The missing
  // status depends on the last one: 2 gives 6, 5 gives 9, 10 gives 11 and 12 gives 13.
  EXPECT_EQ(Traps({Drive(1, "A1", 5)}, {Drive(2, "B2", 2)}), (V{"5022 B2 2", "5022 A1 9"}));
  EXPECT_EQ(Traps({Drive(1, "A1", 10)}, {Drive(2, "B2", 2)}), (V{"5022 B2 2", "5022 A1 11"}));
  EXPECT_EQ(Traps({Drive(1, "A1", 12)}, {Drive(2, "B2", 2)}), (V{"5022 B2 2", "5022 A1 13"}));
}

// The bindings' column numbers under the drive entry (tornel.5.5.2.1.1.C), in order.
std::vector<DWORD> DriveColumns(const TRAP& trap) {
  std::vector<DWORD> out;
  const BYTE* at = trap.bindings;
  for (DWORD i = 0; i < trap.count; ++i) {
    DWORD full[kAxOidMaxSubIds + 5] = {};
    const BYTE* name = AxVarBindName(at);
    // A full name has 15 numbers: seven up to the enterprise, then 5.5.2.1.1, the column at index
    // 12 and two index numbers. Bindings outside the drive table, such as snmpTrapOID, fail the
    // test and are skipped.
    if (AxOidExpand(name, full) && AxOidFullCount(name) == 15 && full[7] == 5 && full[9] == 2)
      out.push_back(full[12]);
    // The bindings lie packed one after another with varying sizes, so the next one is found from
    // the size of the current one.
    at += AxVarBindSize(at);
  }
  return out;
}

TEST(SasDriveTrap, BindingsOfBothTraps) {
  // The switch is a global that other tests share, so its value is kept here and put back at the
  // end.
  const DWORD saved = g_Parameters.EnableTraps;
  g_Parameters.EnableTraps = 1;
  const SasPhyDrvBytes d = Drive(3, "C3", 2, 3);
  TrapPtr change = BuildSasDriveTrap(kSasDriveChangeTrap, d, "host");
  ASSERT_TRUE(change);
  EXPECT_EQ(change->count, 13u) << "snmpTrapOID and twelve";
  // Nine of the thirteen bindings are drive columns. The change trap carries column 5, which the
  // wear trap leaves out to end with column 19 instead.
  EXPECT_EQ(DriveColumns(*change), (std::vector<DWORD>{3, 1, 2, 5, 16, 4, 7, 10, 17}));
  TrapPtr wear = BuildSasDriveTrap(kSasDriveWearTrap, d, "host");
  ASSERT_TRUE(wear);
  EXPECT_EQ(DriveColumns(*wear), (std::vector<DWORD>{3, 1, 2, 16, 4, 7, 10, 17, 19}));
  g_Parameters.EnableTraps = 0;
  EXPECT_FALSE(BuildSasDriveTrap(kSasDriveChangeTrap, d, "host"));
  g_Parameters.EnableTraps = saved;
}

TEST(SasStoreNames, ANameWrittenTwiceInOneRewriteGetsASuffix) {
  SasStoreNames names;
  // Three hex digits are a minimum width, not a limit: 1 becomes 001 and 0x1000 keeps its four
  // digits. A repeated name takes the first free suffix, counted from 1.
  EXPECT_EQ(names.Next("SasPhyDrv", 1), u"SasPhyDrv001");
  EXPECT_EQ(names.Next("SasPhyDrv", 0x1AB), u"SasPhyDrv1AB");
  EXPECT_EQ(names.Next("SasPhyDrv", 1), u"SasPhyDrv001_1");
  EXPECT_EQ(names.Next("SasPhyDrv", 1), u"SasPhyDrv001_2");
  EXPECT_EQ(names.Next("SasPhyDrv", 0x1000), u"SasPhyDrv1000");
}

class SasCollector : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MibTreeStartup()); }
  void TearDown() override { MibTreeShutdown(); }
  std::vector<std::string> Cycle(const char* under) {
    MIBTREE snapshot(0);
    // The head starts its cycle before the SAS collector, which later hands it the condition. The
    // head has no Collect call because it gathers nothing itself.
    head_.BeginCycle(0, &snapshot);
    sas_.BeginCycle(0, &snapshot);
    sas_.Collect(0, &snapshot);
    const MIBOID start =
        mibtest::Oid(std::string("1.3.6.1.4.1.") + std::to_string(TORNEL_ENTERPRISE) + under);
    MIBOID end = start;
    // Appending the largest sub-identifier makes an upper bound that takes in the rows below the
    // start, so a test can ask for one column or a whole table.
    end.Append(0xFFFFFFFFu);
    return mibtest::Collect(snapshot, &start, &end, 0);
  }
  std::vector<std::string> StoredNames(const WCHAR* sub_key) {
    std::vector<std::string> names;
    RegKey key(HKEY_LOCAL_MACHINE, SasStoreKey(sub_key), KEY_READ);
    for (DWORD i = 0;; ++i) {
      WCHAR name[64];
      // RegEnumValueW takes the buffer size in this variable and returns the name's length in it,
      // so it must be set again for each value.
      DWORD length = 64;
      // The end of the values and a key that can't be read both stop the loop, so a missing key
      // gives an empty list.
      if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.push_back(winhost::WideToAnsi(std::u16string(name, length)));
    }
    return names;
  }
  // The order of these members matters: the test host must exist before the collectors and outlive
  // them, and the head must exist before its address goes to the SAS collector.
  winhost::testing::TempHostWithEmptyMachine host_;
  KPZSCSIDataCollector head_;
  KPZSASDataCollector sas_{&head_};
};

TEST_F(SasCollector, NamesAndFlags) {
  EXPECT_EQ(std::u16string(head_.name), u"KPZSCSI");
  EXPECT_EQ(head_.group, 5);
  EXPECT_EQ(head_.revMajor, 1);
  EXPECT_EQ(head_.revMinor, 43);
  EXPECT_EQ(std::u16string(sas_.name), u"KPZSAS");
  EXPECT_EQ(sas_.group, 0);
  EXPECT_EQ(head_.enable, &g_Parameters.EnableKPZSAS);
  EXPECT_EQ(sas_.enable, &g_Parameters.EnableKPZSAS);
}

TEST_F(SasCollector, TwoStorelibControllersKeepBothDrives) {
  fake_storelib::Library lib;
  for (DWORD id : {0x10u, 0x20u}) {
    fake_storelib::Controller c;
    c.id = id;
    fake_storelib::Drive d;
    d.device = 4;
    d.serial = "SER" + std::to_string(id);
    d.model = "QV-SAS-1200";
    c.drives = {d};
    // Both controllers number their drive and logical drive 1, so the second row of each table
    // needs the "_1" suffix. The adapters get different numbers, 000 and 001, and need none.
    c.logical = {{0, "Disk 1", 0, 7, 3, 1024, {4}}};
    lib.controllers.push_back(c);
  }
  lib.controllers[1].failed_count = 1;
  fake_storelib::Scope scope(&lib);
  const std::vector<std::string> rows = Cycle(".5.5.2.1.1.2");
  EXPECT_EQ(rows.size(), 2u) << "column 2 of both rows";
  for (const std::string& row : rows)
    EXPECT_TRUE(row.ends_with("=1")) << row;
  EXPECT_EQ(StoredNames(u"TornelStorage\\SCSI\\SasPhyDrv"),
            (std::vector<std::string>{"SasPhyDrv001", "SasPhyDrv001_1"}));
  EXPECT_EQ(StoredNames(u"TornelStorage\\SCSI\\SasLogDrv"),
            (std::vector<std::string>{"SasLogDrv001", "SasLogDrv001_1"}));
  EXPECT_EQ(StoredNames(u"TornelStorage\\SCSI\\SasHBA"),
            (std::vector<std::string>{"SasHBA000", "SasHBA001"}));
  EXPECT_EQ(sas_.KeptDrives().size(), 2u);
  EXPECT_EQ(sas_.condition, kConditionFailed);
  EXPECT_EQ(head_.condition, kConditionFailed) << "the head gets the SAS collector's condition";

  // Column 9 of the logical drives: four bytes per member.
  const std::vector<std::string> members = Cycle(".5.5.3.1.1.9");
  ASSERT_EQ(members.size(), 2u);
  // The count starts at the equals sign, so one member gives 1 + 4 = 5 characters.
  EXPECT_EQ(members[0].size() - members[0].find('='), 5u);

  // Every drive gone: the stored rows stay.
  lib.controllers.clear();
  StorelibResetForTesting();
  Cycle(".5.5.2");
  EXPECT_EQ(StoredNames(u"TornelStorage\\SCSI\\SasPhyDrv").size(), 2u);
  EXPECT_EQ(sas_.KeptDrives().size(), 2u);
}

}  // namespace
