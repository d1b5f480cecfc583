// Drive paths under the host root, file attributes, and INI reads.
#include "platform/files/drive_files.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/testing/host_root.h"

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own host root, and
// root_ exists before SetUp writes below it.
class DriveFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() + "/drives/c/Tornel");
    // The INI text holds what the reader must cope with: a comment, CRLF ends, blanks around key
    // and value, and the same key in an earlier section, whose "wrong" would show up if sections
    // were ignored. The temporary stream closes at the end of the statement, so the file is
    // complete before a test reads it.
    std::ofstream(root_.path() + "/drives/c/Tornel/ZebInfo.ini") << "; appliance\r\n"
                                                                 << "[Other]\r\nOsName=wrong\r\n"
                                                                 << "[kpzappliance]\r\n"
                                                                 << "  osname = Box OS  \r\n"
                                                                 << "ProductId=42x\r\n";
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(DriveFilesTest, AttributesOfDrivePathsWithoutCase) {
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA("C:\\TORNEL\\ZEBINFO.INI"));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesA("c:\\tornel"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\TORNEL\\NONE.INI"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  // Here the folder is missing too, which changes the error from the one above.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\NONE\\ZEBINFO.INI"));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  // Nothing outside the drive's folder is reachable.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\..\\..\\drives\\c\\Tornel"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("TORNEL\\ZEBINFO.INI"));
}

TEST_F(DriveFilesTest, ProfileReadsSectionAndKeyWithoutCase) {
  const char* file = "C:\\TORNEL\\ZEBINFO.INI";
  char buffer[16];
  // The count of 6 leaves out the closing NUL.
  EXPECT_EQ(6u, GetPrivateProfileStringA("KpzAppliance", "OsName", "dflt", buffer, sizeof buffer, file));
  EXPECT_STREQ("Box OS", buffer);
  EXPECT_EQ(4u, GetPrivateProfileStringA("KpzAppliance", "OsVersion", "dflt", buffer, sizeof buffer, file));
  EXPECT_STREQ("dflt", buffer);
  // Cut to the buffer.
  EXPECT_EQ(3u, GetPrivateProfileStringA("KpzAppliance", "OsName", "", buffer, 4, file));
  EXPECT_STREQ("Box", buffer);
  // The path is well formed but names no file, so the default is copied.
  EXPECT_EQ(4u,
            GetPrivateProfileStringA("KpzAppliance", "OsName", "none", buffer, sizeof buffer, "C:\\X.INI"));
  EXPECT_EQ(42u, GetPrivateProfileIntA("KPZAPPLIANCE", "productid", 7, file));
  // The default -1 comes back converted to UINT, hence 0xFFFFFFFF.
  EXPECT_EQ(0xFFFFFFFFu, GetPrivateProfileIntA("KpzAppliance", "Missing", -1, file));
  // The key exists, so the default 5 is not used; its text starts with no number and reads as 0.
  EXPECT_EQ(0u, GetPrivateProfileIntA("KpzAppliance", "OsName", 5, file));
}

}  // namespace
