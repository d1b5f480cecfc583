// The whole road of the remote-management-board and rack groups: the processor simulator serving the
// sample's MIB file -> the shipped bridge service mirroring the board's objects -> the rows nothing in
// the package writes, imported -> bexley in snmpsvc behind net-snmp's snmpd -> snmpwalk. The board's
// walk is testdata/bexley_remote_board_walk.txt: each line whose object the MIB file holds is the file's
// line, the others are listed here with the reason the agent answers them. The rack group has no
// processor data: with the rack rows imported it walks as testdata/bexley_rack_walk.txt. Then the SETs
// of the board's writable items reach morvane, and of the rack's column 23 ockley.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ksb/mirror/testing/mirrored_records.h"
#include "tests/integration/bridge_chain.h"
#include "tests/integration/walk_against_mib.h"
#include "tornel_config.h"

namespace {

using walk_testing::Difference;
using walk_testing::Reason;

constexpr char kCommunity[] = "boardchain";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kSampleMib = std::string(TORNEL_SOURCE_DIR) + "/machines/sample/xmc_mib.snmpwalk";
const std::string kBoardRows = std::string(TORNEL_SOURCE_DIR) + "/agents/bexley/testdata/board-rows.reg";
const std::string kRackRows = std::string(TORNEL_SOURCE_DIR) + "/agents/bexley/testdata/rack-rows.reg";
constexpr char16_t kSettingsKey[] = u"SYSTEM\\CurrentControlSet\\Services\\KzMgServ\\KPZSNMP";

// Why a walked object that the MIB file does not hold is answered as it is.
constexpr Reason kNotFromTheMib[] = {
    {"9.2.1.4.1.0", "the group's poll interval, which the bridge service stores in MibStats"},
    {"9.2.2.11.0", "always seven zero bytes"},
    {"9.2.3.1.0", "the number of rows of the event log the agent loaded"},
    {"9.2.4.1.1.", "the communication table: the fixture's modem row (nothing in the package writes it)"},
    {"9.2.5.3.1.1.", "the IPv6 configuration: the fixture's row (nothing in the package writes it)"},
    {"9.2.5.3.1.2.", "the IPv6 configuration: the fixture's row"},
};

// Objects the agent answers apart from the MIB file's line, with the reason.
const Difference kAnsweredApart[] = {
    {"9.2.2.31.0",
     "Hex-STRING: 78 6D 63 2D 74 6E 6C 2D 73 72 76 2D 30 31 37 2E 65 78 61 6D 70 6C 65 2E 63 6F 6D 00 00 00",
     "the 30 octets the bridge service stores, zeros after the name included"},
};

class BoardRackChainTest : public chain_test::BridgeChainTest {
 protected:
  BoardRackChainTest() : BridgeChainTest(kCommunity) {}
  void SetUp() override {
    if (!StartChain({"snmpd", "snmpwalk", "snmpset"})) return;
    std::string error;
    auto sample = ksb_testing::MibFileCells(kSampleMib, &error);
    ASSERT_TRUE(sample) << error;
    ASSERT_TRUE(tlr_service_test::WaitFor([&] {
      return ksb_testing::MirrorDifferences(*sample, ksb_testing::Part::kRemoteBoard).empty();
    })) << ksb_testing::MirrorDifferences(*sample, ksb_testing::Part::kRemoteBoard);
    for (const std::string& rows : {kBoardRows, kRackRows}) {
      const auto imported = tlr_service_test::RunTool(root_, {"reg", "import", rows});
      ASSERT_EQ(imported.exit_code, 0) << imported.output;
    }
    const DWORD on = 1;
    snmpsvc_test::SetValue(kSettingsKey, u"SetsEnabled", REG_DWORD, &on, sizeof(on));
    const DWORD timeout = 600000;  // ten minutes of the service's clock
    snmpsvc_test::SetValue(kSettingsKey, u"TimeOut", REG_DWORD, &timeout, sizeof(timeout));
  }

