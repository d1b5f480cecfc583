// Version resources: the generated images through GetFileVersionInfo/VerQueryValue, and damaged images
// (headers, offsets, lengths, directories, values) that must never be read outside their bytes.
#include "platform/files/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/files/file_api.h"
#include "platform/files/file_attributes.h"
#include "platform/testing/host_root.h"

namespace {

namespace fs = std::filesystem;

// The empty second iterator marks the end of the stream, so the whole file is read, and binary
// mode keeps its bytes unchanged. A file that can't be opened gives an empty vector rather than an
// error; a test needs its own check that the undamaged image works.
std::vector<BYTE> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(VERSION_IMAGES) + "/" + name, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// The generator's layout of a PE32+ image: resource section at 0x200 with the type, name and language
// directories (24 bytes each), the data entry at 0x248 and the version resource at 0x258.
constexpr std::size_t kTypes = 0x200;
// Each directory is a 16-byte header and one 8-byte entry: the names follow the types at 0x200 +
// 24 = 0x218, the language directory is at 0x230, and the data entry (16 bytes) runs from 0x248 to
// 0x258.
constexpr std::size_t kNames = 0x218;
constexpr std::size_t kDataEntry = 0x248;
constexpr std::size_t kVersion = 0x258;

// Copies bytewise because the fields may lie at unaligned offsets. Nothing checks the range: `at`
// + 4 must not exceed the size of `bytes`.
void Put32(std::vector<BYTE>& bytes, std::size_t at, DWORD value) {
  std::memcpy(bytes.data() + at, &value, 4);
}
void Put16(std::vector<BYTE>& bytes, std::size_t at, WORD value) {
  std::memcpy(bytes.data() + at, &value, 2);
}

// A value of a block made from an image's bytes; "" when absent, "<none>" for no resource.
std::string Query(const std::vector<BYTE>& image, const char* sub_block) {
  // Goes through the same two steps as the file calls, but on bytes in memory, so a damaged image
  // needs no host and no file.
  std::optional<std::vector<BYTE>> resource = winhost::files::VersionResourceOfImage(image, nullptr);
  if (!resource) return "<none>";
  std::vector<BYTE> block = winhost::files::VersionBlockOf(*resource);
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), sub_block, &value, &length)) return "";
  // Reads up to the first NUL, so this suits texts but not binary values such as the translation
  // pairs. The copy is made while `block` is still alive, since the value may lie inside it.
  return std::string(static_cast<const char*>(value), std::strlen(static_cast<const char*>(value)));
}

class VersionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to exist first: copy_file creates no parent folders.
    fs::create_directories(fs::path(host_.path()) / "drives/c/images");
    for (const auto& entry : fs::directory_iterator(VERSION_IMAGES))
      fs::copy_file(entry.path(), fs::path(host_.path()) / "drives/c/images" / entry.path().filename());
  }
  winhost::testing::TempHostWithEmptyMachine host_;
};

TEST_F(VersionFiles, ReadsTheResourceOfAnImage) {
  // The image is stored as "full.exe"; the other spelling checks that the path is looked up
  // without regard to case.
  const char* path = "C:\\images\\FULL.exe";
  // Starts at a value other than 0 so that the check below proves the call wrote to it.
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  // One byte less than the stated size must already be refused.
  EXPECT_FALSE(GetFileVersionInfoA(path, 0, size - 1, block.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));

  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed{};
  // Copied out because the value points to plain bytes, which need not be aligned for the struct.
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  // Each DWORD packs two 16-bit parts, the higher part first, so the two values checked here stand
  // for version 10.2.3.4.
  EXPECT_EQ(fixed.dwFileVersionMS, (10u << 16) | 2u);
  EXPECT_EQ(fixed.dwFileVersionLS, (3u << 16) | 4u);
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  // Two little-endian words, 0x0409 and 0x04B0. Written as hex digits they make the key "040904B0"
  // under which the texts are found.
  EXPECT_EQ(std::memcmp(value, "\x09\x04\xB0\x04", 4), 0);
  // The lower-case spelling of the first two key parts checks that names compare without case.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\stringfileinfo\\040904b0\\CompanyName", &value, &length));
  EXPECT_STREQ(static_cast<const char*>(value), "Fabrikam Devices");
  // 16 characters and the terminating NUL, which the resource counts in its length.
  EXPECT_EQ(length, 17u);
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\Comments", &value, &length));
}

TEST_F(VersionFiles, TextsComeInTheAnsiCodePage) {
  std::vector<BYTE> image = ReadFixture("pe32.exe");
  // 0xAE is the registered sign in Windows-1252, a single byte; UTF-8 output would have two bytes
  // here and fail.
  EXPECT_EQ(Query(image, "\\StringFileInfo\\040904E4\\FileDescription"), "Old Tool\xAE");
}

