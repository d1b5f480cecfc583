// The host-resources software tables over the sample machine with the host's changes: running
// processes (idle, System, opened ones, the denied left out, every one of a long list), and the
// installed-software inventory (both uninstall views, names, publishers, drivers a product shadows,
// hotfix dates, the package list file and its safety rules, the health-log records).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/regkey.h"
#include "platform/base/time.h"
#include "platform/com/com.h"
#include "platform/files/drive_files.h"
#include "platform/files/drive_overlay.h"
#include "platform/machine/host_state.h"
#include "platform/process/process.h"
#include "platform/testing/host_root.h"
#include "platform/wmi/hotfixes.h"
#include "platform/wmi/repository.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/blackbox/blackbox_codes.h"
#include "tlr/collect/collect_test_util.h"
#include "tlr/collect/scheduler.h"
#include "tlr/collect/software_schedule.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/system/mib2_collector.h"
#include "tlr/system/mib2_installed_software.h"
#include "tlr/system/mib2_running_software.h"

namespace {

using Cells = std::map<std::string, collecttest::TreeValue>;

constexpr WCHAR kNative[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr WCHAR kWow32[] = u"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::string Text(const Cells& cells, const std::string& oid) {
  auto it = cells.find(oid);
  return it == cells.end() ? "<none>" : std::string(it->second.octets.begin(), it->second.octets.end());
}

// The records offered to the health log: (code, flags).
std::vector<std::pair<DWORD, WORD>>& Records() {
  static std::vector<std::pair<DWORD, WORD>> records;
  return records;
}
void Observe(DWORD code, const void* data, LONG length) {
  // The length is checked before the first two bytes are read as a little-endian word: bytes 03 04
  // give 0x0403. Records of other codes, and shorter ones, are passed over.
  if ((code == BB_SOFTWARE || code == BB_OS_UPDATE) && length >= 2) {
    const BYTE* bytes = static_cast<const BYTE*>(data);
    Records().emplace_back(code, static_cast<WORD>(bytes[0] | bytes[1] << 8));
  }
}

class Mib2SoftwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // COM security is set once per process. When several tests run in one process, the later ones
    // get RPC_E_TOO_LATE, which is as good as success here.
    ASSERT_TRUE(hr == S_OK || hr == RPC_E_TOO_LATE);
    winhost::wmi::ResetDescriptionForTesting();
    ASSERT_TRUE(MibTreeStartup());
    HotFixList().clear();
    Records().clear();
    SetBlackboxRecordObserverForTesting(Observe);
  }
  void TearDown() override {
    SetBlackboxRecordObserverForTesting(nullptr);
    MibTreeShutdown();
    HotFixList().clear();
    unsetenv("TEMP");
    CoUninitialize();
  }

  static Cells Collect(void (*builder)(int, MIBTREE*), int first = 0) {
    MIBTREE snapshot(0);
    builder(first, &snapshot);
    return collecttest::Values(snapshot);
  }

  // Replaces both uninstall views with products {key, DisplayName, Publisher}, each with an
  // UninstallString.
  static void Products(const std::vector<std::array<std::u16string, 3>>& native,
                       const std::vector<std::array<std::u16string, 3>>& wow32 = {}) {
    for (const WCHAR* view : {kNative, kWow32}) {
      // Each view is deleted whole, so whatever products stood there are gone, and an empty list
      // leaves that view with none.
      RegKey::DeleteTree(HKEY_LOCAL_MACHINE, view);
      // Compares addresses, not text: view is one of the two arrays themselves, so the first turn
      // writes native and the second wow32.
      for (const auto& [key, name, publisher] : view == kNative ? native : wow32) {
        RegKey entry(HKEY_LOCAL_MACHINE, std::u16string(view) + u"\\" + key);
        ASSERT_TRUE(entry.SetValue(u"DisplayName", name, REG_SZ));
        ASSERT_TRUE(entry.SetValue(u"Publisher", publisher, REG_SZ));
        ASSERT_TRUE(entry.SetValue(u"DisplayVersion", u"1.0", REG_SZ));
        ASSERT_TRUE(entry.SetValue(u"UninstallString", u"uninstall.exe", REG_SZ));
      }
    }
  }

  // The installed names in row order.
  static std::vector<std::string> Names(const Cells& cells) {
    std::vector<std::string> names;
    // Stops at the first row without a name cell. A gap in the numbering therefore shortens the
    // list and fails the caller's comparison, while an empty name is kept and the count goes on.
    for (int row = 0;; ++row) {
      const std::string name = Text(cells, "1.3.6.1.2.1.25.6.3.1.2." + std::to_string(row));
      if (name == "<none>") return names;
      names.push_back(name);
    }
  }

  winhost::testing::TempHostRoot root_;
};

