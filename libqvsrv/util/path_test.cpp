// Path functions as a table, Normalize against Python's ntpath.normpath, and the system folders.
#include "libqvsrv/util/path.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "libqvsrv/util/python_peer.h"
#include "libqvsrv/util/system_folders.h"
#include "platform/base/text.h"
#include "platform/files/file_api.h"
#include "platform/testing/host_root.h"

namespace {

using qvsrv::Path;
using winhost::WideToUtf8;

TEST(QvsrvPath, CombineJoinsFromTheLastRootedPart) {
  struct Case {
    // Slots a case doesn't fill are null, so shorter cases go through the six-part overload too
    // and also check that null parts are skipped.
    const WCHAR* parts[6];
    const char16_t* joined;
  };
  const Case cases[] = {
      {{u"E:\\a", u"\\b"}, u"\\b"},  {{u"E:\\a", u"F:\\b"}, u"F:\\b"},
      {{u"dir\\", u"x"}, u"dir\\x"}, {{u"E:", u"x"}, u"E:x"},
      {{u"a", u"", u"b"}, u"a\\b"},  {{u"a", nullptr, u"b", u"c/", u"d", u"e"}, u"a\\b\\c/d\\e"},
      {{nullptr, u""}, u""},
  };
  for (const Case& c : cases) {
    const WCHAR* const* p = c.parts;
    EXPECT_EQ(c.joined, Path::Combine(p[0], p[1], p[2], p[3], p[4], p[5]));
  }
  // The table reaches only the overload with six parts; these two lines cover those with two and
  // three.
  EXPECT_EQ(u"a\\b", Path::Combine(u"a", u"b"));
  EXPECT_EQ(u"C:\\x\\y", Path::Combine(u"a", u"C:\\x", u"y"));
}

TEST(QvsrvPath, PartsOfAPath) {
  struct Case {
    const char16_t* path;
    const char16_t* folder;
    const char16_t* name;
    const char16_t* stem;
    const char16_t* extension;
    bool has_extension;
  };
  // Two rows are easy to misread: ".profile" is all extension with an empty stem, and "file." has
  // an extension, though its text is empty.
  const Case cases[] = {
      {u"E:\\dir\\file.txt", u"E:\\dir\\", u"file.txt", u"file", u"txt", true},
      {u"E:file", u"E:", u"file", u"file", u"", false},
      {u"dir\\", u"dir\\", u"", u"", u"", false},
      {u"E:\\a\\.profile", u"E:\\a\\", u".profile", u"", u"profile", true},
      {u"E:\\a.b\\file", u"E:\\a.b\\", u"file", u"file", u"", false},
      {u"file.", u"", u"file.", u"file", u"", true},
      {u"a/b.tar.gz", u"a/", u"b.tar.gz", u"b.tar", u"gz", true},
      {u"", u"", u"", u"", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    // The outputs start as "?" so that an output left unwritten fails even where the expected text
    // is empty.
    std::u16string folder = u"?";
    std::u16string name = u"?";
    Path::SplitPath(c.path, &folder, &name);
    EXPECT_EQ(c.folder, folder);
    EXPECT_EQ(c.name, name);
    EXPECT_EQ(c.folder, Path::GetDirectoryName(c.path));
    EXPECT_EQ(c.name, Path::GetFileName(c.path));
    EXPECT_EQ(c.stem, Path::GetFileNameWithoutExtension(c.path));
    EXPECT_EQ(c.extension, Path::GetExtension(c.path));
    EXPECT_EQ(c.has_extension, Path::HasExtension(c.path));
  }
  Path::SplitPath(u"x\\y", nullptr, nullptr);  // both outputs may be null
  EXPECT_EQ(u"a.log", Path::ChangeExtension(u"a.txt", u".log"));
  EXPECT_EQ(u"a.log", Path::ChangeExtension(u"a.txt", u"log"));
  EXPECT_EQ(u"a", Path::ChangeExtension(u"a.txt", u""));
  EXPECT_EQ(u"a", Path::ChangeExtension(u"a.txt", nullptr));
  // The only dot belongs to the folder, so the new extension is added and nothing is cut off.
  EXPECT_EQ(u"dir.x\\file.y", Path::ChangeExtension(u"dir.x\\file", u"y"));
  EXPECT_TRUE(Path::IsRooted(u"/x"));
  EXPECT_TRUE(Path::IsRooted(u"c:"));
  EXPECT_FALSE(Path::IsRooted(u"x\\y"));
  EXPECT_TRUE(Path::IsAbsolute(u"c:/x"));
  EXPECT_TRUE(Path::IsAbsolute(u"\\\\server"));
  // Two different separators don't make a double one, and a drive without a separator after the
  // colon is relative to that drive's folder.
  EXPECT_FALSE(Path::IsAbsolute(u"\\/x"));
  EXPECT_FALSE(Path::IsAbsolute(u"c:x"));
}

// Gives each test its own temporary host root with folders on drives C and D, and starts it in
// C:\Work. Tests may therefore use relative names such as "Sub" and "f.txt".
class QvsrvPathOnHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() + "/drives/c/Work/Sub");
    std::filesystem::create_directories(root_.path() + "/drives/d/Data");
    std::ofstream(root_.path() + "/drives/c/Work/f.txt") << "x";
    // The folders must exist before they can become current. D: comes first so that its own
    // current folder is D:\Data while C: ends up as the current drive; the "d:y" case and
    // GetCurrentDir('d') rely on this.
    ASSERT_TRUE(SetCurrentDirectoryW(u"D:\\Data"));
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
  }
  // Runs before root_ is destroyed, so the current folder leaves C:\Work while that root still
  // exists.
  void TearDown() override { SetCurrentDirectoryW(u"C:\\"); }
  winhost::testing::TempHostRoot root_;
};

