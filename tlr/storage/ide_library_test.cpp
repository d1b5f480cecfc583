// The IDE library and its device layer: the sample's SATA port and boot disk end to end through the
// disk models, the IDENTIFY and health decoders as tables of cases, the bounds of every reply, the
// option-ROM probe and the port classification.
#include "tlr/storage/ide_library.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/mib_stats.h"
#include "common/records/record_bytes.h"
#include "platform/base/errors.h"
#include "platform/devio/csmi.h"
#include "platform/devio/disks.h"
#include "platform/machine/host_state.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tlr/storage/ata_drive.h"
#include "tlr/storage/physical_memory.h"
#include "tlr/storage/testing/fake_control_device.h"

namespace {

namespace ad = ata_disk_record;
namespace ctl = ide_controller_record;
using Bytes = std::vector<BYTE>;

DWORD U32(const AtaDiskBytes& d, std::size_t at) {
  return records::GetU32(&d[at]);
}

// Follows the two-call protocol: a count of 0 asks how many records there are, then the second
// call copies that many. Each call refreshes the library, so with disks present one Disks() costs
// two refreshes, which matters to a test that counts them. The clamp to 0 keeps a negative count
// from becoming a huge vector size.
std::vector<AtaDiskBytes> Disks() {
  LONG count = 0;
  EXPECT_EQ(IdeGetDisks(nullptr, &count), 0);
  std::vector<AtaDiskBytes> disks(static_cast<std::size_t>(std::max<LONG>(count, 0)));
  if (count > 0) {
    EXPECT_EQ(IdeGetDisks(disks.data(), &count), 0);
  }
  return disks;
}

// The same two calls as Disks(), with the same cost of two refreshes when a controller exists.
std::vector<IdeControllerBytes> Controllers() {
  LONG count = 0;
  EXPECT_EQ(IdeGetControllers(nullptr, &count), 0);
  std::vector<IdeControllerBytes> controllers(static_cast<std::size_t>(std::max<LONG>(count, 0)));
  if (count > 0) {
    EXPECT_EQ(IdeGetControllers(controllers.data(), &count), 0);
  }
  return controllers;
}

// Reads one value of the volatile registry tree without refreshing the library. A missing key, a
// missing value and a value over 1024 bytes all come back as an empty vector, so callers check the
// size before they index into the result.
Bytes Value(const char* key, const char* name) {
  HKEY k = nullptr;
  Bytes data(1024, 0);
  DWORD size = static_cast<DWORD>(data.size());
  DWORD type = 0;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  const LSTATUS status = RegQueryValueExA(k, name, nullptr, &type, data.data(), &size);
  RegCloseKey(k);
  if (status != ERROR_SUCCESS) return {};
  data.resize(size);
  return data;
}

// The sample: the SATA port 0 with its boot disk and its DVD drive.
class IdeSample : public ::testing::Test {
 protected:
  // The poll interval is process-wide state, so it is set before the initialisation rather than
  // trusted to be the default; the 120 shows up again in the MibStats bytes.
  void SetUp() override {
    IdeSetPollSecondsForTesting(kIdePollSeconds);
    ASSERT_EQ(IdeLibraryInit(), 0);
  }
  // TearDown runs before host_ is destroyed, so the library closes its drives while the temporary
  // host they were opened on still exists.
  void TearDown() override { IdeLibraryResetForTesting(); }
  winhost::testing::TempHostRoot host_;
};

TEST_F(IdeSample, TheSataControllerItsDiskAndItsDvdDrive) {
  const std::vector<IdeControllerBytes> controllers = Controllers();
  ASSERT_EQ(controllers.size(), 1u);
  const BYTE* c = controllers[0].data();
  EXPECT_EQ(c[ctl::kNumber], 0);
  EXPECT_EQ(records::GetText(c + ctl::kModel, ctl::kModelSize), "Standard IDE Controller");
  EXPECT_EQ(c[ctl::kCondition], 2);
  EXPECT_EQ(c[ctl::kStatus], 2);
  EXPECT_EQ(records::GetText(c + ctl::kPciLocation, ctl::kPciLocationSize), "0000:00:17.0");

  const std::vector<AtaDiskBytes> disks = Disks();
  ASSERT_EQ(disks.size(), 1u);
  const AtaDiskBytes& d = disks[0];
  EXPECT_EQ(records::GetText(&d[ad::kModel], ad::kModelSize), "Harwick HS-960 SATA SSD");
  EXPECT_EQ(records::GetText(&d[ad::kFirmware], ad::kFirmwareSize), "HX12");
  EXPECT_EQ(records::GetText(&d[ad::kSerial], ad::kSerialSize), "HW5S2B0R11742");
  EXPECT_EQ(records::GetText(&d[ad::kOsName], ad::kOsNameSize), "Disk 0");
  // Bytes to sectors to MB, each an integer division: 960,193,290,240 / 512 is 1,875,377,520
  // sectors, and / 2048 gives 915,711 with the fraction dropped.
  EXPECT_EQ(U32(d, ad::kCapacityMb), 960193290240ull / 512 / 2048);
  const std::vector<int> bytes = {d[ad::kStatus],        d[ad::kCondition], d[ad::kSmart],
                                  d[ad::kTransferMode],  d[ad::kChannel],   d[ad::kDeviceNumber],
                                  d[ad::kMember],        d[ad::kSpare],     d[ad::kInterface],
                                  d[ad::kLinkSpeed],     d[ad::kMedia],     d[ad::kWearStatus],
                                  d[ad::kVendorLogState]};
  // The thirteen bytes are compared as one list so that a failure prints the whole state at once.
  // The wear status of 1 belongs with the all-ones hours checked below: no wear values have been
  // read yet.
  EXPECT_EQ(bytes, (std::vector<int>{2, 2, 2, 1, 4, 4, 3, 3, 3, 3, 3, 1, 2}));
  EXPECT_EQ(U32(d, ad::kTemperature), 34u);
  EXPECT_EQ(U32(d, ad::kMaxTemperature), 70u);
  EXPECT_EQ(U32(d, ad::kTemperatureThreshold), 70u);
  EXPECT_EQ(U32(d, ad::kCriticalTemperature), 80u);
  EXPECT_EQ(U32(d, ad::kHoursUsed), 0xFFFFFFFFu) << "the wear log is read on the 30th refresh";

  // The volatile tree: the rows as handed out, the DVD drive, the group values.
  const Bytes row = Value("SYSTEM\\QVTLRStorage\\Ide\\AtaDisk", "AtaDisk000");
  ASSERT_EQ(row.size(), ad::kSize);
  const Bytes controller = Value("SYSTEM\\QVTLRStorage\\Ide\\Controller", "Controller000");
  // Every byte must match, although the Disks() calls in between refreshed the tree again: a
  // refresh with unchanged hardware rewrites the same record.
  EXPECT_EQ(controller, Bytes(controllers[0].begin(), controllers[0].end()));
  const Bytes dvd = Value("SYSTEM\\QVTLRStorage\\Ide\\AtapiDevice", "AtapiDevice0");
  ASSERT_EQ(dvd.size(), atapi_device_record::kSize);
  EXPECT_EQ(records::GetText(&dvd[atapi_device_record::kModel], 41), "HARWICK DVD+-RW HD8X    ")
      << "the vendor without its blanks, the product's 16 characters";
  EXPECT_EQ(records::GetText(&dvd[atapi_device_record::kFirmware], 9), "1.04");
  // Offsets 52 to 55 are the type, sub-kind, channel and target. The type is the SCSI peripheral
  // type plus 2, so a CD/DVD device (5) is stored as 7, and target id 0 is stored as 2.
  EXPECT_EQ((std::vector<int>{dvd[52], dvd[53], dvd[54], dvd[55]}), (std::vector<int>{7, 1, 2, 2}));
  const Bytes slot = Value("SYSTEM\\QVTLRStorage\\Ide\\Device", "Identification0");
  ASSERT_EQ(slot.size(), identification_record::kSize);
  EXPECT_EQ(records::GetU32(&slot[identification_record::kType]), 7u);
  // The layout is the group number 14, the overall condition, then the poll interval as a
  // little-endian 32-bit number: 120, 0, 0, 0.
  EXPECT_EQ(Value("SYSTEM\\QVTLRStorage\\Ide", "MibStats"), (Bytes{14, 2, 120, 0, 0, 0}));
  EXPECT_EQ(Value("SYSTEM\\QVTLRStorage\\Ide", "SoftwareRevisions"), (Bytes{1, 11, 0}));
}

// Counts refreshes exactly: two are already spent, the loop adds 27 to reach 29, and the next one
// triggers the wear log. An extra library call before that point would move the reading.
TEST_F(IdeSample, TheWearLogOnTheThirtiethRefreshAndTheSmartThreshold) {
  // The disk's first refresh and the initialisation's were the first two.
  for (int refresh = 3; refresh <= 29; ++refresh)
    IdeRefresh(0);
  // The row is read from the registry and not through Disks(), because Disks() would refresh twice
  // and reach the 30th refresh too early.
  Bytes row = Value("SYSTEM\\QVTLRStorage\\Ide\\AtaDisk", "AtaDisk000");
  ASSERT_EQ(row.size(), ad::kSize);
  EXPECT_EQ(records::GetU32(&row[ad::kHoursUsed]), 0xFFFFFFFFu);
  IdeRefresh(0);  // the 30th
  row = Value("SYSTEM\\QVTLRStorage\\Ide\\AtaDisk", "AtaDisk000");
  // The registry row is copied into the fixed-size record type so that the U32 helper can be used
  // on it.
  AtaDiskBytes d{};
  std::copy(row.begin(), row.end(), d.begin());
  EXPECT_EQ(U32(d, ad::kHoursUsed), 8123u);
  EXPECT_EQ(U32(d, ad::kEnduranceUsed), 1250u);
  // The projection scales the hours to full wear and subtracts those already used: 8123 x 10000 /
  // 1250 is 64,984, less 8123 leaves 56,861.
  EXPECT_EQ(U32(d, ad::kRemainingHours), 56861u);
  EXPECT_EQ(d[ad::kWearStatus], 2);
  // Changes the machine under a running library; nothing is seen until the next refresh, which the
  // Disks() call below brings.
  ASSERT_TRUE(winhost::UpdateHostState("storage/state.json", [](nlohmann::json& state) {
    state["set"]["sata0"]["smart.threshold_exceeded"] = 1;
  }));
  const AtaDiskBytes exceeded = Disks()[0];
  EXPECT_EQ(exceeded[ad::kStatus], 3);
  EXPECT_EQ(exceeded[ad::kCondition], 3);
  // One failing disk is carried upward: its condition 3 becomes the controller's here and the
  // group's in the second MibStats byte below.
  EXPECT_EQ(Controllers()[0][ctl::kCondition], 3);
  EXPECT_EQ(Value("SYSTEM\\QVTLRStorage\\Ide", "MibStats"), (Bytes{14, 3, 120, 0, 0, 0}));
}

// The record is kept when its device disappears, and the refresh turns the failed requests into
// status 4 and condition 4, the same pair IdeApplySmartState gives for a nonzero result. The
// controller takes over that condition.
TEST_F(IdeSample, ADiskGoneStaysWithItsHealthFailed) {
  std::string error;
  ASSERT_TRUE(winhost::disks::RemoveDisk("HW5S2B0R11742", &error)) << error;
  const std::vector<AtaDiskBytes> disks = Disks();
  ASSERT_EQ(disks.size(), 1u) << "discovery runs only at initialisation";
  EXPECT_EQ(disks[0][ad::kStatus], 4);
  EXPECT_EQ(disks[0][ad::kCondition], 4);
  EXPECT_EQ(Controllers()[0][ctl::kCondition], 4);
}

TEST(IdeGetRecords, CountsAndArguments) {
  winhost::testing::TempHostWithEmptyMachine host;
  // The tree and counters outlive a test, so whatever an earlier one left is dropped before the
  // empty machine is examined.
  IdeLibraryResetForTesting();
  HKEY system = nullptr;
  EXPECT_EQ(IdeLibraryInit(), ERROR_FILE_NOT_FOUND) << "no SYSTEM key";
  // An empty SYSTEM key is all the initialisation needs to succeed: the volatile tree can be
  // created below it, and finding no controller is not an error.
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &system, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(system);
  ASSERT_EQ(IdeLibraryInit(), 0);
  LONG count = 0;
  EXPECT_EQ(IdeGetControllers(nullptr, &count), 0);
  EXPECT_EQ(count, 0) << "no controller: the count stays";
  EXPECT_EQ(IdeGetDisks(nullptr, nullptr), ERROR_INVALID_DATA);
  // A positive count promises a buffer, so a null destination is refused even though there is no
  // disk to copy. With a count of 0, as above, the null destination is a valid question.
  count = 1;
  EXPECT_EQ(IdeGetDisks(nullptr, &count), ERROR_INVALID_DATA);
  IdeLibraryResetForTesting();
}

// IDENTIFY words set as given; the rest zero.
Bytes Identify(std::initializer_list<std::pair<int, WORD>> words) {
  Bytes b(512, 0);
  // Word n lies at byte 2n, so word 88 starts at byte 176. The index is not checked: 255 is the
  // last word that fits in the 512 bytes. A word given twice keeps its last value.
  for (auto [word, value] : words)
    records::PutU16(&b[2 * static_cast<std::size_t>(word)], value);
  return b;
}

// The cases walk the decoder from the fastest family down. With bit 2 of word 53 set, the mode bit
// in the high byte of word 88 gives 10 plus the UDMA mode: 0x203F has bit 13 set, UDMA 5, so 15.
// Otherwise word 63 gives 7 to 9 for multiword DMA 0 to 2: 0x0407 has bit 10 set, so 9. The last
// family uses words 64 and 51, where 0x0100 gives 2 and 0x1000 gives 6, while 0x0300, with two
// bits set, decodes to nothing and leaves 1.
TEST(IdeIdentifyDecoding, TransferModes) {
  struct Case {
    Bytes identify;
    BYTE mode;
  } cases[] = {
      {Identify({{53, 4}, {88, 0x013F}}), 10},
      {Identify({{53, 4}, {88, 0x023F}}), 11},
      {Identify({{53, 4}, {88, 0x043F}}), 12},
      {Identify({{53, 4}, {88, 0x083F}}), 13},
      {Identify({{53, 4}, {88, 0x103F}}), 14},
      {Identify({{53, 4}, {88, 0x203F}}), 15},
      {Identify({{53, 4}, {88, 0x403F}}), 1},                // UDMA 6 is not decoded
      {Identify({{53, 0}, {88, 0x203F}, {63, 0x0407}}), 9},  // word 53 bit 2 clear: multiword DMA
      {Identify({{63, 0x0107}}), 7},
      {Identify({{63, 0x0207}}), 8},
      {Identify({{64, 0x0003}, {51, 0x0100}}), 2},
      {Identify({{64, 0x0003}, {51, 0x1000}}), 6},
      {Identify({{64, 0x0003}, {51, 0x0300}}), 1},
      {Identify({}), 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IdeTransferMode(c.identify.data()), c.mode);
}

TEST(IdeIdentifyDecoding, CapacityAndTexts) {
  // Word 61 is the high half: 0x00100000 sectors of 512 bytes, divided by 2048, is 512 MB.
  EXPECT_EQ(IdeCapacityMb(Identify({{60, 0x0000}, {61, 0x0010}}).data()), 0x100000u / 2048);
  // Words 60-61 at their ceiling of 0x0FFFFFFF mean that the size is in words 100-103. Here these
  // hold 0x40000000 sectors, which is 524,288 MB; words 102 and 103 stay zero.
  EXPECT_EQ(IdeCapacityMb(Identify({{60, 0xFFFF}, {61, 0x0FFF}, {100, 0}, {101, 0x4000}}).data()),
            (0x4000ull << 16) / 2048)
      << "LBA48 when words 60-61 say 0x0FFFFFFF";
  const BYTE source[] = {' ', ' ', 'B', 'A', 'D', 'C', ' ', 'E', ' ', ' '};
  char text[11];
  // ATA strings store each pair of characters swapped: "BA", "DC", " E" become "AB", "CD", "E ".
  // The blanks at both ends are then removed, and the returned length of 5 leaves out the
  // terminator.
  EXPECT_EQ(IdeDecodeAtaString(text, source, sizeof source), 5u);
  EXPECT_STREQ(text, "ABCDE");
}

// Builds a record with just the fields the wear rules read. Endurance used is in hundredths of a
// percent, so 10000 is 100%. The status starts at 2, so a later change comes from the rules under
// test.
AtaDiskBytes WearDisk(DWORD hours, DWORD used, bool worn_out = false) {
  AtaDiskBytes d{};
  records::PutU32(&d[ad::kHoursUsed], hours);
  records::PutU32(&d[ad::kEnduranceUsed], used);
  d[ad::kWornOut] = worn_out ? 1 : 0;
  d[ad::kStatus] = 2;
  return d;
}

// Several rules can fit one disk, and the cases fix which one wins. At 9500 used, the disk has 52
// hours left, fewer than the 574 that give 3, yet the result is 4. At 9800 it is 5, and the
// worn-out flag turns the same 10000 from 5 into 6. Values out of range give 1 and no projection.
// Remaining hours are hours x 10000 / used - hours: 9000 x 10000 / 9400 is 9574, less 9000 is 574.
// Zero hours give nothing to project from, hence all ones with a good status.
TEST(IdeHealth, WearRulesInOrder) {
  struct Case {
    AtaDiskBytes disk;
    BYTE wear;
    DWORD remaining;
  } cases[] = {
      {WearDisk(1000, 1000), 2, 9000},
      {WearDisk(9000, 9400), 3, 574},  // 23 days left
      {WearDisk(1000, 9500), 4, 52},
      {WearDisk(1000, 9800), 5, 20},
      {WearDisk(1000, 10000), 5, 0},
      {WearDisk(1000, 10000, true), 6, 0},
      {WearDisk(0, 100), 2, 0xFFFFFFFF},
      {WearDisk(0xFFFF, 100), 1, 0xFFFFFFFF},
      {WearDisk(100, 0x8000), 1, 0xFFFFFFFF},
      {WearDisk(0xFFFFFFFF, 0xFFFFFFFF), 1, 0xFFFFFFFF},  // not read yet
  };
  // The reference is not const because IdeApplyWear writes its results into the record it is
  // given.
  for (Case& c : cases) {
    IdeApplyWear(c.disk);
    EXPECT_EQ(c.disk[ad::kWearStatus], c.wear)
        << U32(c.disk, ad::kHoursUsed) << " " << U32(c.disk, ad::kEnduranceUsed);
    EXPECT_EQ(U32(c.disk, ad::kRemainingHours), c.remaining);
  }
  // Wear is applied before the SMART state, because a good SMART answer keeps a status of 5 and
  // derives condition 3 from it instead of resetting the disk to 2.
  AtaDiskBytes worn = WearDisk(1000, 10000, true);
  IdeApplyWear(worn);
  IdeApplySmartState(0, 0, worn);
  EXPECT_EQ(worn[ad::kStatus], 5);
  EXPECT_EQ(worn[ad::kCondition], 3);
  AtaDiskBytes unread = WearDisk(0xFFFFFFFF, 0xFFFFFFFF);
  IdeApplyWear(unread);
  EXPECT_EQ(unread[ad::kLogValuesInvalid], 0) << "values not read yet do not mark the log invalid";
  // 0xFFFF is a value the log did deliver but that is out of range, unlike the all-ones pair
  // above, so here the log is marked invalid.
  AtaDiskBytes invalid = WearDisk(0xFFFF, 10);
  IdeApplyWear(invalid);
  EXPECT_EQ(invalid[ad::kLogValuesInvalid], 1);
  IdeApplyVendorLog(Bytes(512, 0).data(), 512, invalid);  // a lower identifier: kept
  // The hours end as all ones, the value for not read: neither the rejected 0xFFFF remains nor
  // does the all-zero log put a 0 in its place.
  EXPECT_EQ(U32(invalid, ad::kHoursUsed), 0xFFFFFFFFu);
}

TEST(IdeHealth, TemperaturesAndTheSmartState) {
  // One record goes through all the steps, so their order matters: the threshold the statistics
  // set must already be there when the SCT table is applied.
  AtaDiskBytes d{};
  Bytes smart(512, 0);
  // SMART attributes start at byte 2 and take 12 bytes each, so this is the fourth entry, at byte
  // 38. 0xC2 is the temperature attribute, and its raw value starts 5 bytes into the entry, at
  // byte 43. The three empty entries before it must be passed over.
  smart[2 + 12 * 3] = 0xC2;
  smart[2 + 12 * 3 + 5] = 41;
  EXPECT_EQ(IdeSmartTemperature(smart.data(), 512), 41);
  // The entry ends at byte 50 and the reply is 49 bytes long. The temperature byte itself would be
  // inside, but an entry counts only when it is complete.
  EXPECT_EQ(IdeSmartTemperature(smart.data(), 2 + 12 * 3 + 11), 0) << "an entry past the reply is not read";
  Bytes stats(512, 0);
  stats[8] = 0;
  stats[88] = 65;
  IdeApplyTemperatureStatistics(stats.data(), 512, d);
  EXPECT_EQ(U32(d, ad::kTemperature), 0u);
  EXPECT_EQ(U32(d, ad::kTemperatureThreshold), 65u);
  Bytes sct(512, 0);
  // Byte 6 is a candidate for the threshold and byte 7 is the critical temperature. The critical
  // one was empty and becomes 85, while 71 does not replace the 65 already taken from the
  // statistics.
  sct[6] = 71;
  sct[7] = 85;
  IdeApplySctTable(sct.data(), 512, d);
  EXPECT_EQ(U32(d, ad::kCriticalTemperature), 85u);
  EXPECT_EQ(U32(d, ad::kTemperatureThreshold), 65u) << "kept when set";
  // Each row is a request result, the exceeded flag and the previous status, then the status and
  // condition expected. A nonzero result of either sign fails the disk whatever it was before.
  // With a good result an exceeded threshold gives 3 and 3, and otherwise 2 and 2, except that a
  // status of 5 stays and gives condition 3.
  struct Case {
    LONG result;
    BYTE exceeded;
    BYTE before;
    BYTE status;
    BYTE condition;
  } cases[] = {{0, 0, 1, 2, 2}, {0, 1, 2, 3, 3}, {-1, 0, 2, 4, 4}, {5, 0, 2, 4, 4}, {0, 0, 5, 5, 3}};
  for (const Case& c : cases) {
    d[ad::kStatus] = c.before;
    IdeApplySmartState(c.result, c.exceeded, d);
    EXPECT_EQ(d[ad::kStatus], c.status);
    EXPECT_EQ(d[ad::kCondition], c.condition);
  }
}

TEST(IdeLists, NineMembersKeepEight) {
  // Byte 0 holds the count and the sorted indices follow, which leaves room for eight. The first
  // eight inserted fill the list, and the 5 comes last, so it is dropped although it would sort
  // before the 6: what is kept depends on arrival, not on value.
  BYTE list[9] = {};
  for (BYTE index : {9, 3, 7, 1, 8, 2, 6, 4, 5})
    IdeInsertIndex(list, index);
  EXPECT_EQ((std::vector<int>(list, list + 9)), (std::vector<int>{8, 1, 2, 3, 4, 6, 7, 8, 9}));
  Bytes reply(kXideLogicalDriveSize, 0);
  records::PutU32(&reply[48], 9);  // more members than fit
  records::PutU32(&reply[56], 2);
  // The rebuild mark is put in the fourth entry, the last that fits, to show that clamping nine
  // claimed members to four still reads that one. It raises the status from 3 to 4 and names
  // position 3.
  records::PutU32(&reply[kXideMembers + kXideEntrySize * 3 + 128], 14);
  const IdeLogicalState state = IdeLogicalDriveState(reply.data(), static_cast<DWORD>(reply.size()));
  EXPECT_EQ(state.status, 4);
  EXPECT_EQ(state.rebuilding_member, 3);
  records::PutU32(&reply[kXideMembers + kXideEntrySize * 3 + 128], 0);
  EXPECT_EQ(IdeLogicalDriveState(reply.data(), static_cast<DWORD>(reply.size())).status, 3)
      << "nine members claimed, the four that fit read";
  // The size passed in, not the length of the buffer, limits the reading: here it ends after the
  // first entry.
  EXPECT_EQ(IdeLogicalDriveState(reply.data(), kXideMembers + kXideEntrySize).status, 3) << "a short reply";
}

// The entries form chains of offsets supplied by the driver, so each one is checked before use.
// The chain here goes 40, 100 and back to 40, and must give two entries rather than go round
// forever.
TEST(IdeInquiryWalk, EntriesStayInsideAndChainsEnd) {
  namespace id = csmi::inquiry_data;
  Bytes reply(200, 0);
  reply[id::kNumberOfBuses] = 3;  // only one bus entry is real: the other two read offset 0
  records::PutU32(&reply[id::kBuses + id::kBusFirstOffset], 40);
  records::PutU32(&reply[40 + id::kLength], 36);
  records::PutU32(&reply[40 + id::kNextOffset], 100);
  reply[100 + id::kTargetId] = 1;
  records::PutU32(&reply[100 + id::kLength], 500);     // longer than the reply
  records::PutU32(&reply[100 + id::kNextOffset], 40);  // backward: a loop
  const std::vector<IdeInquiryEntry> entries =
      IdeWalkInquiryData(reply.data(), static_cast<DWORD>(reply.size()));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].inquiry.size(), 36u);
  EXPECT_EQ(entries[1].target, 1);
  // The claimed 500 bytes are cut to what lies between the start of the inquiry data and the end
  // of the reply.
  EXPECT_EQ(entries[1].inquiry.size(), 200u - 100 - id::kInquiry);
  // Only 10 bytes are left after offset 190, too few for the fixed part of an entry, so no
  // shortened entry is returned.
  records::PutU32(&reply[id::kBuses + id::kBusFirstOffset], 190);  // an entry cut by the end
  EXPECT_TRUE(IdeWalkInquiryData(reply.data(), static_cast<DWORD>(reply.size())).empty());
}