// ---- Running software ----

TEST_F(Mib2SoftwareTest, RunningProcessesIdleSystemAndTheDeniedLeftOut) {
  DWORD pid = 0;
  ASSERT_EQ(winhost::process::StartProcess("C:\\Tools\\app.exe", false, &pid), NO_ERROR);
  // Both texts exceed the limits: the name has 70 characters for 64, and the folder 3 + 140 = 143
  // for 128. The full path of 214 characters still fits the MAX_PATH buffer of GetProcessInfo.
  const std::string long_name(70, 'n');
  ASSERT_EQ(winhost::process::StartProcess("C:\\" + std::string(140, 'p') + "\\" + long_name, false, &pid),
            NO_ERROR);
  const Cells cells = Collect(MIB2DataCollector::CollectRunningSoftware);
  const std::string run = "1.3.6.1.2.1.25.4.2.1.";
  EXPECT_EQ(cells.at("1.3.6.1.2.1.25.4.1.0").integer, 4);
  EXPECT_EQ(cells.at(run + "1.1").integer, 1) << "the idle process is row 1";
  // GetProcessInfo changes id 0 to 1 before the row's index is set, so nothing may remain under 0.
  EXPECT_EQ(cells.count(run + "1.0"), 0u);
  EXPECT_EQ(Text(cells, run + "2.1"), "System Idle Process");
  EXPECT_EQ(Text(cells, run + "4.1"), "Path hidden by operating system.");
  EXPECT_EQ(Text(cells, run + "2.4"), "System");
  EXPECT_EQ(Text(cells, run + "4.4"), "C:\\Windows\\System32");
  EXPECT_EQ(cells.at(run + "6.4").integer, 2);
  EXPECT_EQ(Text(cells, run + "2.3124"), "app.exe");
  EXPECT_EQ(Text(cells, run + "4.3124"), "C:\\Tools");
  EXPECT_EQ(Text(cells, run + "5.3124"), "");
  EXPECT_EQ(cells.at(run + "6.3124").integer, 4);
  EXPECT_EQ(cells.at(run + "7.3124").integer, 1);
  EXPECT_EQ(cells.at(run + "3.3124").type, MIB_TYPE_OID);
  EXPECT_EQ(Text(cells, run + "2.3128"), std::string(64, 'n')) << "hrSWRunName holds 64 bytes";
  EXPECT_EQ(Text(cells, run + "4.3128").size(), 128u) << "hrSWRunPath holds 128";
  EXPECT_EQ(cells.count(run + "1.640"), 0u) << "lsass.exe refuses to open";
  EXPECT_EQ(cells.count(run + "1.812"), 1u);
}

TEST_F(Mib2SoftwareTest, AllOfElevenHundredProcessesAreListed) {
  ASSERT_TRUE(winhost::UpdateHostState("processes.json", [](nlohmann::json& state) {
    state = nlohmann::json::array();
    // The ids run from 8 to 8 + 4 * 1099 = 4404, clear of 0 and 4, which belong to the fixed rows.
    // With those two the list has 1102 ids: it overfills the first buffer of 1024 and fits after
    // one doubling to 2048.
    for (int n = 0; n < 1100; ++n)
      state.push_back({{"pid", 8 + 4 * n}, {"image", "C:\\Apps\\app" + std::to_string(n) + ".exe"}});
  }));
  const Cells cells = Collect(MIB2DataCollector::CollectRunningSoftware);
  std::size_t rows = 0;
  for (const auto& [oid, value] : cells)
    rows += oid.rfind("1.3.6.1.2.1.25.4.2.1.1.", 0) == 0;
  EXPECT_EQ(rows, 1102u) << "idle, System and every process, none lost past 1024";
  EXPECT_EQ(Text(cells, "1.3.6.1.2.1.25.4.2.1.2.4404"), "app1099.exe");
}

