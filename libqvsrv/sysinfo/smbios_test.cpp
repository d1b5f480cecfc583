/*
 * Builds SMBIOS tables byte by byte, serves them to the reader through the platform's firmware
 * test hook, and checks what the getters make of whole, short and malformed structures.
 * TableBuilder collects structures, its raw form puts the header in front, and the fixture hands
 * the result to the hook and resets the hook afterwards. The reader keeps its own copy once it has
 * loaded, so a table must be served before the first query on an SMBIOS object. Tests that serve
 * nothing read the sample machine's table.
 */
#include "libqvsrv/sysinfo/smbios.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/firmware/firmware.h"
#include "platform/testing/host_root.h"

namespace {

using qvsrv::SMBIOS;

// A table under construction: structures with their formatted fields and strings.
class TableBuilder {
 public:
  // The fields start at byte 4 of the structure, so fields[n] is what a getter reads at offset n +
  // 4. The length is a single byte, which limits a structure to 251 field bytes. Returning the
  // builder lets calls be chained.
  TableBuilder& Add(BYTE type, std::vector<BYTE> fields, std::vector<std::string> strings = {}) {
    std::vector<BYTE> bytes(4 + fields.size(), 0);
    bytes[0] = type;
    bytes[1] = static_cast<BYTE>(4 + fields.size());
    // Handles are stored low byte first and go up by one per Add, so the first structure gets
    // 0x10, the second 0x11 and so on. Lookups by handle rely on this order.
    bytes[2] = static_cast<BYTE>(handle_);
    bytes[3] = static_cast<BYTE>(handle_ >> 8);
    ++handle_;
    std::copy(fields.begin(), fields.end(), bytes.begin() + 4);
    // String numbers count from 1 in this order. Each string carries its own NUL and one more NUL
    // closes the set.
    for (const std::string& s : strings) {
      bytes.insert(bytes.end(), s.begin(), s.end());
      bytes.push_back(0);
    }
    // A structure without strings still ends in two NULs; with only one, the walk would take the
    // next structure's first byte for string data.
    if (strings.empty()) bytes.push_back(0);
    bytes.push_back(0);
    table_.insert(table_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // The bytes go in as they are: no length, handle or closing NULs are worked out, and the handle
  // counter stays where it is. That is what lets a test write a broken structure.
  TableBuilder& AddRaw(std::vector<BYTE> bytes) {
    table_.insert(table_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // The raw header and the table; `declared` overrides the header's table length.
  std::vector<BYTE> Raw(long long declared = -1) const {
    // The 8-byte header holds the SMBIOS version (3.3) in bytes 1 and 2 and the table length as a
    // DWORD at byte 4. The table itself follows at byte 8.
    std::vector<BYTE> raw(8 + table_.size(), 0);
    raw[1] = 3;
    raw[2] = 3;
    // A negative value stands for the real size, so 0 can still be declared as a length.
    const auto length = static_cast<DWORD>(declared < 0 ? static_cast<long long>(table_.size()) : declared);
    std::memcpy(&raw[4], &length, 4);
    std::copy(table_.begin(), table_.end(), raw.begin() + 8);
    return raw;
  }

 private:
  std::vector<BYTE> table_;
  WORD handle_ = 0x10;
};

std::vector<BYTE> Bytes(std::size_t count, BYTE fill = 0) {
  return std::vector<BYTE>(count, fill);
}

// Gives each test a temporary host root and a way to replace the firmware table.
class QvsrvSmbios : public ::testing::Test {
 protected:
  // The served table is held outside the fixture, so without this reset it would still be there
  // for the next test.
  void TearDown() override { winhost::firmware::ResetSmbiosForTesting(); }
  void Serve(const TableBuilder& builder, long long declared = -1) {
    winhost::firmware::SetSmbiosForTesting(builder.Raw(declared));
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(QvsrvSmbios, ReadsTheSampleMachine) {
  SMBIOS smbios(true);
  ASSERT_GT(smbios.RecordCount(), 0);
  EXPECT_STREQ(smbios.GetRomVendor(), "Tornel Systems");
  EXPECT_STREQ(smbios.GetRomFamily(), "T42 v2.16");
  EXPECT_STREQ(smbios.GetRomDate(), "08/14/2024");
  EXPECT_EQ(smbios.GetRomMajorVersion(), 2);
  EXPECT_EQ(smbios.GetRomMinorVersion(), 16);
  EXPECT_EQ(smbios.GetEcMajorVersion(), 3);
  EXPECT_EQ(smbios.GetEcMinorVersion(), 10);
  EXPECT_STREQ(smbios.GetSystemProductName(), "TS-2200 Gen4");
  EXPECT_STREQ(smbios.GetSystemSKU(), "TS2200-G4-SKU-0117");
  EXPECT_STREQ(smbios.GetSystemFamily(), "TS-2200");
  // The reader hands out a pointer to its own copy of the UUID, so the pointer must not outlive
  // the SMBIOS object.
  const GUID* uuid = smbios.GetSystemUUID();
  EXPECT_EQ(uuid->Data1, 0x9b1e2f70u);
  EXPECT_EQ(smbios.GetRomVersionString(), "2.16");
  EXPECT_EQ(smbios.GetBBDate(), "05/02/2024");
  EXPECT_STREQ(smbios.GetOemRomName(), "T42");
  EXPECT_STREQ(smbios.GetOemRomDate(), "08/14/2024");
  EXPECT_EQ(smbios.GetPowerPICVersionString(), "1.6");
  EXPECT_EQ(smbios.GetCPLDName(0), "Main CPLD");
  EXPECT_EQ(smbios.GetCPLDVersion(0), 0x0102);
  // No second CPLD indicator: the ROM information's second CPLD answers.
  EXPECT_EQ(smbios.GetCPLDName(1), "Backplane CPLD");
  EXPECT_EQ(smbios.GetCPLDVersion(1), 0x0203);
  EXPECT_EQ(smbios.GetCPLDName(2), "");
  EXPECT_EQ(smbios.GetCPLDName(6), "");
  // The four version words print as four lower-case hex digits each, joined by dots.
  EXPECT_EQ(smbios.GetSPSVersionString(), "0006.0001.0004.002f");
  EXPECT_STREQ(smbios.GetSystemId(), "$0E11A5C2");
  EXPECT_EQ(smbios.GetPlatformId(), 0x0A5C);
  // The text is an exclamation mark and the platform id as four upper-case hex digits, so 0x0A5C
  // keeps its leading zero.
  EXPECT_EQ(smbios.GetPlatformIdString(), "!0A5C");
  EXPECT_TRUE(smbios.IsTPMInstalled());
  EXPECT_TRUE(smbios.IsTPMEnabled());
  EXPECT_FALSE(smbios.IsTPMDisabled());
  EXPECT_TRUE(smbios.IsTPMMeasuringOptionROMs());
  EXPECT_FALSE(smbios.IsTPMHidden());
  EXPECT_EQ(smbios.GetTPMType(), 2);
  EXPECT_FALSE(smbios.IsTCMInstalled());
  EXPECT_EQ(smbios.GetReservedMemoryAreaList().size(), 2u);
  EXPECT_NE(smbios.GetReservedMemoryArea(0x4252'5424), nullptr);  // "$TRB" as a little-endian word
  EXPECT_EQ(smbios.CountVersionRecordsByFirmwareType(qvsrv::kSmbiosFirmwareCpld), 1);
  // The end-of-table structure is walked like any other.
  EXPECT_EQ(smbios.CountRecordsByType(127), 1);
}

TEST_F(QvsrvSmbios, ComponentQueriesOnTheSampleMachine) {
  SMBIOS smbios;
  EXPECT_TRUE(smbios.IsValid()) << "loads on first use";
  EXPECT_EQ(smbios.GetCountOfAllRecords(), smbios.RecordCount());
  ASSERT_NE(smbios.GetBiosInfoRecord(), nullptr);
  EXPECT_EQ(smbios.GetBiosInfoRecord(), smbios.GetRecordByType(0, 0));
  ASSERT_NE(smbios.GetOtherRomInfoRecord(), nullptr);
  EXPECT_EQ(smbios.GetOtherRomInfoRecord()->Type(), 193);
  // A tag reads with its first character in the high byte; the byte-reversed form matches as well.
  const auto* area = smbios.GetReservedMemoryArea("$TRB");
  ASSERT_NE(area, nullptr);
  // '$' is 0x24, 'T' 0x54, 'R' 0x52 and 'B' 0x42, so the tag reads as 0x24545242. "BRT$" gives
  // 0x42525424, the same bytes reversed, and so finds the same entry.
  EXPECT_EQ(area, smbios.GetReservedMemoryArea(0x2454'5242));
  EXPECT_EQ(area, smbios.GetReservedMemoryArea("BRT$"));
  // The short tag becomes 0x24545200, which equals the stored signature in neither byte order: a
  // tag isn't matched as a prefix.
  EXPECT_EQ(smbios.GetReservedMemoryArea("$TR"), nullptr);
  EXPECT_EQ(smbios.GetReservedMemoryArea(static_cast<const char*>(nullptr)), nullptr);
}

TEST_F(QvsrvSmbios, ComponentQueriesWithoutATable) {
  // An empty builder still yields the 8-byte header with a table length of 0, so the firmware
  // answers but there is no structure to index.
  Serve(TableBuilder{});
  SMBIOS smbios;
  EXPECT_FALSE(smbios.IsValid());
  EXPECT_EQ(smbios.GetCountOfAllRecords(), 0);
  EXPECT_EQ(smbios.GetBiosInfoRecord(), nullptr);
  EXPECT_EQ(smbios.GetOtherRomInfoRecord(), nullptr);
}

TEST_F(QvsrvSmbios, LooksUpByTypeAndHandle) {
  TableBuilder table;
  // The handles run from 0x10 to 0x14 in this order, which makes the type-7 structure 0x11.
  table.Add(4, Bytes(4), {"CPU1"}).Add(7, Bytes(4)).Add(4, Bytes(4), {"CPU2", "second"}).Add(127, {});
  table.Add(4, Bytes(4), {"CPU3"});  // past the end-of-table structure
  Serve(table);
  SMBIOS smbios;
  EXPECT_EQ(smbios.CountRecordsByType(4), 3);
  ASSERT_NE(smbios.GetRecordByType(4, 2), nullptr);
  EXPECT_STREQ(smbios.GetString(smbios.GetRecordByType(4, 2), 1), "CPU3");
  EXPECT_EQ(smbios.GetRecordByType(4, 3), nullptr);
  // The index has 256 entries, so a type of 300 must be refused before it is used as a subscript.
  // A negative count is refused in the same way.
  EXPECT_EQ(smbios.GetRecordByType(300, 0), nullptr);
  EXPECT_EQ(smbios.GetRecordByType(4, -1), nullptr);
  const SMBIOS_RECORD* second = smbios.GetRecordByType(4, 1);
  EXPECT_STREQ(smbios.GetString(second, 0), "");
  EXPECT_STREQ(smbios.GetString(second, 2), "second");
  EXPECT_STREQ(smbios.GetString(second, 3), "");
  EXPECT_STREQ(smbios.GetString(nullptr, 1), "");
  EXPECT_EQ(smbios.GetRecordByHandle(0x11), smbios.GetRecordByType(7, 0));
  EXPECT_EQ(smbios.GetRecordByHandle(0x99), nullptr);
  EXPECT_EQ(smbios.GetRecordListByType(4).size(), 3u);
}

TEST_F(QvsrvSmbios, RomVersionFromTheIndicatorOrTheFirmwareBytes) {
  struct Case {
    std::string indicator;  // empty: no type-216 system ROM structure
    BYTE major, minor;
    std::string expected;
  };
  // In the first case the text after the "v" up to the space at position 5 gives "2.40", and the
  // bytes 9 and 9 are ignored. Where the bytes are used, the minor number is padded to two digits,
  // so 3 and 7 give "3.07". A major number of 0 or 0xFF counts as no version.
  const Case cases[] = {
      {"v2.40 02/11/2023", 9, 9, "2.40"},
      {"v2.40/02/11/2023", 3, 7, "3.07"},  // no space at position 5
      {"", 1, 2, "1.02"},
      {"", 0xFF, 2, ""},
      {"", 0, 2, ""},
  };
  // Each case needs its own SMBIOS object, because one that has loaded would go on answering from
  // the earlier table.
  for (const Case& c : cases) {
    TableBuilder table;
    // 20 field bytes make a 24-byte structure, so bios[16] and bios[17] land at offsets 20 and 21,
    // the firmware's major and minor release.
    std::vector<BYTE> bios = Bytes(20);
    bios[16] = c.major;
    bios[17] = c.minor;
    table.Add(0, bios, {"Vendor"});
    // The 13 field bytes make the full 17-byte indicator: firmware type 1 as a little-endian word,
    // name string 1, version string 2, the reserved byte and eight version bytes.
    if (!c.indicator.empty())
      table.Add(216, {1, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"System ROM", c.indicator});
    Serve(table);
    SMBIOS smbios;
    EXPECT_EQ(smbios.GetRomVersionString(), c.expected) << c.indicator << " " << int(c.major);
  }
}

TEST_F(QvsrvSmbios, FieldsPastTheFormattedLengthReadAsMissing) {
  // Short structures of every type the getters read: a type-1 of 8 bytes has no UUID, SKU or family;
  // a type-0 of 20 bytes no version bytes; OEM structures under their stated lengths give nothing.
  TableBuilder table;
  table.Add(0, Bytes(16, 1), {"Vendor"});
  table.Add(1, {1, 1, 1, 1}, {"Maker"});
  table.Add(2, {1}, {"Board"});
  table.Add(193, {0, 0, 1, 1, 1, 1}, {"BB date"});      // length 10: name and date, no CPLDs
  table.Add(195, {1, 0x34}, {"id"});                    // length 6: no platform id
  table.Add(216, {9, 0, 1, 2, 0, 0, 1}, {"SPS", "x"});  // length 11: no version words
  table.Add(224, {1, 0}, {});                           // length 6: no TPM type
  table.Add(229, {1, 2, 3}, {});                        // under 16 bytes of entries
  Serve(table);
  SMBIOS smbios;
  // The addresses are compared, not the contents: a missing UUID returns EmptyGUID itself.
  EXPECT_EQ(smbios.GetSystemUUID(), &SMBIOS::EmptyGUID);
  EXPECT_STREQ(smbios.GetSystemSKU(), "");
  EXPECT_STREQ(smbios.GetSystemFamily(), "");
  EXPECT_STREQ(smbios.GetSystemManufacturer(), "Maker");
  EXPECT_STREQ(smbios.GetBaseBoardManufacturer(), "Board");
  EXPECT_STREQ(smbios.GetBaseBoardProduct(), "");
  EXPECT_STREQ(smbios.GetChassisManufacturer(), "");
  EXPECT_EQ(smbios.GetRomMajorVersion(), 0);
  EXPECT_EQ(smbios.GetRomVersionString(), "");
  EXPECT_STREQ(smbios.GetOemRomName(), "BB date");
  // No type-216 structure describes the power controller, so the ROM information answers. Its
  // string number fields are all 1, hence the same text as the ROM name.
  EXPECT_EQ(smbios.GetPowerPICVersionString(), "BB date");
  EXPECT_EQ(smbios.GetCPLDName(0), "");
  EXPECT_EQ(smbios.GetCPLDVersion(0), 0);
  EXPECT_EQ(smbios.GetPlatformId(), 0);
  EXPECT_EQ(smbios.GetPlatformIdString(), "");
  EXPECT_EQ(smbios.GetSPSVersionString(), "");
  // Six bytes still cover the status, so the TPM counts as enabled although its type is missing.
  EXPECT_TRUE(smbios.IsTPMEnabled());
  EXPECT_EQ(smbios.GetTPMType(), 0);
  EXPECT_TRUE(smbios.GetReservedMemoryAreaList().empty());
}

TEST_F(QvsrvSmbios, ReservedAreaBySignatureEitherWay) {
  TableBuilder table;
  // 32 field bytes make a length of 36, and (36 - 4) / 16 gives two entries, with their signatures
  // at field bytes 0 and 16.
  std::vector<BYTE> areas = Bytes(32);
  std::memcpy(areas.data(), "$ABC", 4);
  std::memcpy(areas.data() + 16, "$XYZ", 4);
  table.Add(229, areas);
  table.Add(229, {});  // exactly 4 bytes: no entries
  Serve(table);
  SMBIOS smbios;
  EXPECT_EQ(smbios.GetReservedMemoryAreaList().size(), 2u);
  const DWORD forward = 0x5A59'5824;  // "$XYZ" read little-endian
  const DWORD reversed = 0x2458'595A;
  ASSERT_NE(smbios.GetReservedMemoryArea(forward), nullptr);
  EXPECT_EQ(smbios.GetReservedMemoryArea(reversed), smbios.GetReservedMemoryArea(forward));
  EXPECT_EQ(smbios.GetReservedMemoryArea(0x12345678), nullptr);
}

TEST_F(QvsrvSmbios, MalformedTablesStayInsideTheirBytes) {
  {  // a structure whose length is under 4 ends the walk
    TableBuilder table;
    // The raw structure states a length of 2, less than its own 4-byte header. The structure
    // before it must stay usable.
    table.Add(1, {1, 0, 0, 0}, {"kept"}).AddRaw({3, 2, 0, 0, 0, 0});
    Serve(table);
    SMBIOS smbios;
    EXPECT_EQ(smbios.RecordCount(), 1);
    EXPECT_STREQ(smbios.GetSystemManufacturer(), "kept");
  }
  {  // no double NUL: the strings end at the table's end; an unterminated string is not read
    TableBuilder table;
    // The structure is complete at 5 bytes and is counted, but its string 1 has no closing NUL
    // before the table ends, so the getter returns the empty text and not "ab".
    table.Add(1, {1, 0, 0, 0}, {"kept"}).AddRaw({2, 5, 0, 0, 1, 'a', 'b'});
    Serve(table);
    SMBIOS smbios;
    EXPECT_EQ(smbios.RecordCount(), 2);
    EXPECT_STREQ(smbios.GetBaseBoardManufacturer(), "");
  }
  {  // a header longer than the data is clamped to the bytes read
    TableBuilder table;
    table.Add(3, {1}, {"Chassis"});
    // The header claims 100000 bytes; trusting that number would make the walk read far past the
    // few that exist.
    Serve(table, 100000);
    SMBIOS smbios;
    EXPECT_EQ(smbios.RecordCount(), 1);
    EXPECT_STREQ(smbios.GetChassisManufacturer(), "Chassis");
  }
  {  // a formatted length past the table's end
    TableBuilder table;
    // The structure claims 40 bytes where the table has 7, so it isn't counted at all.
    table.AddRaw({1, 40, 0, 0, 1, 0, 0});
    Serve(table);
    SMBIOS smbios;
    EXPECT_EQ(smbios.RecordCount(), 0);
    EXPECT_STREQ(smbios.GetSystemManufacturer(), "");
  }
}

// The same object is used before and after the table appears, which shows that a failed load
// leaves no state behind that would block the next one.
TEST_F(QvsrvSmbios, AFailedLoadIsTriedAgainByTheNextQuery) {
  winhost::firmware::RemoveSmbiosForTesting();
  SMBIOS smbios;
  EXPECT_STREQ(smbios.GetSystemManufacturer(), "");
  EXPECT_EQ(smbios.GetSystemUUID(), &SMBIOS::EmptyGUID);
  EXPECT_EQ(smbios.RecordCount(), 0);
  TableBuilder table;
  table.Add(1, {1, 0, 0, 0}, {"Later"});
  Serve(table);
  EXPECT_STREQ(smbios.GetSystemManufacturer(), "Later");
}

}  // namespace
