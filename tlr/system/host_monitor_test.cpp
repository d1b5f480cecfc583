// The host monitor threads, pass by pass: heartbeat settings, volume records, the software and driver
// watchers.
#include "tlr/system/host_monitor.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/agentx.h"
#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "platform/base/object.h"
#include "platform/com/com.h"
#include "platform/files/volumes.h"
#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "platform/service/service_db.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "platform/thread/thread.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/blackbox/blackbox_codes.h"
#include "tlr/collect/collect_test_util.h"
#include "tlr/collect/collector_table.h"
#include "tlr/service/parameters.h"
#include "tlr/system/host_steps.h"
#include "tlr/trap/trap_thread.h"

namespace {

using winhost::files::Volume;

struct Record {
  DWORD code;
  std::vector<BYTE> data;
};
std::mutex g_mutex;
std::vector<Record> g_records;
void Observe(DWORD code, const void* data, LONG length) {
  std::lock_guard lock(g_mutex);
  const BYTE* bytes = static_cast<const BYTE*>(data);
  g_records.push_back({code, std::vector<BYTE>(bytes, bytes + (length > 0 ? length : 0))});
}
std::vector<Record> Take() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_records, {});
}
std::vector<DWORD> Codes(const std::vector<Record>& records) {
  std::vector<DWORD> codes;
  for (const Record& r : records)
    codes.push_back(r.code);
  return codes;
}

class HostMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    SetBlackboxRecordObserverForTesting(Observe);
    Take();
    saved_ = g_Parameters;
    // The recorder does not run here: with it disabled, records are offered (and observed) at once.
    g_Parameters.EnableBlackbox = 0;
  }
  void TearDown() override {
    g_Parameters = saved_;
    SetBlackboxRecordObserverForTesting(nullptr);
    SetCollectorTable(nullptr);
    CoUninitialize();
  }
  winhost::testing::TempHostRoot root_;
  TLR_PARAMETERS saved_{};
};

// ---- heartbeat

std::atomic<int> g_sends{0};
void CountSend() {
  g_sends.fetch_add(1);
}

RegKey Heartbeat() {
  RegKey key;
  key.Create(HKEY_LOCAL_MACHINE, kHeartbeatKey, REG_OPTION_NON_VOLATILE);
  return key;
}

// The pass numbers (from 1) at which a test trap went out in `passes` passes.
std::vector<int> SendPasses(int passes) {
  HeartbeatState state;
  std::vector<int> at;
  for (int pass = 1; pass <= passes; ++pass) {
    const int before = g_sends.load();
    HeartbeatPass(state, CountSend);
    for (int i = before; i < g_sends.load(); ++i)
      at.push_back(pass);
  }
  return at;
}

