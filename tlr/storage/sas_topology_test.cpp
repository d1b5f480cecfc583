/*
 * Runs discovery passes against simulated adapters and checks the outcome in the returned records,
 * in the values stored in the registry and in the counts of the last pass. Sample() builds the
 * common topology; a test changes it through the shared pointer before or between passes, and the
 * fake adapter answers accordingly on the next one. Every successful SasGetHbaRecords or
 * SasGetPhyDrvRecords call runs a whole pass, so the number of calls is part of what is tested.
 * Drives, tapes and boxes are remembered from pass to pass, which is why the topology and the box
 * list are reset together.
 */
#include "tlr/storage/sas_topology.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/record_bytes.h"
#include "common/records/sas_records.h"
#include "common/records/storage_system.h"
#include "platform/base/errors.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tlr/storage/box_list.h"
#include "tlr/storage/testing/fake_csmi_hba.h"
#include "tlr/storage/testing/stored_values.h"

namespace {

namespace st = storage_testing;
namespace pd = sas_phy_drv_record;
using Bytes = std::vector<BYTE>;

// Each device needs its own address, since the maps of Sample() and the walk tell devices apart by
// it. A drive's address also comes back as hex text in its record.
const st::Address kExpander = st::MakeAddress(0x500A0B0000000100ull);
const st::Address kEnclosure = st::MakeAddress(0x500A0B0000000101ull);
const st::Address kDisk10k = st::MakeAddress(0x5000C50000000001ull);
const st::Address kDisk15k = st::MakeAddress(0x5000C50000000002ull);
const st::Address kSasSsd = st::MakeAddress(0x5000C50000000003ull);
const st::Address kSataSsd = st::MakeAddress(0x5000C50000000004ull);
const st::Address kLoose = st::MakeAddress(0x5000C50000000005ull);
const st::Address kTape = st::MakeAddress(0x500104F000000006ull);

// SES page 1 and 2 of an enclosure with two supplies, two fans, one sensor and eight bays; page 10
// with the four bay devices.
std::map<BYTE, Bytes> SesPages(const std::vector<st::Address>& bays) {
  // Pairs of SES element type code and element count: 2 is a power supply, 3 cooling, 4 a
  // temperature sensor, 23 an array device slot.
  const std::vector<std::pair<BYTE, BYTE>> types = {{2, 2}, {3, 2}, {4, 1}, {23, 8}};
  Bytes config(8, 0);
  config[0] = 1;
  // The enclosure descriptor tells how many type entries follow it, and its length byte leaves out
  // its own first four bytes: 40 - 4 = 36.
  Bytes descriptor(40, 0);
  descriptor[2] = static_cast<BYTE>(types.size());
  descriptor[3] = 36;
  config.insert(config.end(), descriptor.begin(), descriptor.end());
  Bytes status(8, 0);
  status[0] = 2;
  for (auto [type, count] : types) {
    config.insert(config.end(), {type, count, 0, 0});
    // Runs to count inclusive because SES puts one overall element ahead of the individual ones of
    // each type. The overall element stays 0 and the others get 1 (OK), so the counts 2, 2, 1 and
    // 8 give 3 + 3 + 2 + 9 = 17 elements of four bytes.
    for (int i = 0; i <= count; ++i)
      status.insert(status.end(), {static_cast<BYTE>(i == 0 ? 0 : 1), 0, 0, 0});
  }
  Bytes additional(8, 0);
  additional[0] = 0x0A;
  for (std::size_t i = 0; i < bays.size(); ++i) {
    // One SAS descriptor: 8 bytes of header and one 28-byte phy entry, with the length byte again
    // leaving out what precedes it (36 - 2 = 34).
    Bytes d(36, 0);
    d[0] = 0x16;
    d[1] = 34;
    d[4] = 1;
    // Bay numbers start at 1, so the first address passed in is reported as "Bay 1" and the fourth
    // as "Bay 4".
    d[7] = static_cast<BYTE>(i + 1);
    d[8] = 0x10;
    d[11] = 0x08;
    d[12] = 0x50;
    // The device's own SAS address is at offset 20; the eight bytes before it are the attached
    // address, which is a different field.
    std::copy(bays[i].begin(), bays[i].end(), d.begin() + 20);
    additional.insert(additional.end(), d.begin(), d.end());
  }
  // Lengths are written last, once the pages are complete, and leave out the 4-byte page header.
  // The status page has 8 + 17 x 4 = 76 bytes and stores 72, high byte first.
  for (Bytes* page : {&config, &status, &additional}) {
    (*page)[2] = static_cast<BYTE>((page->size() - 4) >> 8);
    (*page)[3] = static_cast<BYTE>(page->size() - 4);
  }
  return {{1, config}, {2, status}, {0x0A, additional}};
}

// The sample's shape: an expander on phy 0 with four drives and the enclosure's own device, a tape on
// phy 4, an unconfigured disk on phy 5, a mirrored set of the two rotating disks.
std::shared_ptr<st::HbaDescription> Sample() {
  auto h = std::make_shared<st::HbaDescription>();
  // The position in the list is the phy number, and empty braces are a phy with nothing attached.
  // 32, 2 marks an expander, 16, 8 a SAS end device and 16, 1 the SATA disk.
  h->phys = {{32, 2, kExpander}, {}, {}, {}, {16, 8, kTape}, {16, 8, kLoose}, {}, {}};
  st::Expander e;
  e.address = kExpander;
  // The entry with true is the enclosure's own device. The last one carries the expander's own
  // address, so the walk has to recognise an address it has already visited or it would count the
  // expander again.
  e.phys = {{16, 8, kDisk10k}, {16, 8, kDisk15k},         {16, 8, kSasSsd},
            {16, 1, kSataSsd}, {16, 8, kEnclosure, true}, {32, 2, kExpander}};
  h->expanders[kExpander] = e;
  // Sets only what differs between devices. The vendor is left at the default of the target, which
  // shows up as ACME in the expected records.
  auto disk = [](const std::string& product, const std::string& serial, WORD rpm) {
    st::Target t;
    t.product = product;
    t.serial = serial;
    t.rpm = rpm;
    return t;
  };
  h->targets[kDisk10k] = disk("DISK 10K", "SN10K", 10000);
  h->targets[kDisk15k] = disk("DISK 15K", "SN15K", 15000);
  h->targets[kLoose] = disk("DISK 7K", "SN7K", 7200);
  st::Target ssd = disk("SSD 800", "SNSSD", 0);
  ssd.solid_state = true;
  ssd.wear_page = true;
  ssd.hours = 5000;
  ssd.wear_used = 2500;
  h->targets[kSasSsd] = ssd;
  st::Target sata = disk("SATA SSD", "SNSATA", 0);
  sata.sata = true;
  sata.solid_state = true;
  h->targets[kSataSsd] = sata;
  st::Target tape = disk("LTO TAPE", "SNTAPE", 0);
  // SCSI peripheral device type 1 is a sequential-access device, which makes this a tape and keeps
  // it out of the drive records.
  tape.peripheral = 1;
  h->targets[kTape] = tape;
  st::Target enclosure = disk("ENCL 8 BAY", "SNENC", 0);
  // SCSI peripheral device type 13 is an enclosure services device.
  enclosure.peripheral = 13;
  // The order here fixes the bay numbers 1 to 4. kLoose is not listed because it hangs directly on
  // the adapter and has no bay in this enclosure.
  enclosure.ses_pages = SesPages({kDisk10k, kDisk15k, kSasSsd, kSataSsd});
  h->targets[kEnclosure] = enclosure;
  st::RaidSet set;
  // The members repeat the address and serial of two disks that are also found by the walk. They
  // must merge with those: SampleShape expects five drives, not seven.
  set.drives = {{kDisk10k, "SN10K", 0, 1}, {kDisk15k, "SN15K", 0, 1}};
  h->raid_sets = {set};
  return h;
}

// Paths start below HKLM\SYSTEM. Reading runs no pass, so this shows exactly what the last pass
// left behind.
std::vector<Bytes> Values(const std::string& sub_key) {
  return storage_testing::StoredValues(sub_key);
}

// Makes two passes, one to learn the count and one to fetch the records. A drive that has just
// vanished is therefore already dropped from the result; tests that need the state in between call
// SasGetHbaRecords once and read the registry.
std::vector<Bytes> PhyDrives() {
  LONG count = 0;
  EXPECT_EQ(SasGetPhyDrvRecords(nullptr, &count), 0);
  std::vector<BYTE> all(static_cast<std::size_t>(count) * pd::kSize);
  // A copy, so that the count that sized the buffer stays as it was for the slicing below. With no
  // drives it is 0, and the second call is then just another count query.
  LONG asked = count;
  EXPECT_EQ(SasGetPhyDrvRecords(all.data(), &asked), 0);
  std::vector<Bytes> drives;
  for (LONG i = 0; i < count; ++i)
    drives.emplace_back(all.begin() + i * static_cast<long>(pd::kSize),
                        all.begin() + (i + 1) * static_cast<long>(pd::kSize));
  return drives;
}

// The result points into the given vector and is null when no serial matches. Keep the vector
// alive while using it; with a temporary, only the test for null is valid.
const Bytes* DriveBySerial(const std::vector<Bytes>& drives, const std::string& serial) {
  for (const Bytes& d : drives)
    if (records::GetText(&d[pd::kSerial], pd::kSerialSize) == serial) return &d;
  return nullptr;
}

// Gives each test an empty machine and a forgotten topology. Both resets are needed because the
// state they clear outlives a single test.
class SasTopologyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SasTopologyResetForTesting();
    BoxListResetForTesting();
    // An empty machine has no HKLM\\SYSTEM: the service's host always has one.
    HKEY system = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &system,
                              nullptr),
              0);
    RegCloseKey(system);
  }
  // Runs before root_ is destroyed, so the adapters are freed while the temporary host is still
  // there.
  void TearDown() override {
    SasTopologyResetForTesting();
    BoxListResetForTesting();
  }
  winhost::testing::TempHostWithEmptyMachine root_;
};