// A SATA port device whose answers a test sets: bus type 11, SMART and ATA pass-through replies.
class IdeDeviceReplies : public ::testing::Test {
 protected:
  // Describes an open port directly, without discovery. The serial kind is the starting point; a
  // test that needs the RAID pass-through changes the kind afterwards, and each test closes the
  // handle itself.
  IDE_DRIVE Drive(HANDLE handle) {
    IDE_DRIVE d;
    d.device = handle;
    d.kind = kIdePortSerial;
    return d;
  }
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(IdeDeviceReplies, IdentifySizeAndPassThroughOffsetsAreHeldToTheReply) {
  // The device captures these variables by reference, so assigning to them later changes what the
  // next request is answered with.
  DWORD identify_size = 4096;
  ULONGLONG data_offset = 48;
  DWORD data_length = 512;
  storage_testing::FakeControlDevice device(
      "Scsi9:", [&](DWORD code, Bytes& b) -> storage_testing::ControlReply {
        if (code == kSmartRcvDriveData) {
          b.assign(b.size(), 0xAB);
          records::PutU32(&b[0], identify_size);
          return {ERROR_SUCCESS, static_cast<DWORD>(b.size())};
        }
        if (code == kIoctlAtaPassThrough) {
          records::PutU64(&b[24], data_offset);
          records::PutU32(&b[8], data_length);
          // Each data byte holds its own offset in the reply, so the first byte copied shows where
          // the copy began: log[0] is 48 when the data follows the 48-byte header.
          for (std::size_t i = 48; i < b.size(); ++i)
            b[i] = static_cast<BYTE>(i);
          return {ERROR_SUCCESS, static_cast<DWORD>(b.size())};
        }
        return {ERROR_INVALID_FUNCTION, 0};
      });
  HANDLE handle = nullptr;
  ASSERT_EQ(IdeOpenPort("\\\\.\\Scsi9:", &handle), 0u);
  IDE_DRIVE drive = Drive(handle);
  // The 64 bytes past the IDENTIFY block are a guard area: a copy that is too long would overwrite
  // the 0x11 there.
  Bytes identify(512 + 64, 0x11);
  EXPECT_EQ(IdeIdentify(&drive, identify.data()), 0);
  EXPECT_EQ(identify[511], 0xAB);
  EXPECT_EQ(identify[512], 0x11) << "a size word of 4096 copies no more than 512 bytes";
  identify_size = 16;
  std::fill(identify.begin(), identify.end(), 0x11);
  EXPECT_EQ(IdeIdentify(&drive, identify.data()), 0);
  EXPECT_EQ(identify[15], 0xAB);
  // With a size word of 16 the rest of the block is cleared to zero, so a short answer cannot
  // leave data from an earlier one behind.
  EXPECT_EQ(identify[16], 0x00);

  Bytes log(512, 0);
  DWORD bytes = 0;
  EXPECT_EQ(IdeReadLogExt(&drive, 0, 0, log.data(), &bytes), 0);
  EXPECT_EQ(bytes, 512u);
  EXPECT_EQ(log[0], 48);
  // The reply is 48 + 512 = 560 bytes long, so an offset of 400 leaves 160 even though the length
  // field still says 512.
  data_offset = 400;  // 160 bytes of the reply left
  EXPECT_EQ(IdeReadLogExt(&drive, 0, 0, log.data(), &bytes), 0);
  EXPECT_EQ(bytes, 160u);
  // Offset 0 points into the header, 560 is exactly the end with nothing left, and 1 << 40 does
  // not fit in 32 bits. Each must fail and also set the byte count to 0, not leave the 160 from
  // the call before.
  for (ULONGLONG bad : {ULONGLONG{0}, ULONGLONG{560}, ULONGLONG{1} << 40}) {
    data_offset = bad;
    EXPECT_EQ(IdeReadLogExt(&drive, 0, 0, log.data(), &bytes), -1) << bad;
    EXPECT_EQ(bytes, 0u);
  }
  IdeCloseHandle(handle);
}

TEST_F(IdeDeviceReplies, PortsClassifyByBusTypeThenDriver) {
  BYTE bus_type = 11;
  storage_testing::FakeControlDevice port(
      "Scsi5:", [&](DWORD code, Bytes& b) -> storage_testing::ControlReply {
        if (code != kIoctlStorageQueryPropertyCode) return {ERROR_INVALID_FUNCTION, 0};
        b.assign(b.size(), 0);
        // Byte 24 of the storage adapter descriptor is the bus type; 11 is SATA, 3 is ATA and 1 is
        // SCSI.
        b[24] = bus_type;
        return {ERROR_SUCCESS, 32};
      });
  // Writes the Driver value that the classification falls back on. Calling it again for the same
  // port replaces the name. ASSERT_EQ in here leaves the lambda, not the test.
  const auto driver = [](DWORD port, const char* name) {
    HKEY key = nullptr;
    const std::string path = "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " + std::to_string(port);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                   static_cast<DWORD>(std::strlen(name) + 1));
    RegCloseKey(key);
  };
  driver(5, "MegaIDE");
  EXPECT_EQ(IdeQueryPortBusType(5), 11);
  EXPECT_EQ(IdeClassifyPort(5), kIdePortSerial) << "the SATA bus type wins over the driver";
  bus_type = 3;
  EXPECT_EQ(IdeClassifyPort(5), kIdePortSerial);
  // A SCSI bus type says nothing about IDE, so now the driver name decides, and the same port
  // turns from serial into RAID.
  bus_type = 1;
  EXPECT_EQ(IdeClassifyPort(5), kIdePortRaid);
  EXPECT_EQ(IdeQueryPortBusType(6), 127) << "no such port";
  struct Case {
    const char* name;
    DWORD kind;
  } cases[] = {{"atapi", 1},   {"KPZATAPI", 1}, {"mordaxe", 2},
               {"LsiCsb6", 3}, {"storahci", 0}, {"Atapi-extended", 0}};
  for (const Case& c : cases) {
    driver(6, c.name);
    EXPECT_EQ(IdeClassifyPort(6), c.kind) << c.name;
  }
  EXPECT_EQ(IdeClassifyPort(7), kIdePortNone) << "no key";
}