TEST_F(HostMonitorTest, HeartbeatSettings) {
  struct Case {
    const char* name;
    DWORD stop, start, enabled, timeout;
    const char16_t* time_format;  // null: none
    std::vector<int> sends;       // in 30 passes
  } cases[] = {
      {"StopTrap wins", 1, 1, 1, 1, nullptr, {}},
      {"disabled", 0, 1, 0, 1, nullptr, {}},
      {"not started", 0, 0, 1, 1, nullptr, {}},
      // One minute: the first pass, then strictly beyond 60 s, i.e. 65 s later.
      {"minutes by default", 0, 1, 1, 1, nullptr, {1, 14, 27}},
      {"Minute(s)", 0, 1, 1, 1, u"Minute(s)", {1, 14, 27}},
      {"case matters: minutes", 0, 1, 1, 2, u"minute(s)", {1, 26}},
      {"Seconds", 0, 1, 1, 100, u"Seconds", {1, 22}},
      {"Hour(s)", 0, 1, 1, 1, u"Hour(s)", {1}},
      {"Day(s)", 0, 1, 1, 1, u"Day(s)", {1}},
      // A limit under a minute repeats once a minute, not on every pass.
      {"Timeout 0", 0, 1, 1, 0, nullptr, {1, 14, 27}},
      {"10 Seconds", 0, 1, 1, 10, u"Seconds", {1, 14, 27}},
  };
  for (const Case& c : cases) {
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kHeartbeatKey);
    RegKey key = Heartbeat();
    key.SetValue(u"StopTrap", c.stop);
    key.SetValue(u"StartTrap", c.start);
    key.SetValue(u"PeriodicTrapEnabled", c.enabled);
    key.SetValue(u"Timeout", c.timeout);
    key.SetValue(u"PeriodicallySendingTrap", DWORD{7});
    key.SetValue(u"nStartTrap", DWORD{7});
    if (c.time_format != nullptr) key.SetValue(u"TimeFmt", c.time_format, REG_SZ);
    EXPECT_EQ(c.sends, SendPasses(30)) << c.name;
    DWORD sending = 99;
    DWORD start_flag = 99;
    ASSERT_TRUE(key.GetValue(u"PeriodicallySendingTrap", sending));
    ASSERT_TRUE(key.GetValue(u"nStartTrap", start_flag));
    if (c.stop != 0) {
      EXPECT_EQ(7u, sending) << c.name;  // left as it was
    } else {
      EXPECT_EQ(c.start != 0 && c.enabled != 0 ? 1u : 0u, sending) << c.name;
    }
    EXPECT_EQ(c.stop == 0 && c.start != 0 && c.enabled == 0 ? 0u : 7u, start_flag) << c.name;
  }
  // Values of the wrong type or size count as missing: the heartbeat key is created when absent.
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kHeartbeatKey);
  RegKey key = Heartbeat();
  key.SetValue(u"StartTrap", u"1", REG_SZ);
  key.SetValue(u"PeriodicTrapEnabled", DWORD{1});
  key.SetValue(u"Timeout", DWORD{1});
  EXPECT_EQ(std::vector<int>{}, SendPasses(3));
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kHeartbeatKey);
  EXPECT_EQ(std::vector<int>{}, SendPasses(1));
}

TEST(HeartbeatUnits, ExactTexts) {
  EXPECT_EQ(1u, HeartbeatUnitSeconds("Seconds"));
  EXPECT_EQ(60u, HeartbeatUnitSeconds("Minute(s)"));
  EXPECT_EQ(3600u, HeartbeatUnitSeconds("Hour(s)"));
  EXPECT_EQ(86400u, HeartbeatUnitSeconds("Day(s)"));
  EXPECT_EQ(60u, HeartbeatUnitSeconds("seconds"));
  EXPECT_EQ(60u, HeartbeatUnitSeconds(""));
}

class CapturingSession : public TrapSession {
 public:
  bool IsOpen() override { return true; }
  TrapNotifyResult Notify(DWORD count, const BYTE* bindings, DWORD size) override {
    std::lock_guard lock(mutex);
    counts.push_back(count);
    return TrapNotifyResult::kDelivered;
  }
  std::mutex mutex;
  std::vector<DWORD> counts;
};

TEST_F(HostMonitorTest, TestTrapBindings) {
  g_Parameters.EnableTraps = 1;
  g_Parameters.EnableAgentX = 1;
  ASSERT_TRUE(TrapQueueInit());
  CapturingSession session;
  ASSERT_TRUE(TrapThreadStart(&session));
  TrapSessionReady();
  SendHostTestTrap(kHostTestTrap, kHeartbeatTrapText);
  SendHostTestTrap(11000, "ignored");
  EXPECT_TRUE(collecttest::WaitUntil([&] {
    std::lock_guard lock(session.mutex);
    return session.counts.size() == 2;
  }));
  TrapThreadStop();
  TrapQueueTerm();
  // snmpTrapOID.0 then sysName.0, the flags and (11003 only) the text.
  EXPECT_EQ((std::vector<DWORD>{4, 3}), session.counts);
}

