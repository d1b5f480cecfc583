// libqvsrv's zip archives against real peers: archives written here pass `unzip -t`, `zipinfo -v` and
// Python's zipfile; archives that `zip` writes (stored, -9, with a comment, behind a stub after `zip -A`,
// piped with data descriptors) open or are refused as they should; names that Python writes to leave
// the destination are refused before anything is written; damaged data gives -6 or -7 and no file; a
// failing save leaves the archive's bytes (sha256sum) as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libqvsrv/zip/kpzzip.h"
#include "platform/testing/host_root.h"

namespace {

namespace fs = std::filesystem;
using kpzzip::ZIP_File;

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, got);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class QvsrvZipPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = root_.path() + "/drives/c";
    WriteFile(c_ + "/src/readme.txt", "hello from the zip test\n");
    std::string text;
    for (int i = 0; i < 20000; ++i)
      text += "line " + std::to_string(i) + " of a text that compresses well\n";
    WriteFile(c_ + "/src/big.txt", text);
    std::string random(70000, '\0');
    unsigned state = 12345;
    for (char& c : random) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 16);
    }
    WriteFile(c_ + "/src/random.bin", random);
  }
  // An archive of the three files at `level`, written with the library.
  int Write(const char16_t* archive, int level) {
    ZIP_File zip;
    for (const char16_t* name : {u"readme.txt", u"big.txt", u"random.bin"}) {
      kpzzip::ZIP_FileEntry* entry = zip.addEntry(name);
      if (entry == nullptr) return -100;
      if (level == 0) entry->compressionMethod = 0;
      if (int rc = entry->compress((std::u16string(u"C:\\src\\") + name).c_str(), level); rc != 0) return rc;
    }
    zip.setComment("made by the test");
    return zip.saveAs(archive, false);
  }

  winhost::testing::TempHostRoot root_;
  std::string c_;
};

TEST_F(QvsrvZipPeersTest, ArchivesWrittenHerePassUnzipZipinfoAndPython) {
  const struct {
    int level;
    const char* subtype;
  } cases[] = {{0, nullptr}, {1, "superfast"}, {2, "fast"}, {6, "normal"}, {9, "maximum"}};
  for (const auto& c : cases) {
    const std::string name = "level" + std::to_string(c.level) + ".zip";
    ASSERT_EQ(Write((u"C:\\" + std::u16string(name.begin(), name.end())).c_str(), c.level), 0) << c.level;
    const std::string path = c_ + "/" + name;
    int status = -1;
    const std::string tested = Shell("unzip -t " + path, &status);
    EXPECT_EQ(status, 0) << tested;
    EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
    const std::string info = Shell("zipinfo -v " + path);
    EXPECT_NE(info.find("minimum software version required to extract:   2.0"), std::string::npos) << info;
    if (c.subtype != nullptr)
      EXPECT_NE(info.find(std::string("compression sub-type (deflation):               ") + c.subtype),
                std::string::npos)
          << c.level << info;
    else
      EXPECT_NE(info.find("none (stored)"), std::string::npos) << info;
  }
  // Python's zipfile over all five in one run (its start is slow on a loaded machine).
  std::string script = "import zipfile\nfor n in (0, 1, 2, 6, 9):\n    z = zipfile.ZipFile('" + c_ +
                       "/level%d.zip' % n)\n    print(z.testzip(), z.comment.decode(), "
                       "sorted((i.filename, i.file_size) for i in z.infolist()))\n";
  WriteFile(root_.path() + "/check.py", script);
  const std::string line = "None made by the test [('big.txt', " +
                           std::to_string(fs::file_size(c_ + "/src/big.txt")) +
                           "), ('random.bin', 70000), ('readme.txt', 24)]\n";
  EXPECT_EQ(Shell("python3 " + root_.path() + "/check.py"), line + line + line + line + line);
  // Read back and extracted by the library itself, byte for byte.
  ZIP_File zip;
  ASSERT_EQ(zip.open(u"C:\\level9.zip", true), 0);
  ASSERT_EQ(zip.extractAll(u"C:\\out", nullptr, nullptr), 0);
  for (const char* name : {"readme.txt", "big.txt", "random.bin"})
    EXPECT_EQ(ReadFile(c_ + "/out/" + name), ReadFile(c_ + "/src/" + name)) << name;
}