TEST_F(IdeDeviceReplies, TheRaidPassThroughCarriesItsSignature) {
  storage_testing::FakeControlDevice port(
      "Scsi5:", [&](DWORD code, Bytes& b) -> storage_testing::ControlReply {
        if (code != kIoctlScsiPassThroughDirect || b.size() < 56) return {ERROR_INVALID_FUNCTION, 0};
        // The data buffer lies in the caller's memory, as a direct transfer has it.
        BYTE* data = reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(records::GetU64(&b[24])));
        const DWORD size = records::GetU32(&b[12]);
        // Checks the request field by field and refuses it when one is wrong, so the successful
        // IdeIdentify below proves the whole layout: the signature at byte 4, the request code at
        // 16 and the IDENTIFY command 0xEC at 53.
        if (std::memcmp(data + 4, "$XIDE$\0\0", 8) != 0 || b[36] != 0xFF || size != kXideIdentifySize ||
            records::GetU32(data + 16) != kXideIdentify || data[53] != 0xEC || data[52] != 0xB0)
          return {ERROR_INVALID_PARAMETER, 0};
        // The IDENTIFY block starts at byte 57 of the reply and its model at byte 54 of the block.
        // The text has its character pairs swapped and decodes to "QV RAID".
        std::memcpy(data + 57 + 54, "VQR IA D", 8);
        return {ERROR_SUCCESS, 56};
      });
  HANDLE handle = nullptr;
  ASSERT_EQ(IdeOpenPort("\\\\.\\Scsi5:", &handle), 0u);
  IDE_DRIVE drive = Drive(handle);
  drive.kind = kIdePortRaid;
  drive.position = 1;
  Bytes identify(512, 0);
  ASSERT_EQ(IdeIdentify(&drive, identify.data()), 0);
  char model[41];
  IdeDecodeAtaString(model, identify.data() + 54, 40);
  EXPECT_STREQ(model, "QV RAID");
  drive.kind = kIdePortSerial;
  Bytes buffer(kXideControllerSize, 0);
  EXPECT_EQ(IdeXideRequest(&drive, kXideController, kXideControllerSize, buffer.data()), -1) << "kind 3 only";
  IdeCloseHandle(handle);
}

