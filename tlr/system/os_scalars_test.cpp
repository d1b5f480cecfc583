// The OS scalars: the host OS type table, the version parsing, every column of tornel.11.2.2 on the
// sample machine and on small fixtures (registry pieces missing or of the wrong type, WMI answers out
// of range, WMI unreachable), and the "OS Info" health-log record as the processor simulator stores it.
#include "tlr/system/os_scalars.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/regkey.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/base/system.h"
#include "platform/com/com.h"
#include "platform/testing/host_root.h"
#include "platform/wmi/repository.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/collect/scheduler.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/service/parameters.h"

namespace {

namespace wmi = winhost::wmi;
using Bytes = std::vector<BYTE>;

// Key holding the build, type and version values that the registry test deletes or retypes, and
// must put back after each case.
constexpr WCHAR kCurrentVersion[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const std::string kSampleDescription =
    "Hardware: Intel64 Family 6 Model 106 Stepping 6 AT/AT COMPATIBLE - Software: Windows Version 10.0 "
    "(Build 17763 Multiprocessor Free)";

// Each row feeds one version, product type and architecture straight to HostOsTypeFor, so no WMI
// or registry is involved. Type 1 selects the workstation codes from 6.0 to 6.3, while 2 and 3
// both appear as servers. For 10.0 on x64 with type 3 the build decides: 17603 gives 55 and 17604
// gives 3. Combinations with no code of their own fall to 1.
TEST(HostOsType, EveryRowOfTheTable) {
  constexpr WORD x86 = PROCESSOR_ARCHITECTURE_INTEL;
  constexpr WORD ia64 = PROCESSOR_ARCHITECTURE_IA64;
  constexpr WORD x64 = PROCESSOR_ARCHITECTURE_AMD64;
  constexpr WORD arm64 = PROCESSOR_ARCHITECTURE_ARM64;
  struct {
    INT major, minor, build;
    BYTE type;
    WORD arch;
    DWORD code;
  } rows[] = {
      {5, 0, 2195, 1, x86, 15},
      {5, 0, 2195, 3, x64, 15},
      {5, 1, 2600, 1, x64, 34},
      {5, 1, 2600, 1, x86, 33},
      {5, 2, 3790, 3, x64, 18},
      {5, 2, 3790, 3, ia64, 20},
      {5, 2, 3790, 3, x86, 17},
      {6, 0, 6002, 1, x64, 36},
      {6, 0, 6002, 1, ia64, 35},
      {6, 0, 6002, 3, x64, 22},
      {6, 0, 6002, 2, ia64, 23},
      {6, 0, 6002, 3, x86, 21},
      {6, 1, 7601, 1, x64, 28},
      {6, 1, 7601, 1, x86, 27},
      {6, 1, 7601, 3, ia64, 37},
      {6, 2, 9200, 1, x64, 30},
      {6, 2, 9200, 1, arm64, 29},
      {6, 2, 9200, 2, x86, 26},
      {6, 3, 9600, 1, x64, 32},
      {6, 3, 9600, 1, x86, 1},
      {6, 3, 9600, 3, x86, 38},
      {10, 0, 17604, 3, x64, 3},
      {10, 0, 17603, 3, x64, 55},
      // The cases of the description: 10.0.17763 server x64, build 14393, 6.3.9600 workstation.
      {10, 0, 17763, 3, x64, 3},
      {10, 0, 14393, 3, x64, 55},
      {6, 3, 9600, 1, x64, 32},
      // Anything else: 1 (a workstation 10.0, 10.0 on x86, other versions, the 4.0 of a short Version).
      {10, 0, 19045, 1, x64, 1},
      {10, 0, 17763, 3, x86, 1},
      {10, 0, 17763, 0, ia64, 1},
      {5, 3, 0, 3, x64, 1},
      {6, 4, 0, 3, x64, 1},
      {4, 0, 0, 3, x64, 1},
      {0, 0, 0, 0, 0, 1},
      {11, 0, 22000, 3, x64, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.major) + "." + std::to_string(r.minor) + "." + std::to_string(r.build) +
                 " type " + std::to_string(r.type) + " arch " + std::to_string(r.arch));
    OsVersionInfo os;
    os.major = r.major;
    os.minor = r.minor;
    os.build = r.build;
    os.product_type = r.type;
    os.processor_architecture = r.arch;
    EXPECT_EQ(HostOsTypeFor(os), r.code);
  }
}

// Leading blanks, a sign and trailing text are accepted, and text without digits counts as a
// readable 0. The limits are those of a signed 32-bit number: 2147483647 is read, 2147483648 is
// refused.
TEST(OsScalarsText, DecimalNumbersAsAtoiReadsThemButOverflowIsUnreadable) {
  struct {
    const char* text;
    bool ok;
    INT value;
  } cases[] = {
      {"17763", true, 17763},
      {"  42", true, 42},
      {"+7", true, 7},
      {"-3", true, -3},
      {"12abc", true, 12},
      {"abc", true, 0},
      {"", true, 0},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at a value that no case expects, so a parse that reports success without writing its
    // result is caught: "abc" must turn 12345 into 0. After a refusal the content is not checked.
    INT value = 12345;
    EXPECT_EQ(ParseDecimal(c.text, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  EXPECT_EQ(StrConcat("Build 1", " Free"), "Build 1 Free");
}

// One column of tornel.11.2.2.0 as text (octet strings) or number (integers); "" when absent.
struct Column {
  // The type takes part in the comparison, so an empty text column never equals an integer column
  // holding 0.
  WORD type = 0;
  std::string text;
  INT number = 0;
  bool operator==(const Column&) const = default;
};
// The literal 4 has to agree with MIB_TYPE_OCTETSTRING, because Group copies the type straight
// from the tree and the tests compare whole columns.
Column Text(const std::string& text) {
  return {4, text, 0};
}
Column Number(INT number) {
  return {2, "", number};
}
// GoogleTest finds this by argument lookup and uses it to print both sides of a failed comparison;
// without it a Column would show up as raw bytes.
void PrintTo(const Column& c, std::ostream* out) {
  *out << "type " << c.type << " '" << c.text << "' " << c.number;
}

// Reads the tornel.11.2.2 subtree back out of a tree, with 11.2.3 as the end of the walk. Anything
// that a collection did not write has no key in the map, so tests can tell an absent column from
// an empty one.
std::map<UINT, Column> Group(MIBTREE& tree) {
  std::map<UINT, Column> columns;
  const MIBOID start = TornelOid({11, 2, 2});
  const MIBOID end = TornelOid({11, 2, 3});
  tree.Walk(&start, &end, 0, [&](const MIBOID& oid, const MIBVALUE& value) {
    Column c;
    c.type = value.type;
    if (value.type == MIB_TYPE_OCTETSTRING)
      c.text.assign(reinterpret_cast<const char*>(value.Data()), value.length);
    else
      c.number = value.GetInteger();
    // The column is the second to last number of the oid, the last one being the instance: an oid
    // ending in 2.13.0 is stored under key 13.
    columns[oid[oid.count - 2]] = c;
    return true;
  });
  return columns;
}

class OsScalars : public ::testing::Test {
 protected:
  // Brings up COM, then its security, then the MIB tree, since the collection reads WMI through
  // COM and writes to the tree. The order matters: COM security can't be set before the thread has
  // initialized COM.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // COM security is set once per process. When several tests run in one process, the later calls
    // answer RPC_E_TOO_LATE, which therefore counts as success here.
    const HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    ASSERT_TRUE(hr == S_OK || hr == RPC_E_TOO_LATE);
    ASSERT_TRUE(MibTreeStartup());
    // The version information is kept for the life of the process, so without this reset a test
    // would see what an earlier one had read.
    ResetOsScalarsForTesting();
  }
  // Undoes SetUp in reverse and also drops injected WMI failures and replaced descriptions. These
  // outlive the fixture object, so leaving them would change the answers that the next test gets.
  void TearDown() override {
    ResetOsScalarsForTesting();
    MibTreeShutdown();
    wmi::ClearInjectedFailures();
    wmi::ResetDescriptionForTesting();
    CoUninitialize();
  }

  // The group as one collection writes it.
  std::map<UINT, Column> Collect(bool first) {
    // A new tree for every call, so the result holds just what this one collection wrote and
    // nothing from a previous one.
    MIBTREE snapshot(0);
    CollectOsScalars(nullptr, first, &snapshot);
    return Group(snapshot);
  }

  // A Win32_OperatingSystem of the given property values (null leaves one out).
  static void UseOs(const nlohmann::json& instance) {
    // Declares the class with its five properties and a single instance. A property that the
    // instance leaves out is still declared, which is how the cases without a Caption or Version
    // are made.
    nlohmann::json description = {{"namespaces",
                                   {{"root\\cimv2",
                                     {{"classes",
                                       {{"Win32_OperatingSystem",
                                         {{"properties",
                                           {{"Caption", "string"},
                                            {"Version", "string"},
                                            {"BuildNumber", "string"},
                                            {"ProductType", "uint32"},
                                            {"ServicePackMajorVersion", "uint16"}}},
                                          {"instances", nlohmann::json::array({instance})}}}}}}}}}};
    // Whole numbers go in as unsigned, as the description's uint types want them.
    for (auto& [name, value] :
         description["namespaces"]["root\\cimv2"]["classes"]["Win32_OperatingSystem"]["instances"][0].items())
      if (value.is_number_integer() && value.get<std::int64_t>() >= 0) value = value.get<std::uint64_t>();
    ASSERT_EQ(wmi::SetDescriptionForTesting(description), "");
  }

  // GoogleTest builds a new fixture for each test, so this root exists before SetUp runs and is
  // removed only after TearDown has finished with it.
  winhost::testing::TempHostRoot root_;
};

// The whole map is compared, so an unexpected extra column fails the test just as a missing one
// does. Column 4 is 3 because the sample is a 10.0 server on x64 with build 17763, which is not
// below 17604.
TEST_F(OsScalars, EveryColumnOnTheSampleMachineAndHostOsTypeStored) {
  const std::map<UINT, Column> expected = {
      {1, Text("Microsoft Windows Server 2019 Datacenter")},
      {2, Text("10.0.17763")},
      {3, Text("Build 17763 Multiprocessor Free")},
      {4, Number(3)},
      {5, Number(3)},
      {12, Text("TNL-SRV-017")},
      {13, Text(kSampleDescription)},
  };
  EXPECT_EQ(Collect(true), expected);
  // The code in column 4 is also written to the registry by the same collection, and both have to
  // agree.
  RegKey host(HKEY_LOCAL_MACHINE, u"SYSTEM\\QVTLRHost");
  DWORD code = 0;
  EXPECT_TRUE(host.GetValue(u"HostOsType", code));
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(GetOsVersionInfo().processor_architecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_EQ(GetOsVersionInfo().product_type, 3);
}

// The columns are written in the first cycle and must survive in the live tree although the
// snapshots of cycles 1 and 2 don't contain them: a merge adds or updates, but does not remove
// what the snapshot lacks.
TEST_F(OsScalars, FirstCycleOnlyAndKeptByTheLiveTreeAfterLaterMerges) {
  MIBTREE live(1);
  for (int cycle = 0; cycle < 3; ++cycle) {
    MIBTREE snapshot(0);
    CollectOsScalars(nullptr, cycle == 0, &snapshot);
    if (cycle > 0) {
      EXPECT_TRUE(Group(snapshot).empty()) << cycle;
    }
    // Later cycles publish other host scalars beside it.
    MIBSCALARS other(&snapshot);
    // Puts a scalar of another group into every snapshot, so that the later merges carry real data
    // and are not merges of an empty tree.
    ASSERT_TRUE(other.Open(TornelOid({11, 2, 13}), true));
    other.SetInteger(1, cycle);
    EXPECT_TRUE(live.Merge(&snapshot));
  }
  const std::map<UINT, Column> group = Group(live);
  ASSERT_EQ(group.size(), 7u);
  EXPECT_EQ(group.at(2), Text("10.0.17763"));
  EXPECT_EQ(group.at(13), Text(kSampleDescription));
}

// Column 3 takes its number from WMI and its suffix from the registry's CurrentType, while column
// 13 takes both from the registry. That is why deleting CurrentBuild still leaves "Build 17763" in
// column 3 but an empty build in the description. The version text uses the major and minor
// numbers only if both are readable DWORDs, and otherwise CurrentVersion, here "6.3".
TEST_F(OsScalars, RegistryPiecesMissingOrOfTheWrongType) {
  RegKey version(HKEY_LOCAL_MACHINE, kCurrentVersion);
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string build;
    std::string description;
  } cases[] = {
      {"no CurrentType", [&] { ASSERT_TRUE(version.DeleteValue(u"CurrentType")); }, "Build 17763",
       "Hardware: Intel64 Family 6 Model 106 Stepping 6 AT/AT COMPATIBLE - Software: Windows Version 10.0 "
       "(Build 17763 )"},
      {"CurrentType a DWORD", [&] { ASSERT_TRUE(version.SetValue(u"CurrentType", DWORD{1})); }, "Build 17763",
       "Hardware: Intel64 Family 6 Model 106 Stepping 6 AT/AT COMPATIBLE - Software: Windows Version 10.0 "
       "(Build 17763 )"},
      {"major without minor", [&] { ASSERT_TRUE(version.DeleteValue(u"CurrentMinorVersionNumber")); },
       "Build 17763 Multiprocessor Free",
       "Hardware: Intel64 Family 6 Model 106 Stepping 6 AT/AT COMPATIBLE - Software: Windows Version 6.3 "
       "(Build 17763 Multiprocessor Free)"},
      {"major as text", [&] { ASSERT_TRUE(version.SetValue(u"CurrentMajorVersionNumber", u"10", REG_SZ)); },
       "Build 17763 Multiprocessor Free",
       "Hardware: Intel64 Family 6 Model 106 Stepping 6 AT/AT COMPATIBLE - Software: Windows Version 6.3 "
       "(Build 17763 Multiprocessor Free)"},
      {"nothing readable",
       [&] {
         // With all of these values gone, the fixed words and separators of the description
         // remain, which explains the doubled blanks in the expected text.
         for (const WCHAR* name : {u"CurrentType", u"CurrentMajorVersionNumber", u"CurrentMinorVersionNumber",
                                   u"CurrentVersion", u"CurrentBuild"})
           ASSERT_TRUE(version.DeleteValue(name));
         RegKey system(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System");
         ASSERT_TRUE(system.DeleteValue(u"Identifier"));
         RegKey cpu(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
         ASSERT_TRUE(cpu.DeleteValue(u"Identifier"));
       },
       "Build 17763", "Hardware:   - Software: Windows Version  (Build  )"},
      {"a long processor identifier",
       [&] {
         RegKey cpu(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
         // The description is cut at 259 characters: "Hardware: " takes 10, which leaves room for
         // 249 of the 300 x's. The software part after the identifier is lost completely.
         ASSERT_TRUE(cpu.SetValue(u"Identifier", std::u16string(300, u'x'), REG_SZ));
       },
       "Build 17763 Multiprocessor Free", "Hardware: " + std::string(249, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No reset is needed between the cases: the registry texts are read again by each first-cycle
    // collection, and the WMI values that stay from the first case are the same for all of them.
    c.change();
    const std::map<UINT, Column> group = Collect(true);
    EXPECT_EQ(group.at(3), Text(c.build));
    EXPECT_EQ(group.at(13), Text(c.description));
    // Back to the sample's values for the next case.
    ASSERT_TRUE(version.SetValue(u"CurrentType", u"Multiprocessor Free", REG_SZ));
    ASSERT_TRUE(version.SetValue(u"CurrentMajorVersionNumber", DWORD{10}));
    ASSERT_TRUE(version.SetValue(u"CurrentMinorVersionNumber", DWORD{0}));
    ASSERT_TRUE(version.SetValue(u"CurrentVersion", u"6.3", REG_SZ));
    ASSERT_TRUE(version.SetValue(u"CurrentBuild", u"17763", REG_SZ));
    RegKey system(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System");
    ASSERT_TRUE(system.SetValue(u"Identifier", u"AT/AT COMPATIBLE", REG_SZ));
    RegKey cpu(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
    ASSERT_TRUE(cpu.SetValue(u"Identifier", u"Intel64 Family 6 Model 106 Stepping 6", REG_SZ));
  }
}

// The second call passes in a name function that fails, which can't be provoked on the sample
// machine, and checks the fallback text.
TEST_F(OsScalars, ComputerNameOrUnknown) {
  EXPECT_EQ(GetComputerNameText(), "TNL-SRV-017");
  EXPECT_EQ(GetComputerNameText([](LPSTR, LPDWORD) -> BOOL { return FALSE; }), "Unknown");
}

TEST_F(OsScalars, WmiAnswersOutOfRangeOrMalformed) {
  struct Case {
    // Properties missing from the instance read as empty text or 0, so a case without ProductType
    // expects type 0 and one without ServicePackMajorVersion expects service pack 0.
    nlohmann::json instance;
    // The expected version is put together again from the parsed numbers, not copied from WMI. Its
    // last part comes from BuildNumber: Version "10.4294967296.1" with BuildNumber "17763x" gives
    // "4.0.17763", because the minor number does not fit 32 bits and major and minor then both
    // fall back.
    std::string caption, version;
    INT major, minor, build;
    // Only the low byte of ProductType is kept, so the answer 259 (256 + 3) is expected as 3.
    BYTE type;
    WORD service_pack;
    INT code;
  } cases[] = {
      {{{"Caption", "Srv"},
        {"Version", "10.0.14393"},
        {"BuildNumber", "14393"},
        {"ProductType", 3},
        {"ServicePackMajorVersion", 1}},
       "Srv",
       "10.0.14393",
       10,
       0,
       14393,
       3,
       1,
       55},
      {{{"Caption", "Wks"}, {"Version", "6.3.9600"}, {"BuildNumber", "9600"}, {"ProductType", 1}},
       "Wks",
       "6.3.9600",
       6,
       3,
       9600,
       1,
       0,
       32},
      // A Version with one dot, or a dot at the start of a part: 4.0.
      {{{"Version", "6.3"}, {"BuildNumber", "9600"}, {"ProductType", 3}},
       "",
       "4.0.9600",
       4,
       0,
       9600,
       3,
       0,
       1},
      {{{"Version", ".3.9600"}, {"BuildNumber", "9600"}}, "", "4.0.9600", 4, 0, 9600, 0, 0, 1},
      {{{"Version", "6..9600"}, {"BuildNumber", "9600"}}, "", "4.0.9600", 4, 0, 9600, 0, 0, 1},
      // Non-numeric parts read as atoi does; numbers beyond 32 bits are unreadable.
      {{{"Version", "ten.x.y"}, {"BuildNumber", "b"}}, "", "0.0.0", 0, 0, 0, 0, 0, 1},
      {{{"Version", "99999999999.0.1"}, {"BuildNumber", "99999999999"}, {"ProductType", 3}},
       "",
       "4.0.0",
       4,
       0,
       0,
       3,
       0,
       1},
      {{{"Version", "10.4294967296.1"}, {"BuildNumber", "17763x"}, {"ProductType", 259}},
       "",
       "4.0.17763",
       4,
       0,
       17763,
       3,
       0,
       1},
      // No Version at all: 4.0; a caption outside the ANSI code page.
      {{{"Caption", std::string("Windows \xCE\xA9 Server")}, {"BuildNumber", "17763"}},
       "Windows ? Server",
       "4.0.17763",
       4,
       0,
       17763,
       0,
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance.dump());
    // Has to come before the collection: the version found for the previous case would otherwise
    // be reused and the new instance never looked at.
    ResetOsScalarsForTesting();
    UseOs(c.instance);
    const std::map<UINT, Column> group = Collect(true);
    EXPECT_EQ(group.at(1), Text(c.caption));
    EXPECT_EQ(group.at(2), Text(c.version));
    // The suffix is the same in every case because it comes from the registry, which this test
    // leaves alone.
    EXPECT_EQ(group.at(3), Text("Build " + std::to_string(c.build) + " Multiprocessor Free"));
    EXPECT_EQ(group.at(4), Number(c.code));
    const OsVersionInfo& os = GetOsVersionInfo();
    EXPECT_EQ(os.major, c.major);
    EXPECT_EQ(os.minor, c.minor);
    EXPECT_EQ(os.build, c.build);
    EXPECT_EQ(os.product_type, c.type);
    EXPECT_EQ(os.service_pack_major, c.service_pack);
  }
}

// An unreachable WMI is different from a malformed answer: the version becomes 0.0.0 here, not the
// 4.0 used when Version can't be parsed. The failed attempt also counts as the one attempt of the
// process.
TEST_F(OsScalars, WmiUnreachableGivesZerosAndIsAskedOncePerProcess) {
  wmi::InjectFailure(u"root\\cimv2", u"", wmi::Operation::kConnect, static_cast<HRESULT>(0x8004100E));
  std::map<UINT, Column> group = Collect(true);
  EXPECT_EQ(group.at(1), Text(""));
  EXPECT_EQ(group.at(2), Text("0.0.0"));
  EXPECT_EQ(group.at(3), Text("Build 0 Multiprocessor Free"));
  EXPECT_EQ(group.at(4), Number(1));
  EXPECT_EQ(group.at(13), Text(kSampleDescription));  // the registry still answers

  // WMI answers again: the version stays what the first attempt found, the caption is read anew.
  wmi::ClearInjectedFailures();
  // Collected without a reset in between, which is what shows the difference between the kept
  // version and the caption.
  group = Collect(true);
  EXPECT_EQ(group.at(1), Text("Microsoft Windows Server 2019 Datacenter"));
  EXPECT_EQ(group.at(2), Text("0.0.0"));
  EXPECT_EQ(group.at(4), Number(1));
}

// "OS Info" through the health-log writer to the processor simulator.
class OsInfoRecord : public OsScalars {
 protected:
  void SetUp() override {
    // Set before the simulator starts, since a child process receives its environment when it is
    // created. The clock of the test process gets the same factor of 20 on the next line, so that
    // both run at one speed.
    setenv("WINHOST_TIME_SCALE", "20", 1);
    winhost::clock::UseScaledClock(20);
    OsScalars::SetUp();
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    // Turned on before BlackboxStart, so that the writer starts with the log enabled.
    g_Parameters.EnableBlackbox = 1;
    ASSERT_TRUE(BlackboxStart());
  }
  // The writer stops first, while the simulator it sends to is still running; the base class comes
  // last because it takes down the MIB tree and COM.
  void TearDown() override {
    BlackboxStop();
    simulator_.Stop();
    OsScalars::TearDown();
  }

  // The data of every "OS Info" record the simulator stored, once the writer took the queue.
  std::vector<std::string> OsInfoRecords() {
    // The result is ignored on purpose of the callers' checks: after a timeout the file is read as
    // it stands and the record count decides.
    Wait([] { return BlackboxQueuedRecords() == 0; });
    std::vector<std::string> records;
    // The file holds one JSON record per line. If it does not exist yet, the loop ends at once and
    // the result is empty, which WaitForOsInfo treats as not ready.
    std::ifstream in(root_.path() + "/xmc/rdq.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      const nlohmann::json record = nlohmann::json::parse(line);
      // Other records may be in the same file, so only those with code 3, the "OS Info" ones, are
      // returned.
      if (record["code"] == 3) records.push_back(record["data"]);
    }
    return records;
  }
  // An empty queue does not yet mean that the record is in the file, so the file is read again
  // until enough records are there. On a timeout the last reading is returned and the caller's
  // exact size check fails; that check also catches a surplus record.
  std::vector<std::string> WaitForOsInfo(std::size_t count) {
    std::vector<std::string> records;
    Wait([&] { return (records = OsInfoRecords()).size() >= count; });
    return records;
  }
  // Polls every 20 ms for up to 60 seconds. The condition is tested before the deadline, so it
  // runs at least once, and the steady clock keeps changes of the system time out of the limit.
  static bool Wait(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  xmcsim::SimulatorProcess simulator_;
};

// Goes through unsigned char so that bytes from 0x80 up don't become negative table indexes. The
// letter "O" (0x4F) gives "4f".
std::string Hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The numbers are stored low byte first: 64 is 0x0040 and appears as "4000", build 17763 is 0x4563
// and appears as "6345".
TEST_F(OsInfoRecord, OncePerProcessAndAgainAfterTheLogWasClearedOrReEnabled) {
  // 0, 0, bits 64, major 10, minor 0, build 17763, 0, service pack 0 (16-bit little-endian), the caption,
  // the version text and the record's closing NUL.
  const std::string expected =
      "0000"
      "4000"
      "0a00"
      "0000"
      "6345"
      "0000"
      "0000" +
      Hex("Microsoft Windows Server 2019 Datacenter") + "00" + Hex("10.0.17763") +
      "00"
      "00";
  MIBTREE snapshot(0);
  // Three collections, one of them a first cycle, must lead to a single record.
  CollectOsScalars(nullptr, true, &snapshot);
  CollectOsScalars(nullptr, false, &snapshot);
  CollectOsScalars(nullptr, false, &snapshot);
  std::vector<std::string> records = WaitForOsInfo(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], expected);

  RegKey host(HKEY_LOCAL_MACHINE, kHostStateKey);
  std::size_t sent = 1;
  // Raising a flag and lowering it again, with a collection after each step, must add exactly one
  // record in total, so the count goes from 1 to 2 and then to 3. The new record has the same
  // content as the first.
  for (const WCHAR* flag : {kRdqCleared, kRdqDisabledThenEnabled}) {
    ASSERT_TRUE(host.SetValue(flag, DWORD{1}));
    CollectOsScalars(nullptr, false, &snapshot);
    ASSERT_TRUE(host.SetValue(flag, DWORD{0}));
    CollectOsScalars(nullptr, false, &snapshot);
    records = WaitForOsInfo(++sent);
    ASSERT_EQ(records.size(), sent);
    EXPECT_EQ(records.back(), expected);
  }
}

TEST_F(OsInfoRecord, RefusedRecordIsNotOfferedAgain) {
  BlackboxStop();  // the queue takes nothing while the writer is stopped
  MIBTREE snapshot(0);
  // The record is offered here and refused. That uses up the one offer, so the two collections
  // after the restart must send nothing.
  CollectOsScalars(nullptr, true, &snapshot);
  ASSERT_TRUE(BlackboxStart());
  CollectOsScalars(nullptr, false, &snapshot);
  CollectOsScalars(nullptr, false, &snapshot);
  EXPECT_TRUE(OsInfoRecords().empty());
}

// A 32-bit machine (architecture 0): bitness 32.
class OsInfoRecordX86 : public OsInfoRecord {
 protected:
  // Runs after the base SetUp because it needs the host root, and before any collection, so the
  // architecture is first read from this machine description.
  void SetUp() override {
    OsInfoRecord::SetUp();
    const std::filesystem::path machine = std::filesystem::path(root_.path()) / "x86-machine";
    std::filesystem::create_directories(machine);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the environment variable points to it.
    std::ofstream(machine / "machine.json")
        << R"({"identity": {"computer_name": "old32", "processor_architecture": 0}})";
    // The old value is copied, since the pointer from getenv may no longer be valid after setenv.
    if (const char* previous = std::getenv("WINHOST_MACHINE"); previous != nullptr) saved_ = previous;
    had_machine_ = std::getenv("WINHOST_MACHINE") != nullptr;
    setenv("WINHOST_MACHINE", machine.c_str(), 1);
  }
  // Restores the variable so that later tests in the process see the machine they started with.
  void TearDown() override {
    if (had_machine_)
      setenv("WINHOST_MACHINE", saved_.c_str(), 1);
    else
      unsetenv("WINHOST_MACHINE");
    OsInfoRecord::TearDown();
  }

  std::string saved_;
  // Tells a variable that was not set from one that was set to an empty text; the first has to be
  // unset again.
  bool had_machine_ = false;
};

// Version 6.1 as an x86 workstation gives code 27. In the record, 32 bits is "2000" and build
// 7601, 0x1DB1, is "b11d".
TEST_F(OsInfoRecordX86, BitnessThirtyTwo) {
  UseOs({{"Caption", "Old"},
         {"Version", "6.1.7601"},
         {"BuildNumber", "7601"},
         {"ProductType", 1},
         {"ServicePackMajorVersion", 1}});
  MIBTREE snapshot(0);
  CollectOsScalars(nullptr, true, &snapshot);
  EXPECT_EQ(GetOsVersionInfo().processor_architecture, PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_EQ(Group(snapshot).at(4), Number(27));
  const std::vector<std::string> records = WaitForOsInfo(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0],
            "0000"
            "2000"
            "0600"
            "0100"
            "b11d"
            "0000"
            "0100" +
                Hex("Old") + "00" + Hex("6.1.7601") +
                "00"
                "00");
}

}  // namespace