TEST_F(VersionFiles, FilesWithoutAVersionResource) {
  struct Case {
    const char* path;
    DWORD error;
  };
  // The first two differ in how far the search gets: an image with resources but none of the
  // version type, then one with no resources at all. The last path names a folder, not a file.
  const Case cases[] = {{"C:\\images\\manifest_only.exe", ERROR_RESOURCE_TYPE_NOT_FOUND},
                        {"C:\\images\\no_resources.exe", ERROR_RESOURCE_DATA_NOT_FOUND},
                        {"C:\\images\\readme.txt", ERROR_BAD_EXE_FORMAT},
                        {"C:\\images\\missing.exe", ERROR_FILE_NOT_FOUND},
                        {"C:\\images", ERROR_ACCESS_DENIED}};
  // Neighbouring cases expect different codes, so a last error left over from the previous case
  // can't satisfy the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetFileVersionInfoSizeA(c.path, nullptr), 0u);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(VersionImage, DamagedImagesGiveNoResourceOrNoText) {
  const std::vector<BYTE> good = ReadFixture("full.exe");
  // Proves that the undamaged image gives the text, so that a different answer below comes from
  // the damage alone.
  ASSERT_EQ(Query(good, "\\StringFileInfo\\040904B0\\CompanyName"), "Fabrikam Devices");
  struct Case {
    const char* what;
    void (*damage)(std::vector<BYTE>&);
    const char* company;  // what CompanyName then gives
  };
  const Case cases[] = {
      {"PE header past the end", [](std::vector<BYTE>& b) { Put32(b, 0x3C, 0x7FFFFFF0); }, "<none>"},
      {"section count huge", [](std::vector<BYTE>& b) { Put16(b, 0x46, 0xFFFF); }, "<none>"},
      {"resource RVA in no section", [](std::vector<BYTE>& b) { Put32(b, 0x40 + 24 + 112 + 16, 0x900000); },
       "<none>"},
      {"type directory count past the section", [](std::vector<BYTE>& b) { Put16(b, kTypes + 14, 0xFFFF); },
       "<none>"},
      {"name directory pointing to the root (a loop)",
       [](std::vector<BYTE>& b) { Put32(b, kNames + 20, 0x80000000u); }, "<none>"},
      {"data entry past the file", [](std::vector<BYTE>& b) { Put32(b, kDataEntry + 4, 0x100000); },
       "<none>"},
      {"data RVA before the section", [](std::vector<BYTE>& b) { Put32(b, kDataEntry, 0x10); }, "<none>"},
      {"root length past the data", [](std::vector<BYTE>& b) { Put16(b, kVersion, 0xFFF0); }, "<none>"},
      {"root length below a header", [](std::vector<BYTE>& b) { Put16(b, kVersion, 4); }, "<none>"},
      {"text length past its block",
       [](std::vector<BYTE>& b) {
         // The first string's value length (CompanyName's block follows the table's header).
         for (std::size_t at = kVersion; at + 22 <= b.size(); ++at)
           if (std::memcmp(b.data() + at, u"CompanyName", 22) == 0) Put16(b, at - 4, 0x7FFF);
       },
       ""},
      {"key without its terminator",
       [](std::vector<BYTE>& b) {
         // A version block starts with three words (length, value length, type) and then its key,
         // so the length is 6 bytes before the key. Setting it to 10 leaves 4 bytes of key, two
         // characters and no NUL. The search compares 28 bytes, the 14 characters without their
         // terminator.
         for (std::size_t at = kVersion; at + 28 <= b.size(); ++at)
           if (std::memcmp(b.data() + at, u"StringFileInfo", 28) == 0) Put16(b, at - 6, 10);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy for each case, so that damage doesn't add up.
    std::vector<BYTE> image = good;
    c.damage(image);
    EXPECT_EQ(Query(image, "\\StringFileInfo\\040904B0\\CompanyName"), c.company);
  }
  // Every shorter file.
  for (std::size_t length = 0; length < good.size(); ++length) {
    // Cuts the image at each possible length, from empty to one byte short, so the end falls once
    // inside every header, directory and text.
    std::vector<BYTE> image(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    const std::string company = Query(image, "\\StringFileInfo\\040904B0\\CompanyName");
    // Which of the three answers comes depends on where the cut falls. A partly read name is none
    // of them and fails.
    EXPECT_TRUE(company == "<none>" || company == "" || company == "Fabrikam Devices") << length;
  }
}

TEST(VersionImage, ABlockNotMadeByTheCallsIsRefused) {
  // The first word claims 40 bytes, which fit in the 64, so the length alone looks plausible.
  // VerQueryValueA is given no buffer size and has to refuse the block by its content.
  std::vector<BYTE> plain(64, 0);
  Put16(plain, 0, 40);
  LPVOID value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(VerQueryValueA(plain.data(), "\\", &value, &length));
}

}  // namespace

namespace {

TEST(FileAttributesEx, TimesAndSizeByName) {
  winhost::testing::TempHostWithEmptyMachine host;
  const fs::path file = fs::path(host.path()) / "drives/c/Tools/app.exe";
  fs::create_directories(file.parent_path());
  // The temporary stream is closed at the end of this statement, so the five bytes are in the file
  // before its size is asked for.
  std::ofstream(file) << "12345";
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExA("c:\\TOOLS\\App.exe", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  // FILETIME counts 100 ns steps from 1601, so any present-day time has a high half other than 0.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  // The folder exists and only the file is missing, which gives "file not found"; with the folder
  // missing too, as in the next call, it is "path not found".
  EXPECT_FALSE(GetFileAttributesExA("C:\\Tools\\other.exe", GetFileExInfoStandard, &data));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(GetFileAttributesExA("C:\\Missing\\other.exe", GetFileExInfoStandard, &data));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The file exists, so the error can only come from the information level.
  EXPECT_FALSE(GetFileAttributesExA("C:\\Tools\\app.exe", GetFileExMaxInfoLevel, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
