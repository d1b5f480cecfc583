/*
 * Tests the COM, privilege, handle and text helpers, then the Windows version record and release
 * names. Tests that touch the host first set up a temporary root. The COM cases run on threads of
 * their own because an apartment belongs to its thread. The version fixture describes a machine in
 * a JSON file, points an environment variable at its folder, builds the record from it and
 * restores the variable at the end.
 */
#include "libqvsrv/winapi/win_utils.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libqvsrv/util/heap.h"
#include "libqvsrv/winapi/regkey.h"
#include "libqvsrv/winapi/windows_version.h"
#include "platform/com/com.h"
#include "platform/shutdown/privilege.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"

namespace {

using nlohmann::json;

TEST(QvsrvWinUtils, CloseAndClearHandleLeavesNullAndInvalidAlone) {
  winhost::testing::TempHostRoot root;
  HANDLE nothing = nullptr;
  EXPECT_TRUE(CloseAndClearHandle(&nothing));
  HANDLE invalid = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(CloseAndClearHandle(&invalid));
  // The variable is reset to null although there was no handle to close, so afterwards a caller
  // needs to test for null only.
  EXPECT_EQ(invalid, nullptr);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(CloseAndClearHandle(&event));
  EXPECT_EQ(event, nullptr);
}

TEST(QvsrvWinUtils, ComOnAThread) {
  winhost::testing::TempHostRoot root;
  std::thread([] {
    EXPECT_TRUE(InitializeCOM());
    EXPECT_TRUE(InitializeCOM()) << "already in the multithreaded apartment";
    // Two true results need two calls, the second InitializeCOM included.
    TerminateCOM();
    TerminateCOM();
  }).join();
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_FALSE(InitializeCOM()) << "a single-threaded apartment";
    // One call is enough: the refused InitializeCOM added no reference to the one taken above.
    CoUninitialize();
  }).join();
}

TEST(QvsrvWinUtils, EnablePrivilege) {
  winhost::testing::TempHostRoot root;
  EXPECT_FALSE(EnablePrivilege(u"SeNoSuchPrivilege", true));
  // A null name is refused like an unknown one.
  EXPECT_FALSE(EnablePrivilege(nullptr, true));
  EXPECT_TRUE(EnablePrivilege(SE_SHUTDOWN_NAME, true));
  EXPECT_TRUE(winhost::privileges::IsPrivilegeEnabled(SE_SHUTDOWN_NAME));
  EXPECT_TRUE(EnablePrivilege(SE_SHUTDOWN_NAME, false));
  // The token lacks the privilege: the adjustment "succeeds" with ERROR_NOT_ALL_ASSIGNED, a failure here.
  winhost::privileges::FailAdjustmentsForTesting(true);
  EXPECT_FALSE(EnablePrivilege(SE_SHUTDOWN_NAME, true));
  // The switch is not tied to root, so it is turned off here to keep later adjustments working.
  winhost::privileges::FailAdjustmentsForTesting(false);
}

TEST(QvsrvWinUtils, Utf8Texts) {
  winhost::testing::TempHostRoot root;
  char* empty = WSTRtoUTF8(u"");
  // Empty text converts to a buffer holding just the terminator, which keeps it distinct from the
  // null that reports failure.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  ufree(empty);
  char* text = WSTRtoUTF8(u"Gr\u00fc\u00dfe \u20ac");
  ASSERT_NE(text, nullptr);
  // The literal is split after \x9f because the letter e is a hex digit and would be read as part
  // of the escape. The text covers characters of one, two and three UTF-8 bytes.
  EXPECT_STREQ(text,
               "Gr\xc3\xbc\xc3\x9f"
               "e \xe2\x82\xac");
  WCHAR* back = UTF8toWSTR(text);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::u16string(back), u"Gr\u00fc\u00dfe \u20ac");
  ufree(text);
  ufree(back);
  EXPECT_EQ(WSTRtoUTF8(nullptr), nullptr);
  EXPECT_EQ(UTF8toWSTR(nullptr), nullptr);
}

