// The shipped bridge service against the processor simulator on the sample machine: every record of
// the standard-equipment, system, drive-array, health, storage-box, remote-management-board and host
// mirrors holds what the sample's MIB file says (read with the simulator's own reader, decoded through
// common/records), also with the health lines the sample lacks (NVDIMMs, an interlock failure, event
// data longer than a record keeps); a MIB loaded while it runs shows after the next refresh; a
// processor that falls silent in the middle of a refresh leaves every record whole (the old one or the
// new one; "LastCriticalErr" the old one with the shares already refreshed), and the next refresh
// completes.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/records/health.h"
#include "common/records/record_bytes.h"
#include "common/records/std_equipment.h"
#include "ksb/mirror/testing/mirrored_records.h"
#include "outside/xmc/process.h"
#include "platform/testing/host_root.h"
#include "tests/integration/ksb_service_process.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using namespace ksb_testing;
using tlr_service_test::WaitFor;

const std::string kSampleMib = std::string(TORNEL_SOURCE_DIR) + "/machines/sample/xmc_mib.snmpwalk";
const std::string kHealthExtra =
    std::string(TORNEL_SOURCE_DIR) + "/tests/integration/testdata/xmc_mib_health_extra.snmpwalk";
const std::string kFileTornel = ".1.3.6.1.4.1.32473.";

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<Oid, Cell> Cells(const std::string& text) {
  std::string error;
  auto cells = MibCells(text, &error);
  EXPECT_TRUE(cells) << error;
  return cells ? *cells : std::map<Oid, Cell>{};
}

// The sample's MIB with every mirrored value changed: integers with their lowest bit flipped, texts
// one character longer; the fourth physical drive, the fourth firmware row and the board's fifth log
// entry gone.
std::string ChangedMib(const std::string& sample) {
  std::istringstream in(sample);
  std::ostringstream out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kFileTornel, 0) != 0) {
      out << line << "\n";
      continue;
    }
    const std::string oid = line.substr(kFileTornel.size(), line.find(' ') - kFileTornel.size());
    const bool mirrored = oid.rfind("1.2.", 0) == 0 || oid.rfind("2.2.", 0) == 0 ||
                          oid.rfind("3.2.", 0) == 0 || oid.rfind("6.2.", 0) == 0 ||
                          oid.rfind("8.2.", 0) == 0 || oid.rfind("9.2.", 0) == 0 ||
                          oid.rfind("11.2.", 0) == 0;
    const bool vanished = (oid.rfind("3.2.5.1.1.", 0) == 0 && oid.ends_with(".1.4")) ||
                          (oid.rfind("11.2.14.1.1.", 0) == 0 && oid.ends_with(".4")) ||
                          (oid.rfind("9.2.3.2.1.", 0) == 0 && oid.ends_with(".5"));
    if (vanished) continue;
    const std::size_t colon = line.find(": ");
    if (mirrored && colon != std::string::npos) {
      const std::string type = line.substr(line.find(" = ") + 3, colon - line.find(" = ") - 3);
      const std::string value = line.substr(colon + 2);
      if (type == "INTEGER" || type == "Counter32" || type == "Gauge32") {
        line = line.substr(0, colon + 2) + std::to_string(std::stoll(value) ^ 1);
      } else if (type == "STRING" && value.size() >= 2) {
        line = line.substr(0, line.size() - 1) + "+\"";
      }
    }
    out << line << "\n";
  }
  return out.str();
}

