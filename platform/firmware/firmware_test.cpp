/*
 * Checks the firmware-table functions at two levels. The FirmwareTable tests call the public
 * functions against the sample machine's dump, and so go through the cached process-wide state.
 * The SmbiosDump test bypasses that state: it builds small dumps in memory with Dump3 and Dump2,
 * damages some of them, and hands them straight to RawSmbiosFromDump.
 */
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "platform/firmware/firmware.h"
#include "platform/machine/machine.h"
#include "platform/testing/host_root.h"

namespace {

using winhost::firmware::RawSmbiosFromDump;

// A file that can't be opened gives an empty vector, which the caller's size assertion turns into
// a clear failure.
std::vector<BYTE> SampleDump() {
  std::ifstream file(winhost::MachineFile("smbios.bin"), std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Copies instead of casting, because the pointer need not be aligned for a DWORD.
DWORD ReadDword(const BYTE* p) {
  DWORD value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The SMBIOS state outlives a test, so it is reset on both sides: a table cached or removed by one
// test must not reach the next.
class FirmwareTable : public ::testing::Test {
 protected:
  void SetUp() override { winhost::firmware::ResetSmbiosForTesting(); }
  void TearDown() override { winhost::firmware::ResetSmbiosForTesting(); }
  winhost::testing::TempHostRoot root_;
};

TEST_F(FirmwareTable, SmbiosTableComesWithTheSizeProbeOfWindows) {
  std::vector<BYTE> dump = SampleDump();
  ASSERT_GT(dump.size(), 64u) << "the sample machine has no smbios.bin";
  const std::size_t table_offset = 32;  // where the dump's entry point puts the table

  // Cleared first, so that the error checked below comes from this call and not from an earlier
  // one.
  SetLastError(0);
  UINT needed = GetSystemFirmwareTable(FIRMWARE_TABLE_PROVIDER_RSMB, 0, nullptr, 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The 32 bytes before the table give way to the 8-byte header, so the result is 24 bytes shorter
  // than the dump.
  ASSERT_EQ(needed, kRawSmbiosHeaderSize + dump.size() - table_offset);

  std::vector<BYTE> buffer(needed, 0xEE);
  // One byte too few must still report the full size, not a partial copy.
  EXPECT_EQ(GetSystemFirmwareTable(FIRMWARE_TABLE_PROVIDER_RSMB, 0, buffer.data(), needed - 1), needed);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_EQ(GetSystemFirmwareTable(FIRMWARE_TABLE_PROVIDER_RSMB, 0, buffer.data(), needed), needed);
  EXPECT_EQ(buffer[kRawSmbiosCallingMethodOffset], 0);
  EXPECT_EQ(buffer[kRawSmbiosMajorOffset], 3);
  EXPECT_EQ(buffer[kRawSmbiosMinorOffset], 3);
  EXPECT_EQ(ReadDword(&buffer[kRawSmbiosLengthOffset]), dump.size() - table_offset);
  // The table bytes are those of the dump, unchanged.
  EXPECT_TRUE(std::equal(buffer.begin() + kRawSmbiosHeaderSize, buffer.end(), dump.begin() + table_offset));

  // Filled with a value other than 0, so that reading 0 back proves the id was written.
  DWORD ids[2] = {0xFFFF, 0xFFFF};
  EXPECT_EQ(EnumSystemFirmwareTables(FIRMWARE_TABLE_PROVIDER_RSMB, nullptr, 0), sizeof(DWORD));
  EXPECT_EQ(EnumSystemFirmwareTables(FIRMWARE_TABLE_PROVIDER_RSMB, ids, sizeof ids), sizeof(DWORD));
  EXPECT_EQ(ids[0], 0u);
}

// The first three cases are turned away by the provider check; the last passes it and fails on the
// table id.
TEST_F(FirmwareTable, OtherProvidersAndTablesFail) {
  struct Case {
    DWORD provider;
    DWORD id;
    DWORD error;
  } cases[] = {
      {FIRMWARE_TABLE_PROVIDER_ACPI, 0, ERROR_INVALID_FUNCTION},
      {FIRMWARE_TABLE_PROVIDER_FIRM, 0, ERROR_INVALID_FUNCTION},
      {FirmwareTableSignature('X', 'Y', 'Z', 'W'), 0, ERROR_INVALID_PARAMETER},
      {FIRMWARE_TABLE_PROVIDER_RSMB, 1, ERROR_NOT_FOUND},
  };
  // The size doesn't matter here: these failures come before the size check, so the result is 0
  // and not a needed size.
  BYTE buffer[16];
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(GetSystemFirmwareTable(c.provider, c.id, buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Without a table even a size probe returns 0, since there is no size to report.
  winhost::firmware::RemoveSmbiosForTesting();
  EXPECT_EQ(GetSystemFirmwareTable(FIRMWARE_TABLE_PROVIDER_RSMB, 0, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  EXPECT_EQ(EnumSystemFirmwareTables(FIRMWARE_TABLE_PROVIDER_RSMB, nullptr, 0), 0u);
}

// Builds a dump: an entry point (3.x or 2.x) and a table at `address`.
std::vector<BYTE> Dump3(std::vector<BYTE> table, std::uint64_t address = 32,
                        std::uint32_t max_size = 0xFFFFFFFF) {
  // Sized for the table from the start, so that the table is copied into bounds the compiler sees.
  std::vector<BYTE> dump(32 + table.size(), 0);
  std::memcpy(dump.data(), "_SM3_", 5);
  dump[6] = 0x18;
  dump[7] = 3;
  dump[8] = 4;
  dump[0xA] = 1;
  // The default stands for "the real table size"; another value lets a case claim more bytes than
  // the dump holds.
  if (max_size == 0xFFFFFFFF) max_size = static_cast<std::uint32_t>(table.size());
  std::memcpy(&dump[0x0C], &max_size, 4);
  std::memcpy(&dump[0x10], &address, 8);
  BYTE sum = 0;
  for (int i = 0; i < 0x18; ++i)
    sum = static_cast<BYTE>(sum + dump[i]);
  // Byte 5 was still 0 while summing, so storing the negated sum brings the 24 bytes to 0 modulo
  // 256: a sum of 0x30 stores 0xD0. Fields must be set before this point.
  dump[5] = static_cast<BYTE>(-sum);
  std::copy(table.begin(), table.end(), dump.begin() + 32);
  return dump;
}

std::vector<BYTE> Dump2(std::vector<BYTE> table) {
  std::vector<BYTE> dump(32 + table.size(), 0);
  std::memcpy(dump.data(), "_SM_", 4);
  dump[5] = 0x1F;
  dump[6] = 2;
  dump[7] = 8;
  std::memcpy(&dump[0x10], "_DMI_", 5);
  // This field has 16 bits, so the table must stay below 65536 bytes.
  auto length = static_cast<std::uint16_t>(table.size());
  std::memcpy(&dump[0x16], &length, 2);
  std::uint32_t address = 32;
  std::memcpy(&dump[0x18], &address, 4);
  dump[0x1E] = 0x28;
  BYTE sum = 0;
  for (int i = 0x10; i < 0x1F; ++i)
    sum = static_cast<BYTE>(sum + dump[i]);
  // The inner checksum comes first because byte 0x15 also lies in the range of the outer one;
  // filling it in later would upset the outer sum.
  dump[0x15] = static_cast<BYTE>(-sum);
  sum = 0;
  for (int i = 0; i < 0x1F; ++i)
    sum = static_cast<BYTE>(sum + dump[i]);
  dump[4] = static_cast<BYTE>(-sum);
  std::copy(table.begin(), table.end(), dump.begin() + 32);
  return dump;
}

TEST(SmbiosDump, EntryPointsAreCheckedAgainstTheFile) {
  // The parser doesn't look inside the table, so just its size counts: 32 + 6 makes a 38-byte
  // dump.
  const std::vector<BYTE> table = {127, 4, 0, 0, 0, 0};
  std::vector<BYTE> bad_checksum = Dump3(table);
  bad_checksum[5] ^= 1;
  std::vector<BYTE> bad_anchor = Dump3(table);
  // "_SMX_" matches neither anchor, so the parser gets past both branches.
  bad_anchor[3] = 'X';
  std::vector<BYTE> long_entry = Dump3(table);
  // 255 exceeds the 38 bytes of the dump.
  long_entry[6] = 0xFF;
  std::vector<BYTE> cut_short = Dump3(table);
  // The anchor is intact, but 20 bytes can't hold the 24-byte entry point.
  cut_short.resize(20);
  // The bounds cases work against 38 bytes: a table of 7 at offset 32 ends one byte too far. The
  // address 0x100000020 would become the valid offset 32 if it were cut to 32 bits, so that case
  // proves all 64 bits are read.
  struct Case {
    const char* name;
    std::vector<BYTE> dump;
    bool ok;
  } cases[] = {
      {"3.x", Dump3(table), true},
      {"2.x", Dump2(table), true},
      {"bad checksum", bad_checksum, false},
      {"bad anchor", bad_anchor, false},
      {"entry point longer than the file", long_entry, false},
      {"table beyond the file", Dump3(table, 4096), false},
      {"table longer than the file", Dump3(table, 32, 7), false},
      {"address past 4 GB", Dump3(table, 0x100000020ull), false},
      {"empty", {}, false},
      {"entry point cut short", cut_short, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    auto raw = RawSmbiosFromDump(c.dump, &reason);
    ASSERT_EQ(raw.has_value(), c.ok) << reason;
    if (!c.ok) {
      EXPECT_FALSE(reason.empty());
      continue;
    }
    ASSERT_EQ(raw->size(), kRawSmbiosHeaderSize + table.size());
    EXPECT_EQ(ReadDword(raw->data() + kRawSmbiosLengthOffset), table.size());
    EXPECT_TRUE(std::equal(table.begin(), table.end(), raw->begin() + kRawSmbiosHeaderSize));
  }
  // Also covers a null `reason`, which callers may pass when they don't want the text.
  auto v2 = RawSmbiosFromDump(Dump2(table), nullptr);
  ASSERT_TRUE(v2);
  EXPECT_EQ((*v2)[kRawSmbiosMajorOffset], 2);
  EXPECT_EQ((*v2)[kRawSmbiosMinorOffset], 8);
  EXPECT_EQ((*v2)[kRawSmbiosDmiRevisionOffset], 0x28);
}

}  // namespace