TEST_F(SasTopologyTest, NoAdapter) {
  LONG count = 0;
  // The refused call runs no pass. If it did, the next call would be the second pass and the
  // status twin checked below would already exist.
  EXPECT_EQ(SasGetHbaRecords(nullptr, nullptr), static_cast<LONG>(ERROR_INVALID_DATA));
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(Values("QVTLRStorage\\SCSI\\SasHBA").empty());
  EXPECT_TRUE(Values("QVTLRStorage\\SCSI").empty()) << "the twin goes before the keys: not in the first pass";
  count = 0;
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  // The second byte is 1 with no adapter; SampleShape gets 2 there from a healthy one.
  EXPECT_EQ(Values("QVTLRStorage\\SCSI"), (std::vector<Bytes>{{5, 1, 0, 0, 0, 0}}));
}

TEST_F(SasTopologyTest, SampleShape) {
  st::FakeCsmiHba hba(2, Sample());
  LONG count = 0;
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  ASSERT_EQ(count, 1);
  Bytes record(sas_hba_record::kSize);
  // count is now 1, so this call copies at most one record, which is what the buffer holds.
  ASSERT_EQ(SasGetHbaRecords(record.data(), &count), 0);
  namespace h = sas_hba_record;
  EXPECT_EQ(records::GetU32(&record[h::kController]), 2u);
  EXPECT_EQ(record[h::kModel], 11);
  EXPECT_EQ(records::GetText(&record[h::kFirmware], h::kFirmwareSize), "16.0.1.0");
  EXPECT_EQ(records::GetText(&record[h::kBios], h::kBiosSize), "8.37.0.0");
  EXPECT_EQ(records::GetText(&record[h::kPciLocation], h::kPciLocationSize), "0000:17:00.0");
  EXPECT_EQ(records::GetText(&record[h::kSerial], h::kSerialSize), "HBA0001");
  // 2 is the healthy value of both the status and the condition; the failure tests below expect 3
  // or 4 from the same sample once something is wrong.
  EXPECT_EQ(record[h::kStatusB], 2);
  EXPECT_EQ(record[h::kCondition], 2);

  const std::vector<Bytes> drives = PhyDrives();
  // Four drives behind the expander and one on phy 5; the tape and the enclosure device are
  // counted elsewhere.
  ASSERT_EQ(drives.size(), 5u);
  const SasTopologyCounts counts = SasTopologyCountsNow();
  EXPECT_EQ(counts.expanders, 1u);
  EXPECT_EQ(counts.boxes, 1u);
  EXPECT_EQ(counts.tapes, 1u);
  EXPECT_EQ(counts.logical_drives, 1u);

  const Bytes* d10 = DriveBySerial(drives, "SN10K");
  const Bytes* d15 = DriveBySerial(drives, "SN15K");
  const Bytes* ssd = DriveBySerial(drives, "SNSSD");
  const Bytes* sata = DriveBySerial(drives, "SNSATA");
  const Bytes* loose = DriveBySerial(drives, "SN7K");
  // Stops the test here if a serial is missing, as the checks below dereference all five pointers.
  ASSERT_TRUE(d10 && d15 && ssd && sata && loose);
  // Speed classes: 7200 rpm gives 2, 10000 gives 3, 15000 gives 4, and a solid-state drive gives 5
  // whatever its rpm field says.
  EXPECT_EQ((*d10)[pd::kRotation], 3);
  EXPECT_EQ((*d15)[pd::kRotation], 4);
  EXPECT_EQ((*loose)[pd::kRotation], 2);
  EXPECT_EQ((*ssd)[pd::kRotation], 5);
  // 2 for a member of the mirrored set, 4 for a drive in no set.
  EXPECT_EQ((*d10)[pd::kConfiguration], 2);
  EXPECT_EQ((*loose)[pd::kConfiguration], 4);
  EXPECT_EQ((*d10)[pd::kStatus], 2);
  EXPECT_EQ(records::GetU32(&(*d10)[pd::kCapacityMib]), 1024u);
  // Vendor and product keep their SCSI inquiry widths of 8 and 16 characters, so the blanks are
  // part of the expected 24-character text.
  EXPECT_EQ(records::GetText(&(*d10)[pd::kModel], pd::kModelSize), "ACME    DISK 10K        ");
  EXPECT_EQ(records::GetText(&(*d10)[pd::kSasAddress], pd::kSasAddressSize), "5000C50000000001");
  EXPECT_EQ((*d10)[pd::kDriveType], 2);
  EXPECT_EQ((*sata)[pd::kDriveType], 3);
  EXPECT_EQ((*ssd)[pd::kSolidState], 3);
  // Extrapolated from the wear so far: 2500 of 10000 was used up in 5000 hours, so the remaining
  // 7500 lasts 5000 x 7500 / 2500 = 15000 hours.
  EXPECT_EQ(records::GetU32(&(*ssd)[pd::kRemainingHours]), 15000u);
  EXPECT_EQ((*ssd)[pd::kWearStatus], 2);
  EXPECT_EQ((*d10)[pd::kBehindExpander], 1);
  // The port name belongs to the adapter phy that leads to the drive, and the bay comes from SES
  // page 10. The loose drive has neither box nor bay, so its location falls back to a device
  // number.
  EXPECT_EQ(records::GetText(&(*d10)[pd::kLocation], pd::kLocationSize), "Port 1I Box 1 Bay 1");
  EXPECT_EQ(records::GetText(&(*sata)[pd::kLocation], pd::kLocationSize), "Port 1I Box 1 Bay 4");
  EXPECT_EQ(records::GetText(&(*loose)[pd::kLocation], pd::kLocationSize), "Port 2I Device 5");
  EXPECT_EQ(records::GetText(&(*d10)[pd::kEnclosureSerial], pd::kEnclosureSerialSize), "SNENC");
  EXPECT_EQ(records::GetText(&(*loose)[pd::kEnclosureProduct], pd::kEnclosureProductSize), "ENCL 8 BAY")
      << "the last box's identity goes to every SAS drive";
  EXPECT_EQ((*d10)[pd::kSlotState], 4);
  EXPECT_EQ((*d10)[pd::kSlotDetail1], 0xA1);
  EXPECT_EQ((*loose)[pd::kSlotDetail1], 0x11) << "a directly attached drive asks the driver";

  // The volatile tree.
  EXPECT_EQ(Values("QVTLRStorage\\SCSI\\SasHBA").size(), 1u);
  EXPECT_EQ(Values("QVTLRStorage\\SCSI\\SASPhyDrv").size(), 5u);
  const auto logical = Values("QVTLRStorage\\SCSI\\SasLogDrv");
  ASSERT_EQ(logical.size(), 1u);
  namespace l = sas_log_drv_record;
  EXPECT_EQ(logical[0][l::kRaidLevel], 3);
  EXPECT_EQ(logical[0][l::kState], 2);
  EXPECT_EQ(records::GetU32(&logical[0][l::kMembers]), 2u);
  const auto tapes = Values("QVTLRStorage\\SCSI\\SASTapeDrv");
  ASSERT_EQ(tapes.size(), 1u);
  namespace t = sas_tape_drv_record;
  EXPECT_EQ(records::GetU32(&tapes[0][t::kNumber]), 5u);
  EXPECT_EQ(tapes[0][t::kPresent], 2);
  // Unlike the model text of a drive, the identity has its padding reduced to one blank between
  // vendor and product.
  EXPECT_EQ(records::GetText(&tapes[0][t::kIdentity], t::kIdentitySize), "ACME LTO TAPE");
  const auto boxes = Values("QVTLRStorage\\StorageSystem\\Box");
  ASSERT_EQ(boxes.size(), 1u);
  namespace b = box_record;
  // Counts the bay elements of the enclosure, not the four bays that hold a drive.
  EXPECT_EQ(boxes[0][b::kBayCount], 8);
  EXPECT_EQ(boxes[0][b::kPowerStatus], 2);
  EXPECT_EQ(boxes[0][b::kFanStatus], 2) << "fans OK: rank 3, status 2";
  EXPECT_EQ(records::GetText(&boxes[0][b::kLocation], b::kLocationSize), "Port 1I Box 1");
  EXPECT_EQ(records::GetText(&boxes[0][b::kVendor], b::kVendorSize), "ACME");
  EXPECT_EQ(Values("QVTLRStorage\\SCSI").at(0), (Bytes{5, 2, 0, 0, 0, 0})) << "from the second pass";
}

