// libqvsrv's SMBIOS reader against dmidecode: the sample machine's table and malformed dumps, read
// through the firmware stand-in, compared structure by structure with dmidecode's undecoded listing,
// with its keyword strings, and getter by getter with the OEM structures' bytes as dmidecode shows
// them.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqvsrv/sysinfo/smbios.h"
#include "platform/firmware/firmware.h"
#include "platform/machine/machine.h"
#include "platform/testing/host_root.h"
#include "tests/support/dmidecode.h"

namespace {

using namespace dmidecode_support;
using qvsrv::SMBIOS;

// Two independent readers get the same SMBIOS table and must agree: dmidecode, run on a dump file
// and parsed into Decoded records, and the library's SMBIOS class, which reads the table the
// simulated firmware serves. For the malformed tables, Structure builds the bytes and WriteDump
// hands them to both sides, so it has to run before the SMBIOS object is constructed. StringOf and
// Word then pick fields out of dmidecode's bytes to form the value expected from each getter. The
// comparison goes from record count to raw structures to the OEM getters.
std::string Dmidecode(const std::string& dump, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"dmidecode", "--from-dump", dump};
  argv.insert(argv.end(), extra.begin(), extra.end());
  int status = 0;
  std::string output = RunProgram(argv, status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "dmidecode failed";
  return output;
}

// One structure's formatted area and strings, for building dumps.
std::vector<BYTE> Structure(BYTE type, WORD handle, std::vector<BYTE> fields,
                            std::vector<std::string> strings) {
  // The header takes 4 bytes: type, length, and the handle with its low byte first. The length
  // covers header and fields but not the strings, so two field bytes give 6. It is one byte wide,
  // which limits fields to 251 bytes.
  std::vector<BYTE> bytes(4 + fields.size(), 0);
  bytes[0] = type;
  bytes[1] = static_cast<BYTE>(4 + fields.size());
  bytes[2] = static_cast<BYTE>(handle);
  bytes[3] = static_cast<BYTE>(handle >> 8);
  std::copy(fields.begin(), fields.end(), bytes.begin() + 4);
  for (const std::string& s : strings) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  // Each string ends in a zero and one more zero closes the set. With no strings there is no
  // string terminator, so an extra zero is added here and the structure still ends in two.
  if (strings.empty()) bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Writes a dump file (a 3.x entry point, the table at byte 32) and serves the same table to the reader.
std::string WriteDump(const std::string& folder, const std::string& name, const std::vector<BYTE>& table) {
  std::vector<BYTE> dump(32 + table.size(), 0);
  // The checksum at byte 5 and the table length at byte 12 are left zero here and filled in below.
  const BYTE entry[24] = {'_', 'S', 'M', '3', '_', 0, 0x18, 3, 3, 0, 0x01, 0,
                          0,   0,   0,   0,   32,  0, 0,    0, 0, 0, 0,    0};
  std::memcpy(dump.data(), entry, sizeof entry);
  const auto length = static_cast<DWORD>(table.size());
  std::memcpy(dump.data() + 12, &length, 4);
  BYTE sum = 0;
  // Byte 5 is still zero while the sum is taken, so storing the negated sum makes all 24 bytes add
  // up to 0 modulo 256: a sum of 0x30 stores 0xD0. The length must therefore be in place before
  // this loop.
  for (std::size_t i = 0; i < 24; ++i)
    sum = static_cast<BYTE>(sum + dump[i]);
  dump[5] = static_cast<BYTE>(-sum);
  std::copy(table.begin(), table.end(), dump.begin() + 32);
  const std::string path = folder + "/" + name;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // dmidecode opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
  std::string reason;
  auto raw = winhost::firmware::RawSmbiosFromDump(dump, &reason);
  EXPECT_TRUE(raw.has_value()) << reason;
  // If the dump is rejected, the expectation above fails and the firmware keeps the table it had.
  if (raw) winhost::firmware::SetSmbiosForTesting(*raw);
  return path;
}

// The strings of a structure dmidecode listed, numbered from 1.
std::string StringOf(const Decoded& d, std::size_t offset) {
  // Offsets count from the start of the structure, header included. An offset past the end, string
  // number 0 and a number above the string count all give "". In the short type 193 structure
  // below, byte 6 holds 1, which selects "BB".
  if (offset >= d.data.size()) return "";
  const BYTE n = d.data[offset];
  return n >= 1 && n <= d.strings.size() ? d.strings[n - 1] : "";
}
unsigned Word(const Decoded& d, std::size_t offset, bool big_endian = false) {
  // Both bytes have to lie inside the structure, otherwise the result is 0. Bytes 0x12 0x34 read
  // as 0x3412, or as 0x1234 when big_endian is set.
  if (offset + 2 > d.data.size()) return 0;
  return big_endian ? (d.data[offset] << 8) | d.data[offset + 1] : d.data[offset] | (d.data[offset + 1] << 8);
}

// Holds the host root and the two comparison helpers. The helpers are static and take both sides
// as arguments, so each test chooses its own table.
class QvsrvSmbiosAgainstDmidecode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDmidecode()) GTEST_SKIP() << "dmidecode is not installed (scripts/install-deps.sh)";
  }
  // The table set by WriteDump is not tied to the fixture object, so it is reset here to keep a
  // malformed one from reaching the next test.
  void TearDown() override { winhost::firmware::ResetSmbiosForTesting(); }

  // Every structure dmidecode lists is the reader's, by handle: type, bytes and strings.
  static void ExpectStructuresAgree(SMBIOS& smbios, const std::vector<Decoded>& decoded) {
    // With an empty listing the loop would check nothing and pass.
    ASSERT_FALSE(decoded.empty());
    for (const Decoded& theirs : decoded) {
      SCOPED_TRACE("handle " + std::to_string(theirs.handle) + ", type " + std::to_string(theirs.type));
      // The lookup is by handle, so neither the order nor extra records on the reader's side are
      // noticed here; the tests compare the record counts for that.
      const qvsrv::SMBIOS_RECORD* ours = smbios.GetRecordByHandle(static_cast<WORD>(theirs.handle));
      ASSERT_NE(ours, nullptr);
      EXPECT_EQ(ours->Type(), theirs.type);
      EXPECT_EQ(std::vector<BYTE>(ours->Data(), ours->Data() + ours->FormattedLength()), theirs.data);
      for (std::size_t n = 0; n < theirs.strings.size(); ++n)
        EXPECT_EQ(smbios.GetString(ours, static_cast<int>(n + 1)), theirs.strings[n]);
      // One number past the last string must give an empty string, not a null pointer.
      EXPECT_STREQ(smbios.GetString(ours, static_cast<int>(theirs.strings.size() + 1)), "");
    }
  }

  // The OEM getters against the OEM structures' bytes and strings as dmidecode lists them.
  static void ExpectOemGettersAgree(SMBIOS& smbios, const std::vector<Decoded>& decoded) {
    // Stands in for a structure type that is absent: its data is empty, so StringOf gives "" and
    // Word gives 0. It is declared outside the lambda because first returns a reference to it.
    const Decoded none;
    auto first = [&](int type) -> const Decoded& {
      for (const Decoded& d : decoded)
        if (d.type == type) return d;
      return none;
    };
    // The pointers refer into decoded, which outlives the map. Looking up an absent firmware type
    // adds an empty list, which reads as "no indicator".
    std::map<unsigned, std::vector<const Decoded*>> indicators;  // by firmware type
    std::size_t areas = 0;
    for (const Decoded& d : decoded) {
      if (d.type == 216 && d.data.size() >= 6) indicators[Word(d, 4)].push_back(&d);
      // After the 4-byte header each area takes 16 bytes and a remainder is dropped, so the 7-byte
      // structure in the malformed table counts as zero areas.
      if (d.type == 229 && d.data.size() >= 4) areas += (d.data.size() - 4) / 16;
    }
    auto version_text = [&](unsigned firmware) {
      return indicators[firmware].empty() ? std::string() : StringOf(*indicators[firmware][0], 7);
    };
    const Decoded& rom = first(193);
    const Decoded& id = first(195);
    const Decoded& tpm = first(224);
    EXPECT_EQ(smbios.GetOemRomName(), rom.data.size() >= 8 ? StringOf(rom, 7) : "");
    EXPECT_EQ(smbios.GetOemRomDate(), rom.data.size() >= 9 ? StringOf(rom, 8) : "");
    EXPECT_EQ(smbios.GetSystemId(), StringOf(id, 4));
    // The word occupies bytes 5 and 6, so 7 bytes are needed. The short structure has 6 and must
    // give 0.
    EXPECT_EQ(smbios.GetPlatformId(), id.data.size() >= 7 ? Word(id, 5) : 0u);
    const std::string bb = version_text(3);
    // An indicator of firmware type 3 takes precedence; without one, or with an empty string in
    // it, the ROM structure's string at byte 6 is expected.
    EXPECT_EQ(smbios.GetBBDate(), bb.empty() ? StringOf(rom, 6) : bb);
    const std::string pic = version_text(4);
    EXPECT_EQ(smbios.GetPowerPICVersionString(), !pic.empty()            ? pic
                                                 : rom.data.size() >= 10 ? StringOf(rom, 9)
                                                                         : "");
    // Indicators of type 8 are taken first, in listing order. Indices 0 to 5 can fall back to the
    // ROM structure, which needs 28 bytes: the version words fill bytes 10 to 21 and the name
    // numbers bytes 22 to 27, so index 5 uses the word at 20 and the name at 27. Index 6 has no
    // fallback.
    for (std::size_t n = 0; n < 7; ++n) {
      std::string name;
      unsigned version = 0;
      if (n < indicators[8].size()) {
        name = StringOf(*indicators[8][n], 6);
        // Indicators store the version high byte first, the ROM structure low byte first. The
        // short indicator has 11 bytes, so its word at byte 10 is cut off and the version is 0
        // while the name is still "CPLD".
        version = Word(*indicators[8][n], 10, true);
      } else if (n <= 5 && rom.data.size() >= 28) {
        name = StringOf(rom, 22 + n);
        version = Word(rom, 10 + 2 * n);
      }
      EXPECT_EQ(smbios.GetCPLDName(static_cast<int>(n)), name) << n;
      EXPECT_EQ(smbios.GetCPLDVersion(static_cast<int>(n)), version) << n;
    }
    std::string sps;
    // The four words end at byte 16, hence 17 bytes. The type 9 structure in the malformed table
    // has exactly that many and gives "0001.0002.0003.0004".
    if (!indicators[9].empty() && indicators[9][0]->data.size() >= 17) {
      char text[24];
      const Decoded& d = *indicators[9][0];
      std::snprintf(text, sizeof text, "%04x.%04x.%04x.%04x", Word(d, 9, true), Word(d, 11, true),
                    Word(d, 13, true), Word(d, 15, true));
      sps = text;
    }
    EXPECT_EQ(smbios.GetSPSVersionString(), sps);
    EXPECT_EQ(smbios.GetTPMStatus(), tpm.data.size() > 4 ? tpm.data[4] : 0);
    // Only the low four bits of byte 6 are compared. The short structure ends at byte 5, so its
    // type is 0 while its status is still 0x0A.
    EXPECT_EQ(smbios.GetTPMType(), tpm.data.size() >= 7 ? (tpm.data[6] & 0x0F) : 0);
    EXPECT_EQ(smbios.GetReservedMemoryAreaList().size(), areas);
  }

  winhost::testing::TempHostRoot root_;
};

