// The host software inventory on fixture hosts: the version reader's lookups, the image-path rules, the
// service enumeration's buffer protocol, the software catalogue (filters, status, texts, numbering, the
// records) and the running-software table (processes, drivers, corrections, record names, dates).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/mib_store.h"
#include "common/records/software_running.h"
#include "common/records/software_version.h"
#include "common/regkey.h"
#include "platform/base/text.h"
#include "platform/com/com.h"
#include "platform/devio/devio.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/service/service.h"
#include "platform/testing/host_root.h"
#include "platform/wmi/repository.h"
#include "tlr/collect/collect_test_util.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/system/file_version.h"
#include "tlr/system/service_list.h"
#include "tlr/system/software_catalogue.h"
#include "tlr/system/software_running.h"

namespace {

namespace fs = std::filesystem;
using Cells = std::map<std::string, collecttest::TreeValue>;

// Parent of the SoftwareVersion and SoftwareRunning keys, where Record finds the stored tables.
// The tests read the registry copy apart from the tree values, so both outputs of a collection
// step are checked.
const std::u16string kComponent = std::u16string(kMibStoreKey) + u"\\TornelHost\\Host\\Component";
const std::string kHost = "T.11.2.";  // the enterprise prefix as the tree values name it

std::string Text(const Cells& cells, const std::string& oid) {
  auto it = cells.find(oid);
  return it == cells.end() ? "<none>" : std::string(it->second.octets.begin(), it->second.octets.end());
}

class SoftwareInventory : public ::testing::Test {
 protected:
  // The order matters: the WMI description is on disk before it is reset, COM is up before any
  // step connects to WMI, and the tree is started before a snapshot is made.
  void SetUp() override {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // The two classes are the ones that supply the processes and the driver states of the
    // running-software tests.
    std::ofstream(winhost::MachineDir() + "/wmi.json") << R"({"namespaces": {"root\\cimv2": {"classes": {
      "Win32_Process": {"provider": "processes",
        "properties": {"ExecutablePath": "string", "Name": "string", "ProcessId": "uint32"}},
      "Win32_SystemDriver": {"provider": "services.drivers",
        "properties": {"DisplayName": "string", "Name": "string", "PathName": "string",
                       "ServiceType": "string", "State": "string"}}}}}})";
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // COM security can be set once per process. When several tests share a process, the later ones
    // get RPC_E_TOO_LATE, and the setting of the first still holds.
    ASSERT_TRUE(hr == S_OK || hr == RPC_E_TOO_LATE);
    winhost::wmi::ResetDescriptionForTesting();
    ASSERT_TRUE(MibTreeStartup());
    // The flag outlives a fixture. Without this call a test's log behaviour would depend on which
    // tests ran before it in the same process.
    ForgetDriversAndServicesLogged();
    // Default code for tests that set none. Under 3 the catalogue's kpzsysio.sys row applies,
    // while xmcmpc6.sys and xmcmpc62.sys are filtered out.
    SetHostOsType(3);
  }
  // Undoes SetUp in reverse. Injected failures are cleared first, since they are process-wide and
  // would otherwise make the next test's WMI connection fail too.
  void TearDown() override {
    winhost::wmi::ClearInjectedFailures();
    MibTreeShutdown();
    CoUninitialize();
  }

  // A fixture image at a drive path ("C:\...").
  void Image(const std::string& drive_path, const std::string& fixture) {
    // Drops the three characters of "C:\". The letter itself is never looked at and the copy goes
    // under drives/c, so callers must pass a full path on drive C.
    std::string relative = drive_path.substr(3);
    for (char& c : relative)
      if (c == '\\') c = '/';
    const fs::path target = fs::path(host_.path()) / "drives/c" / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(std::string(VERSION_IMAGES) + "/" + fixture, target, fs::copy_options::overwrite_existing);
  }
  // Registers a service directly in the registry. A null image_path writes no ImagePath but also
  // removes none, so a value stored earlier stays; the "xyz" image-path case needs that. An empty
  // display name becomes the service name, which the buffer-size arithmetic of the enumeration
  // test counts on.
  static void Service(const std::u16string& name, DWORD type, DWORD start, const std::u16string* image_path,
                      const std::u16string& display = u"") {
    RegKey key(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\" + name);
    ASSERT_TRUE(key.SetValue(u"Type", type));
    ASSERT_TRUE(key.SetValue(u"Start", start));
    ASSERT_TRUE(key.SetValue(u"DisplayName", display.empty() ? name : display, REG_SZ));
    if (image_path != nullptr) {
      ASSERT_TRUE(key.SetValue(u"ImagePath", *image_path, REG_EXPAND_SZ));
    }
  }
  // Type 1 is a kernel driver. The wanted state is expressed through the start type alone: 1
  // (system start) for a running driver, 3 (on demand) for a stopped one.
  static void Driver(const std::u16string& name, const std::u16string& image_path, bool running) {
    Service(name, 1, running ? 1 : 3, &image_path);
  }
  static void SetHostOsType(DWORD code) {
    ASSERT_TRUE(RegKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\QVTLRHost").SetValue(u"HostOsType", code));
  }
  static void SetProductName(const std::u16string& name) {
    ASSERT_TRUE(RegKey(HKEY_LOCAL_MACHINE, u"HARDWARE\\Description\\System\\BIOS")
                    .SetValue(u"SystemProductName", name, REG_SZ));
  }
  static DWORD Process(const std::string& image) {
    DWORD pid = 0;
    // A non-fatal check, because the fatal ones need a function returning void. After a failure
    // the caller gets whatever pid holds, 0 unless the call changed it.
    EXPECT_EQ(winhost::process::StartProcess(image, false, &pid), NO_ERROR);
    return pid;
  }
  // Runs one collection step without a collector and not as a first cycle. The snapshot is new for
  // each call, so the cells come from this step alone, whereas registry records and the catalogue
  // carry over to the next call.
  static Cells Collect(void (*step)(DATACOLLECTOR*, bool, MIBTREE*)) {
    MIBTREE snapshot(0);
    step(nullptr, false, &snapshot);
    return collecttest::Values(snapshot);
  }
  // The column of every row of a table, in row order.
  static std::vector<std::string> Column(const Cells& cells, const std::string& entry, int column) {
    std::vector<std::string> out;
    // Rows are read from 0 until the first missing cell, so a gap in the numbering would hide the
    // rows behind it. With entry "T.11.2.7.2.1." and column 4 the first lookup is
    // "T.11.2.7.2.1.4.0".
    for (int row = 0;; ++row) {
      const std::string text = Text(cells, entry + std::to_string(column) + "." + std::to_string(row));
      if (text == "<none>") return out;
      out.push_back(text);
    }
  }
  // Reads a binary value whole. The size goes in as the buffer's capacity and comes back as the
  // value's length; a failed read gives an empty vector, which is how the tests check that a
  // record does not exist.
  static std::vector<BYTE> Record(const std::u16string& key, const std::u16string& name) {
    RegKey records(HKEY_LOCAL_MACHINE, key);
    std::vector<BYTE> bytes(4096);
    DWORD size = static_cast<DWORD>(bytes.size());
    if (!records.GetValue(name, bytes.data(), size)) return {};
    bytes.resize(size);
    return bytes;
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the temporary host is
  // there for the whole life of COM and the tree.
  winhost::testing::TempHostWithEmptyMachine host_;
};

// ---- Version reader ----

TEST_F(SoftwareInventory, VersionReaderLooksTextsUpInItsOrder) {
  const char* files[] = {"full.exe",
                         "company_in_0409.dll",
                         "only_0000.sys",
                         "several_translations.exe",
                         "empty_then_0000.dll",
                         "short_translation.exe",
                         "no_fixed.exe",
                         "manifest_only.exe",
                         "readme.txt"};
  for (const char* file : files)
    Image(std::string("C:\\v\\") + file, file);
  struct Case {
    const char* file;
    const char* what;  // a string name, "fixed-file" or "fixed-product"
    const char* expected;
  };
  // Lookup order seen here: the file's own first translation, then fallback code pages, ending
  // with 0000. Each text is looked up on its own, so company_in_0409.dll takes its description
  // from its own translation and its company from a fallback.
  const Case cases[] = {
      {"full.exe", "fixed-file", "10.2.3.4"},
      {"full.exe", "fixed-product", "10.2.0.0"},
      {"full.exe", "FileVersion", "10.2.3.4 (release)"},
      {"company_in_0409.dll", "CompanyName", "Fallback Maker"},  // missing under its translation
      {"company_in_0409.dll", "FileDescription",
       "\xDC"
       "berwachung"},                                       // its own translation, ANSI
      {"only_0000.sys", "CompanyName", "Zero Page Maker"},  // the last fallback
      {"several_translations.exe", "ProductName", "Erstes Produkt"},
      {"several_translations.exe", "CompanyName", ""},            // the second translation is never tried
      {"empty_then_0000.dll", "CompanyName", "Zero Page Maker"},  // stored empty counts as absent
      {"short_translation.exe", "CompanyName", "Windows Page Maker"},
      {"no_fixed.exe", "fixed-file", ""},
      {"no_fixed.exe", "ProductName", "No Fixed Part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.what);
    const std::string path = std::string("C:\\v\\") + c.file;
    WinFileVersion version(path.c_str());
    ASSERT_TRUE(version.Load());
    // The preset shows that a getter overwrites its output even when it finds nothing. Cases
    // expecting "" would fail if the old text were left in place.
    std::string text = "stale";
    if (std::strcmp(c.what, "fixed-file") == 0)
      version.GetFixedFileVersion(text);
    else if (std::strcmp(c.what, "fixed-product") == 0)
      version.GetFixedProductVersion(text);
    else
      version.GetString(c.what, text);
    EXPECT_EQ(text, c.expected);
  }
  // A resource without version information, a file without resources and a missing file all end
  // the same way: Load returns false.
  for (const char* file : {"C:\\v\\manifest_only.exe", "C:\\v\\readme.txt", "C:\\v\\missing.exe"}) {
    WinFileVersion version(file);
    EXPECT_FALSE(version.Load()) << file;
  }
}

// ---- Image paths ----

TEST_F(SoftwareInventory, ImagePathRules) {
  for (const char* file :
       {"C:\\Windows\\System32\\drivers\\xyz.sys", "C:\\Windows\\System32\\drivers\\abc.sys",
        "C:\\Windows\\abc.sys", "C:\\Tools\\quoted.exe", "C:\\Windows\\System32\\svchost.exe",
        "C:\\Windows\\System32\\hosted.dll", "C:\\Program Files\\OEM\\TLR\\Service\\ksb.exe"})
    Image(file, "full.exe");
  // The folder is 3 + 100 + 1 = 104 characters, so 259 needs 151 times 'f' plus ".sys". The length
  // is split over two components because file systems commonly limit a single name to 255.
  const std::string folder = "C:\\" + std::string(100, 'd') + "\\";
  const std::string long259 = folder + std::string(259 - folder.size() - 4, 'f') + ".sys";
  Image(long259, "full.exe");
  // The two places a hosted service's ServiceDll may stand: the Parameters subkey for "hostdll",
  // the service's own key for "hostkey". "hostnone" has neither and keeps svchost.exe as its
  // image.
  RegKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\hostdll\\Parameters")
      .SetValue(u"ServiceDll", u"%SystemRoot%\\System32\\hosted.dll", REG_EXPAND_SZ);
  RegKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\hostkey")
      .SetValue(u"ServiceDll", u"%SystemRoot%\\System32\\hosted.dll", REG_EXPAND_SZ);

  struct Case {
    const char16_t* name;
    DWORD type;
    const char16_t* image_path;  // null: no value
    const char* expected;        // null: not listed
  };
  // Named variables, not temporaries: the cases keep only the c_str() pointers, so both strings
  // must outlive the loop. 259 characters plus the terminator fill MAX_PATH exactly; one more is
  // refused.
  const std::u16string at259 = winhost::Utf8ToWide(long259);
  const std::u16string at260 =
      winhost::Utf8ToWide(folder + std::string(260 - folder.size() - 4, 'f') + ".sys");
  // An ImagePath of another type counts as none.
  RegKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\xyz").SetValue(u"ImagePath", DWORD{7});
  // Upper and lower case count differently by rule: the "\SystemRoot\" prefix must match exactly,
  // so "lowroot" is refused, while %systemroot% and SVCHOST.EXE match in either case. An unquoted
  // path with spaces is cut after its ".exe", so "ksbargs" loses "/service  now"; a quote that is
  // never closed makes the path invalid.
  const Case cases[] = {
      {u"xyz", 1, nullptr, "C:\\Windows\\system32\\drivers\\xyz.sys"},
      {u"rel", 1, u"system32\\drivers\\abc.sys", "C:\\Windows\\system32\\drivers\\abc.sys"},
      {u"sysroot", 1, u"\\SystemRoot\\System32\\drivers\\abc.sys", "C:\\Windows\\System32\\drivers\\abc.sys"},
      {u"lowroot", 1, u"\\systemroot\\System32\\drivers\\abc.sys", nullptr},
      {u"dosdev", 1, u"\\??\\C:\\Windows\\abc.sys", "C:\\Windows\\abc.sys"},
      {u"quoted", 0x10, u"  \"C:\\Tools\\quoted.exe\" -x \"y z\"  ", "C:\\Tools\\quoted.exe"},
      {u"open", 0x10, u"\"C:\\Tools\\quoted.exe -x", nullptr},
      {u"hostdll", 0x20, u"%SystemRoot%\\System32\\svchost.exe -k netsvcs",
       "C:\\Windows\\System32\\hosted.dll"},
      {u"hostkey", 0x20, u"%systemroot%\\system32\\SVCHOST.EXE -k local",
       "C:\\Windows\\System32\\hosted.dll"},
      {u"hostnone", 0x20, u"%SystemRoot%\\System32\\svchost.exe -k none",
       "C:\\Windows\\System32\\svchost.exe"},
      {u"nopath", 0x10, nullptr, nullptr},
      {u"ksb", 0x10, u"C:\\Program Files\\OEM\\TLR\\Service\\ksb.exe",
       "C:\\Program Files\\OEM\\TLR\\Service\\ksb.exe"},
      {u"ksbargs", 0x10, u"C:\\Program Files\\OEM\\TLR\\Service\\ksb.exe /service  now",
       "C:\\Program Files\\OEM\\TLR\\Service\\ksb.exe"},
      {u"long259", 0x10, at259.c_str(), long259.c_str()},
      {u"long260", 0x10, at260.c_str(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(winhost::WideToUtf8(c.name));
    std::u16string path = c.image_path != nullptr ? c.image_path : u"";
    Service(c.name, c.type, 3, c.image_path != nullptr ? &path : nullptr);
    // Only type and name are filled in, so the image path has to come from the registry entry just
    // written. The type matters as well: "xyz" gets the default drivers path as a driver, while
    // "nopath" of type 0x10 gets none.
    ServiceRecord record;
    record.service_type = c.type;
    record.service_name = winhost::WideToUtf8(c.name);
    EXPECT_EQ(record.ResolveImagePath(), c.expected != nullptr);
    // A refused path must leave image_path empty, not holding a partly processed text.
    EXPECT_EQ(record.image_path, c.expected != nullptr ? c.expected : "");
  }
}

TEST_F(SoftwareInventory, EnumerationAsksAgainForWhatTheRestNeeds) {
  Image("C:\\Tools\\a.exe", "full.exe");
  const std::u16string image = u"C:\\Tools\\a.exe";
  for (const char16_t* name : {u"alpha", u"beta"})
    Service(name, 0x10, 3, &image);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
  ASSERT_NE(manager, nullptr);
  DWORD needed = 0, count = 0;
  // With no buffer the call fails by design and reports the bytes needed for the full list.
  EXPECT_FALSE(EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, 0x13F, SERVICE_STATE_ALL, nullptr, 0,
                                     &needed, &count, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(count, 0u);
  const DWORD first_need = needed;
  // Each entry takes one structure plus two ANSI texts with terminators, the service name and the
  // equal display name. With 56-byte structures, as on 64-bit, that is 112 + 12 + 10 = 134.
  EXPECT_EQ(first_need,
            2 * sizeof(ENUM_SERVICE_STATUS_PROCESSA) + 2 * (sizeof "alpha") + 2 * (sizeof "beta"));

  // A service made between the calls: the buffer of the first answer is short again.
  Service(u"gamma", 0x10, 3, &image);
  std::vector<BYTE> buffer(first_need);
  EXPECT_FALSE(EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, 0x13F, SERVICE_STATE_ALL, buffer.data(),
                                     first_need, &needed, &count, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  // The two entries that fit are delivered although the call fails, and needed now covers only the
  // remaining one.
  EXPECT_EQ(count, 2u);
  // The new need must be added to the old size, since it leaves out what already fitted. With
  // 56-byte structures gamma needs 56 + 12 = 68, giving 134 + 68 = 202. No resume handle is
  // passed, so the next call starts again from the first entry.
  buffer.resize(first_need + needed);
  ASSERT_TRUE(EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, 0x13F, SERVICE_STATE_ALL, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &needed, &count, nullptr, nullptr));
  ASSERT_EQ(count, 3u);
  ENUM_SERVICE_STATUS_PROCESSA third{};
  // Copied out because a byte buffer should not be read through a structure pointer. The name
  // pointer inside still points into the buffer, which must not be resized or freed before the
  // comparison.
  std::memcpy(&third, buffer.data() + 2 * sizeof third, sizeof third);
  EXPECT_STREQ(third.lpServiceName, "gamma");
  CloseServiceHandle(manager);

  ServiceList list;
  // The list has to carry out the same protocol by itself, and it also reads each image's version
  // texts. An index past the end gives null.
  list.Enumerate(0x13F);
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.At(2)->service_name, "gamma");
  EXPECT_EQ(list.At(0)->company_name, "Fabrikam Devices");
  EXPECT_EQ(list.At(0)->fixed_file_version, "10.2.3.4");
  EXPECT_EQ(list.At(3), nullptr);
}

// ---- Software catalogue ----

class Catalogue : public SoftwareInventory {
 protected:
  // The published file names, in row order.
  std::vector<std::string> Published() {
    return Column(Collect(CollectSoftwareVersion), kHost + "7.2.1.", 4);
  }
  // The service names "Old" and "Newer" differ from their file names, so a catalogue row has to be
  // matched by image path. KPZSYSIO's path is in capitals and still matches, so that comparison
  // ignores case.
  void Drivers() {
    // Running services whose images are the catalogue's drivers (kpzciao's service is stopped).
    for (const char* file : {"xmcmpc.sys", "kpzciao.sys", "kpzsysio.sys", "xmcmpc6.sys", "xmcmpc62.sys"})
      Image(std::string("C:\\Windows\\System32\\drivers\\") + file, "abc_driver.sys");
    Driver(u"XMCMPC", u"System32\\drivers\\xmcmpc.sys", true);
    Driver(u"KpzCiAO", u"System32\\drivers\\kpzciao.sys", false);
    Driver(u"KPZSYSIO", u"\\SystemRoot\\System32\\drivers\\KPZSYSIO.SYS", true);
    Driver(u"Old", u"System32\\drivers\\xmcmpc6.sys", true);
    Driver(u"Newer", u"System32\\drivers\\xmcmpc62.sys", true);
  }
};

TEST_F(Catalogue, FiltersOfOperatingSystemAndGeneration) {
  Drivers();
  Image("C:\\Program Files\\OEM\\TLR\\Service\\kpzg8hlth.dll", "abc_tool.exe");
  Image("C:\\Program Files\\OEM\\TLR\\Service\\kpzg9hlth.dll", "abc_tool.exe");
  struct Case {
    DWORD os;
    const char16_t* product;  // null: no BIOS value
    std::vector<std::string> published;
  };
  // Codes 22 and 37 let the 2008 driver xmcmpc6.sys in, 26 and 38 the 2012 driver xmcmpc62.sys,
  // and 2016 neither. Gen10 counts as no generation, so both health libraries stay out although
  // their files exist.
  const Case cases[] = {
      {3, u"TS-2200 Gen8", {"xmcmpc.sys", "kpzsysio.sys", "kpzg8hlth.dll"}},
      {22, u"TS-2200 Gen9", {"xmcmpc.sys", "xmcmpc6.sys", "kpzg9hlth.dll"}},
      {37, u"TS-2200 Gen10", {"xmcmpc.sys", "xmcmpc6.sys"}},
      {26, nullptr, {"xmcmpc.sys", "xmcmpc62.sys"}},
      {38,
       u"Gen8",
       {"xmcmpc.sys", "xmcmpc62.sys", "kpzg8hlth.dll"}},  // "Gen8" holds its 8 at position 3 of the four
      {2016, u"TS-2200 Gen8", {"xmcmpc.sys", "kpzg8hlth.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os);
    SetHostOsType(c.os);
    // Deleted in each round so that the case without a product name does not inherit the name set
    // by the round before it.
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, u"HARDWARE\\Description\\System\\BIOS");
    if (c.product != nullptr) SetProductName(c.product);
    EXPECT_EQ(Published(), c.published);
  }
  // No HostOsType: every row with an OS filter stays out.
  RegKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\QVTLRHost").DeleteValue(u"HostOsType");
  // Gen4 gives generation 0, which matches neither 8 nor 9. With both filters failing, only the
  // row without filters remains.
  SetProductName(u"TS-2200 Gen4");
  EXPECT_EQ(Published(), std::vector<std::string>{"xmcmpc.sys"});
}

TEST_F(Catalogue, StatusTextsAndNumbering) {
  Drivers();
  Image("C:\\Program Files\\OEM\\TLR\\Service\\tlr.exe", "full.exe");
  Image("C:\\Windows\\System32\\kpzcoi.dll", "manifest_only.exe");
  Image("C:\\Program Files (x86)\\OEM\\TLR\\Setup\\wexford.exe", "abc_tool.exe");
  const Cells cells = Collect(CollectSoftwareVersion);
  const std::string entry = kHost + "7.2.1.";
  EXPECT_EQ(Column(cells, entry, 4),
            (std::vector<std::string>{"xmcmpc.sys", "kpzsysio.sys", "kpzcoi.dll", "tlr.exe", "wexford.exe"}));
  // A driver's file name as its description gives way to its product; a tool's is lower-cased; a file
  // without a resource has the catalogue's description and no versions.
  EXPECT_EQ(Column(cells, entry, 5),
            (std::vector<std::string>{"Abc Driver", "Abc Driver", "Channel Driver Co-Installer",
                                      "fabrikam monitor service", "abc tool"}));
  EXPECT_EQ(Column(cells, entry, 8),
            (std::vector<std::string>{"7.1.0.3", "7.1.0.3", "", "10.2.3.4", "7.2.0.0"}));
  EXPECT_EQ(Column(cells, entry, 7)[3], "C:\\Program Files\\OEM\\TLR\\Service\\tlr.exe");
  // This scalar is -1 here with five rows published and also when none is, so it can't be used as
  // a row count.
  EXPECT_EQ(cells.at(kHost + "7.1.0").integer, -1);
  EXPECT_EQ(Text(cells, kHost + "7.3.0"), "1.30.0.0");

  // Status: present 2, a stopped driver's file 1, a missing file 3.
  const auto rows = SoftwareCatalogue();
  auto status_of = [&](const char* name) {
    for (const CatalogueRow& row : rows)
      if (std::strcmp(row.file_name, name) == 0) return row.status;
    // No status has the value 99, so a misspelt file name fails the comparison and can't pass for
    // a real status.
    return DWORD{99};
  };
  EXPECT_EQ(status_of("xmcmpc.sys"), 2u);
  EXPECT_EQ(status_of("kpzciao.sys"), 1u);
  EXPECT_EQ(status_of("ksb.exe"), 3u);
  // The file exists and its driver runs, yet the status is 1: the row's operating system filter
  // excludes it under code 3, and a filtered row counts as not applicable.
  EXPECT_EQ(status_of("xmcmpc6.sys"), 1u);
  EXPECT_EQ(rows.back().category, 0u);

  // Dense record names, each row's number inside.
  const std::u16string table = kComponent + u"\\SoftwareVersion\\Table";
  // Numbers follow the published rows, not the catalogue positions: skipped rows leave no hole.
  // The first byte is the low byte of the row number, enough for values this small.
  for (int n = 0; n < 5; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "SWVersion%.3d", n);
    const std::vector<BYTE> record = Record(table, std::u16string(name, name + std::strlen(name)));
    ASSERT_EQ(record.size(), software_version::kSize) << name;
    EXPECT_EQ(record[0], n);
  }
  EXPECT_TRUE(Record(table, u"SWVersion005").empty());
  const std::vector<BYTE> agents = Record(kComponent + u"\\SoftwareVersion", u"AgentsVer");
  ASSERT_EQ(agents.size(), 50u);
  EXPECT_STREQ(reinterpret_cast<const char*>(agents.data()), "1.30.0.0");
}

TEST_F(Catalogue, RecordBytesAreTheLayout) {
  Image("C:\\Program Files\\OEM\\TLR\\Service\\tlr.exe", "full.exe");
  const fs::path file = fs::path(host_.path()) / "drives/c/Program Files/OEM/TLR/Service/tlr.exe";
  // The first entry is the access time, left as it is; the second sets the last-write time, which
  // the record's date is taken from.
  const timespec times[2] = {{0, UTIME_OMIT}, {1720000000, 0}};  // 2024-07-03 09:46:40 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  Collect(CollectSoftwareVersion);
  const std::vector<BYTE> record = Record(kComponent + u"\\SoftwareVersion\\Table", u"SWVersion000");
  ASSERT_EQ(record.size(), 624u);
  // Starting from zeros also checks the bytes nobody names: the row number 0 in the first four,
  // the tails behind the texts and the last two bytes of the record.
  std::vector<BYTE> expected(624, 0);
  expected[4] = 2;  // status
  expected[5] = 3;  // category
  const auto put = [&](std::size_t at, const std::string& text) {
    std::memcpy(&expected[at], text.data(), text.size());
  };
  put(6, "tlr.exe");
  put(133, "fabrikam monitor service");
  // The time zone of an empty description is UTC.
  const BYTE date[] = {0x07, 0xE8, 7, 3, 9, 46, 40};
  std::memcpy(&expected[260], date, sizeof date);
  put(267, "C:\\Program Files\\OEM\\TLR\\Service\\tlr.exe");
  put(522, "10.2.3.4");
  put(572, "10.2.3.4");
  EXPECT_EQ(record, expected);
}

TEST_F(Catalogue, DatesOnlyOfLocalDriveFiles) {
  Image("C:\\Tools\\a.exe", "full.exe");
  EXPECT_NE(ReadFileDate("C:\\Tools\\a.exe"), software_version::FileDate{});
  for (const char* path : {"\\\\server\\share\\a.exe", "\\\\.\\PhysicalDrive0", "\\??\\C:\\Tools\\a.exe",
                           "C:relative.exe", "", "C:\\Tools\\missing.exe"})
    EXPECT_EQ(ReadFileDate(path), software_version::FileDate{}) << path;
}

TEST_F(Catalogue, NothingPresentLeavesNoTable) {
  // A leftover from an earlier collection. The refresh must remove the whole key even when it has
  // no row to write, or readers would go on seeing old components.
  RegKey(HKEY_LOCAL_MACHINE, kComponent + u"\\SoftwareVersion\\Table").SetValue(u"SWVersion000", DWORD{1});
  const Cells cells = Collect(CollectSoftwareVersion);
  EXPECT_FALSE(RegKey::KeyExists(HKEY_LOCAL_MACHINE, kComponent + u"\\SoftwareVersion\\Table"));
  EXPECT_EQ(Column(cells, kHost + "7.2.1.", 4), std::vector<std::string>{});
  EXPECT_EQ(cells.at(kHost + "7.1.0").integer, -1);
  EXPECT_EQ(Text(cells, kHost + "7.3.0"), "1.30.0.0");
}

// ---- Running software ----

class Running : public SoftwareInventory {
 protected:
  Cells Run() {
    // Must come first: the running table takes its drivers from the catalogue, which this step
    // fills. Its cells are dropped; the filled catalogue is what counts.
    Collect(CollectSoftwareVersion);
    return Collect(CollectSoftwareRunning);
  }
};

TEST_F(Running, DriversProcessesAndTheirCorrections) {
  Image("C:\\Windows\\System32\\drivers\\xmcmpc.sys", "abc_driver.sys");
  Driver(u"chan", u"System32\\drivers\\xmcmpc.sys", true);
  Image("C:\\Program Files\\OEM\\Tools\\tallyr.exe", "marked.exe");
  Image("C:\\Tools\\plain.exe", "abc_tool.exe");
  Process("C:\\Program Files\\OEM\\Tools\\tallyr.exe");
  Process("C:\\Program Files\\OEM\\Tools\\tallyr.exe");  // the same name: examined once
  Process("C:\\Tools\\plain.exe");                       // not the maker's
  Process("C:\\kpz\\gone.exe");                          // the maker's by its path, no file
  const Cells cells = Run();
  const std::string entry = kHost + "6.1.1.";
  // A name with ".exe" or ".sys" gives way to the product text (a process's lower-cased, a catalogue
  // row's as it is, the path when the file has no resource); the registered and trade-mark signs go.
  EXPECT_EQ(Column(cells, entry, 2),
            (std::vector<std::string>{"Abc Driver", "qv agent ", "C:\\kpz\\gone.exe"}));
  EXPECT_EQ(Column(cells, entry, 3),
            (std::vector<std::string>{"abc driver", "qv agent  service ", "C:\\kpz\\gone.exe"}));
  EXPECT_EQ(Column(cells, entry, 4), (std::vector<std::string>{"7.1.0.3", "1.2.3.4", ""}));
  EXPECT_EQ(Text(cells, entry + "5.2"), std::string(7, '\0'));
  EXPECT_NE(Text(cells, entry + "5.1"), std::string(7, '\0'));
  EXPECT_EQ(cells.at(entry + "6.0").integer, 1);
  EXPECT_EQ(cells.at(entry + "7.2").integer, 2);

  const std::vector<BYTE> record = Record(kComponent + u"\\SoftwareRunning", u"SoftwareRunning001");
  ASSERT_EQ(record.size(), software_running::kSize);
  EXPECT_EQ(record[software_running::kRowNumber], 1);
  // The record stores both codes less one: run state 2 becomes 1 and kind 1 becomes 0, while the
  // tree values keep the full numbers.
  EXPECT_EQ(record[software_running::kRunStateLess1], 1);
  EXPECT_EQ(record[software_running::kKindLess1], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&record[software_running::kName]), "qv agent ");
  EXPECT_STREQ(reinterpret_cast<const char*>(&record[software_running::kVersion]), "1.2.3.4");
}

TEST_F(Running, AStoppedDriverOfTheSameNameDropsTheFile) {
  Image("C:\\Windows\\System32\\drivers\\xmcmpc.sys", "abc_driver.sys");
  Driver(u"chan", u"System32\\drivers\\xmcmpc.sys", true);
  struct Case {
    const char* what;
    int state;  // -1: no driver named XMCMPC, 0 stopped, 1 running
    bool kept;
  };
  // The stopped driver is matched by its service name against the file name without extension; its
  // own image is other.sys. It therefore drops xmcmpc.sys even though the service "chan" runs that
  // file.
  for (const Case& c : {Case{"absent", -1, true}, Case{"stopped", 0, false}, Case{"running", 1, true}}) {
    SCOPED_TRACE(c.what);
    // Removes the service of the previous round, so that "absent" means no such key and the other
    // two states start clean.
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\XMCMPC");
    if (c.state >= 0) Driver(u"XMCMPC", u"System32\\drivers\\other.sys", c.state == 1);
    const Cells cells = Run();
    EXPECT_EQ(Column(cells, kHost + "6.1.1.", 2).size(), c.kept ? 1u : 0u);
  }
}

TEST_F(Running, ElevenEntriesEndWithRecordA) {
  for (int i = 0; i < 11; ++i) {
    // Names must differ, since processes with the same name are examined once and would give a
    // single entry.
    const std::string image = "C:\\Tools\\tallyr" + std::to_string(i) + ".exe";
    Image(image, "marked.exe");
    Process(image);
  }
  Run();
  const std::u16string key = kComponent + u"\\SoftwareRunning";
  // Record names end in three lower-case hexadecimal digits, so the eleventh entry, row 10, is 00a
  // and not 010.
  EXPECT_EQ(Record(key, u"SoftwareRunning00a").size(), software_running::kSize);
  EXPECT_TRUE(Record(key, u"SoftwareRunning00b").empty());
  EXPECT_EQ(Record(key, u"SoftwareRunning00a")[0], 10);
}

TEST_F(Running, WithoutWmiOnlyTheCatalogueDrivers) {
  Image("C:\\Windows\\System32\\drivers\\xmcmpc.sys", "abc_driver.sys");
  Driver(u"chan", u"System32\\drivers\\xmcmpc.sys", true);
  // With WMI available this stopped namesake would drop xmcmpc.sys, as in the stopped-driver test.
  // Here its state can't be learned.
  Driver(u"XMCMPC", u"System32\\drivers\\other.sys", false);
  Image("C:\\Tools\\tallyr.exe", "marked.exe");
  Process("C:\\Tools\\tallyr.exe");
  // Only the connection to the namespace fails. The catalogue draws on the disk and the service
  // list, so its driver is still found.
  winhost::wmi::InjectFailure(u"root\\cimv2", u"", winhost::wmi::Operation::kConnect, WBEM_E_ACCESS_DENIED);
  const Cells cells = Run();
  // Nothing is known stopped, so the driver stays; no process is listed.
  EXPECT_EQ(Column(cells, kHost + "6.1.1.", 2), std::vector<std::string>{"Abc Driver"});
}

}  // namespace