// Parallel ATA: two ports of one standard driver, a disk on the second one.
TEST_F(IdeDeviceReplies, TwoPortsOfOneDriverPairIntoOneController) {
  HKEY system = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &system, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(system);
  // Three ports get the same driver name. Ports 5 and 6 become the two channels of one controller,
  // and port 7 starts another that has no device.
  for (DWORD port : {5u, 6u, 7u}) {
    HKEY key = nullptr;
    const std::string path = "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " + std::to_string(port);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>("atapi"), 6);
    RegCloseKey(key);
  }
  // The high byte of each word is the first character: 0x5041 and 0x5441 spell the serial "PATA".
  // Words 53 and 88 select UDMA 2, which is mode 12, and words 60-61 hold 0x01000000 sectors, 8192
  // MB.
  const Bytes identify = Identify({{10, 0x5041},
                                   {11, 0x5441},
                                   {27, 0x4F4C},
                                   {28, 0x4420},
                                   {53, 4},
                                   {88, 0x043F},
                                   {60, 0x0000},
                                   {61, 0x0100}});
  // A disk at port 6, target 1: IDENTIFY, SMART status, nothing else.
  const auto disk = [&](BYTE port) {
    return [&, port](DWORD code, Bytes& b) -> storage_testing::ControlReply {
      if (code == kIoctlScsiGetAddressCode) {
        b.assign(b.size(), 0);
        // The reply is a SCSI address: its length, then the port at byte 4 and the target at byte
        // 6. The port number is what ties a physical drive to a controller.
        b[0] = 8;
        b[4] = port;
        b[6] = 1;
        return {ERROR_SUCCESS, 8};
      }
      // Request and reply share the buffer, so the command byte at 10 has to be tested before the
      // buffer is cleared. The 528 bytes are a 16-byte header and the 512 bytes of IDENTIFY data.
      if (code == kSmartRcvDriveData && b.size() >= 528 && b[10] == 0xEC) {
        std::fill(b.begin(), b.end(), 0);
        records::PutU32(&b[0], 512);
        std::copy(identify.begin(), identify.end(), b.begin() + 16);
        return {ERROR_SUCCESS, 528};
      }
      if (code == kSmartSendDriveCommand && b.size() >= 24) {
        // 0x4F and 0xC2 in the cylinder registers are the ATA answer for a SMART threshold that is
        // not exceeded.
        b[19] = 0x4F;
        b[20] = 0xC2;
        return {ERROR_SUCCESS, 24};
      }
      return {ERROR_INVALID_FUNCTION, 0};
    };
  };
  storage_testing::FakeControlDevice second("PhysicalDrive3", disk(6));
  storage_testing::FakeControlDevice elsewhere("PhysicalDrive4", disk(9));  // a port of no controller
  // Discovery runs once, at the initialisation, so the registry keys and both devices have to
  // exist before it is called.
  IdeLibraryResetForTesting();
  ASSERT_EQ(IdeLibraryInit(), 0);
  const std::vector<IdeControllerBytes> controllers = Controllers();
  ASSERT_EQ(controllers.size(), 1u) << "ports 5 and 6 paired; port 7, without a disk, dropped";
  EXPECT_EQ(records::GetText(&controllers[0][ctl::kModel], ctl::kModelSize), "Standard IDE Controller");
  EXPECT_EQ(records::GetText(&controllers[0][ctl::kPciLocation], ctl::kPciLocationSize), "");
  const std::vector<AtaDiskBytes> disks = Disks();
  ASSERT_EQ(disks.size(), 1u);
  const AtaDiskBytes& d = disks[0];
  // Port 6 is the second of its pair, which gives channel 3, and target 1 gives device number 3.
  EXPECT_EQ((std::vector<int>{d[ad::kInterface], d[ad::kLinkSpeed], d[ad::kChannel], d[ad::kDeviceNumber],
                              d[ad::kTransferMode], d[ad::kMedia], d[ad::kStatus], d[ad::kSmart]}),
            (std::vector<int>{2, 1, 3, 3, 12, 0, 2, 2}));
  EXPECT_EQ(records::GetText(&d[ad::kSerial], ad::kSerialSize), "PATA");
  EXPECT_EQ(records::GetText(&d[ad::kOsName], ad::kOsNameSize), "Disk 3");
  EXPECT_EQ(U32(d, ad::kCapacityMb), 0x01000000u / 2048);
  EXPECT_EQ(U32(d, ad::kTemperatureThreshold), 60u) << "no temperature answers: 60";
  IdeLibraryResetForTesting();
}

