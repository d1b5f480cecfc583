// The volume calls over the sample's volumes (C: NTFS, D: ReFS with 64 KiB clusters, E: a CD drive
// without media, F: unformatted), a drive the host lacks, short buffers, and failures on command.
#include "platform/files/volume_calls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/base/errors.h"
#include "platform/testing/host_root.h"

namespace {

// The host root is a member, and gtest builds a new fixture object for each test, so changes one
// test makes to the volumes or failures don't reach the next.
class VolumeCallsTest : public ::testing::Test {
 protected:
  winhost::testing::TempHostRoot root_;
};

TEST_F(VolumeCallsTest, DriveTypesAndVolumeNames) {
  struct Case {
    const char* root;
    UINT type;
    std::string name;  // or the error
  };
  // "error 2" is ERROR_FILE_NOT_FOUND and "error 123" is ERROR_INVALID_NAME. "C:" appears because
  // the two calls differ on it: it has a drive type, but it is no mount point.
  const Case cases[] = {
      {"C:\\", DRIVE_FIXED, "\\\\?\\Volume{9d2b5e6a-41c7-4f0e-b8a3-6e2f1c0d7a51}\\"},
      {"d:\\", DRIVE_FIXED, "\\\\?\\Volume{3e8f0b24-97d1-4c6a-a5e2-0f4b7d9c1e83}\\"},
      {"E:\\", DRIVE_CDROM, "\\\\?\\Volume{"},  // a made-up GUID, stable
      {"F:\\", DRIVE_FIXED, "\\\\?\\Volume{b71c4d08-2f63-4e95-9a1d-58c0e3f7b246}\\"},
      {"G:\\", DRIVE_NO_ROOT_DIR, "error 2"},
      {"C:", DRIVE_FIXED, "error 123"},  // a mount point ends with its backslash
      {"C:\\Windows\\", DRIVE_NO_ROOT_DIR, "error 123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(GetDriveTypeA(c.root), c.type);
    char name[64] = {};
    std::string got = GetVolumeNameForVolumeMountPointA(c.root, name, sizeof name)
                          ? std::string(name)
                          : "error " + std::to_string(GetLastError());
    // Only the 11 characters before the GUID can be compared for E:, as its GUID isn't known in
    // advance.
    if (std::string(c.root) == "E:\\") got = got.substr(0, 11);
    EXPECT_EQ(got, c.name);
  }
  EXPECT_EQ(GetDriveTypeA(nullptr), DRIVE_FIXED) << "the current drive";
  char e_name[64] = {};
  char again[64] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointA("E:\\", e_name, sizeof e_name));
  // Asks again with the other letter case: the made-up GUID must not depend on the call or on the
  // spelling of the path.
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointA("e:\\", again, sizeof again));
  EXPECT_EQ(std::string(e_name), std::string(again));
  EXPECT_EQ(std::string(e_name).size(), 49u);
  // 49 bytes hold the name but not its NUL, the closest size that must fail.
  char short_name[49] = {};
  EXPECT_FALSE(GetVolumeNameForVolumeMountPointA("C:\\", short_name, sizeof short_name));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(VolumeCallsTest, InformationAndFreeSpace) {
  char label[32] = {};
  char file_system[32] = {};
  DWORD serial = 0;
  DWORD longest = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetVolumeInformationA("C:\\", label, sizeof label, &serial, &longest, &flags, file_system,
                                    sizeof file_system));
  EXPECT_EQ(std::string(label), "System");
  EXPECT_EQ(std::string(file_system), "NTFS");
  EXPECT_EQ(serial, 0x6A3B91F2u);
  EXPECT_EQ(longest, 255u);
  EXPECT_NE(flags & FILE_PERSISTENT_ACLS, 0u);
  EXPECT_FALSE(GetVolumeInformationA("C:\\", label, 6, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH) << "\"System\" needs 7 bytes";

  DWORD sectors = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("D:\\", &sectors, &bytes, &free_clusters, &total_clusters));
  // 128 sectors of 512 bytes make one 64 KiB cluster.
  EXPECT_EQ(sectors * bytes, 65536u);
  EXPECT_EQ(bytes, 512u);
  EXPECT_EQ(total_clusters, 3998614552576ull / 65536);
  // The free bytes are no multiple of the cluster size (39854056.25 clusters), so this also checks
  // that the count is rounded down.
  EXPECT_EQ(free_clusters, 2611875430400ull / 65536);
  ULARGE_INTEGER caller{}, total{}, free{};
  // A folder below the root works for this call, while GetDiskFreeSpaceA accepts only a root.
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\Windows\\Temp\\", &caller, &total, &free));
  EXPECT_EQ(total.QuadPart, 479554695168ull);
  EXPECT_EQ(free.QuadPart, 312866201600ull);
  EXPECT_EQ(caller.QuadPart, free.QuadPart);

  // E: has no medium, F: no file system the host knows, G: is not there.
  struct Case {
    const char* root;
    DWORD error;
  };
  // The three information calls must agree on each error. G: gives "path not found" here, but
  // "file not found" when its volume name is asked for.
  for (const Case& c : {Case{"E:\\", ERROR_NOT_READY}, Case{"F:\\", ERROR_UNRECOGNIZED_VOLUME},
                        Case{"G:\\", ERROR_PATH_NOT_FOUND}}) {
    SCOPED_TRACE(c.root);
    EXPECT_FALSE(GetVolumeInformationA(c.root, label, sizeof label, nullptr, nullptr, nullptr, file_system,
                                       sizeof file_system));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(GetDiskFreeSpaceA(c.root, &sectors, &bytes, &free_clusters, &total_clusters));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(GetDiskFreeSpaceExA(c.root, &caller, &total, &free));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// Cluster counts beyond 32 bits read as all ones; `winhost volume` changes and failures reach every
// process of the host.
TEST_F(VolumeCallsTest, LargeVolumesChangesAndFailuresFromTheTool) {
  const std::string tool = winhost::testing::BinaryPath("winhost");
  // The tool runs as a process of its own, and system() waits for it, so the new values must reach
  // this process through the host's stored state. The size is 2^45 bytes, which makes 2^33
  // clusters of 4096.
  ASSERT_EQ(
      std::system((tool + " volume set F: fs=NTFS size=35184372088832 free=0 cluster_size=4096").c_str()), 0);
  DWORD sectors = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("F:\\", &sectors, &bytes, &free_clusters, &total_clusters));
  EXPECT_EQ(total_clusters, 0xFFFFFFFFu) << "2^33 clusters";
  EXPECT_EQ(free_clusters, 0u);
  // A refused value shows only in the tool's exit status; its message is expected and therefore
  // discarded.
  EXPECT_NE(std::system((tool + " volume set F: cluster_size=1000 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((tool + " volume set F: guid=nonsense 2>/dev/null").c_str()), 0);

  ASSERT_EQ(std::system((tool + " volume fail GetVolumeInformationA 21").c_str()), 0);
  // All outputs are null, so nothing but the injected code can make this call fail; the same call
  // succeeds further down, once the code is cleared.
  EXPECT_FALSE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_TRUE(GetDiskFreeSpaceA("C:\\", &sectors, &bytes, &free_clusters, &total_clusters))
      << "the others work";
  ASSERT_EQ(std::system((tool + " volume fail GetVolumeInformationA 0").c_str()), 0);
  EXPECT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
  // GetDriveTypeA is not among the calls that can be made to fail, so the tool has to refuse the
  // name.
  EXPECT_NE(std::system((tool + " volume fail GetDriveTypeA 5 2>/dev/null").c_str()), 0);
}

}  // namespace
