#include "libqvsrv/zip/kpzzip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/host_root.h"

namespace {

using kpzzip::ZIP_File;

class KpzzipTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root_.path() + "/drives/c/Windows/Temp"); }
  winhost::testing::TempHostRoot root_;
};

TEST_F(KpzzipTest, FlagsFollowTheLevel) {
  const struct {
    int level;
    DWORD flags;
  } cases[] = {{9, 2}, {8, 2}, {2, 4}, {1, 6}, {-1, 0}, {6, 0}};
  for (const auto& c : cases) {
    ZIP_File zip;
    kpzzip::ZIP_FileEntry* entry = zip.addEntry(u"a.txt");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->compress("text text text", 14, c.level), 0);
    EXPECT_EQ(entry->bitFlags, c.flags) << c.level;
    EXPECT_EQ(entry->uncompressedSize, 14u);
  }
  ZIP_File zip;
  kpzzip::ZIP_FileEntry* stored = zip.addEntry(u"s.txt");
  stored->compressionMethod = 0;
  stored->bitFlags = 6;
  ASSERT_EQ(stored->compress("abc", 3, 9), 0);
  EXPECT_EQ(stored->bitFlags, 0u);
  EXPECT_EQ(stored->compressedSize, 3u);
  kpzzip::ZIP_FileEntry* odd = zip.addEntry(u"o.txt");
  odd->compressionMethod = 12;
  EXPECT_EQ(odd->compress("abc", 3, 6), kpzzip::kZipBadArgument);
  EXPECT_EQ(zip.addEntry(u"b.txt")->compress(static_cast<const void*>(nullptr), 3, 6),
            kpzzip::kZipBadArgument);
}

TEST_F(KpzzipTest, EntriesAddFindRemoveAndEnumerate) {
  ZIP_File zip;
  EXPECT_EQ(zip.addEntry(nullptr), nullptr);
  EXPECT_EQ(zip.addEntry(u""), nullptr);
  for (const char16_t* name : {u"One.txt", u"two.txt", u"three.txt"})
    ASSERT_NE(zip.addEntry(name), nullptr);
  kpzzip::ZIP_FileEntry* never = zip.getEntry(2);
  EXPECT_EQ(never->compressionMethod, 8u);
  EXPECT_EQ(never->versionNeeded, 20u);
  EXPECT_EQ(zip.findFirstFile(u"ONE.TXT"), zip.getEntry(0));
  EXPECT_EQ(zip.getEntry(3), nullptr);
  void* cursor = zip.enumBegin();
  int seen = 0;
  while (zip.enumGetNext(cursor) != nullptr)
    ++seen;
  zip.enumCleanup(cursor);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(zip.enumGetNext(nullptr), nullptr);
  EXPECT_EQ(zip.removeEntry(3), kpzzip::kZipNoArchive);
  EXPECT_EQ(zip.removeFirstFile(u"nothing"), kpzzip::kZipError);
  EXPECT_EQ(zip.removeEntry(0), 0);
  EXPECT_EQ(zip.getCount(), 2u);
  EXPECT_EQ(zip.removeFirstFile(u"nothing"), 0);  // a removal happened since the archive was made
  // An entry that was never compressed is written with method 8, sizes 0 and no data.
  ASSERT_EQ(zip.getEntry(0)->compress("x", 1, 6), 0);
  ASSERT_EQ(zip.saveAs(u"C:\\entries.zip", true), 0);
  EXPECT_EQ(zip.getEntry(1)->compressedSize, 0u);
  EXPECT_EQ(zip.getEntry(1)->compressionMethod, 8u);
  ZIP_File moved(std::move(zip));
  EXPECT_EQ(moved.getCount(), 2u);
  EXPECT_EQ(zip.getCount(), 0u);  // NOLINT(bugprone-use-after-move): the source is left empty
  char data[4] = {};
  EXPECT_EQ(moved.getEntry(0)->extract(data, 4), 0);
  EXPECT_EQ(data[0], 'x');
}

TEST_F(KpzzipTest, AShorterBufferIsFilled) {
  ZIP_File zip;
  const std::string text(50000, 'q');
  ASSERT_EQ(zip.addEntry(u"q.txt")->compress(text.data(), text.size(), 9), 0);
  ASSERT_EQ(zip.saveAs(u"C:\\q.zip", true), 0);
  std::string part(1000, '\0');
  EXPECT_EQ(zip.getEntry(0)->extract(part.data(), 1000), 0);
  EXPECT_EQ(part, text.substr(0, 1000));
  std::string whole(50000, '\0');
  EXPECT_EQ(zip.getEntry(0)->extract(whole.data(), 50000), 0);
  EXPECT_EQ(whole, text);
  EXPECT_EQ(zip.getEntry(0)->extract(whole.data(), 0), kpzzip::kZipBadArgument);
}

TEST_F(KpzzipTest, EntriesThatShareTheirLocalRecordAreRefused) {
  {
    ZIP_File zip;
    ASSERT_EQ(zip.addEntry(u"a.txt")->compress("shared bytes", 12, 6), 0);
    ASSERT_EQ(zip.saveAs(u"C:\\one.zip", false), 0);
  }
  const std::string path = root_.path() + "/drives/c/one.zip";
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(central, std::string::npos);
  const std::string entry = bytes.substr(central, end - central);
  // Two central entries naming the one local record.
  std::string crafted = bytes.substr(0, end) + entry + bytes.substr(end);
  const std::size_t new_end = crafted.rfind(std::string("PK\x05\x06", 4));
  crafted[new_end + 8] = 2;
  crafted[new_end + 10] = 2;
  crafted[new_end + 12] = static_cast<char>(2 * entry.size());
  std::ofstream(root_.path() + "/drives/c/twice.zip", std::ios::binary) << crafted;
  ZIP_File zip;
  EXPECT_EQ(zip.open(u"C:\\one.zip", true), 0);
  EXPECT_EQ(zip.open(u"C:\\twice.zip", true), kpzzip::kZipBadArchive);
}

TEST(KpzzipNames, OnlyNamesInsideTheDestinationAreSafe) {
  const struct {
    const char* name;
    bool safe;
  } cases[] = {{"a.txt", true}, {"dir/", true},      {"d/e/f.bin", true},      {"..a", true},
               {"a..", true},   {"", false},         {"../a", false},          {"a/../../b", false},
               {"..", false},   {"/etc/x", false},   {"\\x", false},           {"C:x", false},
               {"c:/x", false}, {"a\\..\\b", false}, {"\\\\srv\\s\\x", false}, {"a:stream", false}};
  for (const auto& c : cases)
    EXPECT_EQ(kpzzip::IsSafeEntryName(c.name), c.safe) << c.name;
}

}  // namespace
