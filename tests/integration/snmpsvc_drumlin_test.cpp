// The storage agent as a manager sees it: net-snmp's snmpd as AgentX master, snmpsvc serving drumlin
// (with its engine pelham) as the SNMP service does, and net-snmp's clients.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/integration/snmpsvc_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using snmp_relay_test::ReadFile;

constexpr char kCommunity[] = "drumlintest";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

class SnmpsvcDrumlinTest : public snmpsvc_test::ServiceTest {
 protected:
  SnmpsvcDrumlinTest() : ServiceTest(kCommunity) {}
  void SetUp() override {
    SetUpPeers({"snmpd", "snmpwalk", "snmpbulkwalk", "snmpget", "snmpgetnext", "snmpset"});
  }

  // The agent list entry and, with `store`, the five group headers: as a person imports them.
  void ImportAgent(bool store) {
    const std::string source = std::string(TORNEL_SOURCE_DIR) + "/agents/drumlin/testdata/storage-groups.reg";
    std::string file = source;
    if (!store) {
      // Only the agent's keys: the file up to the MIB store's first key.
      const std::string text = ReadFile(source);
      file = root_.path() + "/agent-only.reg";
      std::ofstream(file) << text.substr(
          0, text.find("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\KSB\\MibStore"));
    }
    const auto result = tlr_service_test::RunTool(root_, {"reg", "import", file});
    ASSERT_EQ(result.exit_code, 0) << result.output;
  }
  void Start() {
    ASSERT_NO_FATAL_FAILURE(StartSnmpd());
    ASSERT_NO_FATAL_FAILURE(StartService());
    ExpectOneLoadedAgent(nlohmann::json::array(
        {kTornel + ".3", kTornel + ".5", kTornel + ".8", kTornel + ".14", kTornel + ".16"}));
  }
};

TEST_F(SnmpsvcDrumlinTest, TheFiveStorageRegionsAnswerAManager) {
  ImportAgent(true);
  Start();
  const std::vector<std::string> walk = manager_.Run("snmpwalk", {kTornel});
  EXPECT_EQ(walk, snmpsvc_test::GoldenWalk("snmpsvc_drumlin_walk.txt")) << Diagnostics();
  EXPECT_EQ(walk.size(), 19u);
  EXPECT_EQ(manager_.Run("snmpbulkwalk", {kTornel}), walk);

  // GETNEXT rolls on from the last object of one region to the first of the next.
  EXPECT_EQ(manager_.Run("snmpgetnext", {kTornel + ".3.2.1.4.1.0"}),
            (std::vector<std::string>{kTornel + ".5.1.1.0 = INTEGER: 1"}));
  EXPECT_EQ(
      manager_.Run("snmpget", {kTornel + ".3.7.0"}),
      (std::vector<std::string>{kTornel + ".3.7.0 = No Such Object available on this agent at this OID"}));
  std::string errors;
  manager_.Run("snmpset", {kTornel + ".3.1.1.0", "i", "5"}, &errors);
  EXPECT_NE(errors.find("Reason: notWritable"), std::string::npos) << errors << Diagnostics();
}

TEST_F(SnmpsvcDrumlinTest, AnEmptyStoreAnswersTheRevisionDefaults) {
  ImportAgent(false);
  Start();
  EXPECT_EQ(
      manager_.Run("snmpwalk", {kTornel}),
      (std::vector<std::string>{kTornel + ".3.1.1.0 = INTEGER: 1", kTornel + ".3.1.2.0 = INTEGER: 89",
                                kTornel + ".5.1.1.0 = INTEGER: 1", kTornel + ".5.1.2.0 = INTEGER: 43",
                                kTornel + ".8.1.1.0 = INTEGER: 1", kTornel + ".8.1.2.0 = INTEGER: 32",
                                kTornel + ".14.1.1.0 = INTEGER: 1", kTornel + ".14.1.2.0 = INTEGER: 12",
                                kTornel + ".16.1.1.0 = INTEGER: 1", kTornel + ".16.1.2.0 = INTEGER: 34"}))
      << Diagnostics();
}

}  // namespace
