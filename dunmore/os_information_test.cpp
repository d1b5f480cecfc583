// The host OS record: the OS texts and codes by machine, the Telnet probe, the memory counts and the
// write to the MIB store.
#include "dunmore/os_information.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/mib_store.h"
#include "common/regkey.h"
#include "dunmore/appliance.h"
#include "dunmore/host_event.h"
#include "platform/base/errors.h"
#include "platform/perf/perf.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "platform/winsock/winsock.h"

namespace {

namespace osi = os_information;
using nlohmann::json;

// The tests write HostFlags here through SetHostFlags. The probe tests delete the parent KzMgHost
// tree instead, so that they begin with no such key.
constexpr char16_t kHostFlagsKey[] = u"System\\CurrentControlSet\\Services\\KzMgHost\\DUNMORE";
// SetCurrentVersion deletes this whole key and fills it again, so it must lie inside the temporary
// host root held by the fixture.
constexpr char16_t kCurrentVersion[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Points WINHOST_MACHINE at a description for the life of the object.
class ScopedMachine {
 public:
  // The old value is copied into a string before setenv runs, because the pointer getenv returns
  // may not survive a change to the same variable.
  explicit ScopedMachine(const std::string& directory) {
    if (const char* previous = std::getenv("WINHOST_MACHINE"); previous != nullptr) {
      saved_ = previous;
      had_ = true;
    }
    setenv("WINHOST_MACHINE", directory.c_str(), 1);
  }
  // Puts back exactly what was there, including the variable being unset, so a test that follows
  // sees the machine it would have seen without this object.
  ~ScopedMachine() {
    if (had_) {
      setenv("WINHOST_MACHINE", saved_.c_str(), 1);
    } else {
      unsetenv("WINHOST_MACHINE");
    }
  }
  // A copy would restore the variable a second time, possibly while another machine is in force,
  // so copying is ruled out.
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

 private:
  std::string saved_;
  // Tells a variable that was unset from one set to an empty string; saved_ is empty in both
  // cases.
  bool had_ = false;
};

// Shared ground for the record tests: a temporary host root, the event codes reported so far, and
// helpers that write the machine description, the registry values and the appliance file. The code
// under test remembers the appliance check and HostFlags between calls, so both are reset before
// and after each test.
class DunmoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dunmore::ResetApplianceForTesting();
    dunmore::ResetTelnetProbeForTesting();
    // The observer captures this fixture, so TearDown must detach it before the object goes away.
    // The second argument of the event is dropped; the tests compare codes alone.
    dunmore::SetHostEventObserverForTesting([this](DWORD code, DWORD) { events_.push_back(code); });
    // The records are built without probing this host's own port 23 (the probe has its own tests,
    // in a network namespace of their own).
    SetHostFlags(1);
  }
  // Creates the key when it is missing and writes the value as a DWORD. A failed ASSERT here
  // leaves this helper but not the test that called it.
  static void SetHostFlags(DWORD flags) {
    RegKey key;
    ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kHostFlagsKey, REG_OPTION_NON_VOLATILE));
    ASSERT_TRUE(key.SetValue(u"HostFlags", flags));
  }
  void TearDown() override {
    dunmore::SetHostEventObserverForTesting(nullptr);
    // 0 ends a simulated bind failure, so a probe test that stops half way does not pass its
    // failure on to the next test.
    winhost::winsock::SetBindFailureForTesting(0);
    dunmore::ResetApplianceForTesting();
    dunmore::ResetTelnetProbeForTesting();
  }
  // A machine description of its own (one per identity: identities are kept per directory).
  std::string MachineDir(const json& os) {
    // Each call takes the next number (machine0, machine1 and so on). Reusing a directory would
    // return the identity kept from the earlier case.
    const std::string dir = root_.path() + "/machine" + std::to_string(machines_++);
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller points WINHOST_MACHINE at the directory.
    std::ofstream(dir + "/machine.json")
        << json{{"identity", {{"computer_name", "row-host"}, {"os", os}}}}.dump();
    return dir;
  }
  void SetCurrentVersion(const std::map<std::string, std::string>& values) {
    // Values of the previous case must not survive: a CurrentType left from "2016 Datacenter", for
    // example, would be added to the build text of the Essentials case, which sets none. The
    // result is not checked, since the key may not exist yet.
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kCurrentVersion);
    RegKey key;
    ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kCurrentVersion, REG_OPTION_NON_VOLATILE));
    for (const auto& [name, value] : values) {
      // Widens byte by byte, which is right for ASCII text; a UTF-8 name or value in a new case
      // would come out wrong.
      std::u16string wide_name(name.begin(), name.end());
      std::u16string wide_value(value.begin(), value.end());
      ASSERT_TRUE(key.SetValue(wide_name, wide_value, REG_SZ));
    }
  }
  // Opening the stream truncates the file, so a second call replaces the whole text and no setting
  // of the first remains.
  void PutApplianceIni(const std::string& text) {
    std::filesystem::create_directories(root_.path() + "/drives/c/TORNEL");
    std::ofstream(root_.path() + "/drives/c/TORNEL/ZEBINFO.INI") << text;
  }

  winhost::testing::TempHostRoot root_;
  int machines_ = 0;
  std::vector<DWORD> events_;
};

