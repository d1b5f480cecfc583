// The bridge service's refresh against the processor simulator on the sample machine: the thirteen
// group headers as the served MIB file says with the poll interval in force, a silent processor that
// cuts the refresh short (records kept, CollectionAge kept, the next pass refreshes), and a
// notification stored as a trap record.
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "agentx/byte_layout.h"
#include "common/mib_store.h"
#include "common/regkey.h"
#include "common/trap_store.h"
#include "ksb/mirror/mirror_engine.h"
#include "ksb/service/poll_loop.h"
#include "ksb/service/settings.h"
#include "mpc/kpzci.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

constexpr double kTimeScale = 20;

// The INTEGER objects of the sample's MIB file, by OID text below the enterprise ("19.1.3.0").
std::map<std::string, long> SampleIntegers() {
  std::map<std::string, long> values;
  std::ifstream file(std::string(TORNEL_SOURCE_DIR) + "/machines/sample/xmc_mib.snmpwalk");
  const std::string prefix = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".";
  const std::string marker = " = INTEGER: ";
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    const std::string oid = line.substr(0, at);
    if (oid.find(' ') != std::string::npos || oid.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(at + marker.size());
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
      value.pop_back();
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0') continue;
    values[oid.substr(prefix.size())] = number;
  }
  return values;
}

class KsbMirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WINHOST_TIME_SCALE", "20", 1);
    winhost::clock::UseScaledClock(kTimeScale);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    KpzCiInitialize(nullptr);
    transport_ = CreateBridgeTransport();
  }
  void TearDown() override {
    transport_.reset();
    KpzCiTerminate();
  }
  static std::u16string GroupPath(const WCHAR* key) { return std::u16string(kMibStoreKey) + u"\\" + key; }
  RegKey Store() { return RegKey(HKEY_LOCAL_MACHINE, kMibStoreKey); }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  std::unique_ptr<AXTRANSPORT_KSB> transport_;
};

TEST_F(KsbMirrorTest, GroupHeadersFollowTheServedMibAndThePollInterval) {
  const auto sample = SampleIntegers();
  ASSERT_FALSE(sample.empty());
  RegKey(HKEY_LOCAL_MACHINE, kParametersKey).SetValue(kPollIntervalValue, DWORD{60});
  BridgePoller poller(transport_.get());
  Store().SetValue(kCollectionAgeValue, DWORD{61});
  ASSERT_TRUE(poller.Pass().refreshed);
  for (const GroupHeader& header : kGroupHeaders) {
    const std::string g = std::to_string(header.arc);
    SCOPED_TRACE(g);
    RegKey key(HKEY_LOCAL_MACHINE, GroupPath(header.key), KEY_READ);
    BYTE stats[16] = {};
    DWORD size = sizeof(stats);
    ASSERT_TRUE(key.GetValue(kMibStatsValue, stats, size));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(stats[0], header.arc);
    const auto condition = sample.find(g + ".1.3.0");
    EXPECT_EQ(stats[1], condition == sample.end() ? 0 : static_cast<BYTE>(condition->second));
    EXPECT_EQ(AxGetU32(stats + 2), 60u);
    for (const auto& [item, name] :
         {std::pair{".1.1.0", kRevMajorValue}, std::pair{".1.2.0", kRevMinorValue}}) {
      const auto expected = sample.find(g + item);
      DWORD value = 0xFFFFFFFF;
      EXPECT_TRUE(key.GetValue(name, value));
      EXPECT_EQ(value, expected == sample.end() ? 0u : static_cast<DWORD>(expected->second));
    }
  }
}

TEST_F(KsbMirrorTest, ASilentProcessorCutsTheRefreshShortAndTheNextPassRefreshes) {
  BridgePoller poller(transport_.get());
  Store().SetValue(kCollectionAgeValue, DWORD{1000});
  ASSERT_TRUE(poller.Pass().refreshed);
  RegKey osperf(HKEY_LOCAL_MACHINE, GroupPath(u"TornelHost\\OsPerf"), KEY_READ);
  DWORD major = 0;
  ASSERT_TRUE(osperf.GetValue(kRevMajorValue, major));

  // Silent for 30 s of platform time: the first request of the refresh gets no answer.
  ASSERT_EQ(simulator_.Command("fault silence 30000").rfind("ok", 0), 0u);
  Store().SetValue(kCollectionAgeValue, DWORD{1000});
  EXPECT_FALSE(poller.Pass().refreshed);
  DWORD age = 0;
  RegKey store = Store();
  EXPECT_TRUE(store.GetValue(kCollectionAgeValue, age));
  EXPECT_EQ(age, 1000u);
  DWORD kept = 0;
  EXPECT_TRUE(osperf.GetValue(kRevMajorValue, kept));
  EXPECT_EQ(kept, major);

  ASSERT_EQ(simulator_.Command("fault clear").rfind("ok", 0), 0u);
  bool refreshed = false;
  for (int i = 0; i < 20 && !refreshed; ++i)
    refreshed = poller.Pass().refreshed;
  EXPECT_TRUE(refreshed);
}

TEST_F(KsbMirrorTest, ANotificationBecomesATrapRecord) {
  RegKey(HKEY_LOCAL_MACHINE, kParametersKey).SetValue(kTrapPollCycleValue, DWORD{0});
  BridgePoller poller(transport_.get());
  ASSERT_TRUE(poller.Pass().connected);
  auto answered = std::async(std::launch::async, [this] { return simulator_.Command("notify 9001"); });
  std::size_t traps = 0;
  for (int i = 0; i < 40 && traps == 0; ++i)
    traps = poller.Pass().traps;
  EXPECT_EQ(answered.get(), "ok answered 1\n");
  ASSERT_EQ(traps, 1u);
  RegKey key(HKEY_LOCAL_MACHINE, kTrapStoreKey, KEY_READ);
  WCHAR name[256];
  DWORD length = static_cast<DWORD>(std::size(name));
  std::vector<BYTE> record(8192);
  DWORD size = static_cast<DWORD>(record.size());
  DWORD type = 0;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, &type, record.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(size, kTrapRecordSize);
  EXPECT_EQ(AxGetU32(record.data() + 104), 9001u);
  EXPECT_EQ(record[9], 12) << "a Notify PDU";
}

}  // namespace
