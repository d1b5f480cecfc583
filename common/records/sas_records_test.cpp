// The SAS and box records as their writer fills them: the bytes at the places the layouts fix, and what
// the storage agent reads at its own (sometimes wider) fields.
#include "common/records/sas_records.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/record_bytes.h"
#include "common/records/storage_system.h"

namespace {

using namespace std::string_literals;
using Bytes = std::vector<BYTE>;

// Expects exactly the given nonzero bytes, everything else zero.
void ExpectBytes(const Bytes& record, const std::map<std::size_t, std::string>& runs) {
  Bytes expected(record.size(), 0);
  for (const auto& [offset, run] : runs) {
    // A failed ASSERT returns from this helper only, not from the calling test, so the agent-side
    // checks after the call still run. Testing the end of the run first keeps std::copy from
    // writing past the buffer when a run doesn't fit the record.
    ASSERT_LE(offset + run.size(), expected.size());
    std::copy(run.begin(), run.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  // Stops at the first differing offset and prints it, since a misplaced field would otherwise
  // report every byte it shifted.
  for (std::size_t i = 0; i < record.size(); ++i)
    ASSERT_EQ(record[i], expected[i]) << "offset " << i;
}

// The expected offsets are spelled as plain numbers, not as the layout's constants. If a constant
// moves, writer and reader would still agree with each other, and only the literal offsets show
// that stored records changed.
TEST(SasRecords, HbaGoldenBytes) {
  namespace r = sas_hba_record;
  Bytes record(r::kSize, 0);
  records::PutU32(&record[r::kController], 0x02);
  records::PutText(&record[r::kLocation], r::kLocationSize, "Slot 1");
  // Offset 132 is the writer's slot byte but also the last byte of the agent's 129-byte text field
  // at 4. A nonzero value here shows that the agent's read ends at the NUL after "Slot 1" and
  // doesn't take this byte in.
  record[r::kPciSlot] = 1;
  record[r::kModel] = 11;
  record[r::kStatusA] = 2;
  record[r::kCondition] = 3;
  record[r::kStatusB] = 2;
  records::PutText(&record[r::kFirmware], r::kFirmwareSize, "16.0.1.0");
  records::PutText(&record[r::kBios], r::kBiosSize, "8.37.0.0");
  // 80 characters and the NUL fill the writer's 81 bytes, 173 to 253. The agent's field runs two
  // bytes further, to 255, and those stay zero, so both read the same text.
  records::PutText(&record[r::kSerial], r::kSerialSize, std::string(90, 'S'));  // cut to 80
  records::PutText(&record[r::kPciLocation], r::kPciLocationSize, "0000:17:00.0");
  ExpectBytes(record, {{0, "\x02"},
                       {4, "Slot 1"},
                       {132, "\x01\x0B\x02\x03\x02"},
                       {139, "16.0.1.0"},
                       {156, "8.37.0.0"},
                       {173, std::string(80, 'S')},
                       {256, "0000:17:00.0"}});
  // The agent's fields.
  EXPECT_EQ(records::GetText(&record[r::kText2], r::kText2Size), "Slot 1");
  EXPECT_EQ(records::GetText(&record[r::kText7], r::kText7Size), std::string(80, 'S'));
  EXPECT_EQ(record[r::kColumn3], 11);
  // The agent's column numbers don't follow the byte order: column 4 is at 136, after columns 5
  // and 6 at 134 and 135.
  EXPECT_EQ(record[r::kColumn4], 2);
  EXPECT_EQ(record[r::kColumn6], 3);
  EXPECT_EQ(records::GetText(&record[r::kText10], r::kText10Size), "0000:17:00.0");
}

TEST(SasRecords, PhyDrvGoldenBytes) {
  namespace r = sas_phy_drv_record;
  Bytes record(r::kSize, 0);
  records::PutU32(&record[r::kController], 2);
  records::PutU32(&record[r::kDrive], 7);
  // Stored low byte first as 33 22 11 00. The expected run lists three bytes and leaves the top
  // one to the zero default.
  records::PutU32(&record[r::kCapacityMib], 0x00112233);
  records::PutU32(&record[r::kGrownDefects], 5);
  // Offsets 18 to 22 are compared as one run in which prediction (19) and configuration (21) stay
  // zero. That run needs the s suffix: a plain literal would end at its first NUL and check only
  // the 0A.
  record[r::kStatus] = 10;
  record[r::kCondition] = 3;
  record[r::kRotation] = 5;
  record[r::kDriveType] = 2;
  records::PutText(&record[r::kLocation], r::kLocationSize, "Port 1I Box 1 Bay 3");
  // The trailing blanks are part of the expected bytes, so PutText must store padded text as
  // given, without trimming.
  records::PutText(&record[r::kModel], r::kModelSize, "ACME    SSD800          ");
  // Sixteen digits and the NUL use all 17 bytes, 339 to 355; the next byte is already the solid
  // state field.
  records::PutText(&record[r::kSasAddress], r::kSasAddressSize, "5000C50012345678");
  records::PutU32(&record[r::kPowerOnHours], 0xFFFFFFFF);
  record[r::kSlotState] = 4;
  records::PutText(&record[r::kEnclosureSerial], r::kEnclosureSerialSize, "ENC0001");
  ExpectBytes(record, {{0, "\x02"},
                       {4, "\x07"},
                       {8, "\x33\x22\x11"},
                       {12, "\x05"},
                       {18, "\x0A\x00\x03\x00\x05"s},
                       {26, "\x02"},
                       {155, "Port 1I Box 1 Bay 3"},
                       {236, "ACME    SSD800          "},
                       {339, "5000C50012345678"},
                       {358, "\xFF\xFF\xFF\xFF"},
                       {389, "\x04"},
                       {434, "ENC0001"}});
  EXPECT_EQ(records::GetU32(&record[r::kColumn8]), 0x00112233u);
  EXPECT_EQ(records::GetText(&record[r::kText3], r::kText3Size), "Port 1I Box 1 Bay 3");
  EXPECT_EQ(records::GetText(&record[r::kText17], r::kText17Size), "5000C50012345678");
  EXPECT_EQ(records::GetText(&record[r::kText31], r::kText31Size), "ENC0001");
}

TEST(SasRecords, LogDrvGoldenBytes) {
  namespace r = sas_log_drv_record;
  Bytes record(r::kSize, 0);
  records::PutU32(&record[r::kController], 2);
  records::PutU32(&record[r::kDrive], 1);
  // The four FF bytes at 16 run straight into the percent byte at 20, also FF, so the expected run
  // shows five in a row before RAID level 3 and state 2.
  records::PutU32(&record[r::kWorkDrive], 0xFFFFFFFF);
  record[r::kPercent] = 255;
  record[r::kRaidLevel] = 3;
  record[r::kState] = 2;
  // The 11 characters kept end at 162 and the NUL is at 163. Byte 164 belongs only to the agent's
  // 13-byte field and stays zero.
  records::PutText(&record[r::kName], r::kNameSize, "Disk 12345678901");  // cut to 11
  record[r::kStatus] = 2;
  // The count takes 166 to 169, so the first member is at 170 and the second at 174. Its low byte
  // directly follows the status at 165, which is why both appear in one run. The spare list is
  // left at count zero.
  records::PutU32(&record[r::kMembers], 2);
  records::PutU32(&record[r::kMembers + 4], 3);
  records::PutU32(&record[r::kMembers + 8], 4);
  ExpectBytes(record, {{0, "\x02"},
                       {4, "\x01"},
                       {16, "\xFF\xFF\xFF\xFF\xFF\x03\x02"},
                       {152, "Disk 123456"},
                       {165, "\x02\x02"},
                       {170, "\x03"},
                       {174, "\x04"}});
  EXPECT_EQ(records::GetText(&record[r::kText11], r::kText11Size), "Disk 123456");
  EXPECT_EQ(records::GetU32(&record[r::kList9]), 2u);
}

TEST(SasRecords, TapeDrvGoldenBytes) {
  namespace r = sas_tape_drv_record;
  Bytes record(r::kSize, 0);
  records::PutU32(&record[r::kController], 2);
  records::PutU32(&record[r::kNumber], 5);
  // Presence is at 8 and status at 11; the two bytes between them must stay zero, so the expected
  // run again carries the s suffix for its embedded NULs.
  record[r::kPresent] = 2;
  record[r::kStatus] = 2;
  records::PutText(&record[r::kAdapterLocation], r::kAdapterLocationSize, "Slot 1");
  records::PutText(&record[r::kLocation], r::kLocationSize, "Device 5");
  records::PutText(&record[r::kIdentity], r::kIdentitySize, "ACME LTO-9 TAPE");
  // Four characters are the most this 5-byte field holds. The four bytes after it, 355 to 358,
  // belong to no field and are checked as zero.
  records::PutText(&record[r::kRevision], r::kRevisionSize, "A1B2");
  records::PutText(&record[r::kSerial], r::kSerialSize, "TP12345");
  records::PutText(&record[r::kSasAddress], r::kSasAddressSize, "500104F000ABCDEF");
  ExpectBytes(record, {{0, "\x02"},
                       {4, "\x05"},
                       {8, "\x02\x00\x00\x02"s},
                       {12, "Slot 1"},
                       {140, "Device 5"},
                       {221, "ACME LTO-9 TAPE"},
                       {350, "A1B2"},
                       {359, "TP12345"},
                       {424, "500104F000ABCDEF"}});
}

TEST(SasRecords, BoxGoldenBytes) {
  namespace r = box_record;
  Bytes record(r::kSize, 0);
  record[r::kBoxNumber] = 1;
  record[r::kOne2] = 1;
  records::PutText(&record[r::kProduct], r::kProductSize, "ENCL 8 BAY");
  records::PutText(&record[r::kRevision], r::kRevisionSize, "0102");
  records::PutText(&record[r::kVendor], r::kVendorSize, "ACME");
  record[r::kFanStatus] = 2;
  record[r::kBayCount] = 8;
  records::PutU32(&record[r::kController], 2);
  records::PutText(&record[r::kPortName], r::kPortNameSize, "1I");
  record[r::kBoxOnPort] = 1;
  records::PutText(&record[r::kLocation], r::kLocationSize, "Port 1I Box 1");
  record[r::kBaysReported] = 1;
  // Entry 8 of the status array lands at 459, so the array starts at 451, right after the byte at
  // 450.
  record[r::kBayStatus + 8] = 1;
  ExpectBytes(record, {{1, "\x01\x01"},
                       {3, "ENCL 8 BAY"},
                       {20, "0102"},
                       {28, "ACME"},
                       {37, "\x02"},
                       {43, "\x08"},
                       {76, "\x02"},
                       {212, "1I"},
                       {216, "\x01"},
                       {224, "Port 1I Box 1"},
                       {450, "\x01"},
                       {459, "\x01"}});
  // The agent's and the bridge's view of the same bytes.
  EXPECT_EQ(records::GetU32(&record[r::kIndex1]), 2u);
  EXPECT_EQ(record[r::kIndex2], 1);
  EXPECT_EQ(records::GetText(&record[r::kText5], r::kText5Size), "0102");
  // Bay count is the only byte in this record with the value 8, so this passes only if column 13
  // maps to offset 43.
  EXPECT_EQ(record[r::ByteColumnOffset(13)], 8);
  EXPECT_EQ(records::GetText(&record[r::kText23], r::kText23Size), "Port 1I Box 1");
}

}  // namespace