// One machine and the record expected of it. The os part goes to the machine description and
// current_version to the registry; a name missing from the map is missing from the registry too,
// which is how the cases without a CurrentType or CSDVersion are made.
struct OsCase {
  const char* label;
  json os;
  std::map<std::string, std::string> current_version;
  std::string name;
  std::string version;
  std::string build;
  BYTE code;
};

// Describes one OS for machine.json. The defaults stand for the usual case: no service pack, no
// suite bits and platform 2; the "platform 1" case overrides the last of these.
json Os(unsigned major, unsigned minor, unsigned build, const char* type, unsigned product_info,
        const char* service_pack = "", unsigned suite = 0, unsigned platform = 2) {
  return json{{"major_version", major}, {"minor_version", minor},       {"build_number", build},
              {"product_type", type},   {"product_info", product_info}, {"service_pack", service_pack},
              {"suite_mask", suite},    {"platform_id", platform}};
}

TEST_F(DunmoreTest, OsTextsAndCodesByMachine) {
  // 29 characters and 41 more make 70. The expected name keeps the first 63 and then adds the 22
  // of ", x64 Standard Edition", 85 in all, so it is the product name that is cut and not the
  // finished text, which has 256 bytes to fit in.
  const std::string long_name = "Windows Server vNext Preview " + std::string(41, 'x');
  ASSERT_EQ(70u, long_name.size());
  // The cases pin down which source decides what. In "5.1 with SP" the registry has no CSDVersion,
  // yet both texts name the service pack, so it comes from the machine description. In "5.2
  // Datacenter" the product info is 0 and suite bit 0x80 gives the edition. Builds 14393 and 17763
  // both carry version 6.3 but get codes 55 and 38. The Essentials names end in a blank and have
  // no edition part; that blank is expected.
  const std::vector<OsCase> cases = {
      {"2016 Datacenter",
       Os(10, 0, 14393, "server", 8),
       {{"ProductName", "Windows Server 2016 Datacenter"},
        {"CurrentVersion", "6.3"},
        {"InstallationType", "Server"},
        {"CurrentBuild", "14393"},
        {"CurrentType", "Multiprocessor Free"}},
       "Windows Server 2016, x64 Datacenter Edition",
       "6.3",
       "Build 14393 Multiprocessor Free",
       55},
      {"2019 keeps its year",
       Os(10, 0, 17763, "server", 8),
       {{"ProductName", "Windows Server 2019 Datacenter"},
        {"CurrentVersion", "6.3"},
        {"InstallationType", "Server"},
        {"CurrentBuild", "17763"},
        {"CurrentType", "Multiprocessor Free"}},
       "Windows Server 2019, x64 Datacenter Edition",
       "6.3",
       "Build 17763 Multiprocessor Free",
       38},
      {"2012 R2 Essentials",
       Os(6, 3, 9600, "server", 50),
       {{"ProductName", "Windows Server 2012 R2 Essentials"},
        {"CurrentVersion", "6.3"},
        {"InstallationType", "Server"},
        {"CurrentBuild", "9600"}},
       "Windows Server 2012 R2 Essentials ",
       "6.3",
       "Build 9600",
       38},
      {"2012",
       Os(6, 2, 9200, "server", 7),
       {{"ProductName", "Windows Server 2012 Standard"},
        {"CurrentVersion", "6.2"},
        {"InstallationType", "Server"},
        {"CurrentBuild", "9200"}},
       "Windows Server 2012, x64 Standard Edition",
       "6.2",
       "Build 9200",
       26},
      {"2012 Essentials",
       Os(6, 2, 9200, "server", 50),
       {{"ProductName", "Windows Server 2012 Essentials"},
        {"CurrentVersion", "6.2"},
        {"InstallationType", "Server"},
        {"CurrentBuild", "9200"}},
       "Windows Server 2012 Essentials ",
       "6.2",
       "Build 9200",
       26},
      {"2008 R2 SP1",
       Os(6, 1, 7601, "server", 10, "Service Pack 1"),
       {{"ProductName", "Windows Server 2008 R2 Enterprise"},
        {"CurrentVersion", "6.1"},
        {"CurrentBuild", "7601"},
        {"CSDVersion", "Service Pack 1"},
        {"CurrentType", "Multiprocessor Free"}},
       "Windows Server 2008 R2, x64 Enterprise Edition Service Pack 1",
       "6.1",
       "Service Pack 1, Build 7601 Multiprocessor Free",
       37},
      {"2008",
       Os(6, 0, 6002, "server", 8),
       {{"ProductName", "Windows Server (R) 2008 Datacenter"},
        {"CurrentVersion", "6.0"},
        {"CurrentBuild", "6002"}},
       "Windows Server (R) 2008, x64 Datacenter Edition",
       "6.0",
       "Build 6002",
       22},
      {"Vista",
       Os(6, 0, 6000, "workstation", 1),
       {{"ProductName", "Windows Vista (TM) Ultimate"}, {"CurrentVersion", "6.0"}, {"CurrentBuild", "6000"}},
       "Windows Vista, x64 Ultimate Edition",
       "6.0",
       "Build 6000",
       36},
      {"7",
       Os(6, 1, 7600, "workstation", 3),
       {{"ProductName", "Windows 7 Home Premium"}, {"CurrentVersion", "6.1"}, {"CurrentBuild", "7600"}},
       "Windows 7, x64 Home Premium Edition",
       "6.1",
       "Build 7600",
       28},
      {"5.2 Datacenter",
       Os(5, 2, 3790, "server", 0, "", 0x80),
       {{"ProductName", "Microsoft Windows Server 2003"},
        {"CurrentVersion", "5.2"},
        {"CurrentBuild", "3790"}},
       "Microsoft Windows Server 2003, x64 Datacenter Edition",
       "5.2",
       "Build 3790",
       18},
      {"5.1 with SP",
       Os(5, 1, 2600, "workstation", 0, "Service Pack 3", 0x100),
       {{"ProductName", "Microsoft Windows XP"}, {"CurrentVersion", "5.1"}, {"CurrentBuild", "2600"}},
       "Microsoft Windows XP, x64 Standard Edition Service Pack 3",
       "5.1",
       "Service Pack 3, Build 2600",
       15},
      {"8",
       Os(6, 2, 9200, "workstation", 4),
       {{"ProductName", "Windows 8 Enterprise"},
        {"CurrentVersion", "6.2"},
        {"InstallationType", "Client"},
        {"CurrentBuild", "9200"}},
       "Windows 8, x64 Enterprise Edition",
       "6.2",
       "Build 9200",
       30},
      {"8.1",
       Os(6, 3, 9600, "workstation", 4),
       {{"ProductName", "Windows 8.1 Enterprise"},
        {"CurrentVersion", "6.3"},
        {"InstallationType", "Client"},
        {"CurrentBuild", "9600"}},
       "Windows 8.1, x64 Enterprise Edition",
       "6.3",
       "Build 9600",
       32},
      {"10 keeps its number",
       Os(10, 0, 19045, "workstation", 4),
       {{"ProductName", "Windows 10 Enterprise"},
        {"CurrentVersion", "6.3"},
        {"InstallationType", "Client"},
        {"CurrentBuild", "19045"}},
       "Windows 10, x64 Enterprise Edition",
       "6.3",
       "Build 19045",
       32},
      {"6.4",
       Os(6, 4, 9841, "server", 7),
       {{"ProductName", "Windows Server Technical Preview"},
        {"CurrentVersion", "6.4"},
        {"InstallationType", "Server"},
        {"CurrentBuild", "9841"}},
       "Windows Server Technical Preview, x64 Standard Edition",
       "6.4",
       "Build 9841",
       49},
      {"platform 1",
       Os(4, 10, 2222, "workstation", 0, "", 0, 1),
       {{"ProductName", "Windows 98"}},
       "Windows 98",
       "",
       "",
       3},
      {"NT 4", Os(4, 0, 1381, "server", 0), {{"ProductName", "Windows NT"}}, "Windows NT", "", "", 3},
      {"70-character product name",
       Os(6, 4, 9841, "server", 7),
       {{"ProductName", long_name},
        {"CurrentVersion", "6.4"},
        {"InstallationType", "Server"},
        {"CurrentBuild", "9841"}},
       long_name.substr(0, 63) + ", x64 Standard Edition",
       "6.4",
       "Build 9841",
       49},
      {"bad values count as empty or 0",
       Os(6, 3, 9600, "server", 7),
       {{"ProductName", "Windows Server 2012 R2 Standard"},
        {"CurrentVersion", "6.3"},
        {"InstallationType", "Server"},
        {"CurrentBuild", "abc"},
        {"CurrentType", std::string(64, 't')}},
       "Windows Server 2012 R2, x64 Standard Edition",
       "6.3",
       "Build 0",
       38},
  };
  for (const OsCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Lives for one pass of the loop, so the variable is restored before the next case sets its
    // own directory.
    ScopedMachine machine(MachineDir(c.os));
    SetCurrentVersion(c.current_version);
    osi::Record record;
    // A filler that is neither 0 nor expected text: a byte the build should zero but skips shows
    // up as 0xAB instead of passing by luck.
    record.fill(0xAB);
    dunmore::BuildOsInformation(record);
    EXPECT_EQ(c.name, osi::GetText(record, osi::kOsName, osi::kOsNameWidth));
    EXPECT_EQ(c.version, osi::GetText(record, osi::kOsVersion, osi::kOsVersionWidth));
    EXPECT_EQ(c.build, osi::GetText(record, osi::kOsBuild, osi::kOsBuildWidth));
    EXPECT_EQ(c.code, record[osi::kOsType]);
    EXPECT_EQ("row-host", osi::GetText(record, osi::kHostName, osi::kHostNameWidth));
    EXPECT_EQ(1, record[osi::kAlwaysOne]);
    // SetUp set HostFlags bit 0, so the probe answers without trying the port and this holds
    // whatever runs on the test host.
    EXPECT_EQ(osi::kTelnetFree, record[osi::kTelnetState]);
    // The range runs from the health status to the end of the record, bytes the build must clear
    // itself because the record came in filled with 0xAB.
    for (std::size_t i = osi::kHealthStatus; i < osi::kSize; ++i)
      ASSERT_EQ(0, record[i]) << i;
    // Text fields are zero-filled after the text.
    const std::string name = osi::GetText(record, osi::kOsName, osi::kOsNameWidth);
    // Starts at the terminating zero, so a text followed by one zero and then old bytes would fail
    // here.
    for (std::size_t i = name.size(); i < osi::kOsNameWidth; ++i)
      ASSERT_EQ(0, record[osi::kOsName + i]) << i;
  }
}

