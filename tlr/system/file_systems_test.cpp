// The host group's file-system table and FileSystem records over the host's volumes: which drives
// count, the numbering of rows and records, the space figures and their unknown values, and the
// record's bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/mib_store.h"
#include "common/records/file_system.h"
#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "platform/files/volume_calls.h"
#include "platform/files/volumes.h"
#include "platform/testing/host_root.h"
#include "tlr/collect/collect_test_util.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/system/host_steps.h"

namespace {

using winhost::files::Volume;

// The records are read back as values of this one key under HKEY_LOCAL_MACHINE, one value per
// record, and the value's name is the record's name.
const std::u16string kRecordsKey =
    std::u16string(kMibStoreKey) + u"\\TornelHost\\Host\\Component\\FileSystem";

// Sizes are given in clusters of 4096 bytes, so the tests can state cluster counts and work out
// the bytes: 1000 clusters make 4 096 000 bytes.
Volume Fixed(const char* drive, const char* label, std::uint64_t clusters, std::uint64_t free_clusters,
             const char* file_system = "NTFS") {
  Volume volume;
  volume.drive = drive;
  volume.label = label;
  volume.serial = "1234ABCD";
  volume.file_system = file_system;
  volume.type = DRIVE_FIXED;
  volume.size = clusters * 4096;
  volume.free = free_clusters * 4096;
  char guid[40];
  // The drive letter's code fills the last twelve hex digits, so each letter gets its own GUID:
  // "C:" ends in 000000000043. The text is 36 characters and a terminator, which fits the 40
  // bytes.
  std::snprintf(guid, sizeof guid, "00000000-0000-4000-8000-%012x", static_cast<unsigned>(drive[0]));
  volume.guid = guid;
  return volume;
}

// Every test gets its own host root, built before SetUp and destroyed after TearDown because it is
// a member. The two maps hold the result of the latest Collect only.
class FileSystemsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MibTreeStartup()); }
  void TearDown() override { MibTreeShutdown(); }

  // One collection: the table's cells (T.11.2.4...) and the records by name.
  void Collect() {
    MIBTREE snapshot(0);
    CollectFileSystems(nullptr, false, &snapshot);
    cells_ = collecttest::Values(snapshot);
    // Without this, a record deleted by the second collection of a test would still be found in
    // the map and the deletion checks would fail.
    records_.clear();
    RegKey key(HKEY_LOCAL_MACHINE, kRecordsKey, KEY_READ);
    for (DWORD index = 0;; ++index) {
      WCHAR name[64];
      // RegEnumValueW takes both lengths as capacities and overwrites them with the actual
      // lengths, so they are set afresh for each index.
      DWORD name_length = 64;
      BYTE data[1024];
      DWORD size = sizeof data;
      HKEY handle = key;
      // A key that could not be opened leaves the map empty. Any error ends the loop, the normal
      // end of the values as well as a name or value too large for these buffers.
      if (handle == nullptr ||
          RegEnumValueW(handle, index, name, &name_length, nullptr, nullptr, data, &size) != ERROR_SUCCESS)
        break;
      // Each UTF-16 unit is narrowed to one char, which suits the plain ASCII record names.
      records_[std::string(name, name + name_length)] = std::vector<BYTE>(data, data + size);
    }
  }
  std::string Text(const std::string& oid) const {
    auto it = cells_.find(oid);
    // The marker tells a missing cell from one that holds an empty text.
    return it == cells_.end() ? "<none>" : std::string(it->second.octets.begin(), it->second.octets.end());
  }
  INT Integer(const std::string& oid) const {
    auto it = cells_.find(oid);
    // A missing cell gives -77 because -1 is a real cell value here, the one for an unknown
    // figure.
    return it == cells_.end() ? -77 : it->second.integer;
  }
  std::vector<std::string> RecordNames() const {
    std::vector<std::string> names;
    // The map yields names in byte order. With three padded digits, and 'a' sorting after '9',
    // that is also the order of the record numbers.
    for (const auto& [name, bytes] : records_)
      names.push_back(name);
    return names;
  }

  winhost::testing::TempHostRoot root_;
  std::map<std::string, collecttest::TreeValue> cells_;
  std::map<std::string, std::vector<BYTE>> records_;
};