// An IDE RAID port (driver "MegaIDE") with one physical drive and its four members behind the vendor
// pass-through: the controller, a mirrored logical drive whose reply claims nine members, a drive list
// claiming twelve entries.
TEST_F(IdeDeviceReplies, AnIdeRaidControllerItsMembersAndLogicalDrive) {
  HKEY system = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &system, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(system);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 5", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>("MegaIDE"), 8);
  RegCloseKey(key);
  // ATA strings: each pair of characters swapped, blank-padded.
  const auto ata_text = [](BYTE* field, std::size_t size, const std::string& text) {
    std::string padded = text;
    padded.resize(size, ' ');
    for (std::size_t i = 0; i + 1 < size; i += 2) {
      field[i] = static_cast<BYTE>(padded[i + 1]);
      field[i + 1] = static_cast<BYTE>(padded[i]);
    }
  };
  // The serial in a member entry is in plain order with trailing blanks, while IDENTIFY carries it
  // swapped. The two can match only after both are decoded and trimmed, and that match ties an
  // entry to a disk.
  const auto member_entry = [](BYTE* entry, int position) {
    std::memcpy(entry + 2, "RAID MEMBER", 11);
    const std::string serial = "RM" + std::to_string(position) + "   ";
    std::memcpy(entry + 83, serial.data(), serial.size());
  };
  int logical_calls = 0;
  storage_testing::FakeControlDevice drive(
      "PhysicalDrive2", [&](DWORD code, Bytes& b) -> storage_testing::ControlReply {
        if (code == kIoctlScsiGetAddressCode) {
          b.assign(b.size(), 0);
          b[4] = 5;
          return {ERROR_SUCCESS, 8};
        }
        if (code != kIoctlScsiPassThroughDirect || b.size() < 56) return {ERROR_INVALID_FUNCTION, 0};
        BYTE* data = reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(records::GetU64(&b[24])));
        const DWORD size = records::GetU32(&b[12]);
        if (std::memcmp(data + 4, "$XIDE$", 6) != 0) return {ERROR_INVALID_PARAMETER, 0};
        switch (records::GetU32(data + 16)) {
          case kXideController:
            records::PutU32(data + 28, 1);
            // Bus, device and function of the controller; they appear in hexadecimal in the
            // location text, "0000:3B:1F.2".
            data[72] = 0x3B;
            data[73] = 0x1F;
            data[74] = 2;
            records::PutU32(data + 76, kIdeRaidIdentityB);
            break;
          case kXideIdentify: {
            // The caller chooses the member by position, so one physical drive answers for four
            // disks, with serials RM0 to RM3.
            const BYTE position = data[28];
            BYTE* identify = data + 57;
            ata_text(identify + 54, 40, "RAID MEMBER");
            ata_text(identify + 20, 20, "RM" + std::to_string(position));
            records::PutU16(identify + 2 * 61, 0x0010);
            break;
          }
          case kXideSmartStatus:
            data[29] = data[28] == 3 ? 5 : 4;  // the fourth member's threshold exceeded
            break;
          case kXideDriveList:
            records::PutU32(data + 40, 8);
            records::PutU32(data + 52, 12);  // more than the 8 that fit
            // The one filled entry is the eighth, the last that fits, so the spare is found only
            // if the reading covers all eight and stops before the twelve claimed. Its serial RM2
            // makes the third disk the spare.
            member_entry(data + kXideListEntries + kXideEntrySize * 7, 2);
            break;
          case kXideLogicalDrive:
            ++logical_calls;
            // Logical drive 0 is the only one that exists; any other number is answered with 255
            // at byte 64.
            if (records::GetU32(data + 60) != 0 || size != kXideLogicalDriveSize) {
              records::PutU32(data + 64, 255);
              break;
            }
            records::PutU32(data + 32, 1);
            records::PutU32(data + 36, 1);  // RAID level 1
            // These values return in the record in other units: the stripe of 128 sectors as 64
            // KB, and the size of 2048 << 10 as 2048 MB.
            records::PutU32(data + 40, 128);
            records::PutU32(data + 48, 9);
            records::PutU32(data + 52, 2048 << 10);
            records::PutU32(data + 56, 0);
            // The third entry carries the serial RM9, which no disk has. It is left out of the
            // member list, which therefore holds 0, 1 and 3.
            for (int m = 0; m < 4; ++m)
              member_entry(data + kXideMembers + kXideEntrySize * static_cast<std::size_t>(m),
                           m == 2 ? 9 : m);
            break;
          default:
            return {ERROR_INVALID_FUNCTION, 0};
        }
        return {ERROR_SUCCESS, 56};
      });
  IdeLibraryResetForTesting();
  ASSERT_EQ(IdeLibraryInit(), 0);
  const std::vector<IdeControllerBytes> controllers = Controllers();
  ASSERT_EQ(controllers.size(), 1u);
  EXPECT_EQ(records::GetText(&controllers[0][ctl::kModel], ctl::kModelSize), "QV IDE RAID 133 Controller");
  EXPECT_EQ(records::GetText(&controllers[0][ctl::kPciLocation], ctl::kPciLocationSize), "0000:3B:1F.2");
  EXPECT_EQ(records::GetText(&controllers[0][ctl::kFirmware], ctl::kFirmwareSize), "") << "no option ROM";
  const std::vector<AtaDiskBytes> disks = Disks();
  ASSERT_EQ(disks.size(), 4u);
  std::vector<std::vector<int>> bytes;
  for (const AtaDiskBytes& d : disks)
    bytes.push_back({d[ad::kChannel], d[ad::kDeviceNumber], d[ad::kMember], d[ad::kSpare], d[ad::kStatus],
                     d[ad::kOsName]});
  // Positions 0 to 3 become channel 2, 2, 3, 3 and device 2, 3, 2, 3. In the member and spare
  // columns 2 means yes and 3 means no, so the third disk is a spare and not a member. The fourth
  // disk's status 3 comes from its SMART answer.
  EXPECT_EQ(bytes, (std::vector<std::vector<int>>{
                       {2, 2, 2, 3, 2, 0}, {2, 3, 2, 3, 2, 0}, {3, 2, 3, 2, 2, 0}, {3, 3, 2, 3, 3, 0}}))
      << "channel by position, members of the logical drive, the listed spare, no name for parallel members";
  EXPECT_EQ(Controllers()[0][ctl::kCondition], 3);
  const Bytes logical = Value("SYSTEM\\QVTLRStorage\\Ide\\LogicalDrive", "LogicalDrive000");
  ASSERT_EQ(logical.size(), logical_drive_record::kSize);
  EXPECT_EQ((std::vector<int>(logical.begin(), logical.begin() + 6)), (std::vector<int>{0, 0, 2, 2, 2, 255}));
  EXPECT_EQ(records::GetU32(&logical[logical_drive_record::kSizeMb]), 2048u);
  EXPECT_EQ(records::GetU32(&logical[logical_drive_record::kStripeKb]), 64u);
  EXPECT_EQ((std::vector<int>(logical.begin() + logical_drive_record::kMembers,
                              logical.begin() + logical_drive_record::kMembers + 4)),
            (std::vector<int>{3, 0, 1, 3}))
      << "three members matched of the four entries that fit";
  // The system sees the array and not its disks, so the name from PhysicalDrive2 goes to the
  // logical drive while the members stay without one.
  EXPECT_EQ(records::GetText(&logical[logical_drive_record::kOsName], 12), "Disk 2");
  EXPECT_GT(logical_calls, 8);
  IdeLibraryResetForTesting();
}