TEST_F(DunmoreTest, ApplianceTakesItsTextsFromTheIni) {
  // A complete ordinary server is described as well, so the checks show that the appliance file
  // wins over it, and the last step has real values to fall back to.
  ScopedMachine machine(MachineDir(Os(10, 0, 17763, "server", 8)));
  SetCurrentVersion({{"ProductName", "Windows Server 2019 Datacenter"},
                     {"CurrentVersion", "6.3"},
                     {"InstallationType", "Server"}});
  // The section alone makes this host an appliance. No OsName or OsVersion is given, so the
  // default texts are expected below.
  PutApplianceIni("[KpzAppliance]\r\nProductId=7\r\n");
  osi::Record record{};
  dunmore::BuildOsInformation(record);
  EXPECT_EQ("Tornel Appliance Operating System", osi::GetText(record, osi::kOsName, osi::kOsNameWidth));
  EXPECT_EQ("1.0", osi::GetText(record, osi::kOsVersion, osi::kOsVersionWidth));
  EXPECT_EQ("", osi::GetText(record, osi::kOsBuild, osi::kOsBuildWidth));
  EXPECT_EQ(osi::kOsTypeUnknown, record[osi::kOsType]);
  // The host name does not come from the file; it is still that of the machine description.
  EXPECT_EQ("row-host", osi::GetText(record, osi::kHostName, osi::kHostNameWidth));

  // Texts over 255 characters are cut; the test of the file is made once per process.
  PutApplianceIni("[kpzappliance]\nOsName=" + std::string(300, 'n') + "\nOsVersion=2.5\n");
  // The section name is now in lower case and the lines end in a bare line feed; both must be
  // accepted. The new texts show that the file is read again on each build, although the check for
  // an appliance is not repeated.
  dunmore::BuildOsInformation(record);
  // 255 characters and the terminating zero fill the 256-byte field exactly.
  EXPECT_EQ(std::string(255, 'n'), osi::GetText(record, osi::kOsName, osi::kOsNameWidth));
  EXPECT_EQ("2.5", osi::GetText(record, osi::kOsVersion, osi::kOsVersionWidth));
  std::filesystem::remove_all(root_.path() + "/drives");
  dunmore::BuildOsInformation(record);
  // With the file gone the host still counts as an appliance, because that answer was kept, but
  // its texts fall back to the defaults: 1.0 and not 2.5.
  EXPECT_EQ("1.0", osi::GetText(record, osi::kOsVersion, osi::kOsVersionWidth));
  // Forgets the kept answer. The next build looks for the file, finds none and describes the
  // ordinary server.
  dunmore::ResetApplianceForTesting();
  dunmore::BuildOsInformation(record);
  EXPECT_EQ("Windows Server 2019, x64 Datacenter Edition",
            osi::GetText(record, osi::kOsName, osi::kOsNameWidth));
}

