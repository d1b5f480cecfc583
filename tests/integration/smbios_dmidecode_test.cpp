// The sample machine's SMBIOS table, read through the firmware stand-in and the SMBIOS reader, compared
// structure by structure and string by string with what dmidecode decodes from the same dump.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "tornel_config.h"

extern char** environ;

namespace {

// Runs a program (no shell) and returns its standard output; `status` gets the exit status.
std::string RunProgram(const std::vector<std::string>& argv, int& status) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  status = -1;
  if (rc == 0) waitpid(pid, &status, 0);
  return output;
}

bool HaveDmidecode() {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
    if (access((std::string(dir) + "dmidecode").c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string Dmidecode(const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"dmidecode", "--from-dump", winhost::MachineFile("smbios.bin")};
  argv.insert(argv.end(), extra.begin(), extra.end());
  int status = 0;
  std::string output = RunProgram(argv, status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "dmidecode failed";
  return output;
}

struct Decoded {
  int handle = -1;
  int type = -1;
  int length = -1;
  std::vector<BYTE> data;
  std::vector<std::string> strings;
};

std::vector<BYTE> HexBytes(const std::string& line) {
  std::vector<BYTE> bytes;
  std::istringstream in(line);
  std::string item;
  while (in >> item)
    bytes.push_back(static_cast<BYTE>(std::stoul(item, nullptr, 16)));
  return bytes;
}

// Parses `dmidecode -u`: per structure its header line, the "Header and Data" hex lines and the
// "Strings" section, where each string's hex bytes (ending in 00) are followed by its text line.
std::vector<Decoded> ParseUndecoded(const std::string& output) {
  std::vector<Decoded> result;
  std::istringstream in(output);
  std::string line;
  enum { kNone, kData, kStrings } section = kNone;
  std::vector<BYTE> pending;  // string bytes read so far
  bool skip_text = false;
  while (std::getline(in, line)) {
    int handle, type, length;
    if (std::sscanf(line.c_str(), "Handle 0x%x, DMI type %d, %d bytes", &handle, &type, &length) == 3) {
      result.push_back({handle, type, length, {}, {}});
      section = kNone;
      continue;
    }
    if (result.empty()) continue;
    std::string trimmed = line.substr(std::min(line.find_first_not_of('\t'), line.size()));
    if (trimmed == "Header and Data:") {
      section = kData;
    } else if (trimmed == "Strings:") {
      section = kStrings;
      pending.clear();
      skip_text = false;
    } else if (trimmed.empty()) {
      section = kNone;
    } else if (section == kData) {
      std::vector<BYTE> bytes = HexBytes(trimmed);
      result.back().data.insert(result.back().data.end(), bytes.begin(), bytes.end());
    } else if (section == kStrings) {
      if (skip_text) {  // the decoded text of the string just read
        skip_text = false;
        continue;
      }
      std::vector<BYTE> bytes = HexBytes(trimmed);
      pending.insert(pending.end(), bytes.begin(), bytes.end());
      if (!pending.empty() && pending.back() == 0) {
        result.back().strings.emplace_back(pending.begin(), pending.end() - 1);
        pending.clear();
        skip_text = true;
      }
    }
  }
  return result;
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

class SmbiosAgainstDmidecode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDmidecode()) GTEST_SKIP() << "dmidecode is not installed (scripts/install-deps.sh)";
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(SmbiosAgainstDmidecode, EveryStructureAndStringMatches) {
  SMBIOS smbios;
  ASSERT_TRUE(smbios.IsValid());
  std::string output = Dmidecode({"-u"});
  std::vector<Decoded> decoded = ParseUndecoded(output);
  ASSERT_GT(decoded.size(), 30u);
  char version[32];
  std::snprintf(version, sizeof version, "SMBIOS %d.%d", smbios.MajorVersion(), smbios.MinorVersion());
  EXPECT_NE(output.find(version), std::string::npos) << output.substr(0, 200);

  const std::vector<SMBIOS_RECORD>& records = smbios.Records();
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
      EXPECT_EQ(smbios.GetString(&ours, static_cast<int>(n + 1)), theirs.strings[n]);
    }
    EXPECT_STREQ(smbios.GetString(&ours, static_cast<int>(theirs.strings.size() + 1)), "");
  }
  // The walk covered the type counts dmidecode saw.
  for (int type : {0, 1, 2, 3, 4, 7, 9, 16, 17, 32, 38, 41, 127}) {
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
    std::snprintf(address, sizeof address, "Bus Address: %04x:%02x:%02x.%x", slot->GetWord(0x0D),
                  slot->GetByte(0x0F), slot->GetByte(0x10) >> 3, slot->GetByte(0x10) & 7);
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
  std::string made = root.path() + "/smbios.bin";
  int status = 0;
  RunProgram({"python3", std::string(TORNEL_SOURCE_DIR) + "/machines/tools/make_smbios.py", made}, status);
  if (status == -1) GTEST_SKIP() << "python3 is not installed";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto read = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  std::vector<char> committed = read(std::string(TORNEL_SOURCE_DIR) + "/machines/sample/smbios.bin");
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(read(made), committed) << "run machines/tools/make_smbios.py after changing it";
}

}  // namespace