TEST_F(Mib2SoftwareTest, GetProcessInfoOfTheFixedRows) {
  DWORD id = 0;
  std::string name, path, parameters = "x";
  INT type = 0;
  ASSERT_TRUE(GetProcessInfo(id, name, path, parameters, type));
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(parameters, "");
  EXPECT_EQ(type, 2);
  id = 640;
  EXPECT_FALSE(GetProcessInfo(id, name, path, parameters, type));
}

// ---- Installed software ----

TEST_F(Mib2SoftwareTest, ProductsOfBothViewsNamedAndFlagged) {
  // As the expected list shows, names are lower-cased and the ® turns into a blank, hence the two
  // blanks in "contoso  tool". The publisher QV flags entry b, but "QV Inc." doesn't flag d; c is
  // flagged although its publisher is in mixed case. Entry g stays although its name ends in
  // Driver.
  Products({{u"a", u"Contoso\u00AE Tool", u"Contoso"},
            {u"b", u"Maker Agents", u"QV"},
            {u"c", u"Maker Tools", u"marlowe-PENDREL Enterprise"},
            {u"d", u"Vendor Suite", u"QV Inc."},
            {u"e", u"Contoso\u00AE Tool", u"Contoso"},  // the same name again in this view
            {u"f", u"Server MPC Driver Pack", u"QV"},   // support parts are no products
            {u"g", u"TCP/IP Protocol Driver", u"Contoso"}},
           {{u"a", u"Contoso\u00AE Tool", u"Contoso"}});
  // Neither of these two may appear: h has no UninstallString, and the DisplayName of i is a
  // number rather than text.
  RegKey no_uninstall(HKEY_LOCAL_MACHINE, std::u16string(kNative) + u"\\h");
  ASSERT_TRUE(no_uninstall.SetValue(u"DisplayName", u"Leftover", REG_SZ));
  RegKey wrong_type(HKEY_LOCAL_MACHINE, std::u16string(kNative) + u"\\i");
  ASSERT_TRUE(wrong_type.SetValue(u"DisplayName", DWORD{5}));
  ASSERT_TRUE(wrong_type.SetValue(u"UninstallString", u"x", REG_SZ));

  // Both calls add to the same list, so their order gives the row order. Duplicates are dropped
  // within one view only: entry e disappears, while the 32-bit view's equal name stays.
  ReadUninstallKeys(0);
  ReadUninstallKeys(KEY_WOW64_32KEY);
  std::vector<std::pair<std::string, WORD>> got;
  for (const InstalledSoftwareEntry& entry : SoftwareList())
    got.emplace_back(entry.name, entry.flags);
  SoftwareList().clear();
  const std::vector<std::pair<std::string, WORD>> expected = {
      {"contoso  tool", 0}, {"maker agents", kMakerProduct}, {"maker tools", kMakerProduct},
      {"vendor suite", 0},  {"tcp/ip protocol driver", 0},   {"contoso  tool", 0},  // the 32-bit view's
  };
  EXPECT_EQ(got, expected);

  // The whole table: products, hotfixes, the running drivers but the one a product shadows; rows from
  // 0 without gaps. The first driver's image is gone from this host.
  winhost::files::LayDescriptionFiles();  // the sample's images under the host's drives
  std::filesystem::remove(winhost::files::DrivePath("C:\\Windows\\System32\\drivers\\elxfc.sys").value());
  const Cells cells = Collect(MIB2DataCollector::CollectInstalledSoftware);
  EXPECT_EQ(
      Names(cells),
      (std::vector<std::string>{
          "contoso  tool", "maker agents", "maker tools", "vendor suite", "tcp/ip protocol driver",
          "contoso  tool", "Service Pack", "Security Update (KB5005112)", "Security Update (KB4512577)",
          "Update (KB4589208)", "Northwind Fibre Channel Miniport", "Fabrikam 40GbE Adapter", "System I/O",
          "PCI Bus Driver", "Northwind SAS3 Adapter", "Microsoft Standard SATA AHCI Driver",
          "Microsoft Standard NVM Express Driver", "Management Processor Channel"}));
  EXPECT_EQ(cells.at("1.3.6.1.2.1.25.6.3.1.1.0").integer, 0);
  // Rows 0 to 5 are products (type 4), 6 to 9 hotfixes (2) and 10 to 17 drivers (3); one cell of
  // each kind is checked.
  EXPECT_EQ(cells.at("1.3.6.1.2.1.25.6.3.1.4.0").integer, 4);
  EXPECT_EQ(cells.at("1.3.6.1.2.1.25.6.3.1.4.6").integer, 2);
  EXPECT_EQ(cells.at("1.3.6.1.2.1.25.6.3.1.4.11").integer, 3);
  EXPECT_EQ(cells.at("1.3.6.1.2.1.25.6.1.0").type, MIB_TYPE_TIMETICKS);
  // The date's first two bytes are the year, high byte first: 0x07E4 is 2020, then month 2 and day
  // 20.
  EXPECT_EQ(cells.at("1.3.6.1.2.1.25.6.3.1.5.6").octets, (std::vector<BYTE>{0x07, 0xE4, 2, 20, 0, 0, 0, 0}));
  EXPECT_EQ(cells.at("1.3.6.1.2.1.25.6.3.1.5.9").octets, (std::vector<BYTE>{0, 0, 1, 1, 0, 0, 0, 0}))
      << "the unknown date of HOST-RESOURCES-MIB";
  EXPECT_EQ(cells.at("1.3.6.1.2.1.25.6.3.1.5.10").octets, (std::vector<BYTE>{0, 0, 1, 1, 0, 0, 0, 0}))
      << "a driver whose file can't be opened";
}

