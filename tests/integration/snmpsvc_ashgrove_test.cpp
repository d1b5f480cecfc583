// The NIC agent as a manager sees it: net-snmp's snmpd as AgentX master, snmpsvc serving ashgrove
// (with its engine tenbury) as the SNMP service does, the NIC group from the fixtures, and net-snmp's
// clients.
#include <gtest/gtest.h>

#include "tests/integration/snmpsvc_peers.h"
#include "tests/support/nic_fixture.h"
#include "tornel_config.h"

namespace {

using snmp_relay_test::FreePort;
using snmp_relay_test::Peer;
using snmp_relay_test::ReadFile;
using snmpsvc_test::Manager;

constexpr char kCommunity[] = "ashgrovetest";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

// The golden walk, written for enterprise 32473, in the build's enterprise number.
std::vector<std::string> GoldenWalk() {
  std::vector<std::string> lines = snmp_relay_test::Lines(
      ReadFile(std::string(TORNEL_SOURCE_DIR) + "/tests/integration/testdata/snmpsvc_ashgrove_walk.txt"));
  const std::string written = ".1.3.6.1.4.1.32473.";
  for (std::string& line : lines)
    if (line.rfind(written, 0) == 0) line = kTornel + "." + line.substr(written.size());
  return lines;
}

class SnmpsvcAshgroveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"snmpd", "snmpwalk", "snmpget", "snmpgetnext", "snmpset"})
      if (snmp_relay_test::FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    snmp_relay_test::ConfineNetSnmp(root_.path());
    port_ = FreePort(SOCK_DGRAM);
    ASSERT_NE(port_, 0);
    manager_ = Manager(port_, kCommunity);
    ASSERT_TRUE(nic_fixture::RegisterAgent());
  }
  void TearDown() override {
    if (service_) {
      service_->Stop();
      EXPECT_EQ(service_->Output().find("Sanitizer"), std::string::npos) << service_->Output();
    }
  }

  // The group values and two rows per table.
  void WriteStore() {
    nic_fixture::GroupValues values;
    values.rev_major = 1;
    values.mib_stats = nic_fixture::MibStats(18, 2, 300);
    values.if_table_information = std::vector<BYTE>{1};
    ASSERT_TRUE(nic_fixture::WriteGroup(values));
    for (DWORD index : {2u, 1u}) {
      ASSERT_TRUE(nic_fixture::WriteRow(nic_fixture::SampleInterfaceMap(index)));
      ASSERT_TRUE(nic_fixture::WriteRow(nic_fixture::SamplePhysAdapter(index)));
      ASSERT_TRUE(nic_fixture::WriteRow(nic_fixture::SampleVlanMap(index)));
    }
  }
  void Start() {
    const std::string agentx = "unix:" + root_.path() + "/agentx.sock";
    snmpd_ = snmp_relay_test::StartSnmpd(
        root_.path(), agentx, port_, std::string("rwcommunity ") + kCommunity + " 127.0.0.1\n", &snmpd_log_);
    ASSERT_NE(snmpd_, nullptr) << ReadFile(snmpd_log_);
    service_ = std::make_unique<Peer>("snmpsvc", std::vector<std::string>{"run", "--agentx", agentx},
                                      root_.path() + "/snmpsvc.out");
    ASSERT_TRUE(snmpsvc_test::WaitConnected(root_)) << Diagnostics();
    const nlohmann::json agents = snmpsvc_test::StatusFile(root_, "agents.json");
    ASSERT_TRUE(agents.is_array() && agents.size() == 1 && agents[0].value("loaded", false))
        << agents.dump(2) << Diagnostics();
    EXPECT_EQ(agents[0]["regions"], nlohmann::json::array({kTornel + ".18"}));
  }
  std::string Diagnostics() {
    return "\n--- snmpsvc:\n" + (service_ ? service_->Output() : "") + "\n--- snmpd:\n" +
           ReadFile(snmpd_log_);
  }

  winhost::testing::TempHostRoot root_;
  int port_ = 0;
  Manager manager_{0, kCommunity};
  std::string snmpd_log_;
  std::unique_ptr<Peer> snmpd_, service_;
};

TEST_F(SnmpsvcAshgroveTest, TheNicGroupAnswersAManager) {
  WriteStore();
  Start();
  const std::vector<std::string> walk = manager_.Run("snmpwalk", {kTornel + ".18"});
  EXPECT_EQ(walk, GoldenWalk()) << Diagnostics();
  EXPECT_EQ(walk.size(), 150u);

  // The revision default without RevMinor, no virus-throttle event, the first VLAN row after 2.4.1.
  EXPECT_EQ(
      manager_.Run("snmpget", {kTornel + ".18.1.2.0", kTornel + ".18.2.5.1.0"}),
      (std::vector<std::string>{kTornel + ".18.1.2.0 = INTEGER: 48", kTornel + ".18.2.5.1.0 = INTEGER: -1"}));
  EXPECT_EQ(manager_.Run("snmpgetnext", {kTornel + ".18.2.4.1"}),
            (std::vector<std::string>{kTornel + ".18.2.4.1.1.1.1 = INTEGER: 1"}));
  std::string errors;
  manager_.Run("snmpset", {kTornel + ".18.1.1.0", "i", "5"}, &errors);
  EXPECT_NE(errors.find("Reason: notWritable"), std::string::npos) << errors << Diagnostics();
}

TEST_F(SnmpsvcAshgroveTest, AnEmptyStoreAnswersTheDefaults) {
  Start();
  EXPECT_EQ(
      manager_.Run("snmpwalk", {kTornel + ".18"}),
      (std::vector<std::string>{kTornel + ".18.1.1.0 = INTEGER: 1", kTornel + ".18.1.2.0 = INTEGER: 48",
                                kTornel + ".18.2.5.1.0 = INTEGER: -1", kTornel + ".18.2.5.2.0 = INTEGER: -1",
                                kTornel + ".18.2.5.3.0 = INTEGER: -1"}))
      << Diagnostics();
}

}  // namespace