TEST_F(SasTopologyTest, RemovedDriveReportedOnceThenGone) {
  auto description = Sample();
  st::FakeCsmiHba hba(2, description);
  ASSERT_NE(DriveBySerial(PhyDrives(), "SN7K"), nullptr);
  // The fake shares this description, so emptying the phy unplugs the drive as of the next pass.
  description->phys[5] = {};
  auto drives = PhyDrives();  // two passes: the first reports it removed, the second drops it
  EXPECT_EQ(DriveBySerial(drives, "SN7K"), nullptr);
  // One pass at a time.
  description->phys[5] = {16, 8, kLoose};
  // The passes here make the drive known and present again, so that the next removal starts from a
  // clean state.
  PhyDrives();
  description->phys[5] = {};
  LONG count = 0;
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  // Read from the registry because PhyDrives() would run two more passes and lose the one in which
  // the drive is still reported.
  auto values = Values("QVTLRStorage\\SCSI\\SASPhyDrv");
  bool found = false;
  for (const Bytes& v : values)
    if (records::GetText(&v[pd::kSerial], pd::kSerialSize) == "SN7K") {
      found = true;
      // Status 6 with condition 4 is how a removed drive is reported in the single pass before it
      // is dropped.
      EXPECT_EQ(v[pd::kStatus], 6);
      EXPECT_EQ(v[pd::kCondition], 4);
    }
  EXPECT_TRUE(found);
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  for (const Bytes& v : Values("QVTLRStorage\\SCSI\\SASPhyDrv"))
    EXPECT_NE(records::GetText(&v[pd::kSerial], pd::kSerialSize), "SN7K");
}