// ---- volumes

Volume MakeVolume(const std::string& drive, std::uint64_t size_mb, std::uint64_t free_mb,
                  const std::string& serial = "0000ABCD") {
  Volume v;
  v.drive = drive;
  v.serial = serial;
  v.file_system = "NTFS";
  v.size = size_mb * 1048576;
  v.free = free_mb * 1048576;
  return v;
}

TEST_F(HostMonitorTest, VolumePasses) {
  VolumeSamplerState state;
  Volume none;
  none.drive = "E:";
  none.type = 5;
  ASSERT_TRUE(winhost::files::SetVolumes({MakeVolume("C:", 1000, 600, "11112222"), none}));
  VolumeSamplePass(state);  // first: every disk with a size
  std::vector<Record> records = Take();
  ASSERT_EQ((std::vector<DWORD>{BB_OS_LOGICAL_DISK, BB_OS_LOGICAL_DISK_CHANGE}), Codes(records));
  ASSERT_EQ(kDiskChangeSize, records[1].data.size());
  EXPECT_EQ(40, records[1].data[0]);  // percentage at byte 0, serial behind it
  EXPECT_EQ("11112222", records::GetText(records[1].data.data() + 1, 64));

  VolumeSamplePass(state);
  EXPECT_TRUE(Take().empty()) << "unchanged";

  ASSERT_TRUE(winhost::files::SetVolumes({MakeVolume("c:", 1000, 600, "11112222"), none}));
  VolumeSamplePass(state);
  EXPECT_TRUE(Take().empty()) << "name differing in case";

  ASSERT_TRUE(winhost::files::SetVolumes({MakeVolume("C:", 1000, 590, "11112222"), none}));
  VolumeSamplePass(state);
  records = Take();
  ASSERT_EQ((std::vector<DWORD>{BB_OS_LOGICAL_DISK_CHANGE}), Codes(records)) << "40 -> 41 %";
  EXPECT_EQ(41, records[0].data[0]);

  // More free space than the volume holds: nothing in use, not a wrapped percentage.
  ASSERT_TRUE(winhost::files::SetVolumes({MakeVolume("C:", 1000, 5000, "11112222"), none}));
  VolumeSamplePass(state);
  records = Take();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(0, records[0].data[0]);

  // A volume added: records for all; a long serial is cut to 63 characters.
  const std::string long_serial(100, 'S');
  ASSERT_TRUE(winhost::files::SetVolumes(
      {MakeVolume("C:", 1000, 5000, "11112222"), MakeVolume("D:", 2000, 1000, long_serial), none}));
  VolumeSamplePass(state);
  records = Take();
  ASSERT_EQ((std::vector<DWORD>{BB_OS_LOGICAL_DISK, BB_OS_LOGICAL_DISK, BB_OS_LOGICAL_DISK_CHANGE,
                                BB_OS_LOGICAL_DISK_CHANGE}),
            Codes(records));
  EXPECT_EQ(std::string(63, 'S'), records::GetText(records[3].data.data() + 1, 64));
  EXPECT_EQ(50, records[3].data[0]);
}

TEST_F(HostMonitorTest, PassesBeforeTheHealthLogRunsFindNothing) {
  g_Parameters.EnableBlackbox = 1;  // enabled but not started: records would be dropped
  ASSERT_TRUE(winhost::files::SetVolumes({MakeVolume("C:", 1000, 600)}));
  VolumeSamplerState state;
  VolumeSamplePass(state);
  EXPECT_TRUE(state.disks.empty());
  g_Parameters.EnableBlackbox = 0;
  VolumeSamplePass(state);  // the first pass that counts logs every disk
  EXPECT_EQ((std::vector<DWORD>{BB_OS_LOGICAL_DISK, BB_OS_LOGICAL_DISK_CHANGE}), Codes(Take()));
}

