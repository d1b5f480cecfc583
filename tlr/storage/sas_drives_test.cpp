/*
 * Hand-built replies and tables of cases pin the exact results of the drive decoders and status
 * rules, with no device involved. Several decoders also get a reply cut just below the length they
 * need, so the boundary itself is fixed. GeometryPage and WearPage build the two larger pages, and
 * the smaller replies are written inline. The tests share no state and can run in any order.
 */
#include "tlr/storage/sas_drives.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/record_bytes.h"
#include "platform/devio/csmi.h"

namespace {

using Bytes = std::vector<BYTE>;

TEST(SasDrives, Capacity) {
  struct Case {
    ULONGLONG last_lba;
    DWORD block;
    DWORD mib;
  };
  // The two rows held at the maximum overflow in different places: ~0 + 1 wraps to zero blocks in
  // 64 bits, and 2^44 blocks of nearly 2^32 bytes pass 64 bits in the product.
  const Case cases[] = {
      {2097151, 512, 1024},            // 1 GiB of 512-byte blocks
      {2097151, 520, 1040},            // 520-byte blocks: not 1048576 / 520 (2016) per MiB
      {262143, 4096, 1024},            // 4 KiB blocks
      {1023, 2097152, 2048},           // 2 MiB blocks (a per-MiB divisor of 0)
      {0x1FFFFFFFFull, 512, 4194304},  // beyond 32-bit blocks
      {0, 0, 0},                       // no block length
      {~0ULL, 4096, 0xFFFFFFFFu},      // held at the field's maximum
      {0xFFFFFFFFFFFull, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {9, 512, 0},  // below 1 MiB
  };
  for (const Case& c : cases)
    EXPECT_EQ(SasCapacityMib(c.last_lba, c.block), c.mib) << c.last_lba << " x " << c.block;
  // Both fields are big-endian: 00 1F FF FF is the last block and 00 00 02 08 is 520. With 7 bytes
  // the block length is incomplete, so nothing is decoded.
  const BYTE rc10[] = {0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x08};
  auto capacity = SasDecodeReadCapacity10(rc10, sizeof rc10);
  ASSERT_TRUE(capacity);
  EXPECT_EQ(capacity->last_lba, 0x1FFFFFu);
  EXPECT_EQ(capacity->block_length, 520u);
  EXPECT_FALSE(SasDecodeReadCapacity10(rc10, 7));
  // The last block takes eight bytes here and lies just above 32 bits, so a decoder that kept the
  // low half would return 0.
  const BYTE rc16[] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x10, 0};
  capacity = SasDecodeReadCapacity16(rc16, sizeof rc16);
  ASSERT_TRUE(capacity);
  EXPECT_EQ(capacity->last_lba, 0x100000000ull);
  EXPECT_EQ(capacity->block_length, 4096u);
  EXPECT_FALSE(SasDecodeReadCapacity16(rc16, 11));
}

// MODE SENSE(6) page 0x04 with the rotation rate at data bytes 24 and 25.
Bytes GeometryPage(DWORD rpm, BYTE page_length = 22) {
  // A 4-byte mode header comes before the 24 bytes of the page, which are two header bytes and the
  // 22 that page_length declares. Changing page_length alters the claim but not the buffer size.
  Bytes data(4 + 24, 0);
  data[4] = 0x04;
  data[5] = page_length;
  data[24] = static_cast<BYTE>(rpm >> 8);
  data[25] = static_cast<BYTE>(rpm);
  return data;
}

TEST(SasDrives, RotationClass) {
  struct Case {
    DWORD rpm;
    BYTE rotation;
  };
  // The rates probe both sides of the bands: 6801 still counts as 7200 and 7600 no longer does,
  // while 14250 falls between the 10000 and 15000 classes and gives 1.
  for (const Case& c :
       {Case{5400, 1}, Case{7200, 2}, Case{10000, 3}, Case{15000, 4}, Case{6801, 2}, Case{7600, 1},
        Case{9501, 3}, Case{10599, 3}, Case{14250, 1}, Case{15799, 4}, Case{1, 1}}) {
    const Bytes page = GeometryPage(c.rpm);
    EXPECT_EQ(SasRotationClass(page.data(), page.size()), c.rotation) << c.rpm;
  }
  // All bytes are present, but the page declares 21 instead of 22, so the page's own length has to
  // be honoured as well as the reply's.
  const Bytes short_page = GeometryPage(7200, 21);
  EXPECT_EQ(SasRotationClass(short_page.data(), short_page.size()), 1);
  // 25 bytes end after the high byte of the rate at offset 24; its low byte is missing.
  const Bytes page = GeometryPage(7200);
  EXPECT_EQ(SasRotationClass(page.data(), 25), 1) << "reply shorter than the rate";
}

TEST(SasDrives, ExceptionsAndPrediction) {
  // Byte 6 is the third byte of the page behind the 4-byte mode header. An all-zero reply
  // therefore means enabled, and a reply of 6 bytes stops just before the flag.
  BYTE mode[12] = {};
  EXPECT_EQ(SasExceptionReporting(mode, sizeof mode), 3);
  mode[6] = 0x08;
  EXPECT_EQ(SasExceptionReporting(mode, sizeof mode), 2);
  EXPECT_EQ(SasExceptionReporting(nullptr, 0), 1);
  EXPECT_EQ(SasExceptionReporting(mode, 6), 1);
  // The page header and the parameter header take four bytes each, so the code is at byte 8 and
  // its qualifier at byte 9. Qualifier 0x10 gives 3 + 1 = 4 and 0xFF gives 3 + 15 = 18; nine bytes
  // lack the qualifier and count as no reply.
  BYTE log[12] = {0x2F, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 0};
  EXPECT_EQ(SasFailurePrediction(log, sizeof log), 2);
  log[8] = 0x5D;
  log[9] = 0x10;
  EXPECT_EQ(SasFailurePrediction(log, sizeof log), 4);
  log[9] = 0xFF;
  EXPECT_EQ(SasFailurePrediction(log, sizeof log), 18);
  EXPECT_EQ(SasFailurePrediction(log, 9), 1);
}

TEST(SasDrives, GrownDefects) {
  struct Case {
    BYTE format;
    DWORD length;
    std::optional<DWORD> count;
  };
  // The format sets the entry size: 40 bytes hold ten 4-byte entries for formats 0 and 6, or five
  // 8-byte ones for 4 and 5. Format 3 yields a count of 0, which is distinct from the empty result
  // for a zero length.
  for (const Case& c : {Case{0, 40, 10u}, Case{6, 40, 10u}, Case{4, 40, 5u}, Case{5, 40, 5u}, Case{3, 40, 0u},
                        Case{0, 0, std::nullopt}}) {
    const BYTE data[4] = {0, static_cast<BYTE>(0x08 | c.format), static_cast<BYTE>(c.length >> 8),
                          static_cast<BYTE>(c.length)};
    EXPECT_EQ(SasGrownDefects(data, 4), c.count) << int{c.format} << " " << c.length;
  }
  const BYTE data[4] = {0, 0, 0, 8};
  EXPECT_FALSE(SasGrownDefects(data, 3));
}

Bytes WearPage(DWORD hours, DWORD used, bool wear_out, const char* signature = kSasWearSignature) {
  // Hours and wear are written as big-endian 16-bit values. The page is longer than needed: the
  // signature ends at byte 68, and that is why a length of 67 is refused below.
  Bytes page(80, 0);
  page[14] = wear_out ? 0x08 : 0;
  page[18] = static_cast<BYTE>(hours >> 8);
  page[19] = static_cast<BYTE>(hours);
  page[26] = static_cast<BYTE>(used >> 8);
  page[27] = static_cast<BYTE>(used);
  std::memcpy(&page[64], signature, 4);
  return page;
}

TEST(SasDrives, Wear) {
  struct Case {
    const char* name;
    DWORD hours, used;
    bool wear_out;
    DWORD remaining;
    BYTE status;
    bool worn_out;
  };
  // The expected remaining hours are hours x (10000 - used) / used, rounded down: 5000 x 400 /
  // 9600 is 208. High wear outranks the 56-day limit of 1344 hours, so 208 hours at 96 percent is
  // status 4 and not 3. Wear above 10000 must end at 0 hours and not wrap.
  const Case cases[] = {
      {"a quarter used", 5000, 2500, false, 15000, 2, false},
      {"96 percent", 5000, 9600, false, 208, 4, false},
      {"98.5 percent", 5000, 9850, false, 76, 5, false},
      {"all used, flagged", 5000, 10000, true, 0, 6, true},
      {"all used, not flagged", 5000, 10000, false, 0, 5, false},
      {"under 56 days left", 1000, 5000, false, 1000, 3, false},
      {"no hours yet", 0, 100, false, kUnknownFigure, 2, false},
      {"hours unknown", 0xFFFF, 100, false, kUnknownFigure, 1, false},
      {"wear beyond range", 100, 0x8000, false, kUnknownFigure, 1, false},
      {"more than all used", 5000, 20000, true, 0, 6, true},
  };
  for (const Case& c : cases) {
    const Bytes page = WearPage(c.hours, c.used, c.wear_out);
    auto wear = SasDecodeWearPage(page.data(), page.size());
    ASSERT_TRUE(wear) << c.name;
    EXPECT_EQ(wear->remaining_hours, c.remaining) << c.name;
    EXPECT_EQ(wear->wear_status, c.status) << c.name;
    EXPECT_EQ(wear->worn_out, c.worn_out) << c.name;
  }
  const Bytes older = WearPage(5000, 2500, false, "QVWA");
  EXPECT_FALSE(SasDecodeWearPage(older.data(), older.size())) << "signature sorts below";
  // A later signature is accepted, so the comparison is by order and not for equality.
  const Bytes newer = WearPage(5000, 2500, false, "QVWZ");
  EXPECT_TRUE(SasDecodeWearPage(newer.data(), newer.size()));
  EXPECT_FALSE(SasDecodeWearPage(newer.data(), 67));
}

TEST(SasDrives, StatusRules) {
  // Missing once: 2 -> 6, 4 -> 8, ...; removed codes and 0/1 stay.
  const std::pair<BYTE, BYTE> missing[] = {{2, 6},   {3, 7}, {4, 8}, {5, 9}, {10, 11},
                                           {12, 13}, {0, 0}, {1, 1}, {6, 6}};
  for (auto [before, after] : missing)
    EXPECT_EQ(SasMissingStatus(before), after) << int{before};
  const std::pair<BYTE, BYTE> conditions[] = {{2, 2},  {3, 3},  {10, 3}, {12, 3}, {4, 4}, {9, 4},
                                              {11, 4}, {13, 4}, {1, 1},  {0, 1},  {14, 1}};
  for (auto [status, condition] : conditions)
    EXPECT_EQ(SasDriveCondition(status), condition) << int{status};
  // Slot state 4 leaves the status alone and a prediction of 2 does not change it, so the first
  // two calls isolate the missing model and the missing capacity.
  EXPECT_EQ(SasDriveStatus(2, true, 100, 2, 4), 4);
  EXPECT_EQ(SasDriveStatus(2, false, 0, 2, 4), 5);
  EXPECT_EQ(SasDriveStatus(2, false, 0, 2, 3), 5) << "no capacity wins over the slot";
  EXPECT_EQ(SasDriveStatus(2, false, 100, 3, 4), 3);
  EXPECT_EQ(SasDriveStatus(2, false, 100, 2, 3), 12);
  EXPECT_EQ(SasDriveStatus(2, false, 100, 2, 4), 2);
}

TEST(SasDrives, RaidBuffers) {
  namespace rc = csmi::raid_config;
  // 200 is the 64 bytes of the set plus one 136-byte drive entry, so a further drive adds 136.
  EXPECT_EQ(SasRaidConfigSize(1), 200u);
  EXPECT_EQ(SasRaidConfigSize(0), 200u) << "room for the set and one drive";
  EXPECT_EQ(SasRaidConfigSize(20), 19u * 136 + 200);
  EXPECT_EQ(SasRaidConfigSize(0xFFFFFFFF), 127u * 136 + 200) << "held to 128 drives";
  Bytes buffer(SasRaidConfigSize(20), 0);
  buffer[rc::kDriveCount] = 20;
  EXPECT_EQ(SasRaidDriveEntries(buffer.data(), buffer.size(), buffer.size()), 20u);
  // The 10 bytes after the third entry are part of a fourth, which must not be counted.
  EXPECT_EQ(SasRaidDriveEntries(buffer.data(), buffer.size(), 64 + 136 * 3 + 10), 3u) << "short reply";
  buffer[rc::kDriveCount] = 200;
  EXPECT_EQ(SasRaidDriveEntries(buffer.data(), buffer.size(), buffer.size()), 20u)
      << "count beyond the buffer";
  EXPECT_EQ(SasRaidDriveEntries(buffer.data(), buffer.size(), 10), 0u);

  const std::pair<BYTE, BYTE> levels[] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {8, 7}, {6, 1}, {0, 1}};
  for (auto [type, level] : levels)
    EXPECT_EQ(SasRaidLevel(type), level) << int{type};
  const std::pair<BYTE, BYTE> statuses[] = {{0, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 6}, {5, 1}};
  for (auto [csmi_status, status] : statuses)
    EXPECT_EQ(SasRaidSetStatus(csmi_status), status);
  const std::pair<BYTE, BYTE> states[] = {{2, 2}, {3, 3}, {4, 3}, {5, 4}, {6, 4}, {1, 1}};
  for (auto [status, state] : states)
    EXPECT_EQ(SasRaidSetState(status), state);
  // Codes 0 and 1 share a status, and the unlisted 9 falls back to 1.
  EXPECT_EQ(SasRaidDriveStatus(0), 2);
  EXPECT_EQ(SasRaidDriveStatus(1), 2);
  EXPECT_EQ(SasRaidDriveStatus(2), 5);
  EXPECT_EQ(SasRaidDriveStatus(3), 3);
  EXPECT_EQ(SasRaidDriveStatus(9), 1);
  EXPECT_EQ(SasRaidDriveConfiguration(1), 2);
  EXPECT_EQ(SasRaidDriveConfiguration(2), 3);
  EXPECT_EQ(SasRaidDriveConfiguration(0), 4);
}