TEST_F(SasTopologyTest, TapeUnpluggedStays) {
  auto description = Sample();
  st::FakeCsmiHba hba(2, description);
  // The tape must have been seen once; one that was never discovered could not be reported as
  // missing.
  PhyDrives();
  description->phys[4] = {};
  LONG count = 0;
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  const auto tapes = Values("QVTLRStorage\\SCSI\\SASTapeDrv");
  ASSERT_EQ(tapes.size(), 1u);
  // 4 here means absent, against 2 for the connected tape in SampleShape. The record itself stays
  // in the table.
  EXPECT_EQ(tapes[0][sas_tape_drv_record::kPresent], 4);
  EXPECT_EQ(tapes[0][sas_tape_drv_record::kStatus], 3);
  EXPECT_EQ(SasTopologyCountsNow().condition, 4) << "a missing tape drive counts 4";
}

TEST_F(SasTopologyTest, PredictionAndConditions) {
  struct Case {
    const char* name;
    // A plain function pointer is enough: the lambdas capture nothing, since kLoose has namespace
    // scope.
    void (*change)(st::HbaDescription&);
    const char* serial;
    BYTE status;
    BYTE adapter_condition;
  };
  // The adapter's condition depends on the role of the drive as well as its status. The same
  // status 5 gives 3 when the drive is a spare and 4 when it is unconfigured, while a predicted
  // failure (status 3) gives 3.
  const Case cases[] = {
      {"informational exception 0x5D", [](st::HbaDescription& h) { h.targets[kLoose].ie_asc = 0x5D; }, "SN7K",
       3, 3},
      {"failed spare counts 3",
       [](st::HbaDescription& h) {
         h.raid_sets[0].drives.push_back({kLoose, "SN7K", 2, 2});
       },
       "SN7K", 5, 3},
      {"failed unconfigured counts 4",
       [](st::HbaDescription& h) {
         // With neither a last block nor a block length the drive has no capacity, and that is
         // reported as failed.
         h.targets[kLoose].last_lba = 0;
         h.targets[kLoose].block_length = 0;
       },
       "SN7K", 5, 4},
  };
  for (const Case& c : cases) {
    // Every case reuses port 2, so without the resets the drives and boxes of the previous case
    // would carry over.
    SasTopologyResetForTesting();
    BoxListResetForTesting();
    auto description = Sample();
    c.change(*description);
    st::FakeCsmiHba hba(2, description);
    const auto drives = PhyDrives();
    const Bytes* drive = DriveBySerial(drives, c.serial);
    ASSERT_NE(drive, nullptr) << c.name;
    EXPECT_EQ((*drive)[pd::kStatus], c.status) << c.name;
    EXPECT_EQ(SasTopologyCountsNow().condition, c.adapter_condition) << c.name;
  }
}

