// Files and folders on the drives through the Win32 calls.
#include "platform/files/file_api.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/base/debug_output.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/testing/host_root.h"

namespace {

// Each test gets its own temporary host root, where drives/c stands for drive C:, so tests can
// create and delete files without seeing each other's.
class FileApiTest : public ::testing::Test {
 protected:
  // The folder and the two files are made with plain host calls, in mixed case, because several
  // tests look them up in another case. One.txt holds 3 bytes, which the search test relies on.
  void SetUp() override {
    std::filesystem::create_directories(root_.path() + "/drives/c/Data/Sub");
    std::ofstream(root_.path() + "/drives/c/Data/One.txt") << "one";
    std::ofstream(root_.path() + "/drives/c/Data/two.ini") << "[x]";
  }
  // Takes a path below C: with forward slashes and the exact host case: "Data/One.txt" gives
  // <root>/drives/c/Data/One.txt.
  std::string Host(const std::string& relative) const { return root_.path() + "/drives/c/" + relative; }
  // Reads through host streams and not through the calls under test, so contents are checked
  // independently. A missing file reads as an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(FileApiTest, CreateReadWriteSeekAndTruncate) {
  HANDLE file =
      CreateFileW(u"c:\\DATA\\new.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  // The folder is called Data on the host: opening it as DATA shows that the lookup ignores case,
  // and the later read of Data/new.bin shows that no second folder was made.
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FILE_TYPE_DISK, GetFileType(file));
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "abcdef", 6, &done, nullptr));
  EXPECT_EQ(6u, done);
  LARGE_INTEGER move{};
  move.QuadPart = 2;
  LARGE_INTEGER at{};
  ASSERT_TRUE(SetFilePointerEx(file, move, &at, FILE_BEGIN));
  EXPECT_EQ(2, at.QuadPart);
  // Zero-filled and larger than the data, so the text stays terminated after a short read.
  char buffer[8] = {};
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  // Six bytes were written and the position is 2, so 4 are left. Asking for 8 is no failure, the
  // count just comes back smaller.
  EXPECT_EQ(4u, done);
  EXPECT_STREQ("cdef", buffer);
  // At the end a read succeeds with nothing.
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(0u, done);
  // Three back from the end at 6 gives position 3, and SetEndOfFile cuts the file there, leaving
  // "abc".
  move.QuadPart = -3;
  ASSERT_TRUE(SetFilePointerEx(file, move, nullptr, FILE_END));
  ASSERT_TRUE(SetEndOfFile(file));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(3, size.QuadPart);
  // The position is still 3, so a move by -4 would land at -1 and must be refused.
  move.QuadPart = -4;
  EXPECT_FALSE(SetFilePointerEx(file, move, nullptr, FILE_CURRENT));
  EXPECT_EQ(ERROR_NEGATIVE_SEEK, GetLastError());
  FILETIME written{};
  EXPECT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
  EXPECT_NE(0u, written.dwHighDateTime);
  CloseHandle(file);
  EXPECT_EQ("abc", Read(Host("Data/new.bin")));
  // CREATE_NEW on an existing file, OPEN_ALWAYS reporting it, a missing folder.
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            CreateFileW(u"C:\\Data\\new.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());
  file = CreateFileW(u"C:\\Data\\new.bin", GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  // The open succeeded and still sets an error code, so it has to be read before another call
  // replaces it.
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  // The handle was opened for reading only, and the refusal comes at the write.
  EXPECT_FALSE(WriteFile(file, "x", 1, &done, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(file);
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            CreateFileW(u"C:\\None\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            CreateFileW(u"C:\\Data\\none", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  // A folder can't be opened as a file unless FILE_FLAG_BACKUP_SEMANTICS is passed.
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            CreateFileW(u"C:\\Data", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

TEST_F(FileApiTest, LongPathsLinksAndOwnerOnlyFiles) {
  // 8 characters of folder plus 260 of name make 268, more than MAX_PATH allows. Both the open and
  // the attribute query must report the length and not a missing file.
  const std::u16string long_path = u"C:\\Data\\" + std::u16string(260, u'a');
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            CreateFileW(long_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
  EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(long_path.c_str()));
  EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());

  // The link leads to an ordinary file, so only FILE_FLAG_OPEN_REPARSE_POINT makes this open fail.
  std::filesystem::create_symlink(Host("Data/One.txt"), Host("Data/link.txt"));
  HANDLE file = CreateFileW(u"C:\\Data\\link.txt", FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_OWNER_ONLY, nullptr);
  EXPECT_EQ(INVALID_HANDLE_VALUE, file);
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  ::mkfifo(Host("Data/fifo").c_str(), 0600);
  // Opening a pipe for writing normally waits for a reader, so this call must be refused without
  // blocking.
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            CreateFileW(u"C:\\Data\\fifo", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());

  file = CreateFileW(u"C:\\Data\\private.log", FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_OWNER_ONLY, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD done = 0;
  WriteFile(file, "a", 1, &done, nullptr);
  CloseHandle(file);
  struct stat info {};
  ASSERT_EQ(0, ::stat(Host("Data/private.log").c_str(), &info));
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST_F(FileApiTest, AttributesFoldersDeleteCopyAndMove) {
  // A file with no stored attributes counts as archive.
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesW(u"C:\\data\\one.TXT"));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(u"C:\\Data\\Sub"));
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Data\\One.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // The archive flag was not in the request, so it must be gone: the values are compared whole,
  // not bit by bit.
  EXPECT_EQ(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, GetFileAttributesW(u"C:\\Data\\One.txt"));
  EXPECT_FALSE(DeleteFileW(u"C:\\Data\\One.txt"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  // Copy keeps the attributes; a read-only target is refused.
  ASSERT_TRUE(CopyFileW(u"C:\\Data\\One.txt", u"C:\\Data\\Sub\\copy.txt", TRUE));
  EXPECT_EQ("one", Read(Host("Data/Sub/copy.txt")));
  EXPECT_EQ(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, GetFileAttributesW(u"C:\\Data\\Sub\\copy.txt"));
  // Overwriting is allowed here, so the refusal comes from the target's attributes alone.
  EXPECT_FALSE(CopyFileW(u"C:\\Data\\two.ini", u"C:\\Data\\Sub\\copy.txt", FALSE));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  // Clears read-only and hidden, without which the overwriting copy below would be refused as
  // well.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Data\\Sub\\copy.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, GetFileAttributesW(u"C:\\Data\\Sub\\copy.txt"));
  EXPECT_FALSE(CopyFileW(u"C:\\Data\\two.ini", u"C:\\Data\\Sub\\copy.txt", TRUE));
  EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());
  ASSERT_TRUE(CopyFileW(u"C:\\Data\\two.ini", u"C:\\Data\\Sub\\copy.txt", FALSE));
  EXPECT_EQ("[x]", Read(Host("Data/Sub/copy.txt")));
  EXPECT_FALSE(CopyFileW(u"C:\\Data\\none", u"C:\\Data\\x", FALSE));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  // Folders.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Data\\Sub"));
  // Sub still holds copy.txt from the steps above.
  EXPECT_EQ(ERROR_DIR_NOT_EMPTY, GetLastError());
  EXPECT_TRUE(CreateDirectoryW(u"C:\\Data\\New", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Data\\New", nullptr));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  // Only the last folder of a path is created, and A does not exist.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Data\\A\\B", nullptr));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  // Move.
  EXPECT_FALSE(MoveFileExW(u"C:\\Data\\two.ini", u"C:\\Data\\Sub\\copy.txt", 0));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_TRUE(MoveFileExW(u"C:\\Data\\two.ini", u"C:\\Data\\New\\moved.ini", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ("[x]", Read(Host("Data/New/moved.ini")));
  EXPECT_TRUE(DeleteFileW(u"C:\\Data\\New\\moved.ini"));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\Data\\New"));
}

TEST_F(FileApiTest, DirectorySearchWithWildcards) {
  // Collects the names in a set because the host lists a folder in no fixed order. A search that
  // can't start gives an empty set, and one that runs must end with ERROR_NO_MORE_FILES.
  const auto names = [](const char16_t* pattern) {
    std::set<std::string> found;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return found;
    do {
      found.insert(winhost::WideToUtf8(data.cFileName));
    } while (FindNextFileW(find, &data));
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    FindClose(find);
    return found;
  };
  EXPECT_EQ((std::set<std::string>{".", "..", "One.txt", "Sub", "two.ini"}), names(u"C:\\Data\\*"));
  // The pattern wants a dot with at least one character after it: ".." fits, "." and "Sub" do not.
  EXPECT_EQ((std::set<std::string>{"..", "One.txt", "two.ini"}), names(u"C:\\data\\*.?*"));
  // The N in the pattern meets the n of "ini", so case is ignored in patterns too, while "txt" has
  // x in that place.
  EXPECT_EQ((std::set<std::string>{"two.ini"}), names(u"C:\\data\\*.?N?"));
  EXPECT_EQ((std::set<std::string>{"Sub"}), names(u"C:\\Data\\s*"));
  // No dots at a root; the sample's own files lie under the program folders.
  EXPECT_EQ((std::set<std::string>{"Data", "Program Files", "Program Files (x86)", "Windows"}),
            names(u"C:\\*"));
  WIN32_FIND_DATAW data;
  // A folder without a match and a missing folder give different errors.
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(u"C:\\Data\\*.none", &data));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(u"C:\\Missing\\*", &data));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  // A name without wildcards finds just that file, here in another case, with the 3 bytes of "one"
  // as its size.
  HANDLE find = FindFirstFileW(u"C:\\Data\\one.txt", &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, find);
  EXPECT_EQ(3u, data.nFileSizeLow);
  FindClose(find);
}

TEST_F(FileApiTest, TemporaryFileNamesAreCreatedExclusively) {
  WCHAR name[MAX_PATH];
  const UINT first = GetTempFileNameW(u"C:\\Data", u"QVEX", 0, name);
  ASSERT_NE(0u, first);
  // Only the first three characters of the prefix are used, so QVEX becomes QVE. With a start
  // position of 0, rfind succeeds only if the name begins with this text.
  EXPECT_EQ(0, std::u16string(name).rfind(u"C:\\Data\\QVE", 0));
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesW(name));
  WCHAR second[MAX_PATH];
  ASSERT_NE(0u, GetTempFileNameW(u"C:\\Data\\", u"QVE", 0, second));
  // The first file still exists, so the second call has to pick another number. The trailing
  // backslash of its folder is not doubled.
  EXPECT_NE(std::u16string(name), std::u16string(second));
  // With a number given, the name is only put together and the same number comes back.
  EXPECT_EQ(0x1234u, GetTempFileNameW(u"C:\\Data", u"QVE", 0x1234, name));
  EXPECT_EQ(std::u16string(u"C:\\Data\\QVE1234.TMP"), name);
  EXPECT_EQ(0u, GetTempFileNameW(u"C:\\Missing", u"QVE", 0, name));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  // 3 + 250 = 253 characters leave too little room for the file name within MAX_PATH.
  const std::u16string long_folder = u"C:\\" + std::u16string(250, u'a');
  EXPECT_EQ(0u, GetTempFileNameW(long_folder.c_str(), u"QVE", 0, name));
  EXPECT_EQ(ERROR_BUFFER_OVERFLOW, GetLastError());
}

TEST_F(FileApiTest, DebuggerOutputAppendsToTheHostFile) {
  OutputDebugStringW(u"first \u00e9\n");
  OutputDebugStringA("second\n");
  EXPECT_EQ("first \xc3\xa9\nsecond\n", Read(root_.path() + "/debug/output.txt"));
}

}  // namespace
