// The IDE collector: change detection over the volatile rows and its trap, and whole collections over
// the sample's SATA disk (tables, MIB store, the WMI filter by serial number).
#include "tlr/storage/ide_collector.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/agentx.h"
#include "common/mib_store.h"
#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "platform/base/text.h"
#include "platform/com/com.h"
#include "platform/devio/disks.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tlr/mib/mib_test_util.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/storage/ide_library.h"
#include "tornel_config.h"

namespace {

namespace ad = ata_disk_record;
using Bytes = std::vector<BYTE>;

// The condition follows the status: 3 gives condition 3, any other status gives 2. The controller
// number stays 0 unless a test sets it.
AtaDiskBytes Disk(BYTE number, const char* serial, BYTE status) {
  AtaDiskBytes d{};
  d[ad::kDisk] = number;
  records::PutText(&d[ad::kSerial], ad::kSerialSize, serial);
  d[ad::kStatus] = status;
  d[ad::kCondition] = status == 3 ? 3 : 2;
  return d;
}

// Renders each reported record as "serial status", which shows whether the old or the new record
// was returned.
std::vector<std::string> Changed(const std::vector<AtaDiskBytes>& previous,
                                 const std::vector<AtaDiskBytes>& current) {
  std::vector<std::string> out;
  for (const AtaDiskBytes& d : IdeCompareDisks(previous, current))
    out.push_back(records::GetText(&d[ad::kSerial], ad::kSerialSize) + " " + std::to_string(d[ad::kStatus]));
  return out;
}

TEST(IdeDiskChanges, ByTheSerialNumberEveryPairCounts) {
  using V = std::vector<std::string>;
  const std::vector<AtaDiskBytes> two = {Disk(0, "A1", 2), Disk(1, "B2", 2)};
  EXPECT_EQ(Changed({}, two), V{}) << "first pass";
  EXPECT_EQ(Changed(two, two), V{});
  // "a1" matches the earlier "A1" because case is ignored, and the result reads "a1 3" because the
  // record comes from the current list.
  EXPECT_EQ(Changed(two, {Disk(0, "a1", 3), Disk(1, "B2", 2)}), V{"a1 3"});
  EXPECT_EQ(Changed(two, {Disk(0, "A1", 2)}), V{}) << "a disk gone raises nothing";
  EXPECT_EQ(Changed(two, {Disk(0, "A1", 2), Disk(1, "B2", 2), Disk(2, "C3", 2)}), V{}) << "nor a new one";
  // Each of the two current rows differs from both earlier rows of the same serial number, which
  // makes 2 x 2 = 4 reports.
  EXPECT_EQ(Changed({Disk(0, "A1", 2), Disk(1, "A1", 2)}, {Disk(0, "A1", 3), Disk(1, "A1", 3)}),
            (V{"A1 3", "A1 3", "A1 3", "A1 3"}))
      << "two rows of one serial number each compare with both";
}

TEST(IdeDiskChanges, OnlyWholeRecordsAreRead) {
  winhost::testing::TempHostWithEmptyMachine host;
  HKEY key = nullptr;
  // The same key IdeReadVolatileDisks opens; it is created here by hand because no library runs in
  // this test.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\QVTLRStorage\\Ide\\AtaDisk", 0, nullptr,
                            REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const AtaDiskBytes a = Disk(0, "A1", 2);
  const AtaDiskBytes b = Disk(1, "B2", 3);
  RegSetValueExA(key, "AtaDisk000", 0, REG_BINARY, a.data(), ad::kSize);
  RegSetValueExA(key, "AtaDisk001", 0, REG_BINARY, a.data(), ad::kSize - 1);  // odd size
  RegSetValueExA(key, "AtaDisk002", 0, REG_SZ, reinterpret_cast<const BYTE*>("text"), 5);
  RegSetValueExA(key, "AtaDisk003", 0, REG_BINARY, b.data(), ad::kSize);
  // One byte more than the read buffer holds, so the enumeration answers ERROR_MORE_DATA instead
  // of success. Together with the short value and the text value this covers each way a value can
  // fail to be a row, leaving two of the five.
  const Bytes longer(ad::kSize + 1, 0x41);
  RegSetValueExA(key, "AtaDisk004", 0, REG_BINARY, longer.data(), static_cast<DWORD>(longer.size()));
  RegCloseKey(key);
  const std::vector<AtaDiskBytes> rows = IdeReadVolatileDisks();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], a);
  EXPECT_EQ(rows[1], b) << "the rows after an odd-size value stay whole";
}

