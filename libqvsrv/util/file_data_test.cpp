// Whole-file buffers, the line reader, file lists and temporary names on the host's drives.
#include "libqvsrv/util/file_data.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/files/file_api.h"
#include "platform/testing/host_root.h"

namespace {

using namespace std::string_literals;

// Files are written through host paths and read back through Windows paths: Host("x") is the file
// that the code under test opens as C:\Data\x. SetUp has to create drives/c/Data first, since an
// ofstream creates no folders.
class QvsrvFiles : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root_.path() + "/drives/c/Data"); }
  // The current folder belongs to the whole process, and the temporary-name test moves it to
  // C:\Data. Without this reset that folder would carry over into later tests.
  void TearDown() override { SetCurrentDirectoryW(u"C:\\"); }
  std::string Host(const std::string& name) const { return root_.path() + "/drives/c/Data/" + name; }
  void Put(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed when the statement ends, before a
    // test opens the file. Binary mode keeps the carriage returns the cases depend on.
    std::ofstream(Host(name), std::ios::binary) << bytes;
  }
  winhost::testing::TempHostRoot root_;
};

TEST_F(QvsrvFiles, FileDataInTextAndBinaryMode) {
  // The s suffix keeps the zero byte and the c after it. The file has 8 bytes; text mode drops its
  // two carriage returns, which leaves 6.
  Put("t.txt", "a\r\nb\r\n\0c"s);
  qvsrv::FileData text(u"rt");
  // The name is asked for in capitals although the host file is t.txt, so this also covers lookup
  // without case.
  ASSERT_TRUE(text.Load(u"C:\\Data\\T.TXT"));
  EXPECT_EQ("a\nb\n\0c"s, std::string(text.Text(), text.Length()));
  EXPECT_EQ(0, text.Data()[text.Length()]);
  EXPECT_EQ(0, text.Data()[text.Length() + 1]);  // two zero bytes follow
  qvsrv::BinaryFileData binary;
  ASSERT_TRUE(binary.Load(u"C:\\Data\\t.txt"));
  EXPECT_EQ(8u, binary.Length());
  ASSERT_TRUE(binary.LoadAndAppend(u"C:\\Data\\t.txt"));
  EXPECT_EQ(16u, binary.Length());
  EXPECT_FALSE(binary.LoadAndAppend(u"C:\\Data\\none"));
  EXPECT_EQ(16u, binary.Length());  // unchanged
  // A failed Load leaves nothing, unlike the failed append above, because Load empties the buffer
  // before it tries to open the file.
  EXPECT_FALSE(binary.Load(u"C:\\Data\\none"));
  EXPECT_EQ(0u, binary.Length());
  EXPECT_FALSE(binary.Load(nullptr));
  EXPECT_FALSE(binary.Load(u"C:\\Data"));
}

TEST_F(QvsrvFiles, FilesAbove64MiBAreRefused) {
  // Sparse files: the limit is on the size, so nothing is read.
  const auto sized = [&](const std::string& name, off_t size) {
    // truncate needs an existing file, so an empty one is written first.
    Put(name, "");
    ASSERT_EQ(0, ::truncate(Host(name).c_str(), size));
  };
  // One size is a single byte above the limit. The other is 32 MiB, so loading it and appending it
  // once lands exactly on the limit.
  sized("big.bin", 0x4000000 + 1);
  sized("half.bin", 0x2000000);
  qvsrv::BinaryFileData data;
  EXPECT_FALSE(data.Load(u"C:\\Data\\big.bin"));
  EXPECT_EQ(0u, data.Length());
  ASSERT_TRUE(data.Load(u"C:\\Data\\half.bin"));
  ASSERT_TRUE(data.LoadAndAppend(u"C:\\Data\\half.bin"));  // exactly 64 MiB together
  EXPECT_EQ(0x4000000u, data.Length());
  EXPECT_FALSE(data.LoadAndAppend(u"C:\\Data\\t.txt"));
  // A single byte on top of the full 64 MiB is enough for a refusal, and the length checked
  // afterwards shows that the old bytes were kept.
  Put("one.bin", "x");
  EXPECT_FALSE(data.LoadAndAppend(u"C:\\Data\\one.bin"));
  EXPECT_EQ(0x4000000u, data.Length());
  qvsrv::TextFileReader reader;
  EXPECT_FALSE(reader.Load(u"C:\\Data\\big.bin"));
  EXPECT_EQ(nullptr, reader.ReadLine());
}