TEST_F(Mib2SoftwareTest, NamesOver64BytesAreCutOnACharacterBoundary) {
  // In UTF-8 the name takes 63 + 2 + 3 = 68 bytes. A plain cut at 64 would keep the first byte of
  // é without its second, so the whole character goes and 63 bytes remain.
  Products({{u"a", std::u16string(63, u'a') + u"\u00E9tre", u"X"}});
  const Cells cells = Collect(MIB2DataCollector::CollectInstalledSoftware);
  EXPECT_EQ(Text(cells, "1.3.6.1.2.1.25.6.3.1.2.0"), std::string(63, 'a')) << "é takes bytes 64 and 65";
}

TEST_F(Mib2SoftwareTest, InstalledOnForms) {
  struct Case {
    const char* text;
    int year, month, day, hour;  // year 0: no date
  };
  // Two orders are accepted, month/day/year and year/month/day; trailing text or a day that the
  // calendar doesn't have refuses the whole string. Hex digits are read as a FILETIME: 16 of them
  // fill its 64 bits, and the last case exceeds that.
  const Case cases[] = {
      {"3/14/2019", 2019, 3, 14, 0},
      {"2019/3/14", 2019, 3, 14, 0},
      {"14/3/19", 0, 0, 0, 0},
      {"14/3/2019", 0, 0, 0, 0},  // month 14
      {"3/14/2019x", 0, 0, 0, 0},
      {"2/30/2019", 0, 0, 0, 0},  // no such day
      {"2/29/2020", 2020, 2, 29, 0},
      {"1/1/99999999999", 0, 0, 0, 0},
      {"1/32/2019", 0, 0, 0, 0},
      {"01d7d0beaae1b000", 2021, 11, 3, 14},  // 2021-11-03 14:25:36 UTC, GMT in November
      {"", 0, 0, 0, 0},
      {"nonsense", 0, 0, 0, 0},
      {"1ffffffffffffffff", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<SYSTEMTIME> date = ParseInstalledOn(c.text);
    if (c.year == 0) {
      EXPECT_FALSE(date.has_value());
      continue;
    }
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(date->wYear, c.year);
    EXPECT_EQ(date->wMonth, c.month);
    EXPECT_EQ(date->wDay, c.day);
    EXPECT_EQ(date->wHour, c.hour);
  }
  // An all-zero date gives "n/a", and a time of midnight is left out of the text. In the values
  // below, the third field of SYSTEMTIME is the day of the week, left 0; the day of the month is
  // the fourth.
  EXPECT_EQ(InstalledDateText(SYSTEMTIME{}), "n/a");
  EXPECT_EQ(InstalledDateText(SYSTEMTIME{2019, 3, 0, 14, 0, 0, 0, 0}), "2019/03/14");
  EXPECT_EQ(InstalledDateText(SYSTEMTIME{2021, 11, 0, 3, 14, 25, 36, 0}), "2021/11/03 14:25:36");
}

TEST_F(Mib2SoftwareTest, HotFixNamesAndFlags) {
  // The name is built from what is present: a description alone stands as it is, an id alone
  // becomes "Hotfix KB1", and both give "Update (KB2)". Without an id the version is "n/a". The
  // date "x" can't be parsed and leaves the year 0; the third entry has no InstalledOn at all and
  // is still listed.
  ASSERT_TRUE(
      winhost::wmi::SetHotFixes({{{"Description", "Service Pack"}, {"HotFixID", ""}, {"InstalledOn", ""}},
                                 {{"Description", ""}, {"HotFixID", "KB1"}, {"InstalledOn", "x"}},
                                 {{"Description", "Update"}, {"HotFixID", "KB2"}}}));
  ReadHotFixes();
  ASSERT_EQ(HotFixList().size(), 3u);
  EXPECT_EQ(HotFixList()[0].name, "Service Pack");
  EXPECT_EQ(HotFixList()[0].version, "n/a");
  EXPECT_EQ(HotFixList()[0].flags, kServicePack);
  EXPECT_EQ(HotFixList()[1].name, "Hotfix KB1");
  EXPECT_EQ(HotFixList()[1].flags, kOtherHotFix);
  EXPECT_EQ(HotFixList()[1].date.wYear, 0);
  EXPECT_EQ(HotFixList()[2].name, "Update (KB2)");
  EXPECT_EQ(HotFixList()[2].version, "KB2");
}

// Three products and one hotfix in the first cycle: flags 1, 0, 2 (plus the maker's 0x100) and 3 (plus
// 0x400); nothing in a later cycle, and the records again while the log's cleared flag is set.
TEST_F(Mib2SoftwareTest, RecordsInTheFirstCycleAndAfterTheLogWasCleared) {
  Products({{u"a", u"First", u"QV"}, {u"b", u"Second", u"X"}, {u"c", u"Third", u"X"}});
  ASSERT_TRUE(
      winhost::wmi::SetHotFixes({{{"Description", "Update"}, {"HotFixID", "KB2"}, {"InstalledOn", ""}}}));
  ASSERT_TRUE(SetHotFixCollectionTime(false));
  Collect(MIB2DataCollector::CollectInstalledSoftware, 1);
  // The value 1 marks the first record of a run and 2 the last, so the lone hotfix carries both: 1
  // | 2 | 0x400 = 0x403. The first product has 1 | 0x100 = 0x101.
  const std::vector<std::pair<DWORD, WORD>> first = {
      {BB_SOFTWARE, 0x101}, {BB_SOFTWARE, 0x000}, {BB_SOFTWARE, 0x002}, {BB_OS_UPDATE, 0x403}};
  EXPECT_EQ(Records(), first);

  Records().clear();
  // The stored value decides, not the argument: with it set, even a collection called with first =
  // 1 offers nothing.
  ASSERT_TRUE(RegKey(HKEY_LOCAL_MACHINE, kTlrServiceKey).SetValue(kFirstDataCollectionDone, DWORD{1}));
  Collect(MIB2DataCollector::CollectInstalledSoftware, 1);
  Collect(MIB2DataCollector::CollectInstalledSoftware, 0);
  EXPECT_TRUE(Records().empty()) << "once the first cycle is done";

  // The cleared flag overrides the done value, which is still 1.
  ASSERT_TRUE(RegKey(HKEY_LOCAL_MACHINE, kHostStateKey).SetValue(kRdqCleared, DWORD{1}));
  Collect(MIB2DataCollector::CollectInstalledSoftware, 0);
  EXPECT_EQ(Records(), first) << "the hotfix list outlived the collections";
}

// The package list file: parsed by its line rules, read only when no other account can write it, and
// dated only through local drive paths.
class PackageListTest : public Mib2SoftwareTest {
 protected:
  void SetUp() override {
    Mib2SoftwareTest::SetUp();
    setenv("TEMP", "C:\\Windows\\Temp", 1);
    // The host folder behind the TEMP set above: drive C: lies under drives/c in the host root, so
    // the reader and the test reach the same file.
    temp_ = root_.path() + "/drives/c/Windows/Temp";
    std::filesystem::create_directories(temp_);
    std::filesystem::create_directories(root_.path() + "/drives/c/Tools");
    std::ofstream(root_.path() + "/drives/c/Tools/app.exe") << "MZ";
    // The first time is the access time, in 2023, and the second the modification time. They
    // differ so that a date taken from the access time would fail the test.
    struct timespec times[2] = {{1700000000, 0}, {1552567200, 0}};  // 2019-03-14 12:40:00 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_.path() + "/drives/c/Tools/app.exe").c_str(), times, 0), 0);
    DWORD pid = 0;
    ASSERT_EQ(winhost::process::StartProcess("C:\\Tools\\app.exe", false, &pid), NO_ERROR);
  }
  void Write(const std::string& text, mode_t mode = 0644) {
    const std::string file = temp_ + "/qvetlrswcollection.txt";
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the mode changes. chmod then sets the mode exactly, whatever the umask left at
    // creation.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
  }
  std::vector<InstalledSoftwareEntry> Read() {
    std::vector<InstalledSoftwareEntry> list;
    ReadPackageListFile(list);
    return list;
  }
  std::string temp_;
};

TEST_F(PackageListTest, LineRules) {
  // Lines before the first Name belong to no entry, and a blank line ends an entry. "Version:no
  // blank" leaves 1.2.3 in place, while "Name: Two" is taken without a blank before its colon.
  // Both line ends, CR LF and LF, are read.
  static constexpr char kText[] =
      "ignored: before any block\r\n"
      "Name    : Tool One\r\n"
      "Publisher   : Contoso\r\n"
      "Version     : 1.2.3\r\n"
      "Version:no blank before the colon\r\n"
      "NoColonHere\r\n"
      "Publisher\r\n"
      "\r\n"
      "Name\n"  // no colon: a nameless entry
      "InstallLocation : C:\\Tools\n"
      "\n"
      "Name: Two\0hidden\n"
      "Version : 2.0\n"
      "Publisher : x\n";  // ends within two characters after the colon
  // The length is passed explicitly because the text holds a NUL: a view made from the pointer
  // alone would end at "Two" and lose the lines after it. The 1 taken off is the literal's own
  // terminator.
  const std::vector<PackageListEntry> entries = ParsePackageList(std::string_view(kText, sizeof kText - 1));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "Tool One");
  EXPECT_EQ(entries[0].publisher, "Contoso");
  EXPECT_EQ(entries[0].version, "1.2.3");
  EXPECT_EQ(entries[1].name, "");
  EXPECT_EQ(entries[1].install_location, "C:\\Tools");
  EXPECT_EQ(entries[2].name, "Two");
  EXPECT_EQ(entries[2].version, "2.0");
  EXPECT_EQ(entries[2].publisher, "");
  EXPECT_TRUE(ParsePackageList("").empty());
  EXPECT_EQ(ParsePackageList("Name: " + std::string(100000, 'x')).at(0).name.size(), 100000u);
}