// C: and E: fixed, D: optical: rows 0 and 1, records 1 and 2; the space figures in megabytes and
// clusters; the percentage in 64 bits.
TEST_F(FileSystemsTest, FixedDrivesOnlyNumberedFromZeroAndRecordsFromOne) {
  Volume optical;
  optical.drive = "D:";
  optical.type = DRIVE_CDROM;
  // The optical drive stands between the fixed ones, so a numbering that counted skipped drives
  // would give E: row 2 instead of row 1.
  ASSERT_TRUE(winhost::files::SetVolumes(
      {Fixed("C:", "System", 60000000, 10000000), optical, Fixed("E:", "Logs", 1000, 1000, "ReFS")}));
  Collect();
  EXPECT_EQ(Integer("T.11.2.4.2.0"), 2);
  EXPECT_EQ(Integer("T.11.2.4.1.1.1.0"), 0);
  EXPECT_EQ(Text("T.11.2.4.1.1.2.0"), "C:\\ [System:NTFS] Volume{00000000-0000-4000-8000-000000000043}");
  EXPECT_EQ(Integer("T.11.2.4.1.1.3.0"), 234375);  // 245 760 000 000 bytes
  // 50 000 000 clusters are 204 800 000 000 bytes, or 195 312.5 megabytes; the half is cut off,
  // not rounded.
  EXPECT_EQ(Integer("T.11.2.4.1.1.4.0"), 195312);  // 50 000 000 clusters in use
  // 50 000 000 times 100 is 5 000 000 000, beyond 32 bits; wrapped it would be 705 032 704 and
  // give 11 percent. The true 83.33 is truncated to 83.
  EXPECT_EQ(Integer("T.11.2.4.1.1.5.0"), 83) << "not a wrapped value";
  EXPECT_EQ(Integer("T.11.2.4.1.1.6.0"), 60000000);
  EXPECT_EQ(Integer("T.11.2.4.1.1.7.0"), 50000000);
  EXPECT_EQ(Integer("T.11.2.4.1.1.8.0"), 2);
  EXPECT_EQ(Text("T.11.2.4.1.1.9.0"), "C:\\ [System:NTFS]");
  EXPECT_EQ(Text("T.11.2.4.1.1.9.1"), "E:\\ [Logs:ReFS]");
  // All 1000 clusters of E: are free, so 0 is a measured percentage here and not the unknown -1.
  EXPECT_EQ(Integer("T.11.2.4.1.1.5.1"), 0);
  EXPECT_EQ(Integer("T.11.2.4.1.1.1.2"), -77) << "the optical drive takes no row";
  EXPECT_EQ(RecordNames(), (std::vector<std::string>{"FileSystem001", "FileSystem002"}));
  // The record begins with its number, which is one more than the table's row index for the same
  // drive.
  EXPECT_EQ(records::GetU32(records_["FileSystem001"].data()), 1u);
  EXPECT_EQ(records::GetU32(records_["FileSystem002"].data()), 2u);

  // The drive goes: its record goes with the key's deletion.
  ASSERT_TRUE(winhost::files::SetVolumes({Fixed("C:", "System", 60000000, 10000000)}));
  Collect();
  EXPECT_EQ(RecordNames(), (std::vector<std::string>{"FileSystem001"}));
}

// An unformatted volume, one whose information can't be read, one without clusters, and free-space
// calls that fail: a row all the same, with -1 where nothing can be measured.
TEST_F(FileSystemsTest, UnknownValues) {
  ASSERT_TRUE(winhost::files::SetVolumes(
      {Fixed("C:", "", 100, 50, "RAW"), Fixed("D:", "Empty", 0, 0), Fixed("E:", "Data", 1000, 250)}));
  Collect();
  EXPECT_EQ(Text("T.11.2.4.1.1.9.0"), "C:\\ [:RAW]");
  // Columns 3 to 7 are the megabytes, the percentage and the clusters. The RAW volume has 100
  // clusters set, yet none of its figures is published.
  for (int column = 3; column <= 7; ++column)
    EXPECT_EQ(Integer("T.11.2.4.1.1." + std::to_string(column) + ".0"), -1) << column;
  // D: has a known total of 0, so the total stays 0 while the percentage, which would divide by
  // it, becomes -1.
  EXPECT_EQ(Integer("T.11.2.4.1.1.6.1"), 0);
  EXPECT_EQ(Integer("T.11.2.4.1.1.5.1"), -1) << "no clusters: no percentage";
  // 750 of the 1000 clusters are in use.
  EXPECT_EQ(Integer("T.11.2.4.1.1.5.2"), 75);

  ASSERT_TRUE(winhost::files::SetVolumeFailure("GetVolumeInformationA", ERROR_NOT_READY));
  Collect();
  // The label and the file system come from the same failed call: the label turns empty and the
  // file system reads UNKNOWN, although E: was set up as Data and NTFS.
  EXPECT_EQ(Text("T.11.2.4.1.1.9.2"), "E:\\ [:UNKNOWN]");
  EXPECT_EQ(Integer("T.11.2.4.1.1.3.2"), -1);
  // Error 0 clears the injected failure, so that the next case fails in one call only.
  ASSERT_TRUE(winhost::files::SetVolumeFailure("GetVolumeInformationA", 0));
  ASSERT_TRUE(winhost::files::SetVolumeFailure("GetDiskFreeSpaceExA", ERROR_ACCESS_DENIED));
  Collect();
  // The label and file system are intact again, which shows that a free-space failure touches only
  // the figures.
  EXPECT_EQ(Text("T.11.2.4.1.1.9.2"), "E:\\ [Data:NTFS]");
  EXPECT_EQ(Integer("T.11.2.4.1.1.6.2"), -1) << "one failed call: no figures";
  ASSERT_TRUE(winhost::files::SetVolumeFailure("GetDiskFreeSpaceExA", 0));
  ASSERT_TRUE(winhost::files::SetVolumeFailure("GetVolumeNameForVolumeMountPointA", ERROR_FILE_NOT_FOUND));
  Collect();
  // This cell is 2 with no rows at all, just as it was with two rows in the first test, so it is
  // not a row count.
  EXPECT_EQ(Integer("T.11.2.4.2.0"), 2);
  EXPECT_TRUE(RecordNames().empty()) << "no volume name: no row";
}

