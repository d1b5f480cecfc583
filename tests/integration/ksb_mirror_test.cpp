// The bridge service's refresh against the processor simulator on the sample machine: the thirteen
// group headers as the served MIB file says with the poll interval in force, a changed MIB that shows
// after the next refresh, names in full form that give the same bytes, a silent processor that cuts
// the refresh short (records kept, CollectionAge kept, the next pass refreshes), and a notification
// stored as a trap record. Then the shipped service "ksb" under the service manager: its headers, a
// change served while it runs, and one trap stored by both writers (tlr and ksb) in the same form.
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/byte_layout.h"
#include "agentx/pdu.h"
#include "common/mib_store.h"
#include "common/regkey.h"
#include "common/trap_store.h"
#include "ksb/mirror/agentx_requests.h"
#include "ksb/mirror/mirror_engine.h"
#include "ksb/service/poll_loop.h"
#include "ksb/service/settings.h"
#include "mpc/kpzci.h"
#include "outside/xmc/process.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/testing/host_root.h"
#include "tests/integration/ksb_service_process.h"
#include "tests/integration/tlr_service_process.h"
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

const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

std::u16string GroupPath(const WCHAR* key) {
  return std::u16string(kMibStoreKey) + u"\\" + key;
}

// What the thirteen headers in the registry differ in from `sample` with `interval` in force; empty
// when they agree.
std::string HeaderDifferences(const std::map<std::string, long>& sample, DWORD interval) {
  std::ostringstream out;
  for (const GroupHeader& header : kGroupHeaders) {
    const std::string g = std::to_string(header.arc);
    RegKey key(HKEY_LOCAL_MACHINE, GroupPath(header.key), KEY_READ);
    BYTE stats[16] = {};
    DWORD size = sizeof(stats);
    if (!key.GetValue(kMibStatsValue, stats, size)) {
      out << "group " << g << ": no MibStats\n";
      continue;
    }
    const auto condition = sample.find(g + ".1.3.0");
    const BYTE expected_condition = condition == sample.end() ? 0 : static_cast<BYTE>(condition->second);
    if (size != 6 || stats[0] != header.arc || stats[1] != expected_condition ||
        AxGetU32(stats + 2) != interval)
      out << "group " << g << ": MibStats " << size << " bytes, arc " << int{stats[0]} << ", condition "
          << int{stats[1]} << " (expected " << int{expected_condition} << "), interval "
          << AxGetU32(stats + 2) << " (expected " << interval << ")\n";
    for (const auto& [item, name] :
         {std::pair{".1.1.0", kRevMajorValue}, std::pair{".1.2.0", kRevMinorValue}}) {
      const auto expected = sample.find(g + item);
      const DWORD want = expected == sample.end() ? 0u : static_cast<DWORD>(expected->second);
      DWORD value = 0xFFFFFFFF;
      if (!key.GetValue(name, value) || value != want)
        out << "group " << g << item << ": " << value << " (expected " << want << ")\n";
    }
  }
  return out.str();
}

// The sample's MIB file with group 1's RevMinor and condition changed, written to `path`; `sample`
// changed alike.
void WriteChangedMib(const std::string& path, std::map<std::string, long>& sample) {
  std::ifstream in(std::string(TORNEL_SOURCE_DIR) + "/machines/sample/xmc_mib.snmpwalk");
  std::ofstream out(path);
  const std::map<std::string, long> changes = {{"1.1.2.0", 77}, {"1.1.3.0", 4}};
  std::string line;
  while (std::getline(in, line)) {
    for (const auto& [oid, value] : changes) {
      const std::string start = kTornel + "." + oid + " = INTEGER: ";
      if (line.rfind(start, 0) == 0) line = start + std::to_string(value);
    }
    out << line << "\n";
  }
  for (const auto& [oid, value] : changes)
    sample[oid] = value;
}

// Every value of the thirteen group keys: type and bytes, by key and name.
std::map<std::string, std::vector<BYTE>> HeaderBytes() {
  std::map<std::string, std::vector<BYTE>> values;
  for (const GroupHeader& header : kGroupHeaders) {
    RegKey key(HKEY_LOCAL_MACHINE, GroupPath(header.key), KEY_READ);
    for (const WCHAR* name : {kMibStatsValue, kRevMajorValue, kRevMinorValue}) {
      DWORD type = 0;
      std::vector<BYTE> data(64);
      DWORD size = static_cast<DWORD>(data.size());
      if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) continue;
      data.resize(size);
      data.insert(data.begin(), static_cast<BYTE>(type));
      values[std::to_string(header.arc) + "/" + winhost::WideToUtf8(name)] = data;
    }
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
  EXPECT_EQ(HeaderDifferences(sample, 60), "");
}