TEST_F(DunmoreTest, MemoryCountsAreMegabytesPlusOne) {
  namespace perf = winhost::perf;
  // No machine description is set here, so the figures below are those of the default sample.
  osi::Record record{};
  dunmore::FillOsMemoryCounts(record);
  // The sample: the figures the service's host collector computes from the same section.
  EXPECT_EQ(261667u, osi::GetU32(record, osi::kPhysicalTotalMb));
  EXPECT_EQ(196736u, osi::GetU32(record, osi::kPhysicalAvailMb));
  EXPECT_EQ(294435u, osi::GetU32(record, osi::kCommitLimitMb));
  EXPECT_EQ(227352u, osi::GetU32(record, osi::kCommitAvailMb));

  ASSERT_TRUE(perf::SetState("page_size", 4096));
  // 8 GiB in pages of 4096 bytes is 2097152 pages. Multiplied back and shifted right by 20 that is
  // 8192, and the added 1 gives the 8193 expected below.
  ASSERT_TRUE(perf::SetState("physical_total_pages", 8ull * 1024 * 1024 * 1024 / 4096));
  dunmore::FillOsMemoryCounts(record);
  EXPECT_EQ(8193u, osi::GetU32(record, osi::kPhysicalTotalMb));

  // An unreadable status leaves the counts as they were.
  ASSERT_TRUE(perf::SetFailure("GlobalMemoryStatusEx", 5));
  // 77 differs from the 8193 of the last good reading, so the check can tell a field left alone
  // from one filled again or cleared.
  osi::PutU32(record, osi::kPhysicalTotalMb, 77);
  dunmore::FillOsMemoryCounts(record);
  EXPECT_EQ(77u, osi::GetU32(record, osi::kPhysicalTotalMb));
}