TEST_F(QvsrvZipPeersTest, ArchivesOfZipOpenAndPipedOnesAreRefused) {
  const std::string src = c_ + "/src";
  for (const char* option : {"-0", "-9"}) {
    const std::string archive = c_ + "/zip" + option + ".zip";
    Shell("cd " + src + " && zip -q " + option + " " + archive + " readme.txt big.txt random.bin");
    ZIP_File zip;
    ASSERT_EQ(zip.open((u"C:\\zip" + std::u16string(option, option + 2) + u".zip").c_str(), true), 0)
        << option;
    ASSERT_EQ(zip.getCount(), 3u);
    std::string big(zip.findFirstFile(u"BIG.TXT")->uncompressedSize, '\0');
    EXPECT_EQ(zip.findFirstFile(u"big.txt")->extract(big.data(), static_cast<DWORD>(big.size())), 0);
    EXPECT_EQ(big, ReadFile(src + "/big.txt"));
  }
  // A comment, from zip -z.
  Shell("cd " + src + " && echo 'a comment of zip' | zip -q -z " + c_ + "/comment.zip readme.txt");
  ZIP_File commented;
  ASSERT_EQ(commented.open(u"C:\\comment.zip", true), 0);
  EXPECT_STREQ(commented.getComment(), "a comment of zip");
  // A stub in front, offsets fixed by zip -A: opens with its prefix, kept by saveAs.
  const std::string stub(1000, 'S');
  WriteFile(c_ + "/stubbed.zip", stub + ReadFile(c_ + "/zip-9.zip"));
  Shell("zip -q -A " + c_ + "/stubbed.zip");
  ZIP_File stubbed;
  ASSERT_EQ(stubbed.open(u"C:\\stubbed.zip", true), 0);
  EXPECT_EQ(stubbed.getStartingOffset(), 1000u);
  EXPECT_TRUE(stubbed.hasPrefix());
  ASSERT_EQ(stubbed.saveAs(u"C:\\copy.zip", false), 0);
  EXPECT_EQ(ReadFile(c_ + "/copy.zip").substr(0, 1000), stub);
  int status = -1;
  Shell("unzip -t " + c_ + "/copy.zip", &status);
  EXPECT_EQ(status, 0);
  // Piped: the sizes follow the data (data descriptors), so the local headers say 0.
  Shell("cd " + src + " && zip -q - readme.txt | cat > " + c_ + "/piped.zip");
  ZIP_File piped;
  EXPECT_EQ(piped.open(u"C:\\piped.zip", true), kpzzip::kZipBadArchive);
}