TEST_F(SasTopologyTest, RaidSets) {
  struct Case {
    const char* name;
    DWORD max_drives;
    std::size_t entries;
    DWORD listed;
  };
  // Two limits apply. With 20 entries all 20 become drives, but the logical drive's record lists
  // only 16 of them. A driver maximum of 0 is taken as 1, so of two entries one is used.
  for (const Case& c : {Case{"20 entries", 20, 20, 16}, Case{"driver says 0", 0, 2, 1}}) {
    SasTopologyResetForTesting();
    BoxListResetForTesting();
    auto description = Sample();
    description->max_raid_drives = c.max_drives;
    // Drops the sample's own two members, so that the drives with configuration 2 counted below
    // come from the new entries alone.
    description->raid_sets[0].drives.clear();
    // These addresses match no target, so the drives are known from the RAID set only. That is why
    // the location of the first one starts with "Unknown (" instead of a port name.
    for (std::size_t i = 0; i < c.entries; ++i)
      description->raid_sets[0].drives.push_back(
          {st::MakeAddress(0x5000C50000001000ull + i), "RSN" + std::to_string(i), 0, 1});
    st::FakeCsmiHba hba(2, description);
    const auto drives = PhyDrives();
    const auto logical = Values("QVTLRStorage\\SCSI\\SasLogDrv");
    ASSERT_EQ(logical.size(), 1u) << c.name;
    EXPECT_EQ(records::GetU32(&logical[0][sas_log_drv_record::kMembers]), c.listed) << c.name;
    std::size_t members = 0;
    for (const Bytes& d : drives)
      if (d[pd::kConfiguration] == 2) ++members;
    EXPECT_EQ(members, std::min<std::size_t>(c.entries, c.max_drives == 0 ? 1 : c.max_drives)) << c.name;
    const Bytes* first = DriveBySerial(drives, "RSN0");
    ASSERT_NE(first, nullptr);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(records::GetText(&(*first)[pd::kLocation], pd::kLocationSize).rfind("Unknown (", 0), 0u);
  }
}

