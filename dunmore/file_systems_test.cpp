// File systems: the volume cases (labels, unformatted volumes, a folder mount, space beyond 32 bits,
// no clusters, failures), the disk-space alarms that set a volume's condition, and the written rows.
#include "dunmore/file_systems.h"

#include <string>
#include <vector>

#include "dunmore/store_keys.h"
#include "dunmore/test_host.h"
#include "platform/files/volume_calls.h"
#include "platform/files/volumes.h"
#include "platform/testing/child_process.h"
#include "tornel_config.h"

namespace dunmore {
namespace {

using testing::HostTest;
using winhost::files::Volume;
namespace fsr = file_system;

// Each GUID has 36 characters, so "Volume{...}" around it is 44 long and fills the row's
// volume-name field to the last byte.
constexpr char kGuidC[] = "9d2b5e6a-41c7-4f0e-b8a3-6e2f1c0d7a51";
constexpr char kGuidData[] = "51c0e2d7-0b3a-4f86-9d14-a7e6b2c3f018";
constexpr char kGuidBig[] = "c4d1a7e2-6f3b-48a0-95c2-1e7d0b9f6a34";

// Type 3 is DRIVE_FIXED, the one drive type ListFileSystems keeps. Size and free space are in
// bytes.
Volume Fixed(const std::string& drive, const std::string& label, const std::string& file_system,
             std::uint64_t size, std::uint64_t free, const std::string& guid = "") {
  Volume v;
  v.drive = drive;
  v.label = label;
  v.file_system = file_system;
  v.type = 3;
  v.size = size;
  v.free = free;
  v.guid = guid;
  return v;
}

struct RowView {
  DWORD number, total_mb, used_mb, percent, total_clusters, used_clusters, condition;
  std::string description, volume, short_description;
};

RowView View(const fsr::Record& r) {
  // The values fill RowView by position. Seven of them are DWORDs, so a changed order in either
  // place would still compile and mix up the checks.
  return {records::GetU32(&r[fsr::kRowNumber]),       records::GetU32(&r[fsr::kTotalMegabytes]),
          records::GetU32(&r[fsr::kUsedMegabytes]),   records::GetU32(&r[fsr::kPercentUsed]),
          records::GetU32(&r[fsr::kTotalClusters]),   records::GetU32(&r[fsr::kUsedClusters]),
          records::GetU32(&r[fsr::kCondition]),       records::GetText(&r[fsr::kDescription], 256),
          records::GetText(&r[fsr::kVolumeName], 44), records::GetText(&r[fsr::kMountText], 256)};
}

class FileSystemsTest : public HostTest {
 protected:
  // A failed ASSERT leaves only this helper: the test is marked as failed but its body goes on.
  static void Volumes(std::vector<Volume> volumes) { ASSERT_TRUE(winhost::files::SetVolumes(volumes)); }
  // An alarm naming a volume: counted (289), values above 5, the severity, byte 4 as given.
  static alarm_row::Record Alarm(const std::string& text, BYTE severity, BYTE relinked,
                                 DWORD row_number = 0) {
    alarm_row::Record alarm{};
    alarm[alarm_row::kRelinked] = relinked;
    // One value above 5 is enough for the alarm to count, so kValue16 can stay 0.
    records::PutU32(&alarm[alarm_row::kValue12], 6);
    records::PutU32(&alarm[alarm_row::kFileSystemRow], row_number);
    alarm[alarm_row::kActive] = 1;
    alarm[alarm_row::kSeverity] = severity;
    alarm[7] = 0x5A;  // a byte this library leaves as it is
    records::PutText(&alarm[alarm_row::kText], alarm_row::kTextSize, text);
    return alarm;
  }
};

TEST_F(FileSystemsTest, TheVolumeCases) {
  // The cluster size behind the expected counts: 100 GiB / 4096 is 26214400 clusters, and the 60
  // GiB in use are 15728640, or 60 percent.
  constexpr std::uint64_t kCluster = 4096;
  Volumes(
      {Fixed("C:", "System", "NTFS", 100ull << 30, 40ull << 30, kGuidC),
       {.mounted_at = "C:\\data\\",
        .label = "Data",
        .file_system = "NTFS",
        .size = 1ull << 30,
        .free = 0,
        .guid = kGuidData},
       Fixed("G:", "", "RAW", 1ull << 30, 0),
       Fixed("H:", "RAWDATA", "NTFS", 1ull << 30, 1ull << 29),
       Fixed("I:", "Big", "NTFS", 50000000 * kCluster, 5000000 * kCluster, kGuidBig),
       Fixed("J:", "Empty", "NTFS", 0, 0),
       {.drive = "K:", .label = "Stick", .file_system = "FAT32", .type = 2, .size = 1ull << 30, .free = 0},
       {.drive = "L:", .label = "Share", .file_system = "NTFS", .type = 4, .size = 1ull << 30, .free = 0}});
  FileSystemList list;
  ASSERT_EQ(ListFileSystems(list), 0u);
  // Eight volumes go in and six rows come out, in the order C:, its folder, G:, H:, I:, J:. K: is
  // removable (type 2) and L: is a network drive (type 4).
  ASSERT_EQ(list.size(), 6u) << "fixed drives and the folder mount; no removable or network drive";
  const std::string volume_c = std::string("Volume{") + kGuidC + "}";

  RowView c = View(list[0]);
  EXPECT_EQ(c.number, 0u);
  EXPECT_EQ(c.description, "C:\\ [System:NTFS] " + volume_c);
  // The short form ends in the blank after the bracket, where the long one goes on with the volume
  // name. An alarm's text is up to date when it contains this short form.
  EXPECT_EQ(c.short_description, "C:\\ [System:NTFS] ");
  EXPECT_EQ(c.volume, volume_c);
  EXPECT_EQ(c.total_mb, 102400u);
  EXPECT_EQ(c.used_mb, 61440u);
  EXPECT_EQ(c.total_clusters, 26214400u);
  EXPECT_EQ(c.used_clusters, 15728640u);
  EXPECT_EQ(c.percent, 60u);
  EXPECT_EQ(c.condition, 2u);

  RowView data = View(list[1]);
  EXPECT_EQ(data.number, 1u) << "right after its drive";
  EXPECT_EQ(data.description, std::string("C:\\data\\ [Data:NTFS] Volume{") + kGuidData + "}");
  // Nothing is free, so all 262144 clusters are in use and the division gives exactly 100.
  EXPECT_EQ(data.percent, 100u);

  // G: and H: both have a size of 1 GiB, yet the word RAW in their descriptions keeps
  // FillDiskSpace from asking for it.
  for (std::size_t i : {2, 3}) {
    RowView unknown = View(list[i]);
    SCOPED_TRACE(unknown.description);
    for (DWORD field :
         {unknown.total_mb, unknown.used_mb, unknown.percent, unknown.total_clusters, unknown.used_clusters})
      EXPECT_EQ(field, 0xFFFFFFFFu);
  }
  EXPECT_EQ(View(list[2]).short_description, "G:\\ [:RAW] ") << "unformatted";
  EXPECT_EQ(View(list[3]).short_description, "H:\\ [RAWDATA:NTFS] ") << "RAW anywhere in the description";

  RowView big = View(list[4]);
  EXPECT_EQ(big.used_clusters, 45000000u);
  // 45000000 * 100 is 4500000000, above the 4294967295 that fit in 32 bits. Wrapped, it would be
  // 205032704 and give 4 percent.
  EXPECT_EQ(big.percent, 90u) << "45 M clusters in use overflow 32 bits";
  EXPECT_EQ(View(list[5]).percent, 0xFFFFFFFFu) << "no clusters: unknown, not a division by zero";
  EXPECT_EQ(WorstFileSystemCondition(), 2u);

  // The rows are written whole under the volatile key, by row number.
  ASSERT_EQ(WriteFileSystems(list), 0u);
  RegKey key(HKEY_LOCAL_MACHINE, kFileSystemKey);
  EXPECT_EQ(Binary(key, u"FileSystem001"), std::vector<BYTE>(list[1].begin(), list[1].end()));
  EXPECT_EQ(Binary(key, u"FileSystem005").size(), fsr::kSize);
  // Five rows are left, numbered 0 to 4, so FileSystem005 could only be there if the old key
  // outlived the second write.
  list.pop_back();
  ASSERT_EQ(WriteFileSystems(list), 0u);
  EXPECT_TRUE(Binary(key, u"FileSystem005").empty()) << "the key is rewritten, not added to";
}

TEST_F(FileSystemsTest, FailuresOfTheVolumeCalls) {
  FileSystemList list;
  // An error code makes the named call fail from here on; 0 ends that.
  ASSERT_TRUE(winhost::files::SetVolumeFailure("GetLogicalDriveStringsA", 21));
  EXPECT_EQ(ListFileSystems(list), kEventDriveListFailed);
  ASSERT_TRUE(winhost::files::SetVolumeFailure("GetLogicalDriveStringsA", 0));
  // This code stands for a volume without a name: each drive is skipped and the listing still
  // succeeds. The 21 set next isn't one of the skipped codes, so the first fixed drive ends the
  // listing.
  ASSERT_TRUE(winhost::files::SetVolumeFailure("GetVolumeNameForVolumeMountPointA", ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ListFileSystems(list), 0u);
  EXPECT_TRUE(list.empty()) << "volumes without a name are left out";
  ASSERT_TRUE(winhost::files::SetVolumeFailure("GetVolumeNameForVolumeMountPointA", 21));
  EXPECT_EQ(ListFileSystems(list), kEventVolumeReadFailed);
  ASSERT_TRUE(winhost::files::SetVolumeFailure("GetVolumeNameForVolumeMountPointA", 0));
  // One failed space query is enough to make all five space fields unknown, but the row itself
  // stays in the list.
  ASSERT_TRUE(winhost::files::SetVolumeFailure("GetDiskFreeSpaceExA", 5));
  ASSERT_EQ(ListFileSystems(list), 0u);
  ASSERT_EQ(list.size(), 3u) << "the sample's C:, D: and the unformatted F:";
  EXPECT_EQ(View(list[0]).total_mb, 0xFFFFFFFFu);
  // Skipped volumes and unmeasured space report nothing: two failed listings give two events, in
  // their order.
  EXPECT_EQ(events_, (std::vector<DWORD>{kEventDriveListFailed, kEventVolumeReadFailed}));
}

TEST_F(FileSystemsTest, DiskSpaceAlarmsSetTheCondition) {
  // C: becomes row 0 and D: row 1; the links checked below are these numbers.
  Volumes({Fixed("C:", "System", "NTFS", 100ull << 30, 40ull << 30, kGuidC),
           Fixed("D:", "Data", "NTFS", 100ull << 30, 40ull << 30, kGuidData)});
  const std::string volume_c = std::string("Volume{") + kGuidC + "}";
  RegKey alarms = StoreKey(alarm_row::kKey);
  // Severity 6 on C, in the linked form but for another row: re-linked (byte 4 := 1), counted, failed.
  const alarm_row::Record failed =
      Alarm("C:\\ [System:NTFS] " + volume_c + " disk space", alarm_row::kSeverityFailed, 0, 9);
  ASSERT_TRUE(alarms.SetValue(u"Alarm007", failed.data(), static_cast<DWORD>(failed.size())));
  // Severity 4 on D, naming only the volume: its text is made the row's, and it counts only once byte 4
  // is 1.
  const std::string volume_d = std::string("Volume{") + kGuidData + "}";
  const alarm_row::Record degraded = Alarm(volume_d, alarm_row::kSeverityDegraded, 0);
  ASSERT_TRUE(alarms.SetValue(u"Alarm00B", degraded.data(), 340)) << "a short value reads padded";
  const BYTE other[8] = {1, 2, 3};
  // Eight bytes can't hold a volume name, so this value is read with the alarms but not written
  // back, and must keep its size.
  ASSERT_TRUE(alarms.SetValue(u"Unrelated", other, sizeof other));

  FileSystemList list;
  ASSERT_EQ(ListFileSystems(list), 0u);
  EXPECT_EQ(View(list[0]).condition, 4u);
  EXPECT_EQ(View(list[1]).condition, 2u);
  EXPECT_EQ(WorstFileSystemCondition(), 4u);

  std::vector<BYTE> c_alarm = Binary(alarms, u"Alarm007");
  ASSERT_EQ(c_alarm.size(), alarm_row::kSize) << "kept under its own name";
  EXPECT_EQ(records::GetU32(&c_alarm[alarm_row::kFileSystemRow]), 0u);
  EXPECT_EQ(c_alarm[alarm_row::kRelinked], 1);
  // Bytes outside the link survive because the whole record is read, changed in place and written
  // back.
  EXPECT_EQ(c_alarm[7], 0x5A);
  EXPECT_EQ(records::GetText(&c_alarm[alarm_row::kText], alarm_row::kTextSize),
            "C:\\ [System:NTFS] " + volume_c + " disk space");
  std::vector<BYTE> d_alarm = Binary(alarms, u"Alarm00B");
  // 340 bytes were stored; the other 80 are the zeros added on reading.
  ASSERT_EQ(d_alarm.size(), alarm_row::kSize) << "written back whole";
  EXPECT_EQ(records::GetText(&d_alarm[alarm_row::kText], alarm_row::kTextSize),
            "D:\\ [Data:NTFS] " + volume_d + " disk space");
  // It was stored with row 0, the default of Alarm(), and D: is row 1.
  EXPECT_EQ(records::GetU32(&d_alarm[alarm_row::kFileSystemRow]), 1u);
  EXPECT_EQ(d_alarm[alarm_row::kRelinked], 0);
  EXPECT_EQ(Binary(alarms, u"Unrelated").size(), 8u);
  EXPECT_TRUE(Binary(alarms, u"Alarm000").empty()) << "no alarm is renamed after its position";

  // A second pass on an unchanged host leaves every alarm as it is and writes identical rows.
  const FileSystemList first = list;
  // Texts and row numbers match since the first pass, so LinkDiskAlarms returns no positions and
  // ApplyAlarms returns before it opens the store for writing.
  ASSERT_EQ(ListFileSystems(list), 0u);
  EXPECT_EQ(list, first);
  EXPECT_EQ(Binary(alarms, u"Alarm007"), c_alarm);
  EXPECT_EQ(Binary(alarms, u"Alarm00B"), d_alarm);

  // Once an outside writer sets byte 4 of the D alarm, it counts: degraded.
  d_alarm[alarm_row::kRelinked] = 1;
  ASSERT_TRUE(alarms.SetValue(u"Alarm00B", d_alarm.data(), static_cast<DWORD>(d_alarm.size())));
  // Text and row of the alarm already match, so the byte set from outside is all that takes D:
  // from 2 to 3.
  ASSERT_EQ(ListFileSystems(list), 0u);
  EXPECT_EQ(View(list[1]).condition, 3u);
}

TEST_F(FileSystemsTest, TheDiskAlarmFixtureFailsTheSamplesDriveC) {
  winhost::testing::ChildProcess import(
      {winhost::testing::BinaryPath("winhost"), "reg", "import",
       std::string(TORNEL_SOURCE_DIR) + "/dunmore/testdata/disk-alarm.reg"});
  // The import runs in a process of its own, so it has to be finished before the listing reads the
  // registry.
  ASSERT_EQ(import.Wait(), 0);
  FileSystemList list;
  ASSERT_EQ(ListFileSystems(list), 0u);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(View(list[0]).condition, 4u);
  EXPECT_EQ(View(list[1]).condition, 2u);
  EXPECT_EQ(WorstFileSystemCondition(), 4u);
  RegKey alarms = StoreKey(alarm_row::kKey);
  const std::vector<BYTE> alarm = Binary(alarms, u"Alarm000");
  ASSERT_EQ(alarm.size(), alarm_row::kSize);
  EXPECT_EQ(records::GetText(&alarm[alarm_row::kText], alarm_row::kTextSize),
            View(list[0]).description + " disk space");
}

TEST_F(FileSystemsTest, SearchesStayInsideTheirFields) {
  // A volume name of the full 44 bytes, unterminated; the byte after it is no part of it.
  const std::string name(44, 'V');
  fsr::Record row{};
  records::PutText(&row[fsr::kDescription], 256, "C:\\ [x:NTFS] " + name);
  records::PutText(&row[fsr::kMountText], 256, "C:\\ [x:NTFS] ");
  std::memcpy(&row[fsr::kVolumeName], name.data(), name.size());
  // If the search ran past the field, it would look for 44 V's followed by this W, find them in no
  // alarm and return an empty list.
  row[fsr::kReserved332] = 'W';
  // The text lacks the short description, so the alarm is rewritten and its position returned.
  // Byte 4 is 1 from the start, so the severity counts in the same call.
  std::vector<alarm_row::Record> alarms = {Alarm(name, alarm_row::kSeverityFailed, 1)};
  EXPECT_EQ(LinkDiskAlarms(row, alarms), std::vector<std::size_t>{0});
  EXPECT_EQ(records::GetU32(&row[fsr::kCondition]), 4u);
  // Neither 43 of the 44 bytes nor an unterminated text of the whole field names the volume.
  alarms = {Alarm(std::string(43, 'V') + "W", alarm_row::kSeverityFailed, 1),
            Alarm("", alarm_row::kSeverityFailed, 1)};
  // This overwrites the NUL as well, so only the width of the field ends the search.
  std::memset(&alarms[1][alarm_row::kText], 'x', alarm_row::kTextSize);
  EXPECT_TRUE(LinkDiskAlarms(row, alarms).empty());
  // The 4 from the call before is gone: LinkDiskAlarms starts from 2 each time.
  EXPECT_EQ(records::GetU32(&row[fsr::kCondition]), 2u);
}

}  // namespace
}  // namespace dunmore