TEST(QvsrvWinUtils, LibraryVersionText) {
  const std::string text = __VersionInfo__libqvsrv();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // stops before the build date and time, which differ between builds.
  EXPECT_EQ(text.rfind("##@@!!VersionInfo!!@@##\nServane Server Common Library\nVersion 1.1.0.0\nBuilt ", 0),
            0u);
  EXPECT_EQ(text.back(), '\n');
  int lines = 0;
  for (char c : text)
    lines += c == '\n';
  // One newline each for the marker, title, version, build time and maker.
  EXPECT_EQ(lines, 5);
}

// One identity per machine folder: the version record is built from it afresh.
class QvsrvWindowsVersion : public ::testing::Test {
 protected:
  // Each call uses a new folder, so an identity never overwrites an earlier one. An empty levels
  // map leaves the ServerLevels key absent, not empty.
  qvsrv::WINVERSIONINFO Build(const json& os, const std::map<std::u16string, DWORD>& levels = {}) {
    const std::string dir = root_.path() + "/machine" + std::to_string(machines_++);
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the variable points to its folder.
    std::ofstream(dir + "/machine.json") << json{{"identity", {{"os", os}}}}.dump();
    setenv("WINHOST_MACHINE", dir.c_str(), 1);
    const std::u16string path = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Server\\ServerLevels";
    // Removes the levels of the previous case, which would otherwise change the edition of the
    // next one.
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, path);
    if (!levels.empty()) {
      RegKey key;
      EXPECT_TRUE(key.Create(HKEY_LOCAL_MACHINE, path, REG_OPTION_NON_VOLATILE));
      for (const auto& [name, value] : levels)
        EXPECT_TRUE(key.SetValue(name, value));
    }
    return qvsrv::BuildWindowsVersionInfo();
  }
  void TearDown() override {
    // A variable that was unset before the test is removed again, not left as an empty text.
    if (saved_)
      setenv("WINHOST_MACHINE", saved_->c_str(), 1);
    else
      unsetenv("WINHOST_MACHINE");
  }
  winhost::testing::TempHostRoot root_;
  int machines_ = 0;
  // Read when the fixture is constructed, before Build changes the variable, and copied because
  // setenv may invalidate the pointer from getenv.
  std::optional<std::string> saved_ = std::getenv("WINHOST_MACHINE")
                                          ? std::optional<std::string>(std::getenv("WINHOST_MACHINE"))
                                          : std::nullopt;
};