// An option ROM in a 64 KB image.
Bytes Rom(const char* family, BYTE blocks, std::size_t version_at, const char* banner) {
  // The header is the 0x55 0xAA signature, the ROM length in 512-byte blocks at byte 2 and the
  // family text at byte 6. The positions are not checked here, so the banner has to fit within the
  // 64 KB.
  Bytes image(0x10000, 0);
  image[0] = 0x55;
  image[1] = 0xAA;
  image[2] = blocks;
  std::memcpy(&image[6], family, std::strlen(family));
  std::memcpy(&image[version_at], banner, std::strlen(banner));
  return image;
}

TEST(IdeOptionRom, BannerVersionTexts) {
  // 64 blocks are 32 KB, so the banner at 0x400 lies inside the searched range. The text ends at
  // 13 characters even when the capacity of 17 would hold 16, and a smaller capacity shortens it
  // further.
  const std::string raid = std::string(kIdeRaidRomBanner.version_prefix) + "3.14.159.26535 build";
  const Bytes image = Rom(kIdeRaidRomBanner.family, 64, 0x400, raid.c_str());
  char text[17];
  EXPECT_EQ(ParseIdeOptionRom(image.data(), 0x10000, 17, text, kIdeRaidIdentityA), 0);
  EXPECT_STREQ(text, "3.14.159.2653") << "capacity 17: 13 characters";
  EXPECT_EQ(ParseIdeOptionRom(image.data(), 0x10000, 10, text, kIdeRaidIdentityB), 0);
  EXPECT_STREQ(text, "3.14.159.") << "capacity 10: 9 characters and the terminator";
  EXPECT_EQ(ParseIdeOptionRom(image.data(), 0x10000, 17, text, 0x12345678), -1) << "the other family";
  // One block is 512 bytes and the banner is at 1024, so it is in the buffer but outside the
  // length the ROM declares.
  EXPECT_EQ(ParseIdeOptionRom(Rom(kIdeRaidRomBanner.family, 1, 0x400, raid.c_str()).data(), 0x10000, 17, text,
                              kIdeRaidIdentityA),
            -1)
      << "searched only over byte 2 x 512";
  // 255 blocks claim 130,560 bytes, more than the 65,536 in the buffer, so the buffer size has to
  // limit the search as well. The prefix starts five bytes before that end.
  Bytes end = Rom(kIdeRaidRomBanner.family, 255, 0x100, "");
  std::memcpy(&end[0x10000 - 5], kIdeRaidRomBanner.version_prefix, 5);
  EXPECT_EQ(ParseIdeOptionRom(end.data(), 0x10000, 17, text, kIdeRaidIdentityA), -1)
      << "a prefix cut by the end of the 64 KB";
}

