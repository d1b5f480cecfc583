// The storelib adapter against a library answering from memory: loading, host adapters, drives and
// logical drives, and replies whose counts run past their buffers.
#include "tlr/storage/storelib.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/regkey.h"
#include "platform/testing/host_root.h"
#include "tlr/storage/testing/fake_storelib.h"

namespace {

namespace hba = sas_hba_record;
namespace phy = sas_phy_drv_record;
namespace ld = sas_log_drv_record;

// Reads to the first NUL, so it relies on the field having been terminated within the record.
template <std::size_t N>
std::string Text(const std::array<BYTE, N>& record, std::size_t at) {
  return reinterpret_cast<const char*>(&record[at]);
}
template <std::size_t N>
DWORD U32(const std::array<BYTE, N>& record, std::size_t at) {
  return fake_storelib::Get32(&record[at]);
}

// The disks share model, size and SAS address; tests tell them apart by device id and serial
// number.
fake_storelib::Drive Disk(DWORD device, const std::string& serial) {
  fake_storelib::Drive d;
  d.device = device;
  d.serial = serial;
  d.model = "QV-SAS-1200";
  d.revision = "A1B2";
  d.blocks = 2ull * 1024 * 1024 * 1024;  // 1 TiB of 512-byte blocks
  d.sas_address = 0x5000C500ABCD0001ull;
  return d;
}

// Two controllers, one disk each, and a mirror over two disks of the first.
fake_storelib::Library TwoControllers() {
  fake_storelib::Library lib;
  fake_storelib::Controller a;
  a.id = 0x10;
  a.serial = "SV12345678";
  a.package = "24.7.0-0031";
  a.bios = "7.01.0";
  // 65 in decimal, the form in which the device enumeration names the bus.
  a.bus = 0x41;
  a.device = 0;
  a.function = 0;
  a.enclosures = {{252, "Backplane"}};
  a.drives = {Disk(8, "S1"), Disk(9, "S2")};
  // Only this disk is put in the enclosure. The other keeps the default, which gives the tests a
  // drive without one.
  a.drives[0].enclosure = 252;
  a.drives[0].slot = 3;
  a.drives[1].running = true;
  // Half of 65535, for an expected 50 percent.
  a.drives[1].progress = 32768;
  // RAID level 1, stripe code 8 and state byte 3 over disks 8 and 9. The adapter is expected to
  // turn them into 3, 128 and 2.
  a.logical = {{0, "Mirror", 1, 8, 3, 4ull * 1024 * 1024, {8, 9}}};
  fake_storelib::Controller b;
  b.id = 0x20;
  b.bus = 0x81;
  b.drives = {Disk(4, "S3")};
  lib.controllers = {a, b};
  return lib;
}

class Storelib : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so the files and registry values of one test do
  // not reach the next.
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(Storelib, WithoutTheLibraryNothingIsReportedAndEachCallTriesAgain) {
  // Marks the library as absent on this host, so loading it by name fails.
  std::ofstream(host_.path() + "/absent_libraries.json") << R"(["storelib"])";
  // The library state is process-wide and may still be loaded from an earlier test, in which case
  // the absence would go unnoticed.
  StorelibResetForTesting();
  std::vector<SasHbaBytes> records;
  EXPECT_EQ(StorelibGetHbaRecords(&records), 1168u);
  // A failed load leaves nothing marked as loaded, so this call goes through the whole attempt
  // again.
  EXPECT_EQ(StorelibGetHbaRecords(&records), 1168u);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(StorelibControllerCount(), 0u);
}

TEST_F(Storelib, NoControllerLoadsAndFreesTheLibraryEveryCycle) {
  // With no controllers, initialisation cannot yield an id, and StorelibLoad frees the library
  // before it returns.
  fake_storelib::Library lib;
  fake_storelib::Scope scope(&lib);
  std::vector<SasHbaBytes> records;
  for (int cycle = 1; cycle <= 3; ++cycle) {
    EXPECT_EQ(StorelibGetHbaRecords(&records), 1168u);
    // Both counts rise by one in each cycle: a load left open would stop `loads` at 1, as the next
    // call would return early.
    EXPECT_EQ(StorelibLoadCountsNow().loads, static_cast<DWORD>(cycle));
    EXPECT_EQ(StorelibLoadCountsNow().frees, static_cast<DWORD>(cycle));
  }
  EXPECT_TRUE(records.empty());
}

TEST_F(Storelib, HostAdaptersOfTwoControllers) {
  // The first controller's slot comes from the device enumeration.
  RegKey slot(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Enum\\PCI\\VEN_1000&DEV_0016\\4&1");
  // The adapter looks for "(65,0,0)", the decimal form of bus 0x41.
  ASSERT_TRUE(slot.SetValue(u"LocationInformation", u"PCI bus 65, device 0, function 0 (65,0,0)", REG_SZ));
  // Has a bit above the low byte, to show that it is masked off: 0x103 & 0xFF is slot 3.
  ASSERT_TRUE(slot.SetValue(u"UINumber", 0x103u));
  fake_storelib::Library lib = TwoControllers();
  // Raises the second controller to condition 4, which in turn gives 3 in kStatusB.
  lib.controllers[1].failed_count = 1;
  fake_storelib::Scope scope(&lib);
  std::vector<SasHbaBytes> records;
  ASSERT_EQ(StorelibGetHbaRecords(&records), 0u);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(StorelibControllerCount(), 2u);
  EXPECT_EQ(records[0][hba::kModel], 14);
  EXPECT_EQ(Text(records[0], hba::kSerial), "SV12345678");
  EXPECT_EQ(Text(records[0], hba::kFirmware), "24.7.0-0031");
  EXPECT_EQ(Text(records[0], hba::kBios), "7.01.0") << "the component named BIOS, without case";
  EXPECT_EQ(Text(records[0], hba::kPciLocation), "0000:41:00.0");
  EXPECT_EQ(Text(records[0], hba::kLocation), "Slot 3");
  EXPECT_EQ(records[0][hba::kCondition], 2);
  EXPECT_EQ(records[0][hba::kStatusB], 2);
  EXPECT_EQ(Text(records[1], hba::kLocation), "") << "no matching instance";
  EXPECT_EQ(records[1][hba::kCondition], 4);
  EXPECT_EQ(records[1][hba::kStatusB], 3);
}

TEST_F(Storelib, DrivesOfAController) {
  fake_storelib::Library lib = TwoControllers();
  // Gives only the first disk a configuration entry, so the two drives show both values of
  // kConfiguration, 4 and 2.
  lib.controllers[0].drives[0].config_name = "Disk 7";
  fake_storelib::Scope scope(&lib);
  // Needed first, because StorelibGetDrives does not load the library and would return
  // ERROR_NOT_FOUND.
  ASSERT_EQ(StorelibLoad(), 0u);
  std::vector<SasPhyDrvBytes> drives;
  std::vector<DWORD> ids;
  ASSERT_EQ(StorelibGetDrives(&drives, &ids, 0), 0u);
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(ids, (std::vector<DWORD>{8, 9}));
  EXPECT_EQ(U32(drives[0], phy::kController), 0u);
  EXPECT_EQ(U32(drives[1], phy::kDrive), 2u);
  // 2^31 blocks of 512 bytes are 1048576 MiB.
  EXPECT_EQ(U32(drives[0], phy::kCapacityMib), 1024u * 1024);
  EXPECT_EQ(Text(drives[0], phy::kModel), "QV-SAS-1200");
  EXPECT_EQ(Text(drives[0], phy::kFirmware), "A1B2");
  EXPECT_EQ(Text(drives[0], phy::kSerial), "S1");
  EXPECT_EQ(drives[0][phy::kConfiguration], 4);
  EXPECT_EQ(Text(drives[0], phy::kDiskName), "Disk 7");
  EXPECT_EQ(drives[1][phy::kConfiguration], 2);
  EXPECT_EQ(Text(drives[0], phy::kLocation), "Backplane, Bay=3");
  EXPECT_EQ(drives[0][phy::kPlacement], 2);
  EXPECT_EQ(drives[1][phy::kPlacement], 3) << "enclosure 0xFFFF";
  EXPECT_EQ(Text(drives[0], phy::kSasAddress), "5000c500abcd0001");
  EXPECT_EQ(drives[0][phy::kDriveType], 2);
  EXPECT_EQ(drives[0][phy::kSolidState], 2);
  EXPECT_EQ(drives[0][phy::kSlotState], 2);
  // The disk offers no page 0x36, so the default of SasWear is what reaches the record.
  EXPECT_EQ(U32(drives[0], phy::kPowerOnHours), 0xFFFFFFFFu);
  EXPECT_EQ(drives[0][phy::kWearStatus], 1);
}

TEST_F(Storelib, DriveStatusAndCondition) {
  // The rows step through the precedence: a predictive failure replaces the status for errors, and
  // the failure byte replaces both.
  const struct {
    DWORD errors, predictive;
    BYTE failure;
    BYTE status, condition;
  } cases[] = {
      {0, 0, 0, 2, 2},
      {1, 0, 0, 5, 4},
      {1, 1, 0, 3, 3},
      // A failed drive raises the condition as far as error counts do.
      {0, 0, 1, 4, 4},
      {1, 1, 1, 4, 4},
  };
  for (const auto& c : cases) {
    // The second error count stays 0 here, so the error rows go through the first one alone.
    const BYTE status = StorelibDriveStatus(c.errors, 0, c.predictive, c.failure);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(StorelibDriveCondition(status), c.condition);
  }
}

TEST_F(Storelib, Temperature) {
  // The rows vary the enabling bit, the drive's own reading and the listed pages. The reference
  // value comes from page 0x0D alone, so it is 65 even when the drive's own 41 is used, and 0 when
  // the page is missing or the bit is clear.
  const struct {
    const char* what;
    DWORD word;
    BYTE drive_temperature;
    std::vector<BYTE> pages;
    DWORD expected, reference;
  } cases[] = {
      {"255 without page 0x0D", 0x800, 255, {0x00}, 0, 0},
      {"255 with page 0x0D", 0x800, 255, {0x00, 0x0D}, 38, 65},
      {"the drive's own", 0x800, 41, {0x00, 0x0D}, 41, 65},
      {"not enabled", 0x000, 41, {0x00, 0x0D}, 0, 0},
  };
  for (const auto& c : cases) {
    fake_storelib::Library lib = TwoControllers();
    lib.controllers[0].temperature_word = c.word;
    lib.controllers[0].drives[0].temperature = c.drive_temperature;
    lib.controllers[0].drives[0].pages = c.pages;
    lib.controllers[0].drives[0].page_temperature = 38;
    lib.controllers[0].drives[0].page_reference = 65;
    fake_storelib::Scope scope(&lib);
    ASSERT_EQ(StorelibLoad(), 0u);
    // New vectors for each row, since StorelibGetDrives appends and drives[0] would otherwise stay
    // that of the first row.
    std::vector<SasPhyDrvBytes> drives;
    std::vector<DWORD> ids;
    ASSERT_EQ(StorelibGetDrives(&drives, &ids, 0), 0u);
    EXPECT_EQ(U32(drives[0], phy::kTemperature), c.expected) << c.what;
    EXPECT_EQ(U32(drives[0], phy::kReferenceTemperature), c.reference) << c.what;
  }
}

TEST_F(Storelib, WearOfASolidStateDrive) {
  fake_storelib::Library lib = TwoControllers();
  fake_storelib::Drive& d = lib.controllers[0].drives[0];
  // Makes the drive solid-state. For another kind the adapter would put the wear status back to 1,
  // and the expected 4 would not appear.
  d.media = 1;
  // Page 0x36 must be listed in page 0x00, or the adapter does not request it.
  d.pages = {0x00, 0x36};
  d.hours = 1000;
  d.wear = 9600;
  fake_storelib::Scope scope(&lib);
  ASSERT_EQ(StorelibLoad(), 0u);
  std::vector<SasPhyDrvBytes> drives;
  std::vector<DWORD> ids;
  ASSERT_EQ(StorelibGetDrives(&drives, &ids, 0), 0u);
  EXPECT_EQ(drives[0][phy::kSolidState], 3);
  EXPECT_EQ(U32(drives[0], phy::kPowerOnHours), 1000u);
  EXPECT_EQ(U32(drives[0], phy::kWearUsed), 9600u);
  EXPECT_EQ(drives[0][phy::kWearStatus], 4);
}

TEST_F(Storelib, LogicalDrivesWithTheCollectorsNumbers) {
  fake_storelib::Library lib = TwoControllers();
  fake_storelib::Scope scope(&lib);
  ASSERT_EQ(StorelibLoad(), 0u);
  // Drive number 5 occurs under both controllers, and only the controller index tells them apart.
  // The numbers differ from the list positions, so a record built from positions would fail.
  const std::vector<StorelibDriveMapEntry> map = {{0, 8, 5}, {0, 9, 6}, {1, 4, 5}};
  std::vector<SasLogDrvBytes> records;
  ASSERT_EQ(StorelibGetLogicalDrives(&records, map), 0u);
  ASSERT_EQ(records.size(), 1u);
  const SasLogDrvBytes& r = records[0];
  EXPECT_EQ(Text(r, ld::kName), "Mirror");
  // 4194304 blocks of 512 bytes are 2048 MiB.
  EXPECT_EQ(U32(r, ld::kCapacityMib), 2048u);
  EXPECT_EQ(r[ld::kRaidLevel], 3);
  EXPECT_EQ(r[ld::kState], 2);
  EXPECT_EQ(U32(r, ld::kStripeSize), 128u);
  EXPECT_EQ(U32(r, ld::kMembers), 2u);
  EXPECT_EQ(U32(r, ld::kMembers + 4), 5u);
  EXPECT_EQ(U32(r, ld::kMembers + 8), 6u);
  // Disk 9 is the one with an operation running, and the map gives it number 6.
  EXPECT_EQ(U32(r, ld::kWorkDrive), 6u);
  EXPECT_EQ(r[ld::kPercent], 50) << "progress x 100 / 65535";
  EXPECT_EQ(r[ld::kStatus], 4) << "an operation is running";
}

TEST_F(Storelib, TwentyMembersAreCountedButNotNumbered) {
  fake_storelib::Library lib = TwoControllers();
  std::vector<DWORD> members;
  // The first member is a mapped disk and the others, 101 to 119, are unknown. Its number is thus
  // available, and a 0 in its place shows that the limit on listed members held it back.
  for (DWORD i = 0; i < 20; ++i)
    members.push_back(i == 0 ? 8 : 100 + i);
  lib.controllers[0].logical[0].members = members;
  fake_storelib::Scope scope(&lib);
  ASSERT_EQ(StorelibLoad(), 0u);
  std::vector<SasLogDrvBytes> records;
  ASSERT_EQ(StorelibGetLogicalDrives(&records, {{0, 8, 1}}), 0u);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(U32(records[0], ld::kMembers), 20u);
  EXPECT_EQ(U32(records[0], ld::kMembers + 4), 0u);
}

TEST_F(Storelib, ADriveListCountPastTheReplyIsHeldToIt) {
  fake_storelib::Library lib = TwoControllers();
  // Held to the 256 entries that fit the reply; taken as it is, the loop would read far beyond the
  // buffer.
  lib.controllers[1].drive_list_count = 0xFFFFFFF0u;
  fake_storelib::Scope scope(&lib);
  ASSERT_EQ(StorelibLoad(), 0u);
  std::vector<SasPhyDrvBytes> drives;
  std::vector<DWORD> ids;
  // The entries past the real one are zero-filled: device 0, which the library does not know.
  EXPECT_NE(StorelibGetDrives(&drives, &ids, 1), 0u);
  // The real drive was appended before the second entry failed, and the early return does not
  // remove it.
  EXPECT_EQ(drives.size(), 1u);
}

// The adapter against the storelib stand-in loaded by name: it answers from the description's storelib
// part and logs its load, unload and every packet.
class StorelibStandIn : public Storelib {
 protected:
  // A library loaded by an earlier test would hide the load these tests count.
  void SetUp() override { StorelibResetForTesting(); }
  // googletest runs this before the fixture is destroyed, so the library is freed while its host
  // directory still exists.
  void TearDown() override { StorelibResetForTesting(); }
  // Reads the log anew at each call, so it shows the events up to that moment. A log not yet
  // written gives an empty list.
  std::vector<nlohmann::json> CallLog() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(host_.path() + "/storelib/calls.jsonl");
    for (std::string line; std::getline(in, line);)
      lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
  std::size_t Events(const char* event) const {
    std::size_t n = 0;
    for (const auto& line : CallLog())
      n += line.value("event", "") == event;
    return n;
  }
};

TEST_F(StorelibStandIn, NoControllerLoadsAndFreesTheLibraryEveryCycle) {
  std::vector<SasHbaBytes> records;
  for (DWORD cycle = 1; cycle <= 3; ++cycle) {
    EXPECT_EQ(StorelibGetHbaRecords(&records), 1168u);
    EXPECT_EQ(Events("attach"), cycle);
    EXPECT_EQ(Events("detach"), cycle);
  }
  for (const auto& line : CallLog()) {
    // Lines without an event are packets. After an initialisation that finds no controller, no
    // other command may follow.
    if (!line.contains("event")) {
      EXPECT_EQ(line["type"], 0) << "the initialisation alone";
    }
  }
}

TEST_F(StorelibStandIn, TwoControllersFromTheDescription) {
  // Written before the first call, because the controller ids are taken once, at load. Ids 16 and
  // 32 differ from the indexes 0 and 1 used below.
  std::ofstream(host_.path() + "/machine/storage.json") << R"({"storelib": {"controllers": [
      {"id": 16, "pci": "41:00.0", "serial": "SLC16A0042", "package": "24.7.0-0031", "bios": "7.01.0",
       "enclosures": [{"id": 252, "name": "Backplane"}],
       "drives": [{"device": 8, "enclosure": 252, "slot": 3, "serial": "S1", "blocks": 2147483648},
                  {"device": 9, "enclosure": 252, "slot": 4, "serial": "S2", "progress": 32768}],
       "logical_drives": [{"target": 0, "name": "Mirror", "raid_level": 1, "blocks": 4194304,
                           "members": [8, 9]}]},
      {"id": 32, "pci": "81:00.0", "drives": [{"device": 4, "serial": "S3"}]}]}})";
  // This call loads the library; the drive and logical-drive calls after it use the same load.
  std::vector<SasHbaBytes> hbas;
  ASSERT_EQ(StorelibGetHbaRecords(&hbas), 0u);
  ASSERT_EQ(hbas.size(), 2u);
  EXPECT_EQ(Text(hbas[0], hba::kSerial), "SLC16A0042");
  EXPECT_EQ(Text(hbas[0], hba::kPciLocation), "0000:41:00.0");
  EXPECT_EQ(Text(hbas[1], hba::kPciLocation), "0000:81:00.0");
  std::vector<SasPhyDrvBytes> drives;
  std::vector<DWORD> ids;
  ASSERT_EQ(StorelibGetDrives(&drives, &ids, 0), 0u);
  EXPECT_EQ(ids, (std::vector<DWORD>{8, 9}));
  EXPECT_EQ(Text(drives[0], phy::kLocation), "Backplane, Bay=3");
  std::vector<SasLogDrvBytes> logical;
  ASSERT_EQ(StorelibGetLogicalDrives(&logical, {{0, 8, 1}, {0, 9, 2}}), 0u);
  ASSERT_EQ(logical.size(), 1u);
  EXPECT_EQ(Text(logical[0], ld::kName), "Mirror");
  EXPECT_EQ(U32(logical[0], ld::kMembers), 2u);
  // Disk 9 has the progress value and is mapped to number 2.
  EXPECT_EQ(U32(logical[0], ld::kWorkDrive), 2u);
  EXPECT_EQ(Events("attach"), 1u) << "loaded once while it has controllers";
  // With controllers present the library stays loaded after the calls; TearDown frees it later.
  EXPECT_EQ(Events("detach"), 0u);
}

}  // namespace
