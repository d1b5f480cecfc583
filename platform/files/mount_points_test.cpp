// The drive list, volumes mounted in folders (through the volume calls and `winhost volume`), and the
// single-byte search and delete calls.
#include "platform/files/mount_points.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/files/ansi_file_calls.h"
#include "platform/files/volume_calls.h"
#include "platform/files/volumes.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"

namespace {

using winhost::testing::ChildProcess;

// Each test gets its own host root, and changes its volumes by running the winhost tool as a child
// process. The calls under test run in this process, so they have to pick up what another process
// changed.
class MountPointsTest : public ::testing::Test {
 protected:
  // Runs the tool with these arguments, waits for it to end and gives its exit code; 0 is success.
  static int Winhost(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), winhost::testing::BinaryPath("winhost"));
    ChildProcess tool(arguments);
    return tool.Wait();
  }
  // Runs a whole search and returns its folders in order. A search that can't start gives one text
  // with the error instead, such as "error 18" for ERROR_NO_MORE_FILES, so one comparison covers
  // both outcomes.
  static std::vector<std::string> MountPoints(const char* volume_name) {
    std::vector<std::string> out;
    char folder[MAX_PATH] = {};
    HANDLE find = FindFirstVolumeMountPointA(volume_name, folder, sizeof folder);
    if (find == INVALID_HANDLE_VALUE) return {"error " + std::to_string(GetLastError())};
    // FindFirstVolumeMountPointA has already filled in the first folder, so it is stored before
    // the next is asked for.
    do {
      out.push_back(folder);
    } while (FindNextVolumeMountPointA(find, folder, sizeof folder));
    // Checked before the close, while the last error is still the one that ended the loop.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindVolumeMountPointClose(find));
    return out;
  }

  winhost::testing::TempHostRoot root_;
};

constexpr char kVolumeC[] = "\\\\?\\Volume{9d2b5e6a-41c7-4f0e-b8a3-6e2f1c0d7a51}\\";
constexpr char kDataGuid[] = "0b7e3c51-6a24-4d8f-9e10-5c2a7f4b8d36";

TEST_F(MountPointsTest, LogicalDriveStrings) {
  char buffer[64];
  const DWORD length = GetLogicalDriveStringsA(sizeof buffer, buffer);
  // Four roots of three characters, each with its NUL: 4 * 4 = 16.
  ASSERT_EQ(length, 16u);
  // Both strings are built with a length, since the NULs inside would cut them short; the 17th
  // byte is the closing NUL that the result doesn't count.
  EXPECT_EQ(std::string(buffer, length + 1), std::string("C:\\\0D:\\\0E:\\\0F:\\\0\0", 17));
  EXPECT_EQ(GetLogicalDriveStringsA(16, buffer), 17u) << "too short: the length needed";
  EXPECT_EQ(Winhost({"volume", "fail", "GetLogicalDriveStringsA", "21"}), 0);
  EXPECT_EQ(GetLogicalDriveStringsA(sizeof buffer, buffer), 0u);
  EXPECT_EQ(GetLastError(), 21u);
}

