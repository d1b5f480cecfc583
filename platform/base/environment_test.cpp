/*
 * Runs the expansion and lookup functions against variables of the test process and checks both
 * the text and the returned count. Expansion counts the NUL in its result, while a successful
 * lookup leaves it out, so the expected numbers differ by one for the same value.
 */
#include "platform/base/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/base/errors.h"
#include <string>

namespace {

struct ExpandCase {
  const char* source;
  const char* expected;
};

TEST(ExpandEnvironmentStrings, Cases) {
  ::setenv("TornelExpandTest", "value", 1);
  ::unsetenv("TornelMissing");
  const char* program_files = std::getenv("ProgramFiles");
  const std::string files = program_files != nullptr ? program_files : "C:\\Program Files";
  const ExpandCase cases[] = {
      {"plain", "plain"},
      {"%TornelExpandTest%", "value"},
      {"a%tornelexpandtest%b", "avalueb"},
      {"%TornelMissing%\\x", "%TornelMissing%\\x"},
      {"100%", "100%"},
      {"%%", "%%"},
      {"%TornelMissing%TornelExpandTest%", "%TornelMissingvalue"},
  };
  for (const auto& c : cases) {
    char buffer[64] = {};
    const DWORD n = ExpandEnvironmentStringsA(c.source, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, c.expected) << c.source;
    EXPECT_EQ(n, std::string(c.expected).size() + 1) << c.source;
  }
  WCHAR wide[128] = {};
  const DWORD n = ExpandEnvironmentStringsW(u"%ProgramFiles%\\OEM", wide, 128);
  EXPECT_EQ(std::u16string(wide), std::u16string(files.begin(), files.end()) + u"\\OEM");
  // The four characters of "\OEM" and the NUL make the 5.
  EXPECT_EQ(n, files.size() + 5);
}

TEST(ExpandEnvironmentStrings, ShortBufferReportsTheSizeAndStoresNothing) {
  ::setenv("TornelExpandTest", "0123456789", 1);
  // The old contents show whether a call that must store nothing wrote to the buffer.
  char buffer[8] = "keep";
  EXPECT_EQ(ExpandEnvironmentStringsA("%TornelExpandTest%", buffer, sizeof(buffer)), 11u);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(ExpandEnvironmentStringsA("%TornelExpandTest%", nullptr, 0), 11u);
  EXPECT_EQ(ExpandEnvironmentStringsA(nullptr, buffer, sizeof(buffer)), 0u);
}

}  // namespace

namespace {

TEST(GetEnvironmentVariable, ValueSizesAndMissingNames) {
  ::setenv("TornelVariableTest", "0123456789", 1);
  ::unsetenv("TornelMissing");
  char buffer[16] = "keep";
  // The size is one less than the 11 needed, and the lower-case name must still find the variable.
  EXPECT_EQ(GetEnvironmentVariableA("tornelvariabletest", buffer, 10), 11u) << "the size with the NUL";
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(GetEnvironmentVariableA("TornelVariableTest", buffer, 11), 10u);
  EXPECT_STREQ(buffer, "0123456789");
  EXPECT_EQ(GetEnvironmentVariableA("TornelMissing", buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  WCHAR wide[32] = {};
  if (std::getenv("windir") == nullptr && std::getenv("WINDIR") == nullptr) {
    // The path has 10 characters, and a successful lookup doesn't count the NUL.
    EXPECT_EQ(GetEnvironmentVariableW(u"WINDIR", wide, 32), 10u) << "a Windows host always has it";
    EXPECT_EQ(std::u16string(wide), u"C:\\Windows");
  }
}

}  // namespace