TEST_F(HostMonitorTest, VolumeInterval) {
  EXPECT_EQ(300u, ReadVolumeInterval(kDefaultVolumeIntervalSeconds));
  EXPECT_EQ(42u, ReadVolumeInterval(42));  // missing: keeps its last reading
  RegKey key;
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kTlrParametersKey, REG_OPTION_NON_VOLATILE));
  key.SetValue(kVolumeIntervalValue, DWORD{2});
  EXPECT_EQ(5u, ReadVolumeInterval(300));
  key.SetValue(kVolumeIntervalValue, DWORD{30});
  EXPECT_EQ(30u, ReadVolumeInterval(300));
}

// ---- watchers

class WatcherTest : public HostMonitorTest {
 protected:
  void SetUp() override {
    HostMonitorTest::SetUp();
    table_[0] = &host_;
    table_[1] = &mib2_;
    SetCollectorTable(table_);
    host_.interval = 300;
    mib2_.interval = 300;
  }
  bool BothDue() const { return host_.PendingRequest() == 0 && mib2_.PendingRequest() == 0; }
  collecttest::OperationLog log_;
  collecttest::TestCollector host_{log_, u"KPZHOST", 11};
  collecttest::TestCollector mib2_{log_, u"MIB-2", 0};
  DATACOLLECTOR* table_[3] = {nullptr, nullptr, nullptr};
};

TEST_F(WatcherTest, InstallsSetTheSoftwareEventAndEndWithTheKey) {
  for (const WCHAR* path : {kUninstallKey, kUninstallKey32}) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kSoftwareChangeEvent);
    ASSERT_NE(nullptr, event);
    host_.interval = 300;
    std::atomic<DWORD> ended{0xFFFFFFFF};
    std::thread watcher([&] { ended = WatchUninstallKey(path); });
    // An installer writes its entry; the watcher may arm a little after it starts.
    DWORD wait = WAIT_TIMEOUT;
    for (int attempt = 0; attempt < 50 && wait != WAIT_OBJECT_0; ++attempt) {
      RegKey entry;
      ASSERT_TRUE(entry.Create(HKEY_LOCAL_MACHINE,
                               std::u16string(path) + u"\\Test" + std::u16string(1, u'A' + attempt),
                               REG_OPTION_NON_VOLATILE));
      entry.SetValue(u"DisplayName", u"Test", REG_SZ);
      wait = WaitForSingleObject(event, 200);
    }
    EXPECT_EQ(WAIT_OBJECT_0, wait);
    EXPECT_TRUE(BothDue());
    // The key goes: the watcher ends.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, path));
    watcher.join();
    EXPECT_NE(0u, ended.load());
    CloseHandle(event);
  }
  // A key that is not there: the watcher ends at once.
  EXPECT_NE(0u, WatchUninstallKey(kUninstallKey));
}

TEST_F(WatcherTest, DriversAddedAndRemovedSetTheDriverEvent) {
  // The process set-up has set COM security already; the watcher counts that as success.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                       nullptr, EOAC_NONE, nullptr);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kDriverChangeEvent);
  ASSERT_NE(nullptr, event);
  std::unique_ptr<DriverWatch> watch = DriverWatch::Start();
  ASSERT_NE(nullptr, watch);
  winhost::service::ServiceConfig driver;
  driver.name = u"tstdrv";
  driver.display_name = u"Test driver";
  driver.image_path = u"\\SystemRoot\\System32\\drivers\\tstdrv.sys";
  driver.type = SERVICE_KERNEL_DRIVER;
  ASSERT_EQ(0u, winhost::service::CreateServiceConfig(driver));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 10000));
  EXPECT_TRUE(BothDue());
  host_.interval = 300;
  // The deletion query looks every second too: a driver it never saw cannot go for it.
  Sleep(1500);
  ASSERT_EQ(0u, winhost::service::DeleteServiceConfig(u"tstdrv"));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 10000));
  watch.reset();
  CloseHandle(event);
}

}  // namespace