std::string WriteMib(const winhost::testing::TempHostRoot& root, const std::string& name,
                     const std::string& text) {
  const std::string path = root.path() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

class KsbMirrorRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    // Platform time runs 20 times faster for the simulator and the service: a 10 s poll interval
    // refreshes every half second.
    setenv("WINHOST_TIME_SCALE", "20", 1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    sample_ = Cells(ReadText(kSampleMib));
    ASSERT_FALSE(sample_.empty());
    ASSERT_EQ(ksb_.Start(poll_interval_), "");
    EXPECT_TRUE(WaitFor([&] { return MirrorDifferences(sample_).empty(); })) << MirrorDifferences(sample_);
  }
  void TearDown() override {
    ksb_.Stop();
    simulator_.Stop();
    unsetenv("WINHOST_TIME_SCALE");
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  ksb_service_test::ShippedKsb ksb_{root_, simulator_};
  std::map<Oid, Cell> sample_;
  DWORD poll_interval_ = 10;
};

// The silence tests load their MIB between two refreshes: a refresh whose walk of a table straddled
// the load would take some columns from each MIB, which is the processor's data changing under the
// walk rather than a record cut short. A 600 s poll interval (30 s here) leaves the service idle for
// nearly all of the time the load can land in, also where a sanitizer makes each refresh slow.
class KsbMirrorSilenceTest : public KsbMirrorRecordsTest {
 protected:
  KsbMirrorSilenceTest() { poll_interval_ = 600; }
};

TEST_F(KsbMirrorRecordsTest, EveryRecordHoldsTheMibFilesValuesAndFollowsAChange) {
  // The sample itself is checked by SetUp; it lists two processors, a controller with four physical
  // drives, four firmware rows, eight DIMMs, eight system events and two board ports.
  EXPECT_EQ(StoreValues(cpu_record::kSubKey).size(), 2u);
  EXPECT_EQ(StoreValues(u"TornelStorage\\DriveArray\\Physical").size(), 4u);
  EXPECT_EQ(StoreValues(mem_module::kSubKey).size(), 8u);
  EXPECT_EQ(StoreValues(system_event::kSubKey).size(), 8u);
  EXPECT_EQ(StoreValues(u"TornelServer\\RemoteSeerwell\\Component\\Nic\\Config").size(), 2u);
  EXPECT_EQ(StoreValues(nvdimm_info::kSubKey).size(), 0u);

  const std::string changed_text = ChangedMib(ReadText(kSampleMib));
  const auto changed = Cells(changed_text);
  ASSERT_NE(MirrorDifferences(changed), "");
  ASSERT_EQ(
      simulator_.Command("mib-load " + WriteMib(root_, "changed.snmpwalk", changed_text)).rfind("ok", 0), 0u);
  EXPECT_TRUE(WaitFor([&] { return MirrorDifferences(changed).empty(); })) << MirrorDifferences(changed);
  EXPECT_EQ(StoreValues(u"TornelStorage\\DriveArray\\Physical").size(), 3u);
}

TEST_F(KsbMirrorRecordsTest, TheHealthLinesTheSampleLacks) {
  // Two NVDIMMs (indexed by column 2, then column 1), an interlock failure and a ninth event whose
  // 200 octets of data are kept as their first 128.
  const std::string text = ReadText(kSampleMib) + ReadText(kHealthExtra);
  const auto extended = Cells(text);
  ASSERT_NE(MirrorDifferences(extended), "");
  ASSERT_EQ(simulator_.Command("mib-load " + WriteMib(root_, "extended.snmpwalk", text)).rfind("ok", 0), 0u);
  EXPECT_TRUE(WaitFor([&] { return MirrorDifferences(extended).empty(); })) << MirrorDifferences(extended);

  const auto nvdimms = StoreValues(nvdimm_info::kSubKey);
  ASSERT_EQ(nvdimms.size(), 2u);
  const Bytes& first = nvdimms.at(u"NvDimmInfo000");
  EXPECT_EQ(records::GetU32(&first[nvdimm_info::ColumnOffset(2)]), 1u);
  EXPECT_EQ(records::GetU32(&first[nvdimm_info::ColumnOffset(1)]), 2u);
  EXPECT_EQ(StoreValues(interlock_fail::kSubKey).size(), 1u);
  const Bytes event = StoreValues(system_event::kSubKey).at(u"Event008");
  EXPECT_EQ(records::GetU32(&event[system_event::kDataCount]), 128u);
  const Bytes data = MibOctets(extended, Tornel({6, 2, 11, 3, 1, 9, 9}));
  ASSERT_EQ(data.size(), 200u);
  EXPECT_EQ(Bytes(event.begin() + system_event::kData, event.end()), Bytes(data.begin(), data.begin() + 128));
  const Bytes critical = StoreValues(last_critical_err::kSubKey).at(last_critical_err::kValueName);
  EXPECT_EQ(records::GetU32(&critical[last_critical_err::kWord22_1]), 2u);
}

// Loads `text` (the changed MIB and more), waits until `begun` says the refresh has passed a given
// place, then silences the processor. For a second of the silence (20 s of platform time: the
// request in flight times out after 10 s) every record is the sample's or the new one, some of each
// and `during` holds; after the silence the next pass refreshes every record.
void SilenceMidRefresh(xmcsim::SimulatorProcess& simulator, const winhost::testing::TempHostRoot& root,
                       const std::map<Oid, Cell>& sample, const std::string& text,
                       const std::function<bool()>& begun, const std::function<void()>& during) {
  const auto changed = Cells(text);
  ASSERT_EQ(simulator.Command("mib-load " + WriteMib(root, "long.snmpwalk", text)).rfind("ok", 0), 0u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!begun() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(simulator.Command("fault silence 30000").rfind("ok", 0), 0u);

  std::size_t from_sample = 0, from_changed = 0;
  const auto silent_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < silent_until) {
    const std::string whole = MirrorDifferencesFromBoth(sample, changed, &from_sample, &from_changed);
    ASSERT_EQ(whole, "");
    during();
  }
  EXPECT_GT(from_sample, 0u) << "the silence came after the refresh";
  EXPECT_GT(from_changed, 0u);
  EXPECT_TRUE(WaitFor([&] { return MirrorDifferences(changed).empty(); })) << MirrorDifferences(changed);
}

TEST_F(KsbMirrorSilenceTest, ASilentProcessorMidRefreshKeepsEveryRecordWhole) {
  // The changed MIB with a cache table of 4000 rows (24001 exchanges): the refresh spends long enough
  // in that walk for the processor to fall silent in the middle of it.
  std::string text = ChangedMib(ReadText(kSampleMib));
  for (DWORD column = 1; column <= 6; ++column)
    for (DWORD row = 0; row < 4000; ++row)
      text += kFileTornel + "1.2.2.3.1." + std::to_string(column) + "." + std::to_string(row / 4) + "." +
              std::to_string(row % 4 + 10) +
              " = INTEGER: " + std::to_string(column == 2 ? row % 4 + 10 : row) + "\n";
  const Bytes new_status = ExpectedRecord(MirroredRecord("cpuStatus"), Cells(text));
  ASSERT_NE(new_status, ExpectedRecord(MirroredRecord("cpuStatus"), sample_));
  // The refresh has begun once the processor status shows the new value.
  SilenceMidRefresh(
      simulator_, root_, sample_, text,
      [&] { return StoreValues(cpu_status::kSubKey)[cpu_status::kValueName] == new_status; }, [] {});
}

TEST_F(KsbMirrorSilenceTest, ASilentProcessorBetweenTheCriticalErrWritersKeepsTheRecordsShares) {
  // The changed MIB with 1700 memory boards (23801 exchanges): the processor falls silent after the
  // memory share of "LastCriticalErr" was written and before the failures' share.
  std::string text = ChangedMib(ReadText(kSampleMib));
  for (DWORD column = 1; column <= mem_board::kColumns; ++column)
    for (DWORD board = 3; board <= 1700; ++board)
      text += kFileTornel + "6.2.14.12.1." + std::to_string(column) + "." + std::to_string(board) +
              " = INTEGER: " + std::to_string(column == 1 ? board : column) + "\n";
  const auto changed = Cells(text);
  // The record with the memory share from `memory_from` and the other shares from the sample: between
  // the two writers, the memory share is the new one.
  const RecordView& memory = MirroredRecord("LastCriticalErr (memory)");
  const auto critical_err = [&](const std::map<Oid, Cell>& memory_from) {
    Bytes record(last_critical_err::kSize, 0);
    for (const RecordView& share : MirroredRecords()) {
      if (!share.shares_record) continue;
      const Bytes values = ExpectedRecord(share, &share == &memory ? memory_from : sample_);
      for (const FieldView& field : share.fields)
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(field.offset), field.width,
                    record.begin() + static_cast<std::ptrdiff_t>(field.offset));
    }
    return record;
  };
  const Bytes between = critical_err(changed);
  ASSERT_NE(between, critical_err(sample_));
  const auto stored = [] { return StoreValues(last_critical_err::kSubKey)[last_critical_err::kValueName]; };
  SilenceMidRefresh(
      simulator_, root_, sample_, text, [&] { return stored() == between; },
      [&] { ASSERT_EQ(stored(), between) << "LastCriticalErr changed while the processor was silent"; });
}

}  // namespace
