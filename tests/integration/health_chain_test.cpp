// The whole road of the health group: the processor simulator serving the sample's MIB file -> the
// shipped bridge service mirroring the processor's health objects into the MIB store -> bexley in
// snmpsvc behind net-snmp's snmpd -> snmpwalk. The walk is the golden file
// testdata/bexley_health_walk.txt: each line whose object the MIB file holds is the file's line, the
// others are listed here with the reason the agent answers them. Then the same with the health lines
// the sample lacks (NVDIMMs, an interlock failure, event data longer than a record keeps), and the
// SETs of the writable scalars and of the event log reaching fernlea.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ksb/mirror/testing/mirrored_records.h"
#include "outside/xmc/process.h"
#include "tests/integration/ksb_service_process.h"
#include "tests/integration/snmpsvc_peers.h"
#include "tests/integration/walk_against_mib.h"
#include "tornel_config.h"

namespace {

using walk_testing::Difference;
using walk_testing::Reason;

constexpr char kCommunity[] = "healthchain";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kSampleMib = std::string(TORNEL_SOURCE_DIR) + "/machines/sample/xmc_mib.snmpwalk";
const std::string kHealthExtra =
    std::string(TORNEL_SOURCE_DIR) + "/tests/integration/testdata/xmc_mib_health_extra.snmpwalk";
constexpr char16_t kSettingsKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KzMgServ\\KPZSNMP";
constexpr char16_t kFernleaKey[] = u"SOFTWARE\\WinhostStandIns\\fernlea";

// Why a walked object that the MIB file does not hold is answered as it is.
constexpr Reason kNotFromTheMib[] = {
    {"6.2.1.4.1.0", "the group's poll interval, which the bridge service stores in MibStats"},
    {"6.2.2.1.0", "a \"LastCriticalErr\" field that no mirror fills: its zero, not the item's default"},
    {"6.2.2.2.0", "a \"LastCriticalErr\" field that no mirror fills: 0"},
    {"6.2.2.3.0", "a \"LastCriticalErr\" text that no mirror fills: empty"},
    {"6.2.3.1.0", "a \"LastCriticalErr\" field that no mirror fills: 0"},
    {"6.2.3.2.0", "a \"LastCriticalErr\" field that no mirror fills: 0"},
    {"6.2.3.3.0", "a \"LastCriticalErr\" field that no mirror fills: 0"},
    {"6.2.3.5.0", "a \"LastCriticalErr\" field that no mirror fills: 0"},
    {"6.2.5.5.0", "CPR bytes 13 to 16, which the bridge service reserves and leaves zero"},
    {"6.2.5.6.0", "CPR byte 17, reserved by the bridge service: 0"},
    {"6.2.5.16.0", "CPR byte 25, reserved by the bridge service: 0"},
    {"6.2.7.1.0", "a \"LastCriticalErr\" field that no mirror fills: 0"},
    {"6.2.7.3.0", "the 8 \"LastCriticalErr\" bytes that no mirror fills: 8 zero bytes"},
    {"6.2.10.1.0", "no \"IRC\" value (nothing in the package writes it): the default 1"},
    {"6.2.12.1.0", "a \"LastCriticalErr\" field that no mirror fills: 0"},
    {"6.2.12.2.0", "a \"LastCriticalErr\" text that no mirror fills: empty"},
    {"6.2.12.3.0", "a \"LastCriticalErr\" field that no mirror fills: 0"},
    {"6.2.13.1.0", "a \"LastCriticalErr\" field that no mirror fills: 0"},
    {"6.2.13.2.0", "a \"LastCriticalErr\" field that no mirror fills: 0"},
    {"6.2.22.1.0",
     "the NVDIMM condition, which the sample's processor does not answer: its \"LastCriticalErr\" field "
     "stays 0"},
};

// MIB-file objects of the group that the walk does not show, with the reason.
constexpr Reason kNotWalked[] = {
    {"6.2.5.8.0", "the agent has no node for it (the bridge service keeps it at byte 19 of \"cpr\")"},
};

// The subtrees the health lines the sample lacks fall in.
const char* const kExtraSubtrees[] = {"6.2.11", "6.2.21", "6.2.22"};

bool InExtraSubtree(const std::string& line) {
  for (const char* subtree : kExtraSubtrees)
    if (line.rfind(kTornel + "." + subtree + ".", 0) == 0) return true;
  return false;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class HealthChainTest : public snmpsvc_test::ServiceTest {
 protected:
  HealthChainTest() : ServiceTest(kCommunity) {}
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    if (!SetUpPeers({"snmpd", "snmpwalk", "snmpset"})) return;
    UseFastClock();
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    std::string error;
    auto sample = ksb_testing::MibFileCells(kSampleMib, &error);
    ASSERT_TRUE(sample) << error;
    ASSERT_EQ(ksb_.Start(10), "");
    ASSERT_TRUE(tlr_service_test::WaitFor([&] {
      return ksb_testing::MirrorDifferences(*sample, ksb_testing::Part::kHealth).empty();
    })) << ksb_testing::MirrorDifferences(*sample, ksb_testing::Part::kHealth);
    const DWORD on = 1;
    snmpsvc_test::SetValue(kSettingsKey, u"SetsEnabled", REG_DWORD, &on, sizeof(on));
    const DWORD timeout = 600000;  // ten minutes of the service's clock
    snmpsvc_test::SetValue(kSettingsKey, u"TimeOut", REG_DWORD, &timeout, sizeof(timeout));
  }
  void TearDown() override {
    StopService();
    ksb_.Stop();
    simulator_.Stop();
    RestoreTimeScale();
  }

  std::vector<std::string> Walk(const std::string& arc) {
    return walk_testing::Walk(manager_, kTornel + arc);
  }
  std::string FernleaCalls() { return snmpsvc_test::ReadFile(root_.path() + "/setlibs/fernlea.jsonl"); }

  xmcsim::SimulatorProcess simulator_;
  ksb_service_test::ShippedKsb ksb_{root_, simulator_};
};

TEST_F(HealthChainTest, TheGroupWalksAsItsSourcesSay) {
  ASSERT_NO_FATAL_FAILURE(StartSnmpd());
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::vector<std::string> walk = Walk(".6");
  const std::vector<std::string> golden = snmpsvc_test::GoldenWalk("bexley_health_walk.txt");
  EXPECT_EQ(walk, golden) << snmpsvc_test::LinesApart(walk, golden) << Diagnostics();
  walk_testing::CheckAgainstTheMib(golden, kSampleMib, kTornel, "6", kNotFromTheMib, kNotWalked);
}

// The health lines the sample lacks, loaded before the agent first reads: the event log's ninth entry,
// the interlock failure and the NVDIMMs walk as the file says, the event's 200 octets of data cut to the
// 128 a record keeps; the rest of the group walks as the golden file says.
TEST_F(HealthChainTest, TheLinesTheSampleLacks) {
  const std::string extended = root_.path() + "/extended.snmpwalk";
  std::ofstream(extended) << ReadText(kSampleMib) + ReadText(kHealthExtra);
  std::string error;
  const auto cells = ksb_testing::MibFileCells(extended, &error);
  ASSERT_TRUE(cells) << error;
  ASSERT_EQ(simulator_.Command("mib-load " + extended).rfind("ok", 0), 0u);
  ASSERT_TRUE(tlr_service_test::WaitFor([&] {
    return ksb_testing::MirrorDifferences(*cells, ksb_testing::Part::kHealth).empty();
  })) << ksb_testing::MirrorDifferences(*cells, ksb_testing::Part::kHealth);
  ASSERT_NO_FATAL_FAILURE(StartSnmpd());
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::vector<std::string> walk = Walk(".6");

  std::vector<std::string> rest;
  std::vector<std::string> extra;
  for (const std::string& line : walk)
    (InExtraSubtree(line) ? extra : rest).push_back(line);
  std::vector<std::string> golden_rest;
  std::size_t golden_extra = 0;
  for (const std::string& line : snmpsvc_test::GoldenWalk("bexley_health_walk.txt")) {
    if (InExtraSubtree(line)) {
      ++golden_extra;
    } else {
      golden_rest.push_back(line);
    }
  }
  EXPECT_EQ(rest, golden_rest) << snmpsvc_test::LinesApart(rest, golden_rest) << Diagnostics();
  // The ninth event's nine columns, the interlock failure's six and the two NVDIMMs' nineteen each.
  EXPECT_EQ(extra.size(), golden_extra + 9 + 6 + 2 * 19) << Diagnostics();

  // The event's data: the first 128 of its 200 octets.
  const auto data = ksb_testing::MibOctets(*cells, ksb_testing::Tornel({6, 2, 11, 3, 1, 9, 9}));
  ASSERT_EQ(data.size(), 200u);
  std::string kept = "Hex-STRING:";
  for (std::size_t i = 0; i < 128; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof(hex), " %.2X", data[i]);
    kept += hex;
  }
  const Difference cut[] = {
      {"6.2.11.3.1.9.9", kept.c_str(), "a record keeps 128 octets of the event's data"}};
  for (const char* subtree : kExtraSubtrees) {
    std::vector<std::string> lines;
    for (const std::string& line : extra)
      if (line.rfind(kTornel + "." + subtree + ".", 0) == 0) lines.push_back(line);
    walk_testing::CheckAgainstTheMib(lines, extended, kTornel, subtree, kNotFromTheMib, kNotWalked, cut);
  }
}