// The bindings' names below tornel (the arcs after the enterprise), in order.
std::vector<std::string> Bindings(const TRAP& trap) {
  std::vector<std::string> out;
  // The bindings lie one after another in a single buffer and differ in length, so the next one is
  // found only by adding the size of the current one.
  const BYTE* at = trap.bindings;
  for (DWORD i = 0; i < trap.count; ++i) {
    DWORD full[kAxOidMaxSubIds + 5] = {};
    const BYTE* name = AxVarBindName(at);
    std::string text;
    if (AxOidExpand(name, full))
      for (DWORD k = 0; k < AxOidFullCount(name); ++k)
        text += (k == 0 ? "" : ".") + std::to_string(full[k]);
    out.push_back(text);
    at += AxVarBindSize(at);
  }
  return out;
}

TEST(IdeDiskTrap, ItsBindings) {
  // The flag is global to the process, so it is put back at the end for the tests that run later.
  const DWORD saved = g_Parameters.EnableTraps;
  g_Parameters.EnableTraps = 1;
  AtaDiskBytes d = Disk(3, "A1", 3);
  d[ad::kController] = 1;
  TrapPtr trap = BuildIdeDiskTrap(d, "host");
  ASSERT_TRUE(trap);
  const std::string e = "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
  // The first name is the standard trap OID binding. BuildIdeDiskTrap doesn't add it itself, so it
  // must already be in the trap that TrapCreate returns; the host name and the shifted condition
  // follow.
  std::vector<std::string> expected = {"1.3.6.1.6.3.1.1.4.1.0", "1.3.6.1.2.1.1.5.0", e + ".11.2.11.1.0"};
  // The disk columns that travel in the trap, in sending order, each ending in .1.3 for controller
  // 1 and disk 3.
  for (int column : {1, 2, 3, 4, 5, 6, 11, 12})
    expected.push_back(e + ".14.2.4.1.1." + std::to_string(column) + ".1.3");
  EXPECT_EQ(Bindings(*trap), expected);
  g_Parameters.EnableTraps = 0;
  EXPECT_FALSE(BuildIdeDiskTrap(d, "host"));
  g_Parameters.EnableTraps = saved;
}

class IdeCollector : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM has to be ready before a collection runs, because the disk rows are filtered through
    // WMI.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // Process-wide COM security can be set only once, so a later test in the same process gets
    // RPC_E_TOO_LATE, which is just as good here.
    ASSERT_TRUE(hr == S_OK || hr == RPC_E_TOO_LATE);
    ASSERT_TRUE(MibTreeStartup());
    // Built last, since its constructor starts the IDE library, and that already writes the
    // volatile rows the tests read.
    ide_ = std::make_unique<KPZIDEDataCollector>();
  }
  void TearDown() override {
    // Undone in reverse order: the collector goes before the library and the MIB tree it uses, and
    // COM is closed last.
    ide_.reset();
    IdeLibraryResetForTesting();
    MibTreeShutdown();
    CoUninitialize();
  }
  // Runs a full cycle and returns only the cells below `under`. The collector is the fixture's, so
  // the disk rows it keeps for comparison carry over from one call to the next.
  std::vector<std::string> Cycle(const char* under) {
    MIBTREE snapshot(0);
    ide_->BeginCycle(0, &snapshot);
    ide_->Collect(0, &snapshot);
    const MIBOID start =
        mibtest::Oid(std::string("1.3.6.1.4.1.") + std::to_string(TORNEL_ENTERPRISE) + under);
    MIBOID end = start;
    end.Append(0xFFFFFFFFu);
    return mibtest::Collect(snapshot, &start, &end, 0);
  }
  static Bytes Stored(const char16_t* key, const char16_t* name) {
    RegKey k(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + key, KEY_READ);
    // Room for 1024 bytes, cut afterwards to the size the registry reports, so that whole records
    // can be compared; a missing value gives an empty result.
    Bytes data(1024, 0);
    DWORD size = static_cast<DWORD>(data.size());
    if (!k.GetValue(name, data.data(), size)) return {};
    data.resize(size);
    return data;
  }
  static Bytes Volatile(const char* key, const char* name) {
    HKEY k = nullptr;
    Bytes data(1024, 0);
    DWORD size = static_cast<DWORD>(data.size());
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
    const LSTATUS status = RegQueryValueExA(k, name, nullptr, nullptr, data.data(), &size);
    RegCloseKey(k);
    if (status != ERROR_SUCCESS) return {};
    data.resize(size);
    return data;
  }
  winhost::testing::TempHostRoot host_;
  std::unique_ptr<KPZIDEDataCollector> ide_;
};