  std::vector<std::string> Walk(const std::string& arc) {
    return walk_testing::Walk(manager_, kTornel + arc);
  }
  std::string Calls(const std::string& library) {
    return snmpsvc_test::ReadFile(root_.path() + "/setlibs/" + library + ".jsonl");
  }
};

TEST_F(BoardRackChainTest, BothGroupsWalkAsTheirSourcesSay) {
  ASSERT_NO_FATAL_FAILURE(StartSnmpd());
  ASSERT_NO_FATAL_FAILURE(StartService());
  const std::vector<std::string> board = Walk(".9");
  const std::vector<std::string> golden_board = snmpsvc_test::GoldenWalk("bexley_remote_board_walk.txt");
  EXPECT_EQ(board, golden_board) << snmpsvc_test::LinesApart(board, golden_board) << Diagnostics();
  walk_testing::CheckAgainstTheMib(golden_board, kSampleMib, kTornel, "9", kNotFromTheMib, {},
                                   kAnsweredApart);
  const std::vector<std::string> rack = Walk(".22");
  const std::vector<std::string> golden_rack = snmpsvc_test::GoldenWalk("bexley_rack_walk.txt");
  EXPECT_EQ(rack, golden_rack) << snmpsvc_test::LinesApart(rack, golden_rack) << Diagnostics();
}

// snmpset of 9.2.2.18.0 and 9.2.2.13.0 reaches morvane with the item, no instance; of a 2.3.1.1.1
// column 23 cell ockley with 2206 and (23, rack, enclosure); a value of another type, a column that
// takes no SET or an object that is not writable reach neither.
TEST_F(BoardRackChainTest, SetsReachTheirLibraries) {
  ASSERT_NO_FATAL_FAILURE(StartSnmpd());
  ASSERT_NO_FATAL_FAILURE(StartService());
  std::string errors;
  EXPECT_EQ(manager_.Run("snmpset", {kTornel + ".9.2.2.18.0", "s", "ABCDE"}, &errors),
            (std::vector<std::string>{kTornel + ".9.2.2.18.0 = STRING: \"ABCDE\""}))
      << errors << Diagnostics();
  EXPECT_EQ(manager_.Run("snmpset", {kTornel + ".9.2.2.13.0", "i", "5"}, &errors),
            (std::vector<std::string>{kTornel + ".9.2.2.13.0 = INTEGER: 5"}))
      << errors;
  EXPECT_EQ(manager_.Run("snmpset", {kTornel + ".22.2.3.1.1.1.23.1.1", "i", "3"}, &errors),
            (std::vector<std::string>{kTornel + ".22.2.3.1.1.1.23.1.1 = INTEGER: 3"}))
      << errors;
  EXPECT_TRUE(manager_.Run("snmpset", {kTornel + ".9.2.2.18.0", "i", "1"}, &errors).empty());
  EXPECT_TRUE(manager_.Run("snmpset", {kTornel + ".9.2.2.3.0", "i", "1"}, &errors).empty());
  EXPECT_TRUE(manager_.Run("snmpset", {kTornel + ".22.2.3.1.1.1.22.1.1", "i", "1"}, &errors).empty());
  EXPECT_TRUE(manager_.Run("snmpset", {kTornel + ".9.2.5.3.1.0", "s", "fe80::2"}, &errors).empty());
  EXPECT_EQ(
      Calls("morvane"),
      "{\"library\":\"morvane\",\"command\":923,\"instance\":null,\"type\":4,\"value\":\"4142434445\"}\n"
      "{\"library\":\"morvane\",\"command\":918,\"instance\":null,\"type\":2,\"value\":5}\n");
  EXPECT_EQ(Calls("ockley"),
            "{\"library\":\"ockley\",\"command\":2206,\"instance\":\"23.1.1\",\"type\":2,\"value\":3}\n");
}

}  // namespace
