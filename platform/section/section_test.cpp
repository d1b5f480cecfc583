// The physical-memory section over a description's images, and the sample without one.
#include "platform/section/section.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/object.h"
#include "platform/testing/host_root.h"

namespace {

// Fixture that writes a machine description into a temporary host root and points WINHOST_MACHINE
// at it. Call Describe before Open, because opening the section reads the current description.
class SectionTest : public ::testing::Test {
 protected:
  // A description of its own: machine.json with the given physical_memory member.
  void Describe(const std::string& name, const std::string& physical_memory) {
    const std::filesystem::path dir = std::filesystem::path(host_.path()) / name;
    std::filesystem::create_directories(dir);
    // A 512-byte image with 55 AA in front and zeros after it, so its bytes differ from the 0xFF
    // of uncovered memory.
    std::vector<BYTE> rom(0x200, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    // Both streams are temporaries, closed at the end of their statements, so the files are
    // complete before the variable names their directory.
    std::ofstream(dir / "rom.bin", std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), 0x200);
    std::ofstream(dir / "machine.json") << R"({"physical_memory": )" << physical_memory << "}";
    setenv("WINHOST_MACHINE", dir.c_str(), 1);
  }
  // Runs even when an ASSERT ends the test early, so the variable doesn't leak into the next test.
  void TearDown() override { unsetenv("WINHOST_MACHINE"); }

  static NTSTATUS Open(const char16_t* name, HANDLE* section, ULONG attributes = OBJ_CASE_INSENSITIVE) {
    std::u16string text(name);
    // Both lengths are in bytes, two for each UTF-16 unit, without the terminator.
    UNICODE_STRING string{static_cast<USHORT>(2 * text.size()), static_cast<USHORT>(2 * text.size()),
                          text.data()};
    OBJECT_ATTRIBUTES a{sizeof(OBJECT_ATTRIBUTES), nullptr, &string, attributes, nullptr, nullptr};
    return NtOpenSection(section, SECTION_MAP_READ, &a);
  }

  winhost::testing::TempHostRoot host_;
};

TEST_F(SectionTest, MapsTheImagesReadOnlyWithTheOffsetAndSizeRounded) {
  // The images touch without overlapping: the file covers 0xC8000 to 0xC81FF and the hex bytes
  // begin at 0xC8200. One address is a string and the other a number, so both forms are read.
  Describe("rom", R"([{"address": "0xC8000", "file": "rom.bin"}, {"address": 819712, "hex": "0102"}])");
  HANDLE section = nullptr;
  ASSERT_EQ(Open(u"\\device\\physicalmemory", &section), STATUS_SUCCESS_NT);
  void* base = nullptr;
  LARGE_INTEGER offset{};
  offset.QuadPart = 0xC8000;
  SIZE_T size = 0x300;
  ASSERT_EQ(NtMapViewOfSection(section, NtCurrentProcess(), &base, 0, size, &offset, &size, kViewShare, 0,
                               PAGE_READONLY),
            STATUS_SUCCESS_NT);
  // The offset drops by 0x8000 to a 64 KiB boundary; 0x300 + 0x8000 = 0x8300 then rounds up to
  // nine pages.
  EXPECT_EQ(offset.QuadPart, 0xC0000);
  EXPECT_EQ(size, 0x9000u);
  const auto* bytes = static_cast<const BYTE*>(base);
  // The view begins at 0xC0000, so the byte at 0xC8000 is found at index 0x8000.
  EXPECT_EQ(bytes[0x8000], 0x55);
  EXPECT_EQ(bytes[0x8001], 0xAA);
  EXPECT_EQ(bytes[0x8002], 0x00);
  EXPECT_EQ(bytes[0x8200], 0x01);  // 819712 = 0xC8200
  EXPECT_EQ(bytes[0x8201], 0x02);
  EXPECT_EQ(bytes[0x8202], 0xFF);  // nothing laid out there
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(NtUnmapViewOfSection(NtCurrentProcess(), base), STATUS_SUCCESS_NT);
  // The first unmap removed the table entry, so the same address is now unknown.
  EXPECT_EQ(NtUnmapViewOfSection(NtCurrentProcess(), base), STATUS_NOT_MAPPED_VIEW_NT);
  // Other protections, processes and names are refused.
  base = nullptr;
  EXPECT_EQ(NtMapViewOfSection(section, NtCurrentProcess(), &base, 0, 0, &offset, &size, kViewShare, 0, 4),
            STATUS_INVALID_PARAMETER_NT);
  // The process is checked before the other arguments, hence the invalid-handle status.
  EXPECT_EQ(NtMapViewOfSection(section, reinterpret_cast<HANDLE>(8), &base, 0, 0, &offset, &size, kViewShare,
                               0, PAGE_READONLY),
            STATUS_INVALID_HANDLE_NT);
  EXPECT_TRUE(CloseHandle(section));
  HANDLE other = nullptr;
  EXPECT_EQ(Open(u"\\Device\\Other", &other), STATUS_OBJECT_NAME_NOT_FOUND_NT);
  // Without OBJ_CASE_INSENSITIVE the name must match "\Device\PhysicalMemory" exactly, and the
  // lower-case form doesn't.
  EXPECT_EQ(Open(u"\\device\\physicalmemory", &other, 0), STATUS_OBJECT_NAME_NOT_FOUND_NT);
}

TEST_F(SectionTest, WithoutPhysicalMemoryTheOpenIsDenied) {
  // A JSON null parses to an empty layout.
  Describe("none", "null");
  HANDLE section = nullptr;
  EXPECT_EQ(Open(u"\\device\\physicalmemory", &section), STATUS_ACCESS_DENIED_NT);
  EXPECT_EQ(section, nullptr);
}

TEST_F(SectionTest, ABadLayoutIsAConfigurationError) {
  Describe("bad", R"([{"address": "0xC8000", "hex": "5"}])");
  HANDLE section = nullptr;
  // The open runs in the death test's child process, where one hex digit fails the even-length
  // check. The brackets are escaped because the expected text is a regular expression.
  EXPECT_EXIT(Open(u"\\device\\physicalmemory", &section), ::testing::ExitedWithCode(78),
              "physical_memory\\[0\\].hex");
}

}  // namespace
