// A collection pass: what full and periodic passes write, the first pass's CPU rows, the stop at the
// first failing writer, and the appliance records.
#include "dunmore/collection_pass.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/records/software_version.h"
#include "dunmore/host_mutex.h"
#include "dunmore/store_keys.h"
#include "dunmore/test_host.h"
#include "platform/sync/sync.h"
#include "platform/winsock/winsock.h"

namespace dunmore {
namespace {

namespace rev = software_revisions;

// Works on one HostDataArea that lives for the whole test, so later passes in a test see the lists
// and CPU rings that earlier ones left behind. Results are checked through the stored bytes rather
// than through the area.
class CollectionPassTest : public testing::HostTest {
 protected:
  // The manual clock stands still until a test advances it, so a CPU sample falls due only where a
  // test asks for one.
  void SetUp() override {
    HostTest::SetUp();
    winhost::clock::UseManualClock();
    // The Telnet probe never binds the host's port 23; the monitor names no program (no notices).
    winhost::winsock::SetBindFailureForTesting(WSAEADDRINUSE);
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kProcMonKey);
  }
  // Passing 0 takes back the bind failure that SetUp put in place, before the base class tears
  // down the host.
  void TearDown() override {
    winhost::winsock::SetBindFailureForTesting(0);
    HostTest::TearDown();
  }
  // The reset comes first because it zeroes the area that PrepareHostData then fills. The period
  // of 120000 ms is stored in seconds, which is why the MibStats checks below expect 120.
  DWORD Prepare() {
    ResetHostData(area_, 120000);
    return PrepareHostData(area_);
  }
  // Takes a key path below the MIB store and gives the raw bytes of one value. The tests read an
  // empty result as a value that is absent.
  static std::vector<BYTE> Stored(const std::u16string& key, std::u16string_view name) {
    RegKey reg(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + key, KEY_READ);
    return Binary(reg, name);
  }
  // Removes the value but leaves its key, so that a later pass can still open the key and write
  // the value again. Removing the key itself would make the writer fail.
  static void DeleteValue(const std::u16string& key, const char16_t* name) {
    RegKey reg(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + key);
    RegDeleteValueW(reg, name);
  }
  HostDataArea area_;
};

TEST_F(CollectionPassTest, AFullPassWritesTheGroupsFixedValues) {
  ASSERT_EQ(Prepare(), 0u);
  ASSERT_EQ(CollectHostData(area_, true, false), 0u);

  const std::vector<BYTE> revisions = Stored(u"TornelHost\\Host", u"SoftwareRevisions");
  ASSERT_EQ(revisions.size(), rev::kFullSize);
  // The first two bytes are the head that ResetHostData sets, with 42 coming from
  // kHostRevisionCode.
  EXPECT_EQ(std::vector<BYTE>(revisions.begin(), revisions.begin() + 3), (std::vector<BYTE>{1, 42, 1}));
  const BYTE* module = revisions.data() + rev::ModuleOffset(0);
  EXPECT_EQ(records::GetText(module + rev::kModuleFileName, rev::kModuleFileNameSize), "DUNMORE.DLL");
  EXPECT_EQ(records::GetText(module + rev::kModuleVersion, rev::kModuleVersionSize), "10.60");
  EXPECT_EQ(std::vector<BYTE>(module + rev::kModuleDate, module + rev::kModuleDate + 7),
            std::vector<BYTE>(7, 0));
  EXPECT_EQ(records::GetText(module + rev::kModuleDescription, rev::kModuleDescriptionSize),
            "Tornel Host Agent");
  // Only module slot 0 is filled; the nine slots after it must stay zero up to the end of the
  // record.
  EXPECT_EQ(std::vector<BYTE>(revisions.begin() + rev::ModuleOffset(1), revisions.end()),
            std::vector<BYTE>(rev::kModuleSize * 9, 0));

  // Arc 11, condition 2, then 120000 / 1000 = 120 as a 32-bit number with its low byte first.
  EXPECT_EQ(Stored(u"TornelHost\\Host", u"MibStats"), (std::vector<BYTE>{11, 2, 120, 0, 0, 0}));
  EXPECT_EQ(Stored(kGenericTrapKey, u"TrapData"), std::vector<BYTE>(255, 0));
  EXPECT_EQ(Stored(kCriticalSoftwareUpdateKey, u"CriticalSoftwareUpdateData"), std::vector<BYTE>(513, 0));
  EXPECT_EQ(Stored(kAppErrorKey, u"AppError"), std::vector<BYTE>(255, 0));
  std::vector<BYTE> version(software_version::kAgentsVerSize, 0);
  // Copies the nine characters without a terminator. The rest of the buffer is already zero, so
  // the comparison covers the padding as well.
  std::memcpy(version.data(), "10.60.0.0", 9);
  EXPECT_EQ(Stored(kSoftwareVersionKey, u"AgentsVer"), version);
  EXPECT_EQ(Stored(u"TornelHost\\Host\\Component\\CPUUsage", u"CPUUsage000").size(), cpu_usage_row::kSize)
      << "the first pass writes the CPU rows without a sample";
  EXPECT_EQ(Stored(u"TornelHost\\Host\\Component", u"MibStatusArray").size(), 108u);
  EXPECT_EQ(Stored(u"TornelHost\\Host\\Component", u"OSInformation").size(), os_information::kSize);
  EXPECT_FALSE(RegKey::KeyExists(HKEY_LOCAL_MACHINE, program_row::kKey))
      << "a full pass leaves the running-software table alone";
  EXPECT_FALSE(
      RegKey::KeyExists(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\TornelHost\\Appliance"))
      << "no appliance INI";
}

// Values are deleted between the two passes, so whatever is found afterwards must have been
// written by the second one. MibStats is deleted along with the fixed values but has to come back,
// since both kinds of pass write it.
TEST_F(CollectionPassTest, APeriodicPassWritesTheTablesButNoFixedValues) {
  ASSERT_EQ(Prepare(), 0u);
  ASSERT_EQ(CollectHostData(area_, true, false), 0u);
  for (const auto& [key, name] : std::vector<std::pair<std::u16string, const char16_t*>>{
           {u"TornelHost\\Host", u"SoftwareRevisions"},
           {kGenericTrapKey, u"TrapData"},
           {kCriticalSoftwareUpdateKey, u"CriticalSoftwareUpdateData"},
           {kAppErrorKey, u"AppError"},
           {kSoftwareVersionKey, u"AgentsVer"},
           {u"TornelHost\\Host\\Component\\CPUUsage", u"CPUUsage000"},
           {u"TornelHost\\Host", u"MibStats"}})
    DeleteValue(key, name);
  // The clock has not moved since the set-up and this is no longer the first pass, so neither
  // reason for writing CPU rows applies.
  ASSERT_EQ(CollectHostData(area_, false, true), 0u);
  EXPECT_TRUE(Stored(u"TornelHost\\Host", u"SoftwareRevisions").empty());
  EXPECT_TRUE(Stored(kGenericTrapKey, u"TrapData").empty());
  EXPECT_TRUE(Stored(kCriticalSoftwareUpdateKey, u"CriticalSoftwareUpdateData").empty());
  EXPECT_TRUE(Stored(kAppErrorKey, u"AppError").empty());
  EXPECT_TRUE(Stored(kSoftwareVersionKey, u"AgentsVer").empty());
  EXPECT_TRUE(Stored(u"TornelHost\\Host\\Component\\CPUUsage", u"CPUUsage000").empty())
      << "no sample was due";
  EXPECT_EQ(Stored(u"TornelHost\\Host", u"MibStats").size(), 6u);
  RegKey programs(HKEY_LOCAL_MACHINE, program_row::kKey, KEY_READ);
  EXPECT_EQ(Binary(programs, u"SoftwareRunning000").size(), program_row::kSize);

  // Exactly one period is enough, because SampleCpuUsage turns down only an elapsed time below
  // 60000 ms.
  winhost::clock::Advance(kCpuSamplePeriodMs);
  ASSERT_EQ(CollectHostData(area_, false, true), 0u);
  EXPECT_EQ(Stored(u"TornelHost\\Host\\Component\\CPUUsage", u"CPUUsage000").size(), cpu_usage_row::kSize);
}

// Also pins the order of the writers: SoftwareRevisions comes before the trap data and is stored,
// while the critical update data and the CPU rows come after it and are not.
TEST_F(CollectionPassTest, AMissingKeyEndsThePassWithItsError) {
  ASSERT_EQ(Prepare(), 0u);
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + kGenericTrapKey);
  EXPECT_EQ(CollectHostData(area_, true, false), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Stored(u"TornelHost\\Host", u"SoftwareRevisions").size(), rev::kFullSize);
  EXPECT_TRUE(Stored(kCriticalSoftwareUpdateKey, u"CriticalSoftwareUpdateData").empty());
  EXPECT_TRUE(Stored(u"TornelHost\\Host\\Component\\CPUUsage", u"CPUUsage000").empty());
  // The failed pass was the first all the same: the next one writes no CPU rows without a sample.
  ASSERT_EQ(CollectHostData(area_, false, true), 0u);
  // The pass above returned 0 although the trap key is still gone, because a periodic pass does
  // not write the trap data.
  EXPECT_TRUE(Stored(u"TornelHost\\Host\\Component\\CPUUsage", u"CPUUsage000").empty());
}

TEST_F(CollectionPassTest, ThePassTakesTheClientFilesOnlyUnderTheMutex) {
  ASSERT_EQ(Prepare(), 0u);
  RegKey settings;
  ASSERT_TRUE(settings.Create(HKEY_LOCAL_MACHINE, kSettingsKey, REG_OPTION_NON_VOLATILE));
  ASSERT_TRUE(settings.SetValue(u"ClientIni", u"yes", REG_SZ));
  const std::string folder = HostFolder("C:\\Windows\\System32\\kpzmgmt\\kpzdata");
  WriteFile(folder + "/pc1.ini", "[ClientData]\nComputerName=PC1\nGUID=01\n");
  // Another thread holds the mutex (a SET 1127 removing a client): the pass leaves the file for later.
  // The clock runs fast for the pass's 13 s wait.
  ASSERT_TRUE(winhost::clock::UseScaledClock(10000));
  const std::u16string name = HostMutexName();
  // TRUE makes this thread the owner at once. A mutex can be taken again by the thread that owns
  // it, so the pass has to run on another thread to be kept out; on this one its wait would
  // succeed immediately.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  std::thread pass([&] { EXPECT_EQ(CollectHostData(area_, false, true), 0u); });
  pass.join();
  EXPECT_TRUE(std::filesystem::exists(folder + "/pc1.ini"));
  // Only the owning thread can release the mutex, so this happens here and not in the pass's
  // thread. The next pass can then run on this thread.
  ASSERT_TRUE(ReleaseMutex(mutex));
  ASSERT_EQ(CollectHostData(area_, false, true), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder + "/pc1.ini")) << "taken in once the mutex was free";
  CloseHandle(mutex);
}

TEST_F(CollectionPassTest, AnApplianceWritesItsOwnGroup) {
  std::filesystem::create_directories(root_.path() + "/drives/c/TORNEL");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before anything reads it. The INI must exist before Prepare, which creates the appliance keys
  // only on an appliance.
  std::ofstream(root_.path() + "/drives/c/TORNEL/ZEBINFO.INI") << "[KpzAppliance]\r\nProductName=Box 7\r\n";
  ResetApplianceForTesting();
  ASSERT_EQ(Prepare(), 0u);
  ASSERT_EQ(CollectHostData(area_, true, false), 0u);
  // The same layout as the host's record, with arc 21 and condition 1; the period is again 120
  // seconds.
  EXPECT_EQ(Stored(u"TornelHost\\Appliance", u"MibStats"), (std::vector<BYTE>{21, 1, 120, 0, 0, 0}));
  const std::vector<BYTE> revisions = Stored(u"TornelHost\\Appliance", u"SoftwareRevisions");
  ASSERT_EQ(revisions.size(), rev::kFullSize);
  EXPECT_EQ(std::vector<BYTE>(revisions.begin(), revisions.begin() + 3), (std::vector<BYTE>{1, 0, 0}));
  const std::vector<BYTE> misc = Stored(apli_misc::kKey, u"ApliMisc");
  ASSERT_EQ(misc.size(), apli_misc::kSize);
  EXPECT_EQ(records::GetU32(misc.data()), 0xFFFFFFFFu) << "no ProductId";
  EXPECT_EQ(records::GetText(misc.data() + apli_misc::kProductName, apli_misc::kProductNameSize), "Box 7");

  // Opening the stream truncates the file, so ProductName is gone and only ProductId remains. The
  // record must then carry 77 and the default product name.
  std::ofstream(root_.path() + "/drives/c/TORNEL/ZEBINFO.INI") << "[KpzAppliance]\r\nProductId=77\r\n";
  const apli_misc::Record record = ReadApliMisc();
  EXPECT_EQ(records::GetU32(record.data()), 77u);
  EXPECT_EQ(records::GetText(record.data() + apli_misc::kProductName, apli_misc::kProductNameSize),
            "Tornel Appliance");
}

}  // namespace
}  // namespace dunmore