// The full path of the key that holds the record. The tests create or open it themselves, since
// the write under test makes no keys.
std::u16string ComponentPath() {
  return std::u16string(kMibStoreKey) + u"\\" + osi::kSubKey;
}

TEST_F(DunmoreTest, WriteNeedsBothKeysAndReportsTheWrite) {
  osi::Record record{};
  // Removes the store with everything below it, so the first of the two opens is the one that
  // fails.
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kMibStoreKey);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, dunmore::WriteOsInformation(record));
  // Comparing the whole list also proves that a failed write reports one event and no more.
  EXPECT_EQ(std::vector<DWORD>{0x84350801u}, events_);
  events_.clear();
  RegKey store;
  // With the store present but Component still missing, the failure moves to the second open: the
  // same error is returned, but the event code differs.
  ASSERT_TRUE(store.Create(HKEY_LOCAL_MACHINE, kMibStoreKey, REG_OPTION_NON_VOLATILE));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, dunmore::WriteOsInformation(record));
  EXPECT_EQ(std::vector<DWORD>{0x84350803u}, events_);
  // Neither key was created by the write.
  RegKey component(HKEY_LOCAL_MACHINE, ComponentPath(), KEY_READ);
  EXPECT_FALSE(component.Open());
}

// The sample host: the whole record as written, then each other writer's fields patched alone.
TEST_F(DunmoreTest, SampleRecordGoldenBytesAndPatches) {
  // The write fails unless this path exists. The handle is also used below to look at the raw
  // value.
  RegKey component;
  ASSERT_TRUE(component.Create(HKEY_LOCAL_MACHINE, ComponentPath(), REG_OPTION_NON_VOLATILE));
  // Must start zeroed: the build leaves the fields of the other writers as they are, and the
  // comparison with golden expects zeros there.
  osi::Record record{};
  dunmore::BuildOsInformation(record);
  dunmore::FillOsMemoryCounts(record);
  ASSERT_EQ(0u, dunmore::WriteOsInformation(record));
  EXPECT_TRUE(events_.empty());

  osi::Record stored;
  ASSERT_TRUE(osi::ReadOsInformation(stored));
  DWORD type = 0;
  DWORD size = 0;
  // Asks the registry directly, because reading through the record helper would not show the
  // stored type and length.
  ASSERT_TRUE(component.GetValueInfo(osi::kValueName, type, size));
  EXPECT_EQ(REG_BINARY, type);
  EXPECT_EQ(1380u, size);

  // Put together from literal values and not by the code under test. Whatever is not set here must
  // be zero in the stored record, which covers the gaps between fields as well.
  osi::Record golden{};
  osi::PutText(golden, osi::kOsName, osi::kOsNameWidth, "Windows Server 2019, x64 Datacenter Edition");
  osi::PutText(golden, osi::kOsVersion, osi::kOsVersionWidth, "6.3");
  osi::PutText(golden, osi::kOsBuild, osi::kOsBuildWidth, "Build 17763 Multiprocessor Free");
  golden[osi::kOsType] = 38;
  golden[osi::kTelnetState] = osi::kTelnetFree;
  golden[osi::kAlwaysOne] = 1;
  osi::PutU32(golden, osi::kPhysicalTotalMb, 261667);
  osi::PutU32(golden, osi::kPhysicalAvailMb, 196736);
  osi::PutU32(golden, osi::kCommitLimitMb, 294435);
  osi::PutU32(golden, osi::kCommitAvailMb, 227352);
  osi::PutText(golden, osi::kHostName, osi::kHostNameWidth, "TNL-SRV-017");
  // Goes over every byte and stops at the first difference, whose offset leads straight to the
  // field concerned.
  for (std::size_t i = 0; i < osi::kSize; ++i)
    ASSERT_EQ(golden[i], stored[i]) << "offset " << i;

  // The service's fields (808-823) and the bridge's fields change nothing else.
  struct Patch {
    // Appears in the failure trace and has no part in the patching.
    const char* writer;
    std::vector<std::pair<std::size_t, std::size_t>> fields;  // offset, width
  };
  // The lists are the fields each writer owns. The bridge's list leaves out the memory counts and
  // the byte at 800, so these have to come through its patch unchanged. A field given to another
  // writer must be moved here too.
  const std::vector<Patch> patches = {
      {"service", {{osi::kMemoryCounts, osi::kMemoryCountsWidth}}},
      {"bridge",
       {{osi::kOsName, osi::kOsNameWidth},
        {osi::kOsVersion, osi::kOsVersionWidth},
        {osi::kOsBuild, osi::kOsBuildWidth},
        {osi::kOsType, 1},
        {osi::kTelnetState, 1},
        {osi::kHostGuid, osi::kHostGuidWidth},
        {osi::kHttpPort, 4},
        {osi::kHostGuidText, osi::kHostGuidTextWidth},
        {osi::kFileSystemCondition, 4},
        {osi::kHostName, osi::kHostNameWidth},
        {osi::kHealthStatus, osi::kHealthStatusWidth}}},
  };
  for (const Patch& patch : patches) {
    SCOPED_TRACE(patch.writer);
    // Writes the original record again before each patch; otherwise the service's 0x5A bytes would
    // still be there when the bridge's patch is compared.
    ASSERT_EQ(0u, dunmore::WriteOsInformation(record));
    ASSERT_TRUE(osi::PatchOsInformation([&](osi::Record& r) {
      for (const auto& [offset, width] : patch.fields)
        std::fill_n(r.begin() + offset, width, BYTE{0x5A});
    }));
    ASSERT_TRUE(osi::ReadOsInformation(stored));
    for (std::size_t i = 0; i < osi::kSize; ++i) {
      bool patched = false;
      // Ranges include their start and exclude their end: for the service, offset 808 and width 16
      // cover 808 to 823, and 824 must still hold the original byte.
      for (const auto& [offset, width] : patch.fields)
        patched = patched || (i >= offset && i < offset + width);
      ASSERT_EQ(patched ? 0x5A : record[i], stored[i]) << "offset " << i;
    }
  }
}