TEST_F(QvsrvSmbiosAgainstDmidecode, TheSampleMachine) {
  const std::string dump = winhost::MachineFile("smbios.bin");
  // No table was set beforehand, so the reader uses the machine's own, which has to match the file
  // given to dmidecode.
  SMBIOS smbios;
  const std::vector<Decoded> decoded = ParseUndecoded(Dmidecode(dump, {"-u"}));
  EXPECT_EQ(static_cast<std::size_t>(smbios.RecordCount()), decoded.size());
  ExpectStructuresAgree(smbios, decoded);
  ExpectOemGettersAgree(smbios, decoded);
  EXPECT_EQ(smbios.GetCPLDName(0), "Main CPLD");  // the sample really has the OEM structures
  // Pairs a dmidecode keyword with the getter that should return the same text; dmidecode is run
  // once per row.
  struct Case {
    const char* keyword;
    std::string ours;
  } cases[] = {
      {"bios-vendor", smbios.GetRomVendor()},
      {"bios-version", smbios.GetRomFamily()},
      {"bios-release-date", smbios.GetRomDate()},
      {"bios-revision", smbios.GetRomVersionString()},
      {"system-manufacturer", smbios.GetSystemManufacturer()},
      {"system-product-name", smbios.GetSystemProductName()},
      {"system-version", smbios.GetSystemVersionString()},
      {"system-serial-number", smbios.GetSystemSerialNumber()},
      {"system-sku-number", smbios.GetSystemSKU()},
      {"system-family", smbios.GetSystemFamily()},
      {"baseboard-manufacturer", smbios.GetBaseBoardManufacturer()},
      {"baseboard-product-name", smbios.GetBaseBoardProduct()},
      {"baseboard-version", smbios.GetBaseBoardVersionString()},
      {"baseboard-serial-number", smbios.GetBaseBoardSerialNumber()},
      {"chassis-manufacturer", smbios.GetChassisManufacturer()},
      {"chassis-serial-number", smbios.GetChassisSerialNumber()},
      {"chassis-asset-tag", smbios.GetChassisAssetTag()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Trim(Dmidecode(dump, {"-s", c.keyword})), c.ours) << c.keyword;
  const GUID* uuid = smbios.GetSystemUUID();
  char text[40];
  // The first three GUID fields are printed as integers and the last eight bytes in order, in
  // lower case, to match dmidecode's text. The result has 36 characters and fits the buffer.
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid->Data1,
                uuid->Data2, uuid->Data3, uuid->Data4[0], uuid->Data4[1], uuid->Data4[2], uuid->Data4[3],
                uuid->Data4[4], uuid->Data4[5], uuid->Data4[6], uuid->Data4[7]);
  EXPECT_EQ(Trim(Dmidecode(dump, {"-s", "system-uuid"})), text);
}

