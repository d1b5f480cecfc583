// The runtime's wide functions: Windows printf rules, text-mode streams, environment and conversions.
#include "platform/crt/crt.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "platform/files/file_api.h"
#include "platform/testing/host_root.h"

namespace {

// The compiler checks no argument against the format here, so each test must pass the types that
// the Windows rules expect.
std::u16string Wide(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = crt::FormatV(format, args);
  va_end(args);
  return text;
}

std::string Narrow(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = crt::FormatV(format, args);
  va_end(args);
  return text;
}

TEST(CrtFormat, WindowsRulesInWideFormats) {
  const DWORD thread = 1234;
  EXPECT_EQ(u"[ 1234] ", Wide(u"[%5lu] ", thread));
  EXPECT_EQ(u"<ABC> ", Wide(u"<%s> ", u"ABC"));
  EXPECT_EQ(u"narrow wide wide wide", Wide(u"%hs %ls %ws %s", "narrow", u"wide", u"wide", u"wide"));
  // The two bytes C3 A9 are one character in UTF-8, so five bytes of narrow text become three wide
  // characters.
  EXPECT_EQ(u"\u00e9t\u00e9", Wide(u"%S", "\xc3\xa9t\xc3\xa9"));
  // The width -4 aligns left in four columns, giving "ab" and two blanks; the width 4 puts the
  // blanks first.
  EXPECT_EQ(u"ab  |  cd", Wide(u"%*s|%*s", -4, u"ab", 4, u"cd"));
  EXPECT_EQ(u"abc", Wide(u"%.*s", 3, u"abcdef"));
  // "%lx" must read 32 bits even where the host's long has 64, hence eight digits.
  EXPECT_EQ(u"-1 18446744073709551615 ffffffff", Wide(u"%I64d %I64u %lx", -1ll, ~0ull, 0xFFFFFFFFu));
  EXPECT_EQ(u"(null) x%", Wide(u"%s %c%%", static_cast<const WCHAR*>(nullptr), u'x'));
  EXPECT_EQ(u"00000000000000FF", Wide(u"%p", reinterpret_cast<void*>(0xFF)));
  EXPECT_EQ(u"3.50 +7 0042", Wide(u"%.2f %+d %04X", 3.5, 7, 0x42));
  EXPECT_EQ(u"%y", Wide(u"%y"));
}

TEST(CrtFormat, WindowsRulesInNarrowFormats) {
  EXPECT_EQ("n w w 4294967295", Narrow("%s %S %ls %lu", "n", u"w", u"w", 0xFFFFFFFFu));
  EXPECT_EQ("2024/01/31 23:59:59.123",
            Narrow("%04d/%02d/%02d %02d:%02d:%02d.%03d", 2024, 1, 31, 23, 59, 59, 123));
}

TEST(CrtFormat, BufferRules) {
  WCHAR buffer[6];
  // Five characters and the NUL fill the six places exactly, so nothing is cut.
  EXPECT_EQ(5, crt::swprintf(buffer, 6, u"%s", u"abcde"));
  EXPECT_EQ(-1, crt::swprintf(buffer, 6, u"%s", u"abcdefgh"));
  EXPECT_EQ(u"abcde", std::u16string(buffer));
  // Marks the place just behind a count of five, so that a write past the count would show.
  buffer[5] = u'!';
  EXPECT_EQ(-1, crt::_snwprintf(buffer, 5, u"%s", u"abcdefgh"));
  EXPECT_EQ(u'!', buffer[5]);                                  // nothing past the count
  EXPECT_EQ(6, crt::_snwprintf(buffer, 6, u"%s", u"abcdef"));  // exactly full: no terminator
  char narrow[4];
  // Unlike swprintf above, the narrow form reports the full length of 6 although only three
  // characters and the NUL fit.
  EXPECT_EQ(6, crt::snprintf(narrow, sizeof narrow, "%s", "abcdef"));
  EXPECT_STREQ("abc", narrow);
}

// Gives each test a host root of its own, in which the folder drives/c stands for drive C. Files
// are written through the runtime and checked through the host's file system.
class CrtFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root_.path() + "/drives/c/Data"); }
  // Opens in binary, so the carriage returns that a text stream hides stay visible.
  std::string Read(const std::string& relative) {
    std::ifstream in(root_.path() + "/drives/c/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(CrtFilesTest, TextModeTranslatesLineEndsBothWays) {
  std::FILE* file = crt::_wfopen(u"C:\\Data\\t.txt", u"wt");
  ASSERT_NE(nullptr, file);
  // Each line feed gains a carriage return whatever stands before it, so "\r\n" reaches the disk
  // as "\r\r\n".
  crt::fwprintf(file, u"a\nb\r\n\n");
  std::fclose(file);
  EXPECT_EQ("a\r\nb\r\r\n\r\n", Read("Data/t.txt"));
  // The other letter case must find the same file, and "a" must add to it rather than start a new
  // one.
  file = crt::_wfopen(u"C:\\data\\T.TXT", u"at");
  crt::fputws(u"c\n", file);
  std::fclose(file);
  EXPECT_EQ("a\r\nb\r\r\n\r\nc\r\n", Read("Data/t.txt"));
  // Reading in text mode: the size from the end is the bytes on disk, the bytes read fewer.
  file = crt::_wfopen(u"C:\\Data\\t.txt", u"r");
  ASSERT_EQ(0, std::fseek(file, 0, SEEK_END));
  // On disk the four lines take 3 + 4 + 2 + 3 = 12 bytes. Reading drops one carriage return per
  // line, which leaves the 8 bytes expected below.
  EXPECT_EQ(12, std::ftell(file));
  std::fseek(file, 0, SEEK_SET);
  char buffer[32] = {};
  EXPECT_EQ(8u, std::fread(buffer, 1, sizeof buffer, file));
  EXPECT_STREQ("a\nb\r\n\nc\n", buffer);
  std::fclose(file);
  file = crt::_wfopen(u"C:\\Data\\t.txt", u"rb");
  EXPECT_EQ(12u, std::fread(buffer, 1, sizeof buffer, file));
  std::fclose(file);
  // A carriage return at a buffer's end still meets its line feed.
  std::ofstream(root_.path() + "/drives/c/Data/long.txt", std::ios::binary)
      << std::string(4095, 'x') << "\r\ny\r";
  // After 4095 letters the carriage return is byte 4096 and its line feed byte 4097, so a buffer
  // of 4096 bytes splits the pair. The last carriage return has nothing after it and must come
  // through unchanged.
  file = crt::_wfopen(u"C:\\Data\\long.txt", u"rt");
  std::string all(5000, '\0');
  all.resize(std::fread(all.data(), 1, all.size(), file));
  std::fclose(file);
  EXPECT_EQ(std::string(4095, 'x') + "\ny\r", all);
}

TEST_F(CrtFilesTest, OpenFailuresAndAccess) {
  EXPECT_EQ(nullptr, crt::_wfopen(u"C:\\Missing\\x", u"w"));
  EXPECT_EQ(ENOENT, errno);
  // No mode starts with "q", so the mode itself is refused with EINVAL.
  EXPECT_EQ(nullptr, crt::_wfopen(u"C:\\Data\\x", u"q"));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(nullptr, crt::_wfopen(u"C:\\Data", u"r"));
  std::FILE* file = crt::_wfopen(u"C:\\Data\\new.bin", u"wbx");
  ASSERT_NE(nullptr, file);
  std::fclose(file);
  // "x" insists on creating the file, which exists since the open before.
  EXPECT_EQ(nullptr, crt::_wfopen(u"C:\\Data\\new.bin", u"wx"));
  EXPECT_EQ(0, crt::_waccess(u"C:\\Data\\new.bin", 6));
  EXPECT_EQ(0, crt::_waccess(u"C:\\Data", 0));
  SetFileAttributesW(u"C:\\Data\\new.bin", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(-1, crt::_waccess(u"C:\\Data\\new.bin", 2));
  EXPECT_EQ(EACCES, errno);
  EXPECT_EQ(-1, crt::_waccess(u"C:\\Data\\none", 0));
  EXPECT_EQ(ENOENT, errno);
  // A handle handed to a descriptor and a stream.
  HANDLE handle = CreateFileW(u"C:\\Data\\h.log", FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  // Ownership moves along: the descriptor takes over the file from the handle and the stream takes
  // over the descriptor, so fclose ends all of it and no CloseHandle follows.
  const int fd = crt::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), crt::_O_APPEND | crt::_O_TEXT);
  ASSERT_GE(fd, 0);
  file = crt::_wfdopen(fd, u"at");
  ASSERT_NE(nullptr, file);
  crt::fprintf(file, "x\n");
  std::fclose(file);
  EXPECT_EQ("x\r\n", Read("Data/h.log"));
}

TEST(CrtRuntime, EnvironmentTimeAndConversions) {
  winhost::testing::TempHostRoot root;
  ::setenv("QVE_CRT_PROBE", "one", 1);
  // The variable was set in upper case; Windows names ignore case, so the lower-case name must
  // find it.
  const WCHAR* first = crt::_wgetenv(u"qve_crt_probe");
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(u"one", std::u16string(first));
  ::setenv("QVE_CRT_PROBE", "two", 1);
  EXPECT_EQ(u"two", std::u16string(crt::_wgetenv(u"QVE_CRT_PROBE")));
  EXPECT_EQ(u"one", std::u16string(first));  // an earlier text stays valid
  ::unsetenv("QVE_CRT_PROBE");
  EXPECT_EQ(nullptr, crt::_wgetenv(u"QVE_CRT_PROBE"));
  EXPECT_EQ(u"C:\\Windows", std::u16string(crt::_wgetenv(u"SystemRoot")));

  // With a manual clock the 60000 milliseconds below count as exactly 60 seconds, however long the
  // test takes. The real clock is put back afterwards because the setting outlasts these lines.
  winhost::clock::UseManualClock();
  const std::time_t before = crt::time(nullptr);
  winhost::clock::Advance(60000);
  EXPECT_EQ(before + 60, crt::time(nullptr));
  winhost::clock::UseRealClock();

  WCHAR wide[8];
  // Four bytes become three characters, since C3 A9 is one; the way back below gives four bytes
  // again.
  EXPECT_EQ(3u, crt::mbstowcs(wide, "a\xc3\xa9z", 8));
  EXPECT_EQ(u"a\u00e9z", std::u16string(wide));
  // The byte FF occurs nowhere in valid UTF-8, so the conversion has to fail.
  EXPECT_EQ(static_cast<std::size_t>(-1), crt::mbstowcs(wide, "\xff", 8));
  char narrow[8];
  EXPECT_EQ(4u, crt::wcstombs(narrow, u"a\u00e9z", 8));
  EXPECT_STREQ("a\xc3\xa9z", narrow);
  // After "a" one byte is left, but the next character needs two, so only 1 is written.
  EXPECT_EQ(1u, crt::wcstombs(narrow, u"a\u00e9z", 2));  // never half a character
  EXPECT_TRUE(crt::iswspace(u'\t'));
  EXPECT_FALSE(crt::iswspace(u'x'));
  WCHAR folder[MAX_PATH];
  ASSERT_NE(nullptr, crt::_wgetcwd(folder, MAX_PATH));
  // Even the root of a drive, "C:\\" with its NUL, needs four places.
  EXPECT_EQ(nullptr, crt::_wgetcwd(folder, 2));
  EXPECT_EQ(ERANGE, errno);
}

}  // namespace