// The Telnet probe binds port 23: its cases run in a private network namespace (a child of this
// test under `unshare -rn`), so the host's own port 23 is never touched.
constexpr char kInNamespace[] = "DUNMORE_TEST_IN_NETNS";

// Lets the probe try the real port, which the base fixture prevents. A test here can hold port 23
// itself, and whatever it holds is given back in TearDown even when an assertion ends the test
// early.
class TelnetProbeTest : public DunmoreTest {
 protected:
  // The base SetUp is deliberately not called: it would set HostFlags to 1 and the port would
  // never be tried. As a result events_ stays empty in these tests.
  void SetUp() override {
    dunmore::ResetApplianceForTesting();
    dunmore::ResetTelnetProbeForTesting();
    // Deletes the parent of the HostFlags key, so a test begins in the state where the key does
    // not exist at all.
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\KzMgHost");
  }
  void TearDown() override {
    // Frees the port before the base resets the rest, so the next test does not find it still
    // taken.
    Release();
    DunmoreTest::TearDown();
  }
  // Takes port 23 on the unspecified address, as a Telnet server would.
  void Hold() {
    WSADATA data;
    // Each Hold starts Winsock once and Release ends it once, which keeps the library's start
    // count balanced.
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    holder_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(INVALID_SOCKET, holder_);
    // Zeroed, so the address part is the unspecified address without being set.
    SOCKADDR_IN address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(23);
    // Binding is enough to make a second bind fail; the socket does not have to listen.
    ASSERT_EQ(0, bind(holder_, reinterpret_cast<SOCKADDR*>(&address), sizeof address));
  }
  void Release() {
    // Makes a second call harmless: a test may release the port itself, and TearDown then releases
    // again.
    if (holder_ == INVALID_SOCKET) return;
    closesocket(holder_);
    WSACleanup();
    holder_ = INVALID_SOCKET;
  }
  SOCKET holder_ = INVALID_SOCKET;
};