TEST(SasDrives, PortNames) {
  struct Case {
    BYTE model, phy;
    std::string name;
    bool internal;
  };
  const Case cases[] = {
      {3, 0, "2I", true},   {3, 4, "1I", true},  {4, 1, "1I", true},   {4, 5, "??", true},
      {5, 3, "2I", true},   {5, 4, "1E", false}, {6, 0, "1I", true},   {7, 0, "1E", false},
      {7, 7, "2E", false},  {8, 0, "2E", false}, {8, 4, "1E", false},  {2, 0, "??", false},
      {9, 0, "??", true},   {13, 4, "??", true}, {13, 0, "??", false}, {13, 8, "??", false},
      {10, 0, "??", false},
  };
  for (const Case& c : cases) {
    // The name in the case is a std::string, so the text is compared and not the pointer.
    EXPECT_EQ(SasPortName(c.model, c.phy), c.name) << int{c.model} << "/" << int{c.phy};
    EXPECT_EQ(SasIsInternalPort(c.model, c.phy), c.internal) << int{c.model} << "/" << int{c.phy};
  }
}

TEST(SasDrives, SerialFromVpd) {
  Bytes page = {0, 0x80, 0, 12};
  const std::string serial = "  SN 1234 AB";
  page.insert(page.end(), serial.begin(), serial.end());
  char out[41];
  SasSerialFromVpd(page.data(), page.size(), out, sizeof out);
  EXPECT_STREQ(out, "SN1234AB");
  // Nine bytes are the 4-byte header and five characters, two blanks, "SN" and a blank.
  SasSerialFromVpd(page.data(), 9, out, sizeof out);
  EXPECT_STREQ(out, "SN") << "only what came back";
  page[3] = 200;  // a page length beyond the reply
  // A capacity of 5 leaves room for four characters and the terminator.
  SasSerialFromVpd(page.data(), page.size(), out, 5);
  EXPECT_STREQ(out, "SN12");
  // A reply shorter than the header must still terminate the buffer, which holds "SN12" from the
  // call before.
  SasSerialFromVpd(page.data(), 3, out, sizeof out);
  EXPECT_STREQ(out, "");
}

}  // namespace