TEST_F(SasTopologyTest, BoardsAndVanishedPort) {
  // Model 2 does not by itself mean refusal: this board has it and is accepted, while 0x12345678
  // is not.
  EXPECT_EQ(SasBoardModel(0x30AB1000u), 2);
  EXPECT_TRUE(SasBoardAccepted(0x30AB1000u));
  EXPECT_FALSE(SasBoardAccepted(0x12345678u));
  EXPECT_EQ(SasBoardModel(0x32131E5Au), 4);

  auto masked = std::make_shared<st::HbaDescription>();
  masked->board_id = 0x30AB1000u;
  auto refused = std::make_shared<st::HbaDescription>();
  refused->board_id = 0x12345678u;
  auto description = Sample();
  // Held by pointer so that the adapter can be taken away in the middle of the test.
  auto hba = std::make_unique<st::FakeCsmiHba>(2, description);
  st::FakeCsmiHba other(5, masked);
  st::FakeCsmiHba unknown(7, refused);
  LONG count = 0;
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  // Ports 2 and 5 count; port 7 answers too, but its board id is refused.
  EXPECT_EQ(count, 2);
  std::vector<BYTE> records_buffer(2 * sas_hba_record::kSize);
  ASSERT_EQ(SasGetHbaRecords(records_buffer.data(), &count), 0);
  // The records follow the order of the ports, each with its port number in its first four bytes.
  EXPECT_EQ(records::GetU32(&records_buffer[0]), 2u);
  EXPECT_EQ(records::GetU32(&records_buffer[sas_hba_record::kSize]), 5u);
  EXPECT_EQ(records_buffer[sas_hba_record::kSize + sas_hba_record::kModel], 2);
  EXPECT_EQ(BoxListCount(), 1);

  // A vanished adapter is not reported once as failed, as a drive is: it goes with its drives and
  // boxes in the very next pass.
  hba.reset();
  // Must be 0 again. A positive value is taken as the buffer's capacity and would be left at 2.
  count = 0;
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(BoxListCount(), 0) << "its boxes left the box list";
  EXPECT_EQ(Values("QVTLRStorage\\SCSI\\SASPhyDrv").size(), 0u);
  EXPECT_EQ(Values("QVTLRStorage\\SCSI\\SasHBA").size(), 1u);
}