TEST_F(MountPointsTest, AVolumeMountedInAFolder) {
  EXPECT_EQ(MountPoints(kVolumeC), (std::vector<std::string>{"error 18"})) << "none in the sample";
  // The forward slash and lower-case drive letter check that the tool brings a folder to the form
  // the calls use; the case of "Data" is kept, as the listing below shows.
  ASSERT_EQ(Winhost({"volume", "add", "c:/Data", "label=Data", "fs=NTFS", "size=1073741824", "free=536870912",
                     std::string("guid=") + kDataGuid}),
            0);
  ASSERT_EQ(Winhost({"volume", "add", "C:\\data\\logs", "fs=NTFS", "size=1048576", "free=0"}), 0);
  EXPECT_NE(Winhost({"volume", "add", "C:\\..\\x", "fs=NTFS"}), 0);
  EXPECT_NE(Winhost({"volume", "add", "C:\\Data\\", "fs=NTFS"}), 0) << "mounted there already";
  // The logs volume is absent here, because its folder lies on the data volume and not directly on
  // C:.
  EXPECT_EQ(MountPoints(kVolumeC), (std::vector<std::string>{"Data\\"}));
  const std::string data_name = std::string("\\\\?\\Volume{") + kDataGuid + "}\\";
  EXPECT_EQ(MountPoints(data_name.c_str()), (std::vector<std::string>{"logs\\"}))
      << "nested on the data volume";
  // 123 is ERROR_INVALID_NAME: a drive root is not a volume name, even though it names the same
  // volume.
  EXPECT_EQ(MountPoints("C:\\"), (std::vector<std::string>{"error 123"}));
  // The right form but no such volume, hence 2, ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(MountPoints("\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\"),
            (std::vector<std::string>{"error 2"}));

  // The volume calls take the folder as the volume's root.
  EXPECT_EQ(GetDriveTypeA("C:\\DATA\\"), DRIVE_FIXED);
  // An ordinary folder is no volume root, so it has no drive type.
  EXPECT_EQ(GetDriveTypeA("C:\\Windows\\"), DRIVE_NO_ROOT_DIR);
  char name[64] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointA("C:\\data\\", name, sizeof name));
  EXPECT_EQ(std::string(name), data_name);
  EXPECT_FALSE(GetVolumeNameForVolumeMountPointA("C:\\data", name, sizeof name)) << "no closing backslash";
  char label[32] = {};
  char file_system[32] = {};
  ASSERT_TRUE(GetVolumeInformationA("C:\\data\\", label, sizeof label, nullptr, nullptr, nullptr, file_system,
                                    sizeof file_system));
  EXPECT_EQ(std::string(label), "Data");
  DWORD sectors = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("C:\\data\\", &sectors, &bytes, &free_clusters, &total_clusters));
  // 1073741824 bytes in 262144 clusters, that is 4096 bytes to a cluster.
  EXPECT_EQ(total_clusters, 262144u);
  ULARGE_INTEGER caller{}, total{}, free{};
  // Unlike the calls above, this one is given a path below the root, and must find the volume that
  // holds it: 1048576 is the size of logs, not of Data.
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\data\\logs\\today\\", &caller, &total, &free));
  EXPECT_EQ(total.QuadPart, 1048576u) << "the deepest mount holds the path";
  // No mount folder holds this path, so it falls back to the total of C: itself.
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\Windows\\", &caller, &total, &free));
  EXPECT_EQ(total.QuadPart, 479554695168u);

  char drives[64];
  EXPECT_EQ(GetLogicalDriveStringsA(sizeof drives, drives), 16u) << "a mounted volume has no letter";
  // Removal finds the folder whatever its case and with a closing backslash, though it was added
  // without one.
  EXPECT_EQ(Winhost({"volume", "remove", "C:\\DATA\\LOGS\\"}), 0);
  EXPECT_EQ(MountPoints(data_name.c_str()), (std::vector<std::string>{"error 18"}));
}

TEST_F(MountPointsTest, SingleByteSearchAndDelete) {
  // The host folder is lower case while the calls below spell it in capitals, so the path lookup
  // must ignore case.
  const std::string folder = root_.path() + "/drives/c/kpzdata";
  // A directory whose name fits the pattern: the search must return it, and DeleteFileA must
  // refuse it.
  std::filesystem::create_directories(folder + "/sub.ini");
  for (const char* name : {"a.INI", "b.ini", "c.txt"})
    std::ofstream(folder + "/" + name) << "x";
  std::set<std::string> names;
  WIN32_FIND_DATAA data{};
  HANDLE find = FindFirstFileA("C:\\KPZDATA\\*.INI", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    // A slash marks the directory, so the comparison checks the attribute along with the name; the
    // set leaves the order open.
    names.insert(std::string(data.cFileName) +
                 ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "/" : ""));
  } while (FindNextFileA(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  EXPECT_EQ(names, (std::set<std::string>{"a.INI", "b.ini", "sub.ini/"}));
  EXPECT_EQ(FindFirstFileA("C:\\KPZDATA\\*.DAT", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Names the file in another case than the host's "a.INI"; the check after it looks for the
  // host's own spelling.
  EXPECT_TRUE(DeleteFileA("c:\\kpzdata\\A.ini"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/a.INI"));
  EXPECT_FALSE(DeleteFileA("C:\\kpzdata\\sub.ini"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileA("C:\\kpzdata\\none.ini"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