TEST_F(FileSystemsTest, TheTenthRecordIsLowerCaseHex) {
  std::vector<Volume> volumes;
  // C to L makes ten drives, the first count at which decimal and hexadecimal numbering differ.
  for (char letter = 'C'; letter <= 'L'; ++letter)
    volumes.push_back(Fixed((std::string(1, letter) + ":").c_str(), "V", 10, 5));
  ASSERT_TRUE(winhost::files::SetVolumes(volumes));
  Collect();
  ASSERT_EQ(records_.size(), 10u);
  EXPECT_EQ(records_.rbegin()->first, "FileSystem00a");
  EXPECT_EQ(records::GetU32(records_["FileSystem00a"].data()), 10u);
}

// The sample's record bytes: C:, D: and the unformatted F: (E: is a CD drive).
TEST_F(FileSystemsTest, GoldenRecordOfTheSample) {
  // No volumes are set first, so this collects the ones the host root brings along.
  Collect();
  EXPECT_EQ(RecordNames(), (std::vector<std::string>{"FileSystem001", "FileSystem002", "FileSystem003"}));
  const std::vector<BYTE>& c = records_["FileSystem001"];
  ASSERT_EQ(c.size(), file_system::kSize);
  file_system::Fields expected;
  expected.row_number = 1;
  const std::string description = "C:\\ [System:NTFS] Volume{9d2b5e6a-41c7-4f0e-b8a3-6e2f1c0d7a51}";
  expected.description = description;
  // The division leaves 1 044 480 bytes, just short of another megabyte, so a rounded result would
  // be 457339.
  expected.total_megabytes = 457338;  // 479 554 695 168 bytes
  expected.used_megabytes = 158966;   // less 312 866 201 600 free
  expected.total_clusters = 117078783;
  expected.used_clusters = 117078783 - 76383350;
  // 40 695 433 of 117 078 783 clusters are 34.76 percent, truncated.
  expected.percent_used = 34;
  expected.mount_text = "C:\\ [System:NTFS]";
  const file_system::Record golden = file_system::Build(expected);
  // The whole record is compared with one from Build. The checks after it read single fields of
  // the collected bytes, so they do not rest on a second Build.
  EXPECT_EQ(c, std::vector<BYTE>(golden.begin(), golden.end()));
  EXPECT_EQ(records::GetText(c.data() + file_system::kDescription, 256), description);
  EXPECT_EQ(records::GetU32(c.data() + file_system::kCondition), 2u);
  for (std::size_t at = file_system::kVolumeName; at < file_system::kMountText; ++at)
    EXPECT_EQ(c[at], 0) << "the other library's volume name stays zero here: " << at;
  const std::vector<BYTE>& f = records_["FileSystem003"];
  EXPECT_EQ(records::GetText(f.data() + file_system::kMountText, 256), "F:\\ [:RAW]");
  // The record marks an unknown figure with kUnknown where the table's cell holds -1.
  EXPECT_EQ(records::GetU32(f.data() + file_system::kTotalMegabytes), file_system::kUnknown);
}

}  // namespace