TEST_F(SasTopologyTest, ExpanderOnTwoPhysWalkedOnce) {
  auto description = Sample();
  // Two phys to the same expander form one wide port. The walk has to go by address, or the drives
  // and the box would appear twice.
  description->phys[1] = {32, 2, kExpander};
  st::FakeCsmiHba hba(2, description);
  EXPECT_EQ(PhyDrives().size(), 5u);
  EXPECT_EQ(SasTopologyCountsNow().expanders, 1u);
  EXPECT_EQ(SasTopologyCountsNow().boxes, 1u);
}

// The operating system's disk of a directly attached drive: found by the SCSI address the driver gives
// its SAS address; its bay and slot id from the driver's location.
TEST_F(SasTopologyTest, DiskNumberAndBay) {
  auto description = Sample();
  // Path 0, target 9, bay 4 and slot id 0x33, as the driver reports them for this address.
  description->placements[kLoose] = {0, 9, 4, 0x33};
  st::FakeCsmiHba hba(2, description);
  int scans = 0;
  // Makes the handler of a disk that answers only the Windows request for its SCSI address
  // (0x41018): a length of 8, then port, path, target and a LUN left at 0. The scan counter is
  // shared by reference, while the address is copied because it must outlive this call.
  auto disk = [&](BYTE port, BYTE path, BYTE target) {
    return [&scans, port, path, target](DWORD code, std::vector<BYTE>& buffer) {
      ++scans;
      if (code != 0x41018 || buffer.size() < 8) return st::ControlReply{ERROR_INVALID_FUNCTION, 0};
      buffer[0] = 8;
      buffer[4] = port;
      buffer[5] = path;
      buffer[6] = target;
      return st::ControlReply{ERROR_SUCCESS, 8};
    };
  };
  // Same path and target but on port 1, so it must not match the adapter on port 2. The next two
  // both match, and the lower disk number wins.
  st::FakeControlDevice other_port("PhysicalDrive0", disk(1, 0, 9));
  st::FakeControlDevice first("PhysicalDrive3", disk(2, 0, 9));
  st::FakeControlDevice second("PhysicalDrive4", disk(2, 0, 9));
  const auto drives = PhyDrives();
  const Bytes* loose = DriveBySerial(drives, "SN7K");
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(records::GetText(&(*loose)[pd::kDiskName], pd::kDiskNameSize), "Disk 3") << "the first match";
  EXPECT_EQ((*loose)[pd::kSlotId], 0x33);
  EXPECT_EQ(records::GetText(&(*loose)[pd::kLocation], pd::kLocationSize), "Port 2I Bay 4");
  // No placement was given for this drive, so there is no SCSI address to look for and the name
  // stays empty.
  EXPECT_EQ(records::GetText(&(*DriveBySerial(drives, "SN10K"))[pd::kDiskName], pd::kDiskNameSize), "");
  EXPECT_EQ(scans, 2 * 3) << "the disks are asked once per pass (two passes), not once per drive";
}

// The volume the adapter shows as a disk names the logical drive of its members; an unknown vendor
// or product (compared over the whole width) names nothing.
TEST_F(SasTopologyTest, LogicalDriveNames) {
  struct Case {
    const char* name;
    std::string vendor, product;
    std::string expected;
  };
  // The vendor is 8 characters wide and the product 16. "IR Volume" has 9 characters and 7 NULs
  // here, so a comparison that stopped at the first NUL would wrongly accept it; the explicit
  // length 16 keeps the NULs in the string.
  const Case cases[] = {
      {"the project's volume", "QV      ", "IR Volume       ", "Disk 7"},
      {"the other maker's volume", "LSILOGIC", "Logical Volume  ", "Disk 7"},
      {"product ended by NULs", "QV      ", std::string("IR Volume\0\0\0\0\0\0\0", 16), ""},
      {"another product", "QV      ", "Other Volume    ", ""},
  };
  for (const Case& c : cases) {
    SasTopologyResetForTesting();
    BoxListResetForTesting();
    auto description = Sample();
    // Path 0 and target 20 link three things: this member drive, the volume below and
    // PhysicalDrive7. The logical drive gets its name only if all three agree and the volume's
    // vendor and product are known.
    description->placements[kDisk10k] = {0, 20, 0, 0};
    description->volumes = {{0, 20, c.vendor, c.product}};
    st::FakeCsmiHba hba(2, description);
    // Answers every control code alike with port 2, path 0 and target 20.
    st::FakeControlDevice disk("PhysicalDrive7", [](DWORD, std::vector<BYTE>& buffer) {
      buffer[4] = 2;
      buffer[5] = 0;
      buffer[6] = 20;
      return st::ControlReply{ERROR_SUCCESS, 8};
    });
    LONG count = 0;
    ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
    const auto logical = Values("QVTLRStorage\\SCSI\\SasLogDrv");
    ASSERT_EQ(logical.size(), 1u) << c.name;
    EXPECT_EQ(records::GetText(&logical[0][sas_log_drv_record::kName], sas_log_drv_record::kNameSize),
              c.expected)
        << c.name;
  }
}