TEST_F(QvsrvWindowsVersion, EditionsAndReleasesByIdentity) {
  // Each row gives an identity and the record expected from it. Product 999 is not known, so
  // edition and name stay 0 and empty while the release still follows from the build: 20349 reads
  // as Server 2022 although the listed build is 20348.
  struct Case {
    json os;
    // Values written under ServerLevels. ServerCore = 1 alone gives flags 0x14 and the code core,
    // but together with Server-Gui-Shell = 1 the row expects 0x04 and srvr. NanoServer = 1 sets
    // the edition to 109 even though the product is unknown.
    std::map<std::u16string, DWORD> levels;
    DWORD edition;
    std::u16string name;
    DWORD flags;
    // Workstations have no short edition: 0 here and an empty code.
    DWORD short_edition;
    std::u16string code;
    std::u16string release;
  } cases[] = {
      {{{"build_number", 14393}, {"product_info", 12}},
       {},
       8,
       u"Data Center",
       0x14,
       1034,
       u"dccore",
       u"Server 2016"},
      {{{"build_number", 17763}, {"product_info", 8}},
       {},
       8,
       u"Data Center",
       0x04,
       1029,
       u"dcsrvr",
       u"Server 2019"},
      {{{"build_number", 20348}, {"product_info", 7}},
       {},
       7,
       u"Standard",
       0x04,
       65285,
       u"srvr",
       u"Server 2022"},
      {{{"build_number", 26100}, {"product_info", 7}},
       {},
       7,
       u"Standard",
       0x04,
       65285,
       u"srvr",
       u"Server 2025"},
      {{{"build_number", 20349}, {"product_info", 999}}, {}, 0, u"", 0x04, 65285, u"srvr", u"Server 2022"},
      {{{"build_number", 17763}, {"product_info", 999}},
       {{u"ServerCore", 1}},
       0,
       u"",
       0x14,
       65290,
       u"core",
       u"Server 2019"},
      {{{"build_number", 17763}, {"product_info", 7}},
       {{u"ServerCore", 1}, {u"Server-Gui-Shell", 1}},
       7,
       u"Standard",
       0x04,
       65285,
       u"srvr",
       u"Server 2019"},
      {{{"build_number", 17763}, {"product_info", 999}},
       {{u"NanoServer", 1}},
       109,
       u"Nano",
       0x24,
       1281,
       u"nano",
       u"Server 2019"},
      {{{"build_number", 22631}, {"product_info", 48}, {"product_type", "workstation"}},
       {},
       48,
       u"Professional",
       0x02,
       0,
       u"",
       u"11"},
      {{{"build_number", 19045}, {"product_info", 4}, {"product_type", "workstation"}},
       {},
       4,
       u"Enterprise",
       0x02,
       0,
       u"",
       u"10"},
      {{{"major_version", 6},
        {"minor_version", 1},
        {"build_number", 7601},
        {"product_info", 7},
        {"server_r2", true}},
       {},
       7,
       u"Standard",
       0x05,
       65284,
       u"r2srvr",
       u"Server 2008 R2"},
      {{{"build_number", 17763}, {"product_info", 57}},
       {},
       65,
       u"Embedded",
       0x1C,
       65290,
       u"core",
       u"Server 2019"},
      {{{"major_version", 5}, {"minor_version", 1}, {"build_number", 2600}, {"product_type", "workstation"}},
       {},
       0,
       u"",
       0x02,
       0,
       u"",
       u"XP"},
  };
  for (const Case& c : cases) {
    // Adds the identity to failure messages, since all rows share one test.
    SCOPED_TRACE(c.os.dump());
    const qvsrv::WINVERSIONINFO info = Build(c.os, c.levels);
    EXPECT_EQ(info.edition, c.edition);
    EXPECT_EQ(std::u16string(info.editionName), c.name);
    // R2 is asked once per process: its flag is compared only where the case sets it.
    EXPECT_EQ(info.flags & ~qvsrv::kWinVersionR2, c.flags & ~qvsrv::kWinVersionR2);
    if (c.os.contains("server_r2")) {
      EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 1);
    }
    EXPECT_EQ(std::u16string(info.releaseName), c.release);
    // The short edition and its code depend on the R2 flag, as r2srvr shows, so they are compared
    // only when the record has the flag the row expects.
    if ((info.flags & qvsrv::kWinVersionR2) == (c.flags & qvsrv::kWinVersionR2)) {
      EXPECT_EQ(info.shortEdition, c.short_edition);
      EXPECT_EQ(std::u16string(info.shortEditionCode), c.code);
    }
    EXPECT_EQ(info.version.dwOSVersionInfoSize, sizeof(OSVERSIONINFOEXW));
    EXPECT_LE(info.version.dwBuildNumber, 0xFFFFu);
  }
}

// The arguments are product type, major, minor and build; type 1 selects the workstation names, 2
// and 3 the server names. A build takes the name of the nearest release at or below it: 17762 is
// still Server 2016 and 17763 is Server 2019, while 21999 is 10 and 22000 is 11. Builds past the
// last known release keep its name, as 30000 does, and a server version without an entry gives an
// empty text.
TEST(QvsrvWindowsReleases, ByBuild) {
  EXPECT_EQ(std::u16string(qvsrv::WindowsReleaseName(3, 10, 0, 14393)), u"Server 2016");
  EXPECT_EQ(std::u16string(qvsrv::WindowsReleaseName(3, 10, 0, 17762)), u"Server 2016");
  EXPECT_EQ(std::u16string(qvsrv::WindowsReleaseName(2, 10, 0, 17763)), u"Server 2019");
  EXPECT_EQ(std::u16string(qvsrv::WindowsReleaseName(3, 10, 0, 30000)), u"Server 2025");
  EXPECT_EQ(std::u16string(qvsrv::WindowsReleaseName(1, 10, 0, 21999)), u"10");
  EXPECT_EQ(std::u16string(qvsrv::WindowsReleaseName(1, 10, 0, 22000)), u"11");
  EXPECT_EQ(std::u16string(qvsrv::WindowsReleaseName(3, 5, 1, 2600)), u"");
  EXPECT_EQ(std::u16string(qvsrv::WindowsReleaseName(1, 6, 3, 9600)), u"8.1");
}

}  // namespace