TEST_F(TelnetProbeTest, RunsInAPrivateNetworkNamespace) {
  if (std::getenv(kInNamespace) != nullptr) GTEST_SKIP() << "already inside";
  // Tries a namespace with a trivial command first, so a host that does not allow them skips the
  // test instead of failing it.
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user network namespaces here";
  // Resolved here because the link names whichever process reads it; inside the command it would
  // no longer lead to this test program.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The variable set in front reaches the child and turns on the InNamespace tests, which skip
  // without it. The -r option makes the child root in its own user namespace, so it may bind a
  // port below 1024, and -n gives it separate ports. The filter does not match this test, so the
  // child does not start another.
  const std::string command = std::string(kInNamespace) + "=1 unshare -rn '" + self +
                              "' --gtest_filter='TelnetProbeTest.InNamespace*' >&2";
  // The child exits with a nonzero status when one of its tests fails, and that is how its
  // failures reach this run.
  EXPECT_EQ(0, std::system(command.c_str()));
}

TEST_F(TelnetProbeTest, InNamespacePortStates) {
  // In an ordinary run this test must skip, since Hold would otherwise take port 23 of the host
  // itself.
  if (std::getenv(kInNamespace) == nullptr) GTEST_SKIP() << "runs under unshare -rn";
  osi::Record record{};
  // No HostFlags key: the port's own state.
  Hold();
  dunmore::BuildOsInformation(record);
  EXPECT_EQ(osi::kTelnetInUse, record[osi::kTelnetState]);
  Release();
  // Nothing but the port has changed since the last build, so a changed answer proves that the
  // port is tried each time and its state is not kept.
  dunmore::BuildOsInformation(record);
  EXPECT_EQ(osi::kTelnetFree, record[osi::kTelnetState]);

  // A bind refused for want of the right says nothing of the port: not in use.
  winhost::winsock::SetBindFailureForTesting(WSAEACCES);
  // The port is free here, so it is the next pair of lines that shows the error code deciding: the
  // same free port counts as taken once the bind fails with WSAEADDRINUSE.
  EXPECT_FALSE(dunmore::ProbeTelnetPort());
  winhost::winsock::SetBindFailureForTesting(WSAEADDRINUSE);
  EXPECT_TRUE(dunmore::ProbeTelnetPort());
  winhost::winsock::SetBindFailureForTesting(0);
}