TEST_F(QvsrvSmbiosAgainstDmidecode, MalformedTables) {
  // Short OEM structures (every field past their formatted length), then a structure whose length is
  // under 4: both readers stop there.
  std::vector<BYTE> table;
  auto add = [&](const std::vector<BYTE>& s) { table.insert(table.end(), s.begin(), s.end()); };
  add(Structure(0, 0, {1, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 9},
                {"Vendor", "T1 v9.99", "01/02/2020"}));
  // Six bytes in all, too short to hold a UUID, so GetSystemUUID has to return the address of
  // EmptyGUID, as checked below.
  add(Structure(1, 1, {1, 2}, {"Maker", "Short system"}));
  add(Structure(193, 2, {0, 0, 1, 2, 3, 4}, {"BB", "ROM", "Date", "PIC"}));
  add(Structure(195, 3, {1, 0x34}, {"sysid"}));
  add(Structure(216, 4, {8, 0, 1, 2, 0, 0, 7}, {"CPLD", "short"}));
  add(Structure(216, 5, {9, 0, 1, 2, 0, 0, 1, 0, 2, 0, 3, 0, 4}, {"SPS", "x"}));
  add(Structure(224, 6, {0x0A, 0}, {}));
  add(Structure(229, 7, {'$', 'A', 'B'}, {}));
  const std::string folder = root_.path();
  {
    SCOPED_TRACE("short OEM structures");
    const std::string dump = WriteDump(folder, "short.bin", table);
    SMBIOS smbios;
    const std::vector<Decoded> decoded = ParseUndecoded(Dmidecode(dump, {"-u"}));
    EXPECT_EQ(static_cast<std::size_t>(smbios.RecordCount()), decoded.size());
    ExpectStructuresAgree(smbios, decoded);
    ExpectOemGettersAgree(smbios, decoded);
    EXPECT_EQ(smbios.GetRomVersionString(), "");  // byte 20 is 0xFF
    EXPECT_EQ(smbios.GetSystemUUID(), &SMBIOS::EmptyGUID);
  }
  {
    SCOPED_TRACE("a length under 4");
    std::vector<BYTE> broken = table;
    // Type 3 with a length of 2, less than its own header, so the start of the next structure
    // can't be derived from it.
    const std::vector<BYTE> tail = {3, 2, 0x20, 0, 0, 0};
    broken.insert(broken.end(), tail.begin(), tail.end());
    // Well formed, but behind the broken one. A reader that carried on would list it and the
    // record counts would differ.
    const std::vector<BYTE> never = Structure(1, 9, {1, 0, 0, 0}, {"never"});
    broken.insert(broken.end(), never.begin(), never.end());
    const std::string dump = WriteDump(folder, "length.bin", broken);
    SMBIOS smbios;
    const std::vector<Decoded> decoded = ParseUndecoded(Dmidecode(dump, {"-u"}));
    EXPECT_EQ(static_cast<std::size_t>(smbios.RecordCount()), decoded.size());
    ExpectStructuresAgree(smbios, decoded);
    ExpectOemGettersAgree(smbios, decoded);
  }
}

}  // namespace