TEST_F(IdeCollector, NamesAndFlags) {
  EXPECT_EQ(std::u16string(ide_->name), u"KPZIDE");
  EXPECT_EQ(ide_->group, 14);
  EXPECT_EQ(ide_->revMajor, 1);
  EXPECT_EQ(ide_->revMinor, 12);
  EXPECT_EQ(ide_->enable, &g_Parameters.EnableKPZIDE);
}

TEST_F(IdeCollector, TheLibraryIsInitialisedAtConstructionWhateverTheFlag) {
  // With the collector gone, the library reset and the key deleted, the row checked at the end can
  // only come from the new constructor, which runs while the flag is 0.
  ide_.reset();
  IdeLibraryResetForTesting();
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\QVTLRStorage\\Ide\\AtaDisk");
  const DWORD saved = g_Parameters.EnableKPZIDE;
  g_Parameters.EnableKPZIDE = 0;
  ide_ = std::make_unique<KPZIDEDataCollector>();
  // Restored before the check, so a failure can't leave the flag at 0 for other tests.
  g_Parameters.EnableKPZIDE = saved;
  EXPECT_EQ(Volatile("SYSTEM\\QVTLRStorage\\Ide\\AtaDisk", "AtaDisk000").size(), ad::kSize);
}

TEST_F(IdeCollector, TheSampleDiskItsRowsAndItsStoredRecords) {
  const std::vector<std::string> controllers = Cycle(".14.2.3");
  EXPECT_EQ(controllers.size(), 10u) << "one controller row of ten columns";
  // This comes from the controller row, as disk rows don't raise the collector's condition.
  EXPECT_EQ(ide_->condition, 2);
  const std::vector<std::string> disks = Cycle(".14.2.4");
  ASSERT_EQ(disks.size(), 26u) << "one disk row of 26 columns";
  // With a single row the cells come in column order, so index 4 is column 5, the serial number;
  // indexes 7, 19 and 25 are columns 8, 20 and 26 in the same way.
  EXPECT_NE(disks[4].find("HW5S2B0R11742"), std::string::npos) << disks[4];
  EXPECT_TRUE(disks[7].ends_with(".8.0.0=915711")) << disks[7];
  EXPECT_TRUE(disks[19].ends_with(".20.0.0=-1")) << "hours used not known yet: " << disks[19];
  EXPECT_TRUE(disks[25].ends_with(".26.0.0=80")) << disks[25];
  const Bytes stored = Stored(u"TornelStorage\\Ide\\AtaDisk", u"AtaDisk000");
  ASSERT_EQ(stored.size(), ad::kSize);
  // The store receives the library's record byte for byte, not values rebuilt from the published
  // columns.
  EXPECT_EQ(stored, Volatile("SYSTEM\\QVTLRStorage\\Ide\\AtaDisk", "AtaDisk000"));
  EXPECT_EQ(Stored(u"TornelStorage\\Ide\\Controller", u"Controller000"),
            Volatile("SYSTEM\\QVTLRStorage\\Ide\\Controller", "Controller000"));
  EXPECT_EQ(ide_->PreviousDisks().size(), 1u);

  // A disk WMI no longer lists under its serial number leaves the table, the store keeps it.
  std::string error;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& disk : *winhost::disks::CurrentDisks()) {
    nlohmann::json entry = winhost::disks::DiskToJson(disk);
    // Only disk 0 gets another serial number; the other disks go back into the list unchanged.
    if (disk.index == 0) entry["serial"] = "OTHER0001";
    list.push_back(entry);
  }
  ASSERT_TRUE(winhost::disks::ReplaceDisks(list, &error)) << error;
  // No disk passes the WMI filter now, so the table opens without rows and the delete of the
  // stored tree is skipped, which is why the record below is still the earlier one.
  EXPECT_TRUE(Cycle(".14.2.4").empty());
  EXPECT_EQ(Stored(u"TornelStorage\\Ide\\AtaDisk", u"AtaDisk000"), stored);
  EXPECT_EQ(ide_->PreviousDisks().size(), 1u) << "the volatile row still takes part";
}

}  // namespace