TEST_F(QvsrvPathOnHost, FullPathsAndNormalForms) {
  EXPECT_EQ(u"C:\\Work\\x", Path::GetFullPath(u"x"));
  EXPECT_EQ(u"C:\\x", Path::GetFullPath(u"\\x"));
  // The drive's own folder is used, not the current C:\Work, and the drive letter in the result
  // comes from that folder, hence the upper case.
  EXPECT_EQ(u"D:\\Data\\y", Path::GetFullPath(u"d:y"));
  EXPECT_EQ(u"E:\\a", Path::GetFullPath(u"E:\\a"));
  // The full path is "C:\Work\Sub\.\\x\..\". The "." and the empty parts are skipped, ".." takes
  // "x" away again, and Work and Sub remain.
  EXPECT_EQ(u"C:\\Work\\Sub", Path::Normalize(u"Sub\\.\\x\\..\\"));
  struct Case {
    const char16_t* path;
    const char16_t* normal;
  };
  // These are all absolute, so the current folder plays no part and the results depend on the text
  // alone.
  const Case cases[] = {
      {u"E:/x/y/../z/", u"E:\\x\\z"}, {u"E:\\ab\\..\\c", u"E:\\c"}, {u"E:\\..\\a", u"E:\\a"},
      {u"E:\\a\\.\\b", u"E:\\a\\b"},  {u"E:\\\\\\a", u"E:\\a"},     {u"E:\\", u"E:\\"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.normal, Path::Normalize(c.path)) << WideToUtf8(c.path);
}

TEST_F(QvsrvPathOnHost, NormalizeAgreesWithNtpath) {
  // Only absolute paths can be compared: Normalize would put the current folder before a relative
  // one, while normpath leaves it relative. The "..." part checks that three dots are an ordinary
  // name.
  const char16_t* paths[] = {u"E:/x/y/../z/",         u"E:\\ab\\..\\c",  u"E:\\..\\a",
                             u"E:\\a\\.\\b",          u"E:\\\\\\a",      u"E:\\",
                             u"C:\\a\\...\\b",        u"C:/a.b/./c..d/", u"C:\\a\\b\\..\\..",
                             u"D:\\x\\..\\..\\..\\y", u"C:\\a b\\ c\\.", u"C:\\x\\\\y\\\\"};
  // All paths go through one Python run, one per line, so a path must not contain a line break.
  std::string input;
  std::string ours;
  for (const char16_t* path : paths) {
    input += WideToUtf8(path) + "\n";
    ours += WideToUtf8(Path::Normalize(path)) + "\n";
  }
  // Every input line ends with a line break, so the split yields one empty piece at the end, which
  // [:-1] drops. Without that, normpath would print "." for it.
  const std::string peer = qvsrv::testing::RunPython(
      "import sys, ntpath\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print(ntpath.normpath(line))\n",
      input);
  EXPECT_EQ(ours, peer);
}

TEST_F(QvsrvPathOnHost, ExistenceAndSystemFolders) {
  // The file was created as "f.txt", so this also checks that lookups ignore case.
  EXPECT_TRUE(Path::Exists(u"C:\\Work\\F.TXT"));
  EXPECT_TRUE(Path::IsFile(u"f.txt"));
  EXPECT_FALSE(Path::IsDirectory(u"f.txt"));
  EXPECT_TRUE(Path::IsDirectory(u"Sub"));
  EXPECT_FALSE(Path::Exists(u"C:\\None"));

  namespace System = qvsrv::System;
  EXPECT_EQ(u"C:\\Work", System::GetCurrentDir());
  // Letter and number name the same drive: 'd' and 4 are both D, and 0 stands for the current
  // drive. A drive that isn't there gives an empty text.
  EXPECT_EQ(u"D:\\Data", System::GetCurrentDir('d'));
  EXPECT_EQ(u"D:\\Data", System::GetCurrentDir(4));
  EXPECT_EQ(u"C:\\Work", System::GetCurrentDir(0));
  EXPECT_EQ(u"", System::GetCurrentDir('Q'));
  EXPECT_EQ(u'C', System::GetCurrentDrive());
  EXPECT_EQ(u"C:\\Windows", System::GetSystemRoot());
  EXPECT_EQ(u"C:", System::GetSystemDrive());
  EXPECT_EQ(u"C:\\Windows\\System32", System::GetSystem32());
  EXPECT_EQ(u"C:\\Windows\\System32\\drivers", System::GetSystem32Drivers());
  EXPECT_EQ(u"C:\\Windows", System::GetWindowsDir());
  EXPECT_EQ(u"C:\\Windows\\System32", System::GetSystemDir());
  EXPECT_EQ(u"C:\\ProgramData", System::GetSystemDataDir());
  EXPECT_EQ(u"C:\\Windows\\System32\\config\\systemprofile", System::GetHomeDir());
  EXPECT_EQ(u"C:\\Windows\\System32\\config\\systemprofile\\AppData\\Roaming", System::GetUserDataDir());
  // Copied into a string because setenv below may invalidate the pointer from getenv; the saved
  // value is put back for the rest of the process.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "a;;b;", 1);
  // The last ";" ends "b" and nothing follows it, so there are three elements, not four.
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"", u"b"}), System::GetSearchPath());
  ::setenv("PATH", "", 1);
  EXPECT_TRUE(System::GetSearchPath().empty());
  ::setenv("PATH", path.c_str(), 1);
  // The test program does not lie on a drive: its Linux path and folder.
  EXPECT_EQ(u"/", System::GetApplicationDirectory().substr(0, 1));
  // Plain concatenation matches here because the application directory keeps its trailing
  // separator.
  EXPECT_EQ(System::GetApplicationDirectory() + u"x.ini", Path::FileInApplicationDirectory(u"x.ini"));
}