// Enclosures: the box number on a port counts per port name; an array model that disappears is
// reported once failed, then removed.
TEST_F(SasTopologyTest, BoxesPerPortAndArrayModelMissingOnce) {
  auto h = std::make_shared<st::HbaDescription>();
  // Gives phy 4 a port name of its own, padded to four characters; the blanks do not appear in the
  // location.
  h->connectors[4] = "2E  ";
  const st::Address a = st::MakeAddress(0x500A0B0000000A00ull), b = st::MakeAddress(0x500A0B0000000B00ull),
                    c = st::MakeAddress(0x500A0B0000000C00ull);
  const st::Address ea = st::MakeAddress(0x500A0B0000000A01ull), eb = st::MakeAddress(0x500A0B0000000B01ull),
                    ec = st::MakeAddress(0x500A0B0000000C01ull);
  // Expander a is on phy 0 with b behind it, and c is on phy 4, so two enclosures share port 1I
  // and one is on 2E.
  h->phys = {{32, 2, a}, {}, {}, {}, {32, 2, c}};
  h->expanders[a] = {a, {{16, 8, ea, true}, {32, 2, b}}};
  h->expanders[b] = {b, {{16, 8, eb, true}}};
  h->expanders[c] = {c, {{16, 8, ec, true}}};
  for (const auto& [address, serial] :
       {std::pair{ea, "ENCA"}, std::pair{eb, "ENCB"}, std::pair{ec, "ENCC"}}) {
    st::Target enclosure;
    enclosure.peripheral = 13;
    // Only this product name is taken as an array model; the other two are ordinary enclosures.
    enclosure.product = address == ec ? "QV ARRAY1 60" : "ENCL";
    enclosure.serial = serial;
    // No bay devices, so the test involves boxes without any drives.
    enclosure.ses_pages = SesPages({});
    h->targets[address] = enclosure;
  }
  st::FakeCsmiHba hba(2, h);
  LONG count = 0;
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  auto boxes = Values("QVTLRStorage\\StorageSystem\\Box");
  ASSERT_EQ(boxes.size(), 3u);
  namespace bx = box_record;
  std::vector<std::string> locations;
  for (const Bytes& box : boxes)
    locations.push_back(records::GetText(&box[bx::kLocation], bx::kLocationSize));
  // Box numbers follow discovery: the adapter's expanders first, then those found behind them.
  EXPECT_EQ(locations, (std::vector<std::string>{"Port 1I Box 1", "Port 2E Box 1", "Port 1I Box 2"}));
  EXPECT_EQ(boxes[1][bx::kArrayModel], 3);
  // 255 although page 1 lists eight bays: the array model does not take its count from the page.
  EXPECT_EQ(boxes[1][bx::kBayCount], 255);
  EXPECT_EQ(boxes[1][bx::kCondition], 2);
  EXPECT_EQ(boxes[0][bx::kBoxClass], 3) << "second-family adapter";

  h->phys[4] = {};
  h->expanders.erase(c);  // known expanders are walked again: it must not answer any more
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  boxes = Values("QVTLRStorage\\StorageSystem\\Box");
  // Still three, and the missing box keeps its place at index 1, now with condition 4, which also
  // becomes the adapter's condition.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1][bx::kBoxClass], 4);
  EXPECT_EQ(boxes[1][bx::kCondition], 4);
  EXPECT_EQ(SasTopologyCountsNow().condition, 4);
  // The second pass without the enclosure removes it, both from the stored values and from the box
  // list.
  ASSERT_EQ(SasGetHbaRecords(nullptr, &count), 0);
  EXPECT_EQ(Values("QVTLRStorage\\StorageSystem\\Box").size(), 2u);
  EXPECT_EQ(BoxListCount(), 2);
}

}  // namespace
