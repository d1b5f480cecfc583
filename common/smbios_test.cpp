/*
 * Checks the SMBIOS reader against the sample machine's table and against tables built byte by
 * byte. Structure makes one structure and Raw joins several behind an 8-byte header. The result
 * goes straight to the reader's vector constructor, or takes the place of the firmware's table for
 * the default constructor to read. The reader loads its table while it is constructed, so a
 * replacement has to be set first, and the fixture resets it after each test.
 */
#include "common/smbios.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/firmware/firmware.h"
#include "platform/testing/host_root.h"

namespace {

// One structure: formatted area (type, length, handle, fields) and its strings.
std::vector<BYTE> Structure(BYTE type, WORD handle, std::vector<BYTE> fields,
                            std::vector<std::string> strings) {
  // The formatted area is sized from the start, so that the fields are copied into bounds the
  // compiler sees.
  std::vector<BYTE> bytes(4 + fields.size(), 0);
  bytes[0] = type;
  // The length counts the four header bytes and the fields but not the strings: three field bytes
  // give 7.
  bytes[1] = static_cast<BYTE>(4 + fields.size());
  // Low byte first, the order in which SMBIOS_RECORD puts words together.
  bytes[2] = static_cast<BYTE>(handle);
  bytes[3] = static_cast<BYTE>(handle >> 8);
  std::copy(fields.begin(), fields.end(), bytes.begin() + 4);
  for (const std::string& s : strings) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  // The walk looks for two NULs in a row. With strings, the last string's own NUL and the closing
  // one make the pair; without strings, both have to be added here.
  if (strings.empty()) bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// The raw header (3.3) and the table; `declared` overrides the header's length.
std::vector<BYTE> Raw(const std::vector<std::vector<BYTE>>& structures, long long declared = -1) {
  std::vector<BYTE> table;
  for (const auto& s : structures)
    table.insert(table.end(), s.begin(), s.end());
  std::vector<BYTE> raw(8 + table.size(), 0);  // sized from the start: the compiler sees the bounds
  raw[1] = 3;
  raw[2] = 3;
  // A negative value stands for the true table size. Other values are written as given, so that a
  // test can make the header disagree with the bytes that follow it.
  auto length = static_cast<DWORD>(declared < 0 ? table.size() : declared);
  std::memcpy(&raw[4], &length, 4);
  std::copy(table.begin(), table.end(), raw.begin() + 8);
  return raw;
}

// Each test gets its own fixture object, and TearDown runs while root_ still exists.
class SmbiosReader : public ::testing::Test {
 protected:
  void TearDown() override { winhost::firmware::ResetSmbiosForTesting(); }
  winhost::testing::TempHostRoot root_;
};

TEST_F(SmbiosReader, ReadsTheSampleMachine) {
  SMBIOS smbios;
  ASSERT_TRUE(smbios.IsValid());
  EXPECT_FALSE(smbios.IsTruncated());
  EXPECT_EQ(smbios.MajorVersion(), 3);
  struct Count {
    SMBIOS_RECTYPE type;
    int count;
  } counts[] = {{0, 1},  {1, 1},   {2, 1},  {3, 1},  {4, 2},  {7, 6},   {9, 4},
                {16, 2}, {17, 16}, {32, 1}, {38, 1}, {41, 4}, {127, 1}, {200, 0}};
  // Type 200 is not in the table and checks that an absent type counts as 0.
  for (const Count& c : counts)
    EXPECT_EQ(smbios.CountRecordsByType(c.type), c.count) << int(c.type);

  const SMBIOS_RECORD* system = smbios.GetRecordByType(1, 0);
  ASSERT_NE(system, nullptr);
  // The field at offset 4 holds a string number, not text, so each lookup takes two steps: GetByte
  // for the number, then GetString for the string.
  EXPECT_STREQ(smbios.GetString(system, system->GetByte(4)), "Tornel Systems");
  EXPECT_STREQ(smbios.GetString(system, system->GetByte(7)), "TNL4Q8J2X3");
  EXPECT_STREQ(smbios.GetString(system, 0), "");
  // String 1 starts right behind the formatted area, and the reader returns a pointer into its
  // table there.
  EXPECT_STREQ(smbios.GetString(system, 1),
               reinterpret_cast<const char*>(system->Data()) + system->FormattedLength());
  EXPECT_STREQ(smbios.GetString(system, 99), "");

  // The second processor names its own caches by handle.
  const SMBIOS_RECORD* cpu2 = smbios.GetRecordByType(4, 1);
  ASSERT_NE(cpu2, nullptr);
  EXPECT_STREQ(smbios.GetString(cpu2, cpu2->GetByte(4)), "CPU2");
  // Instances count from 0, so this is the fourth of the six type 7 structures; its handle must
  // equal the word the second processor keeps at 0x1A.
  const SMBIOS_RECORD* l1 = smbios.GetRecordByType(7, 3);
  ASSERT_NE(l1, nullptr);
  EXPECT_EQ(cpu2->GetWord(0x1A), l1->Handle());

  // Slots: the third, and none after the fourth.
  const SMBIOS_RECORD* slot = smbios.GetRecordByType(9, 2);
  ASSERT_NE(slot, nullptr);
  EXPECT_STREQ(smbios.GetString(slot, slot->GetByte(4)), "PCIe Slot 3");
  EXPECT_EQ(slot->GetByte(0x0F), 0x98);  // bus
  // Four slots have the instances 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(smbios.GetRecordByType(9, 4), nullptr);
  EXPECT_EQ(smbios.GetRecordByType(9, -1), nullptr);

  // Structures without strings are followed correctly.
  const SMBIOS_RECORD* ipmi = smbios.GetRecordByType(38, 0);
  ASSERT_NE(ipmi, nullptr);
  // The byte behind the formatted area is already NUL here, so string 1 reads as empty.
  EXPECT_STREQ(smbios.GetString(ipmi, 1), "");
  EXPECT_EQ(ipmi->GetQword(8), 0xCA3u);
  EXPECT_NE(smbios.GetRecordByType(32, 0), nullptr);
}

TEST_F(SmbiosReader, FieldReadsStayInsideTheFormattedArea) {
  // Four header bytes and three fields make a formatted area of 7 bytes, offsets 0 to 6, with the
  // string "a" directly behind it at offset 7.
  SMBIOS smbios(Raw({Structure(9, 0x10, {1, 2, 3}, {"a"}), Structure(127, 0x11, {}, {})}));
  const SMBIOS_RECORD* record = smbios.GetRecordByType(9, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Length(), 7);
  EXPECT_EQ(record->Handle(), 0x10);
  EXPECT_EQ(record->GetByte(6), 3);
  EXPECT_EQ(record->GetByte(7), 0);  // the string area is not a field
  // A word at 6 would need byte 7 too. The read gives 0 as a whole, not the 3 that lies inside the
  // area.
  EXPECT_EQ(record->GetWord(6), 0);
  // 4 + 4 passes the 7 bytes, while 4 + 3 fits them exactly.
  EXPECT_FALSE(record->Has(4, 4));
  EXPECT_TRUE(record->Has(4, 3));
}

TEST_F(SmbiosReader, WalkIsBoundedByTheTable) {
  const auto slot_a = Structure(9, 1, {0x01}, {"Slot A", "x16"});
  const auto slot_b = Structure(9, 2, {0x02}, {});
  const auto nic = Structure(41, 3, {0x01, 0x85}, {"NIC"});
  const auto end = Structure(127, 4, {}, {});
  // Only the length byte is changed in these two; the bytes themselves stay, so the walk must
  // judge by the length it reads.
  auto bad_length = Structure(41, 3, {}, {});
  bad_length[1] = 3;
  auto past_end = Structure(41, 3, {1, 2}, {});
  past_end[1] = 200;
  auto no_terminator = Structure(41, 3, {1}, {"NIC"});
  no_terminator.pop_back();  // the set's closing NUL is missing: the table ends inside the string set

  // slot_a takes 17 bytes: 5 formatted, 7 for "Slot A", 4 for "x16" and the closing NUL. A
  // declared length of 17 therefore ends cleanly after it, while 20 leaves 3 bytes, too few for a
  // structure header, and counts as truncated. A declared 4000 is ignored in favour of the bytes
  // present. Reaching the end-of-table structure or the exact end of the table is not truncation.
  struct Case {
    const char* name;
    std::vector<BYTE> raw;
    int slots;
    int nics;
    bool truncated;
  } cases[] = {
      {"well formed", Raw({slot_a, slot_b, nic, end}), 2, 1, false},
      {"formatted length under 4", Raw({slot_a, bad_length, slot_b, end}), 1, 0, true},
      {"formatted area past the end", Raw({slot_a, slot_b, past_end}), 2, 0, true},
      {"string set without its double NUL", Raw({slot_a, slot_b, no_terminator}), 2, 0, true},
      {"header longer than the bytes", Raw({slot_a, slot_b}, 4000), 2, 0, false},
      {"header shorter than the bytes", Raw({slot_a, slot_b, nic}, static_cast<long long>(slot_a.size())), 1,
       0, false},
      {"header cuts a structure", Raw({slot_a, slot_b}, static_cast<long long>(slot_a.size() + 3)), 1, 0,
       true},
      {"structures after the end-of-table", Raw({slot_a, end, nic}), 1, 0, false},
      {"empty table", Raw({}), 0, 0, false},
      {"a stray byte", Raw({slot_a, {0x09}}), 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SMBIOS smbios(c.raw);
    // Validity depends on the buffer's size alone; a malformed structure ends the walk but leaves
    // the reader valid.
    ASSERT_TRUE(smbios.IsValid());
    EXPECT_EQ(smbios.CountRecordsByType(9), c.slots);
    EXPECT_EQ(smbios.CountRecordsByType(41), c.nics);
    EXPECT_EQ(smbios.IsTruncated(), c.truncated);
    for (const SMBIOS_RECORD& r : smbios.Records()) {
      // Every string of every record ends inside the buffer (ASan would catch a read past it).
      for (int n = 0; n < 4; ++n)
        EXPECT_LT(std::strlen(smbios.GetString(&r, n)), c.raw.size());
    }
  }
  SMBIOS with_strings(Raw({slot_a, slot_b, end}));
  const SMBIOS_RECORD* a = with_strings.GetRecordByType(9, 0);
  EXPECT_STREQ(with_strings.GetString(a, 1), "Slot A");
  EXPECT_STREQ(with_strings.GetString(a, 2), "x16");
  // Skipping both strings lands on the set's closing NUL, which reads as an empty string; for 255
  // the loop stops at that same NUL.
  EXPECT_STREQ(with_strings.GetString(a, 3), "");
  EXPECT_STREQ(with_strings.GetString(a, 255), "");
  EXPECT_EQ(with_strings.GetRecordByType(9, 1)->Handle(), 2);
}

TEST_F(SmbiosReader, MissingTableLeavesTheReaderInvalid) {
  winhost::firmware::RemoveSmbiosForTesting();
  SMBIOS missing;
  EXPECT_FALSE(missing.IsValid());
  EXPECT_EQ(missing.GetRecordByType(1, 0), nullptr);
  EXPECT_EQ(missing.CountRecordsByType(1), 0);
  // A null record is answered before any table is touched, so this holds for an invalid reader
  // too.
  EXPECT_STREQ(missing.GetString(nullptr, 1), "");

  // A table too short for its header is no table either.
  winhost::firmware::SetSmbiosForTesting({0, 3, 3, 0});
  SMBIOS short_header;
  EXPECT_FALSE(short_header.IsValid());
  // The vector constructor has a size check of its own, separate from the one on the firmware
  // path.
  EXPECT_FALSE(SMBIOS(std::vector<BYTE>{0, 3}).IsValid());

  // There is no end-of-table structure here; the walk simply ends with the table.
  winhost::firmware::SetSmbiosForTesting(Raw({Structure(2, 7, {1}, {"Board"})}));
  SMBIOS injected;
  ASSERT_TRUE(injected.IsValid());
  EXPECT_EQ(injected.GetRecordByType(2, 0)->Handle(), 7);
}

}  // namespace