TEST_F(TelnetProbeTest, InNamespaceHostFlags) {
  if (std::getenv(kInNamespace) == nullptr) GTEST_SKIP() << "runs under unshare -rn";
  // The port stays taken to the end of the test. From here on true means that the port was tried,
  // and false can come from HostFlags alone.
  Hold();
  // A key created after a probe is seen by the next one.
  EXPECT_TRUE(dunmore::ProbeTelnetPort());
  SetHostFlags(1);
  // This is the first reading that finds a proper DWORD, and it is the one that is kept.
  EXPECT_FALSE(dunmore::ProbeTelnetPort());
  // Read once: a later change is not seen.
  SetHostFlags(0);
  // Still false although the value is now 0 and the port is taken: the kept 1 decides.
  EXPECT_FALSE(dunmore::ProbeTelnetPort());

  // A value of another type counts 0 and is read again.
  dunmore::ResetTelnetProbeForTesting();
  RegKey key;
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kHostFlagsKey, REG_OPTION_NON_VOLATILE));
  // The digit is stored as text. It must not be taken for the number 1, or the next probe would
  // answer false.
  ASSERT_TRUE(key.SetValue(u"HostFlags", u"1", REG_SZ));
  EXPECT_TRUE(dunmore::ProbeTelnetPort());
  SetHostFlags(1);
  // False shows that the value of the wrong type was not kept, unlike the proper one above.
  EXPECT_FALSE(dunmore::ProbeTelnetPort());

  // A missing value counts 0 and ends the reading.
  dunmore::ResetTelnetProbeForTesting();
  // The key stays and just the value goes. That differs from the missing key at the start of the
  // test, after which HostFlags was still looked up again.
  ASSERT_TRUE(key.DeleteValue(u"HostFlags"));
  EXPECT_TRUE(dunmore::ProbeTelnetPort());
  SetHostFlags(1);
  // True in spite of the 1 just written: the 0 taken for the missing value was kept, and another
  // reset would be needed to see the new one.
  EXPECT_TRUE(dunmore::ProbeTelnetPort());
}

}  // namespace