TEST_F(QvsrvPathOnHost, CopiesClearProtectiveAttributes) {
  namespace System = qvsrv::System;
  // C:\Out doesn't exist yet, so this also covers the creation of the target folder; the null name
  // keeps "f.txt".
  ASSERT_TRUE(System::CopyFileW(u"C:\\Work", u"f.txt", u"C:\\Out", nullptr));
  EXPECT_TRUE(Path::IsFile(u"C:\\Out\\f.txt"));
  // A read-only or hidden target makes a plain system copy fail, so the next copy succeeds only if
  // the attributes are cleared first.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Out\\f.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(System::CopyFileW(u"C:\\Work", u"f.txt", u"C:\\Out", nullptr));  // overwritten
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesW(u"C:\\Out\\f.txt"));
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Out\\f.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(System::CopyFileW(u"C:\\Work\\f.txt", u"C:\\Out\\f.txt"));
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesW(u"C:\\Out\\f.txt"));
  ASSERT_TRUE(System::CopyFileW(u"C:\\Work\\f.txt", u"C:\\Work\\Sub"));  // into a folder
  EXPECT_TRUE(Path::IsFile(u"C:\\Work\\Sub\\f.txt"));
  // A folder as the source is refused with the same error as a missing file.
  EXPECT_FALSE(System::CopyFileW(u"C:\\Work\\Sub", u"C:\\Out\\x"));
  EXPECT_EQ(ERROR_NOT_FOUND, GetLastError());
  EXPECT_FALSE(System::CopyFileW(u"C:\\Work\\none", u"C:\\Out\\x"));
  EXPECT_EQ(ERROR_NOT_FOUND, GetLastError());
}

}  // namespace