TEST_F(QvsrvZipPeersTest, NamesThatLeaveTheDestinationAreRefusedAndNothingIsWritten) {
  const char* names[] = {"../evil.txt",      "/abs.txt",
                         "C:/drive.txt",     "\\\\\\\\server\\\\share\\\\unc.txt",
                         "sub/../../up.txt", "ok/..\\\\..\\\\back.txt"};
  // One archive a name, all written by one Python run (its start is slow on a loaded machine).
  std::string script = "import zipfile\n";
  for (std::size_t i = 0; i < std::size(names); ++i)
    script += "z = zipfile.ZipFile('" + c_ + "/bad" + std::to_string(i) +
              ".zip', 'w'); z.writestr('fine.txt', 'x'); z.writestr(zipfile.ZipInfo('" + names[i] +
              "'), 'owned'); z.close()\n";
  WriteFile(root_.path() + "/bad.py", script);
  Shell("python3 " + root_.path() + "/bad.py");
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const std::string archive = "C:\\bad" + std::to_string(i) + ".zip";
    ZIP_File zip;
    ASSERT_EQ(zip.open(std::u16string(archive.begin(), archive.end()).c_str(), true), 0) << names[i];
    EXPECT_EQ(zip.getEntry(1)->entryName.find("owned"), std::string::npos);
    EXPECT_EQ(zip.extractAll(u"C:\\dest\\inner", nullptr, nullptr), kpzzip::kZipBadArgument) << names[i];
    EXPECT_FALSE(fs::exists(c_ + "/dest/inner/fine.txt")) << names[i];
    EXPECT_EQ(zip.extractAll(nullptr, nullptr, nullptr), kpzzip::kZipBadArgument);
    EXPECT_EQ(zip.getEntry(0)->extract(static_cast<const WCHAR*>(nullptr), false), kpzzip::kZipBadArgument);
  }
  for (const auto& item : fs::recursive_directory_iterator(root_.path()))
    EXPECT_EQ(item.path().filename().string().find("evil"), std::string::npos) << item.path();
  EXPECT_FALSE(fs::exists(c_ + "/up.txt"));
  EXPECT_FALSE(fs::exists(c_ + "/dest/up.txt"));
}

TEST_F(QvsrvZipPeersTest, DamagedDataGivesCrcOrStreamErrorsAndNoFile) {
  ASSERT_EQ(Write(u"C:\\good.zip", 6), 0);
  const std::string good = ReadFile(c_ + "/good.zip");
  // The stored CRC of readme.txt (local header at 0, CRC at 14 and in the central header): a wrong CRC.
  {
    std::string bad = good;
    bad[14] = static_cast<char>(bad[14] ^ 0x5A);
    const std::size_t central = bad.find(std::string("PK\x01\x02", 4));
    bad[central + 16] = static_cast<char>(bad[central + 16] ^ 0x5A);
    WriteFile(c_ + "/crc.zip", bad);
  }
  // A flipped byte inside big.txt's deflate stream.
  {
    std::string bad = good;
    const std::size_t second = bad.find(std::string("PK\x03\x04", 4), 4);
    bad[second + 30 + 7 + 100] = static_cast<char>(bad[second + 30 + 7 + 100] ^ 0xFF);
    WriteFile(c_ + "/flip.zip", bad);
  }
  WriteFile(c_ + "/target/readme.txt", "the old file\n");
  ZIP_File crc;
  ASSERT_EQ(crc.open(u"C:\\crc.zip", true), 0);
  char buffer[64];
  EXPECT_EQ(crc.getEntry(0)->extract(buffer, 24), kpzzip::kZipCrcError);
  EXPECT_EQ(crc.getEntry(0)->extract(u"C:\\target\\readme.txt", false), kpzzip::kZipCrcError);
  EXPECT_EQ(ReadFile(c_ + "/target/readme.txt"), "the old file\n");
  EXPECT_EQ(crc.getEntry(0)->extract(buffer, 10), 0);  // a shorter buffer is filled without a check

  ZIP_File flip;
  ASSERT_EQ(flip.open(u"C:\\flip.zip", true), 0);
  const DWORD size = flip.getEntry(1)->uncompressedSize;
  std::string data(size, '\0');
  const int in_memory = flip.getEntry(1)->extract(data.data(), size);
  EXPECT_TRUE(in_memory == kpzzip::kZipCrcError || in_memory == kpzzip::kZipBadArchive) << in_memory;
  const int to_file = flip.getEntry(1)->extract(u"C:\\target\\big.txt", false);
  EXPECT_TRUE(to_file == kpzzip::kZipCrcError || to_file == kpzzip::kZipBadArchive) << to_file;
  EXPECT_FALSE(fs::exists(c_ + "/target/big.txt"));
  for (const auto& item : fs::directory_iterator(c_ + "/target"))
    EXPECT_EQ(item.path().filename(), "readme.txt");  // no temporary file left behind
}