TEST_F(KsbMirrorTest, AChangedMibShowsAfterTheNextRefresh) {
  auto sample = SampleIntegers();
  RegKey(HKEY_LOCAL_MACHINE, kParametersKey).SetValue(kPollIntervalValue, DWORD{60});
  BridgePoller poller(transport_.get());
  Store().SetValue(kCollectionAgeValue, DWORD{61});
  ASSERT_TRUE(poller.Pass().refreshed);
  ASSERT_EQ(HeaderDifferences(sample, 60), "");

  const std::string changed = root_.path() + "/changed_mib.snmpwalk";
  auto served = sample;
  WriteChangedMib(changed, served);
  ASSERT_EQ(simulator_.Command("mib-load " + changed).rfind("ok", 0), 0u);
  // Not yet due: the registry still shows the old values.
  Store().SetValue(kCollectionAgeValue, DWORD{30});
  EXPECT_FALSE(poller.Pass().refreshed);
  EXPECT_EQ(HeaderDifferences(sample, 60), "");
  // The next refresh shows the change.
  Store().SetValue(kCollectionAgeValue, DWORD{61});
  ASSERT_TRUE(poller.Pass().refreshed);
  EXPECT_EQ(HeaderDifferences(served, 60), "");
}

TEST_F(KsbMirrorTest, NamesInFullFormGiveTheSameBytes) {
  BridgePoller poller(transport_.get());
  Store().SetValue(kCollectionAgeValue, DWORD{1000});
  ASSERT_TRUE(poller.Pass().refreshed);
  const auto prefixed = HeaderBytes();
  ASSERT_EQ(prefixed.size(), 3 * kGroupHeaderCount);

  // Start from nothing, so that every value is written again from the full-form answers.
  ASSERT_TRUE(RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kMibStoreKey));
  ASSERT_EQ(simulator_.Command("bridge-names full"), "ok\n");
  // The answers name their object in full form now: n_subid 11, prefix 0 for tornel.1.1.2.0.
  const DWORD ids[] = {1, TORNEL_ENTERPRISE, 1, 1, 2};
  std::vector<BYTE> pdu(kAxPduBufferSize), reply(kAxPduBufferSize);
  BuildAgentxGet(ids, std::size(ids), pdu.data());
  ASSERT_EQ(transport_->Request(pdu.data(), reply.data()), 0u);
  EXPECT_EQ(reply[kAxHeaderSize + 8 + 4], 11);
  EXPECT_EQ(reply[kAxHeaderSize + 8 + 5], 0);
  Store().SetValue(kCollectionAgeValue, DWORD{1000});
  ASSERT_TRUE(poller.Pass().refreshed);
  EXPECT_EQ(HeaderBytes(), prefixed);

  // And back: the prefix form (tornel is 1.3.6.1.4 + 1.E: six sub-identifiers after the prefix).
  EXPECT_EQ(simulator_.Command("bridge-names short"), "error: usage: bridge-names full|prefix\n");
  ASSERT_EQ(simulator_.Command("bridge-names prefix"), "ok\n");
  ASSERT_EQ(transport_->Request(pdu.data(), reply.data()), 0u);
  EXPECT_EQ(reply[kAxHeaderSize + 8 + 4], 6);
  EXPECT_EQ(reply[kAxHeaderSize + 8 + 5], 4);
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

namespace service {

using tlr_service_test::ChildProcess;
using tlr_service_test::WaitFor;

// The records of the trap store by value name.
std::map<std::u16string, std::vector<BYTE>> TrapRecords() {
  std::map<std::u16string, std::vector<BYTE>> records;
  RegKey key(HKEY_LOCAL_MACHINE, kTrapStoreKey, KEY_READ);
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD length = static_cast<DWORD>(std::size(name));
    std::vector<BYTE> data(8192);
    DWORD size = static_cast<DWORD>(data.size());
    if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS)
      break;
    data.resize(size);
    records[std::u16string(name, length)] = std::move(data);
  }
  return records;
}

// The bindings of the first trap tornel.0.`number` in `xmcsim traps`, as "OID = TYPE: value" lines,
// without sysUpTime.0 and snmpTrapOID.0 (the notify command puts those first itself); empty when none.
std::vector<std::string> TrapBindings(const std::string& traps, DWORD number) {
  std::istringstream lines(traps);
  std::string line;
  std::vector<std::string> block;
  bool wanted = false;
  const std::string trap_oid = ".1.3.6.1.6.3.1.1.4.1.0 = OID: " + kTornel + ".0." + std::to_string(number);
  while (std::getline(lines, line)) {
    if (line.rfind("trap ", 0) == 0) {
      if (wanted) break;
      block.clear();
      continue;
    }
    if (line == trap_oid) {
      wanted = true;
    } else if (line.rfind(".1.3.6.1.2.1.1.3.0 ", 0) != 0 && line.rfind(".1.3.6.1.6.3.1.1.4.1.0 ", 0) != 0) {
      block.push_back(line);
    }
  }
  return wanted ? block : std::vector<std::string>{};
}

class KsbMirrorServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    setenv("WINHOST_TIME_SCALE", "20", 1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
  }
  void TearDown() override {
    ksb_.Stop();
    simulator_.Stop();
    unsetenv("WINHOST_TIME_SCALE");
  }
  void StartKsb(std::optional<DWORD> poll_interval = std::nullopt) {
    ASSERT_EQ(ksb_.Start(poll_interval), "");
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  ksb_service_test::ShippedKsb ksb_{root_, simulator_};
};

TEST_F(KsbMirrorServiceTest, TheServiceWritesTheHeadersAndFollowsAChangedMib) {
  auto sample = SampleIntegers();
  StartKsb(10);
  // No CollectionAge at start: the first pass refreshes.
  EXPECT_TRUE(WaitFor([&] { return HeaderDifferences(sample, 10).empty(); }))
      << HeaderDifferences(sample, 10);

  // Refreshed every 10 s of platform time (half a second here): the change shows.
  const std::string changed = root_.path() + "/changed_mib.snmpwalk";
  WriteChangedMib(changed, sample);
  ASSERT_EQ(simulator_.Command("mib-load " + changed).rfind("ok", 0), 0u);
  EXPECT_TRUE(WaitFor([&] { return HeaderDifferences(sample, 10).empty(); }))
      << HeaderDifferences(sample, 10);
}

TEST_F(KsbMirrorServiceTest, OneTrapStoredByBothWritersDiffersOnlyInLengthIdsAndUpTime) {
  // tlr stores its own trap tornel.0.9001 (once, in its first collection) and sends it to the processor.
  setenv("TLR_SAMPLE_TRAPS", "1", 1);
  setenv("TLR_SAMPLE_INTERVAL", "3600", 1);
  ChildProcess tlr("tlr_sample_host", {"/debug"}, root_.path() + "/tlr.out");
  ASSERT_TRUE(tlr.started());
  std::vector<std::string> bindings;
  ASSERT_TRUE(WaitFor([&] {
    bindings = TrapBindings(simulator_.Command("traps"), 9001);
    return !bindings.empty() && TrapRecords().size() == 1;
  })) << simulator_.Command("traps")
      << tlr.Output();
  const auto from_tlr = TrapRecords();
  ASSERT_EQ(from_tlr.size(), 1u);

  // The processor sends the same trap, with the bindings it received, to ksb.
  StartKsb();
  std::string command = "notify 9001";
  for (const std::string& binding : bindings)
    command += " " + binding;
  ASSERT_EQ(simulator_.Command(command), "ok answered 1\n") << command;
  ASSERT_TRUE(WaitFor([&] { return TrapRecords().size() == 2; })) << TrapRecords().size();
  auto records = TrapRecords();
  const std::vector<BYTE> tlr_record = records[from_tlr.begin()->first];
  records.erase(from_tlr.begin()->first);
  const std::vector<BYTE> ksb_record = records.begin()->second;
  ASSERT_EQ(tlr_record.size(), kTrapRecordSize);
  ASSERT_EQ(ksb_record.size(), kTrapRecordSize);

  // ksb keeps the PDU length at 4 (tlr: zero), the processor's transaction and packet ids at 16-23
  // (tlr: zero) and the processor's up time at 52; every other byte is the same.
  std::ostringstream differences;
  for (std::size_t i = 0; i < kTrapRecordSize; ++i) {
    const bool may_differ = (i >= 4 && i < 8) || (i >= 16 && i < 24) || (i >= 52 && i < 56);
    if (!may_differ && tlr_record[i] != ksb_record[i])
      differences << "byte " << i << ": tlr " << int{tlr_record[i]} << ", ksb " << int{ksb_record[i]} << "\n";
  }
  EXPECT_EQ(differences.str(), "");
  EXPECT_EQ(AxGetU32(tlr_record.data() + 4), 0u);
  EXPECT_EQ(AxGetU32(ksb_record.data() + 4), 20 + AxGetU32(ksb_record.data() + 24));
  EXPECT_EQ(AxGetU32(ksb_record.data() + kTrapRecordTrapNumber), 9001u);
  tlr.Stop(SIGINT);
}

}  // namespace service

}  // namespace
