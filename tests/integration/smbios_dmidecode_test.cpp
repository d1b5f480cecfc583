// The sample machine's SMBIOS table, read through the firmware stand-in and the SMBIOS reader, compared
// structure by structure and string by string with what dmidecode decodes from the same dump.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/smbios.h"
#include "platform/machine/machine.h"
#include "platform/testing/host_root.h"
#include "tests/support/dmidecode.h"
#include "tornel_config.h"

namespace {

using namespace dmidecode_support;

std::string Dmidecode(const std::vector<std::string>& extra) {
  // dmidecode is pointed at the machine's dump file, so it decodes the same bytes as the reader
  // and not the table of the computer running the test.
  std::vector<std::string> argv = {"dmidecode", "--from-dump", winhost::MachineFile("smbios.bin")};
  argv.insert(argv.end(), extra.begin(), extra.end());
  int status = 0;
  std::string output = RunProgram(argv, status);
  // WEXITSTATUS means something only after a normal exit, hence the order. A failure is recorded
  // and the output still returned, so the caller's comparisons fail too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "dmidecode failed";
  return output;
}

class SmbiosAgainstDmidecode : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running. The root is a member, so it is already in
    // place by then.
    if (!HaveDmidecode()) GTEST_SKIP() << "dmidecode is not installed (scripts/install-deps.sh)";
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(SmbiosAgainstDmidecode, EveryStructureAndStringMatches) {
  SMBIOS smbios;
  ASSERT_TRUE(smbios.IsValid());
  // With -u dmidecode prints the raw bytes and strings of each structure without interpreting
  // them, which allows a comparison that doesn't depend on the type.
  std::string output = Dmidecode({"-u"});
  std::vector<Decoded> decoded = ParseUndecoded(output);
  // Guards against a parse that finds little or nothing, which would leave the loops below with
  // nothing to compare.
  ASSERT_GT(decoded.size(), 30u);
  char version[32];
  std::snprintf(version, sizeof version, "SMBIOS %d.%d", smbios.MajorVersion(), smbios.MinorVersion());
  EXPECT_NE(output.find(version), std::string::npos) << output.substr(0, 200);

  const std::vector<SMBIOS_RECORD>& records = smbios.Records();
  // The loop below pairs the two lists by position, so equal sizes are what keeps decoded[i] in
  // range.
  ASSERT_EQ(records.size(), decoded.size());
  std::size_t strings = 0;
  for (const Decoded& d : decoded)
    strings += d.strings.size();
  EXPECT_GT(strings, 100u);  // the parse above really saw the string sets
  for (std::size_t i = 0; i < records.size(); ++i) {
    const SMBIOS_RECORD& ours = records[i];
    const Decoded& theirs = decoded[i];
    SCOPED_TRACE("structure " + std::to_string(i) + ", type " + std::to_string(theirs.type));
    EXPECT_EQ(ours.Handle(), theirs.handle);
    EXPECT_EQ(ours.Type(), theirs.type);
    EXPECT_EQ(ours.Length(), theirs.length);
    EXPECT_EQ(std::vector<BYTE>(ours.Data(), ours.Data() + ours.FormattedLength()), theirs.data);
    // Same strings, in order, and none beyond them.
    for (std::size_t n = 0; n < theirs.strings.size(); ++n) {
      // String numbers in SMBIOS start at 1, because 0 means that no string is given; element n is
      // therefore number n + 1.
      EXPECT_EQ(smbios.GetString(&ours, static_cast<int>(n + 1)), theirs.strings[n]);
    }
    // One number past the last string must give an empty text: after three strings, number 4 is
    // asked for. STREQ compares the characters, not the pointers.
    EXPECT_STREQ(smbios.GetString(&ours, static_cast<int>(theirs.strings.size() + 1)), "");
  }
  // The walk covered the type counts dmidecode saw.
  for (int type : {0, 1, 2, 3, 4, 7, 9, 16, 17, 32, 38, 41, 127}) {
    // Each match adds 1. A type that the table doesn't hold must count 0 on both sides.
    int count = 0;
    for (const Decoded& d : decoded)
      count += d.type == type;
    EXPECT_EQ(smbios.CountRecordsByType(static_cast<SMBIOS_RECTYPE>(type)), count) << type;
  }
}

TEST_F(SmbiosAgainstDmidecode, DecodedFieldsMatch) {
  SMBIOS smbios;
  ASSERT_TRUE(smbios.IsValid());
  auto field = [&](SMBIOS_RECTYPE type, int instance, std::size_t offset) -> std::string {
    const SMBIOS_RECORD* record = smbios.GetRecordByType(type, instance);
    return record == nullptr ? "<none>" : smbios.GetString(record, record->GetByte(offset));
  };
  // dmidecode prints one line for each processor, so the expected processor version joins the
  // values of two records with a line break.
  struct Case {
    const char* keyword;
    std::string ours;
  } cases[] = {
      {"bios-vendor", field(0, 0, 4)},
      {"bios-version", field(0, 0, 5)},
      {"bios-release-date", field(0, 0, 8)},
      {"system-manufacturer", field(1, 0, 4)},
      {"system-product-name", field(1, 0, 5)},
      {"system-serial-number", field(1, 0, 7)},
      {"system-sku-number", field(1, 0, 0x19)},
      {"baseboard-product-name", field(2, 0, 5)},
      {"baseboard-serial-number", field(2, 0, 7)},
      {"chassis-serial-number", field(3, 0, 7)},
      {"chassis-asset-tag", field(3, 0, 8)},
      {"processor-version", field(4, 0, 0x10) + "\n" + field(4, 1, 0x10)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Trim(Dmidecode({"-s", c.keyword})), c.ours) << c.keyword;

  // The UUID: the first three fields are stored little-endian.
  const SMBIOS_RECORD* system = smbios.GetRecordByType(1, 0);
  ASSERT_NE(system, nullptr);
  char uuid[40];
  // GetDword and GetWord turn the stored order round: bytes 33 22 11 00 at offset 8 print as
  // 00112233. The last eight bytes are printed as they stand. The text takes 36 characters and a
  // terminator, which fits the 40.
  std::snprintf(uuid, sizeof uuid, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", system->GetDword(8),
                system->GetWord(12), system->GetWord(14), system->GetByte(16), system->GetByte(17),
                system->GetByte(18), system->GetByte(19), system->GetByte(20), system->GetByte(21),
                system->GetByte(22), system->GetByte(23));
  EXPECT_EQ(Trim(Dmidecode({"-s", "system-uuid"})), uuid);

  // Slots and on-board devices: dmidecode's bus addresses are those the reader finds.
  std::string slots = Dmidecode({"-t", "9"});
  for (int i = 0; i < smbios.CountRecordsByType(9); ++i) {
    const SMBIOS_RECORD* slot = smbios.GetRecordByType(9, i);
    char address[64];
    // The byte at 0x10 packs the device number into its upper five bits and the function into the
    // lower three: 0xE5 gives device 1c and function 5, printed as "1c.5".
    std::snprintf(address, sizeof address, "Bus Address: %04x:%02x:%02x.%x", slot->GetWord(0x0D),
                  slot->GetByte(0x0F), slot->GetByte(0x10) >> 3, slot->GetByte(0x10) & 7);
    // The line break ends the name, so a slot whose name merely begins with the same text doesn't
    // match.
    EXPECT_NE(slots.find(std::string("Designation: ") + smbios.GetString(slot, slot->GetByte(4)) + "\n"),
              std::string::npos);
    EXPECT_NE(slots.find(address), std::string::npos) << address;
  }
  std::string devices = Dmidecode({"-t", "41"});
  for (int i = 0; i < smbios.CountRecordsByType(41); ++i) {
    const SMBIOS_RECORD* device = smbios.GetRecordByType(41, i);
    EXPECT_NE(
        devices.find(std::string("Reference Designation: ") + smbios.GetString(device, device->GetByte(4))),
        std::string::npos);
  }
}

// The committed sample blob is what the generator in the repository makes.
TEST(SmbiosSample, GeneratorReproducesTheCommittedDump) {
  winhost::testing::TempHostRoot root;
  // The new dump goes below the temporary root, so the committed file is never overwritten.
  std::string made = root.path() + "/smbios.bin";
  int status = 0;
  RunProgram({"python3", std::string(TORNEL_SOURCE_DIR) + "/machines/tools/make_smbios.py", made}, status);
  // -1 means that the program couldn't be run; it is checked before the exit macros, which expect
  // a real wait status.
  if (status == -1) GTEST_SKIP() << "python3 is not installed";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto read = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  std::vector<char> committed = read(std::string(TORNEL_SOURCE_DIR) + "/machines/sample/smbios.bin");
  // A file that can't be opened reads as empty, so without this check two unreadable files would
  // compare equal.
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(read(made), committed) << "run machines/tools/make_smbios.py after changing it";
}

}  // namespace