// snmpset of the writable scalars and of the event log's column 2 reaches fernlea with the item or the
// table's command; a value of another type is refused before it; fernlea's refusal is a genErr.
TEST_F(HealthChainTest, SetsReachFernlea) {
  ASSERT_NO_FATAL_FAILURE(StartSnmpd());
  ASSERT_NO_FATAL_FAILURE(StartService());
  std::string errors;
  EXPECT_EQ(manager_.Run("snmpset", {kTornel + ".6.2.5.1.0", "i", "3"}, &errors),
            (std::vector<std::string>{kTornel + ".6.2.5.1.0 = INTEGER: 3"}))
      << errors << Diagnostics();
  EXPECT_EQ(manager_.Run("snmpset", {kTornel + ".6.2.12.2.0", "s", "abc"}, &errors),
            (std::vector<std::string>{kTornel + ".6.2.12.2.0 = STRING: \"abc\""}))
      << errors;
  EXPECT_EQ(manager_.Run("snmpset", {kTornel + ".6.2.11.3.1.2.7", "i", "3"}, &errors),
            (std::vector<std::string>{kTornel + ".6.2.11.3.1.2.7 = INTEGER: 3"}))
      << errors;
  // A value of another type than the object's, a column that takes no SET, an object that is not
  // writable: nothing reaches fernlea.
  EXPECT_TRUE(manager_.Run("snmpset", {kTornel + ".6.2.12.2.0", "i", "1"}, &errors).empty());
  EXPECT_NE(errors.find("wrongValue"), std::string::npos) << errors;
  EXPECT_TRUE(manager_.Run("snmpset", {kTornel + ".6.2.11.3.1.3.7", "i", "1"}, &errors).empty());
  EXPECT_TRUE(manager_.Run("snmpset", {kTornel + ".6.2.5.2.0", "i", "1"}, &errors).empty());
  // fernlea refuses.
  const DWORD refused = 5;
  snmpsvc_test::SetValue(kFernleaKey, u"Result", REG_DWORD, &refused, sizeof(refused));
  EXPECT_TRUE(manager_.Run("snmpset", {kTornel + ".6.2.5.1.0", "i", "2"}, &errors).empty());
  EXPECT_NE(errors.find("genErr"), std::string::npos) << errors;
  EXPECT_EQ(FernleaCalls(),
            "{\"library\":\"fernlea\",\"command\":6016,\"instance\":null,\"type\":2,\"value\":3}\n"
            "{\"library\":\"fernlea\",\"command\":6082,\"instance\":null,\"type\":4,\"value\":\"616263\"}\n"
            "{\"library\":\"fernlea\",\"command\":6069,\"instance\":\"2.7\",\"type\":2,\"value\":3}\n"
            "{\"library\":\"fernlea\",\"command\":6016,\"instance\":null,\"type\":2,\"value\":2}\n");
}

}  // namespace