TEST(IdeOptionRom, WithoutPhysicalMemoryNothingIsRead) {
  winhost::testing::TempHostWithEmptyMachine host;
  BYTE buffer[4] = {};
  EXPECT_EQ(ReadPhysicalMemory(0xC8001, sizeof buffer, buffer), 1) << "no physical memory described";
  // The text starts out empty and must still be empty after the failed search.
  char text[17] = {};
  EXPECT_NE(FindIdeRaidBiosVersion(17, text, kIdeRaidIdentityA), 0);
  EXPECT_STREQ(text, "");
}

TEST(IdeOptionRom, TheScanFindsTheRomAtItsTwoKilobyteStep) {
  winhost::testing::TempHostWithEmptyMachine host;
  const std::string raid = std::string(kIdeRaidRomBanner.version_prefix) + "2.07.1";
  // Four blocks are 2048 bytes, and the image is cut to just that length, so the header and the
  // file agree.
  Bytes rom = Rom(kIdeRaidRomBanner.family, 4, 0x40, raid.c_str());
  rom.resize(2048);
  const std::string dir = host.path() + "/machine";
  // The streams are temporaries, so each file is flushed and closed at the end of its statement,
  // before the first read of physical memory.
  std::ofstream(dir + "/rom.bin", std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), 2048);
  std::ofstream(dir + "/machine.json")
      << R"({"physical_memory": [{"address": "0xC8800", "file": "rom.bin"}]})";
  BYTE bytes[3] = {};
  // The read starts one byte into the ROM, so it returns the second signature byte, the block
  // count 4 and a zero.
  EXPECT_EQ(ReadPhysicalMemory(0xC8801, sizeof bytes, bytes), 0) << "an address inside a page";
  EXPECT_EQ((std::vector<int>(bytes, bytes + 3)), (std::vector<int>{0xAA, 4, 0}));
  char text[17] = {};
  // 0xC8800 is not on a 4 KB boundary, so a scan in steps of whole pages would miss this ROM.
  EXPECT_EQ(FindIdeRaidBiosVersion(17, text, kIdeRaidIdentityA), 0);
  EXPECT_STREQ(text, "2.07.1");
}

}  // namespace