TEST_F(PackageListTest, DatesOnlyThroughLocalFilesInUse) {
  Write(
      "Name : In use\nInstallLocation : C:\\Tools\\app.exe\n\n"
      "Name : A folder\nInstallLocation : C:\\Tools\n\n"
      "Name : A share\nInstallLocation : \\\\server\\share\n\n"
      "Name : Not running\nInstallLocation : C:\\Other\\x.exe\n");
  const std::vector<InstalledSoftwareEntry> list = Read();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "In use");
  EXPECT_EQ(list[0].date.wYear, 2019);
  EXPECT_EQ(list[0].date.wMonth, 3);
  EXPECT_EQ(list[0].date.wDay, 14);
  EXPECT_EQ(list[1].date.wYear, 0) << "a folder opens as no file: unknown date";
  EXPECT_EQ(list[2].date.wYear, 0) << "a share is never opened";
  EXPECT_EQ(list[3].date.wYear, 0);

  // In the table, after the products, hotfixes and drivers.
  Products({});
  const Cells cells = Collect(MIB2DataCollector::CollectInstalledSoftware);
  const std::vector<std::string> names = Names(cells);
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
            (std::vector<std::string>{"In use", "A folder", "A share", "Not running"}));
}

TEST_F(PackageListTest, AFileOthersCanWriteIsNotRead) {
  // Three modes on the same path: 0664 adds write for the group, 0646 for everyone else, and
  // either is enough to refuse the file. 0600 leaves write to the owner alone, and the one entry
  // is read.
  Write("Name : Planted\n", 0664);
  EXPECT_TRUE(Read().empty()) << "group-writable";
  Write("Name : Planted\n", 0646);
  EXPECT_TRUE(Read().empty()) << "writable by everyone";
  Write("Name : Mine\n", 0600);
  EXPECT_EQ(Read().size(), 1u);
  // The list on C: is still there; only TEMP has moved, so the path must be taken from TEMP at
  // each read.
  setenv("TEMP", "D:\\Temp", 1);
  EXPECT_TRUE(Read().empty()) << "no file there";
}

}  // namespace