TEST_F(QvsrvZipPeersTest, AFailingSaveLeavesTheArchiveAsItWas) {
  ASSERT_EQ(Write(u"C:\\kept.zip", 6), 0);
  const std::string before = Shell("sha256sum < " + c_ + "/kept.zip");
  {
    ZIP_File zip;
    ASSERT_EQ(zip.open(u"C:\\kept.zip", false), 0);
    kpzzip::ZIP_FileEntry* added = zip.addEntry(u"added.txt");
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(added->compress("new data", 8, 6), 0);
    kpzzip::ZIP_FileEntry* broken = zip.addEntry(u"broken.txt");
    ASSERT_NE(broken, nullptr);
    ASSERT_EQ(broken->compress("more", 4, 6), 0);
    // Its compressed data goes away before the save copies it.
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(root_.path() + "/drives/c/Windows/Temp", ignored))
      if (item.path().extension() == ".tmp") fs::resize_file(item.path(), 1);
    EXPECT_NE(zip.save(), 0);
  }
  EXPECT_EQ(Shell("sha256sum < " + c_ + "/kept.zip"), before);
  ZIP_File read_only;
  ASSERT_EQ(read_only.open(u"C:\\kept.zip", true), 0);
  EXPECT_EQ(read_only.save(), kpzzip::kZipCrcError);
  ZIP_File removed;
  ASSERT_EQ(removed.open(u"C:\\kept.zip", false), 0);
  EXPECT_EQ(removed.removeEntry(3), kpzzip::kZipNoArchive);
  EXPECT_EQ(removed.removeEntry(0), 0);
  EXPECT_EQ(removed.save(), kpzzip::kZipCrcError);
}

TEST_F(QvsrvZipPeersTest, EndRecordEdges) {
  // The empty archive: its only end record starts at 0.
  WriteFile(c_ + "/empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  ZIP_File empty;
  EXPECT_EQ(empty.open(u"C:\\empty.zip", true), kpzzip::kZipError);
  WriteFile(c_ + "/none.zip", std::string(5000, 'x'));
  EXPECT_EQ(empty.open(u"C:\\none.zip", true), kpzzip::kZipError);
  EXPECT_EQ(empty.open(u"C:\\missing.zip", true), kpzzip::kZipNoArchive);
  // A comment of the longest length still lets the end record be found.
  ZIP_File zip;
  kpzzip::ZIP_FileEntry* entry = zip.addEntry(u"a.txt");
  ASSERT_EQ(entry->compress("abc", 3, 6), 0);
  const std::string comment(65535, 'c');
  zip.setComment(comment.c_str());
  ASSERT_EQ(zip.saveAs(u"C:\\long.zip", true), 0);
  EXPECT_EQ(zip.getCount(), 1u);
  EXPECT_EQ(std::string(zip.getComment()).size(), 65535u);
  int status = -1;
  Shell("unzip -tq " + c_ + "/long.zip", &status);
  EXPECT_EQ(status, 0);
  // Counts that differ, and another disk.
  ASSERT_EQ(Write(u"C:\\counts.zip", 6), 0);
  std::string counts = ReadFile(c_ + "/counts.zip");
  const std::size_t end = counts.rfind(std::string("PK\x05\x06", 4));
  counts[end + 8] = 2;
  WriteFile(c_ + "/counts.zip", counts);
  EXPECT_EQ(empty.open(u"C:\\counts.zip", true), kpzzip::kZipBadArchive);
  counts[end + 8] = 3;
  counts[end + 4] = 1;
  WriteFile(c_ + "/counts.zip", counts);
  EXPECT_EQ(empty.open(u"C:\\counts.zip", true), kpzzip::kZipBadArchive);
}

}  // namespace