TEST_F(QvsrvFiles, ReadLineCutsLinesInPlace) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // An empty line between two line feeds is returned as an empty string, but a final line feed
  // starts no further line. A zero already in the file ends the text early, so "x\0y" reads as
  // "x".
  const Case cases[] = {
      {"a\r\nb", {"a", "b"}},       {"a\rb\n", {"a"}},  // b lies behind the zero of the carriage return
      {"a\n\nb\n", {"a", "", "b"}}, {"", {}},          {"x\0y\n"s, {"x"}},
  };
  qvsrv::TextFileReader reader;
  for (const Case& c : cases) {
    Put("r.txt", c.bytes);
    ASSERT_TRUE(reader.Load(u"C:\\Data\\r.txt"));
    std::vector<std::string> lines;
    while (char* line = reader.ReadLine())
      lines.emplace_back(line);
    EXPECT_EQ(c.lines, lines) << c.bytes;
    // Asking again after the end must give null again, not restart or run past the buffer.
    EXPECT_EQ(nullptr, reader.ReadLine());
  }
  reader.Close();
  EXPECT_EQ(nullptr, reader.ReadLine());
}

TEST_F(QvsrvFiles, SplitAtTheSeparator) {
  struct Case {
    std::string line;
    bool split;
    std::string key;
    std::string value;
  };
  // An empty key or value still counts as a split; only a missing separator or a blank line fails.
  // With several separators the first one decides, so "a=b=c" gives "b=c" as the value.
  const Case cases[] = {
      {"key = some value", true, "key", "some value"},
      {"  k\t=\tv  ", true, "k", "v"},
      {"=v", true, "", "v"},
      {"k=", true, "k", ""},
      {"a=b=c", true, "a", "b=c"},
      {"no separator", false, "", ""},
      {"   ", false, "", ""},
  };
  for (const Case& c : cases) {
    // Split writes zeros into the line, so it gets a copy and the table stays constant.
    std::string line = c.line;
    // The pointers start as a non-null dummy, so the null checks below prove that Split itself
    // cleared them on failure.
    char* key = reinterpret_cast<char*>(1);
    char* value = reinterpret_cast<char*>(1);
    EXPECT_EQ(c.split, qvsrv::TextFileReader::Split(line.data(), &key, &value, '=')) << c.line;
    if (c.split) {
      EXPECT_STREQ(c.key.c_str(), key);
      EXPECT_STREQ(c.value.c_str(), value);
    } else {
      EXPECT_EQ(nullptr, key);
      EXPECT_EQ(nullptr, value);
    }
  }
}

TEST_F(QvsrvFiles, FileListsAndExistence) {
  Put("a.ini", "");
  Put("b.ini", "");
  Put("c.txt", "");
  std::vector<std::u16string> list = qvsrv::GetFileList(u"C:\\Data\\*.ini");
  // The list comes in the search's order, which the test does not want to depend on.
  std::sort(list.begin(), list.end());
  EXPECT_EQ((std::vector<std::u16string>{u"C:\\Data\\a.ini", u"C:\\Data\\b.ini"}), list);
  EXPECT_EQ(5u, qvsrv::GetFileList(u"C:\\Data\\*").size());  // with "." and ".."
  EXPECT_TRUE(qvsrv::GetFileList(u"C:\\Data\\*.none").empty());
  EXPECT_EQ(u"C:\\Data\\c.txt", qvsrv::FindFirstMatchingFile(u"C:\\Data\\*.TXT"));
  EXPECT_EQ(u"", qvsrv::FindFirstMatchingFile(u"C:\\Missing\\*"));
  EXPECT_TRUE(FileExists(u"C:\\Data\\a.ini"));
  EXPECT_TRUE(FileExists(u"C:\\Data"));
  EXPECT_FALSE(FileExists(u"C:\\Data\\none"));
}

TEST_F(QvsrvFiles, TemporaryNamesAreNewFiles) {
  const std::u16string first = qvsrv::GenerateTempFileName();
  const std::u16string second = qvsrv::GenerateTempFileName();
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
  EXPECT_EQ(0u, first.rfind(u"C:\\Windows\\Temp\\QVE", 0)) << winhost::WideToUtf8(first);
  EXPECT_NE(first, second);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(first.c_str()));

  // A temporary folder longer than MAX_PATH: the fallback name, created new in the current folder and
  // never one that exists already.
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Data"));
  // The first three numbers are taken by files with content, so a fallback that reused an existing
  // name would show.
  for (int i = 1; i <= 3; ++i)
    Put("qve00000" + std::to_string(i) + ".tmp", "planted");
  // The folder name has 273 characters, above the 260 of MAX_PATH, which forces the fallback.
  const std::string long_temp = "C:\\" + std::string(270, 't');
  ::setenv("TMP", long_temp.c_str(), 1);
  const std::u16string fallback = qvsrv::GenerateTempFileName();
  ::unsetenv("TMP");
  EXPECT_EQ(0u, fallback.rfind(u"qve", 0));
  // Three letters, six digits and the four characters of ".tmp" make 13. With the digits at a
  // fixed width, text order equals number order, so the next check means a number above 3.
  EXPECT_EQ(13u, fallback.size());
  EXPECT_GT(fallback, u"qve000003.tmp");
  std::ifstream created(Host(winhost::WideToUtf8(fallback)));
  EXPECT_TRUE(created.good());
  EXPECT_EQ(std::istreambuf_iterator<char>(), std::istreambuf_iterator<char>(created));  // empty, ours
}

}  // namespace
