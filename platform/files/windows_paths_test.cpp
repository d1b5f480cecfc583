// Full path names, the current folder, the drive path of a host file and the Windows environment.
#include "platform/files/windows_paths.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/base/environment.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/files/file_api.h"
#include "platform/files/windows_environment.h"
#include "platform/testing/host_root.h"

namespace {

using winhost::files::FullPath;

// Gives each test two drives and a known current folder, "C:\Work", in a host root of its own.
class WindowsPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() + "/drives/c/Work/Sub");
    std::filesystem::create_directories(root_.path() + "/drives/d/Data");
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
  }
  // The current folder belongs to the process and outlives the fixture, so it is moved off the
  // folders made for this test.
  void TearDown() override { SetCurrentDirectoryW(u"C:\\"); }
  winhost::testing::TempHostRoot root_;
};

TEST_F(WindowsPathsTest, FullPathsAsWindowsFormsThem) {
  struct Case {
    const char16_t* path;
    const char16_t* full;
  };
  // Visiting D: first leaves "D:\Data" as that drive's own folder, which the "D:f" case depends
  // on.
  ASSERT_TRUE(SetCurrentDirectoryW(u"D:\\Data"));
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:/Work/"));  // kept as written
  // Besides plain relative names, the cases cover ".." beyond the root, a path from the root of
  // the current drive, mixed and doubled separators, drive-relative paths on a visited and an
  // unvisited drive, and a network path. Drive E: has no folder here, since only the text counts.
  const Case cases[] = {
      {u"x.txt", u"C:\\Work\\x.txt"},
      {u"..\\..\\..\\x", u"C:\\x"},
      {u"\\x\\.\\y", u"C:\\x\\y"},
      {u"E:/a//b/../c/", u"E:\\a\\c\\"},
      {u"D:f", u"D:\\Data\\f"},
      {u"C:f", u"C:\\Work\\f"},
      {u"e:", u"E:\\"},
      {u"\\\\server\\share\\..\\x", u"\\\\server\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FullPath(c.path), c.full) << winhost::WideToUtf8(c.path);
  }
  WCHAR buffer[MAX_PATH];
  LPWSTR name = nullptr;
  // "C:\Work\Sub\file.ini" has 20 characters; the file itself need not exist.
  EXPECT_EQ(20u, GetFullPathNameW(u"Sub\\file.ini", MAX_PATH, buffer, &name));
  EXPECT_EQ(std::u16string(u"file.ini"), name);
  // A short buffer gets nothing and learns the size needed.
  EXPECT_EQ(21u, GetFullPathNameW(u"Sub\\file.ini", 20, buffer, nullptr));
  // Seven characters show that the closing separator of "C:/Work/" was dropped when the folder was
  // set.
  EXPECT_EQ(7u, GetCurrentDirectoryW(MAX_PATH, buffer));
  EXPECT_EQ(std::u16string(u"C:\\Work"), buffer);
}

TEST_F(WindowsPathsTest, CurrentFolderMustBeAnExistingFolder) {
  // The parent "C:\" exists, so the error is about the file and not the path.
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Missing"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  std::FILE* file = std::fopen((root_.path() + "/drives/c/Work/f").c_str(), "w");
  std::fclose(file);
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Work\\f"));
  EXPECT_EQ(ERROR_DIRECTORY, GetLastError());
  // A relative name works only from "C:\Work", so this also shows that the two failed calls left
  // the current folder alone.
  EXPECT_TRUE(SetCurrentDirectoryW(u"Sub"));
  WCHAR buffer[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, buffer);
  EXPECT_EQ(std::u16string(u"C:\\Work\\Sub"), buffer);
}

TEST_F(WindowsPathsTest, HostFilesOnDrivesHaveDrivePaths) {
  EXPECT_EQ(u"C:\\Work\\Sub",
            winhost::files::DrivePathOfHostFile(root_.path() + "/drives/c/Work/Sub").value());
  // The drive folder itself maps to the root with its separator.
  EXPECT_EQ(u"D:\\", winhost::files::DrivePathOfHostFile(root_.path() + "/drives/d").value());
  // Inside the host root but outside "drives", so there is no drive path.
  EXPECT_FALSE(winhost::files::DrivePathOfHostFile(root_.path() + "/registry.db"));
  EXPECT_FALSE(winhost::files::DrivePathOfHostFile("/etc/passwd"));
}

TEST_F(WindowsPathsTest, SystemFoldersAndTemporaryFolder) {
  WCHAR buffer[MAX_PATH];
  EXPECT_EQ(10u, GetWindowsDirectoryW(buffer, MAX_PATH));
  EXPECT_EQ(std::u16string(u"C:\\Windows"), buffer);
  EXPECT_EQ(19u, GetSystemDirectoryW(buffer, MAX_PATH));
  EXPECT_EQ(std::u16string(u"C:\\Windows\\System32"), buffer);
  // The 19 characters of the folder plus the NUL.
  EXPECT_EQ(20u, GetSystemDirectoryW(buffer, 5));  // the size needed
  // A Linux TEMP is no Windows path: the host's own folder, which exists.
  ::setenv("TMP", "/tmp", 1);
  ::setenv("TEMP", "/tmp", 1);
  EXPECT_EQ(16u, GetTempPathW(MAX_PATH, buffer));
  EXPECT_EQ(std::u16string(u"C:\\Windows\\Temp\\"), buffer);
  // The test does not make this folder; it appeared when SetUp resolved its first drive path under
  // this root.
  EXPECT_TRUE(std::filesystem::is_directory(root_.path() + "/drives/c/Windows/Temp"));
  ::setenv("TMP", "D:\\Data", 1);
  // TEMP is still "/tmp", so the result comes from TMP. The separator is added to the value,
  // giving 8 characters.
  EXPECT_EQ(8u, GetTempPathW(MAX_PATH, buffer));
  EXPECT_EQ(std::u16string(u"D:\\Data\\"), buffer);
  ::unsetenv("TMP");
  ::unsetenv("TEMP");
}

// USERPROFILE gets a Linux path to show that the host's value replaces it, while the probe, which
// is in no table, keeps its own value and is found in another case.
TEST(WindowsEnvironmentTest, HostVariablesAsDrivePathsAndExpansionAgrees) {
  ::setenv("USERPROFILE", "/home/someone", 1);
  ::setenv("qve_probe", "value", 1);
  struct Case {
    const char16_t* name;
    const char16_t* value;
  };
  const Case cases[] = {
      {u"SystemRoot", u"C:\\Windows"},
      {u"SYSTEMDRIVE", u"C:"},
      {u"ProgramFiles(x86)", u"C:\\Program Files (x86)"},
      {u"USERPROFILE", u"C:\\Windows\\System32\\config\\systemprofile"},
      {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
      {u"QVE_PROBE", u"value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(winhost::files::WindowsVariable(c.name).value_or(u"(none)"), c.value);
    // The same name goes through ExpandEnvironmentStringsW, so the two ways of reading a variable
    // cannot drift apart unnoticed.
    WCHAR expanded[MAX_PATH];
    const std::u16string reference = u"%" + std::u16string(c.name) + u"%";
    ASSERT_GT(ExpandEnvironmentStringsW(reference.c_str(), expanded, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(expanded), c.value);
  }
  EXPECT_FALSE(winhost::files::WindowsVariable(u"NO_SUCH_VARIABLE_HERE"));
  ::unsetenv("USERPROFILE");
  ::unsetenv("qve_probe");
}

}  // namespace
