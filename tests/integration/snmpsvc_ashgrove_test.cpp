// The NIC agent as a manager sees it: net-snmp's snmpd as AgentX master, snmpsvc serving ashgrove
// (with its engine tenbury) as the SNMP service does, the NIC group from the fixtures, and net-snmp's
// clients.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/integration/snmpsvc_peers.h"
#include "tests/support/nic_fixture.h"
#include "tests/support/trap_fixture.h"
#include "tornel_config.h"

namespace {

using snmp_relay_test::ReadFile;
using snmp_relay_test::WaitFor;

constexpr char kCommunity[] = "ashgrovetest";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

class SnmpsvcAshgroveTest : public snmpsvc_test::ServiceTest {
 protected:
  SnmpsvcAshgroveTest() : ServiceTest(kCommunity) {}
  void SetUp() override {
    if (!SetUpPeers({"snmpd", "snmpwalk", "snmpget", "snmpgetnext", "snmpset"})) return;
    ASSERT_TRUE(nic_fixture::RegisterAgent());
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
    ASSERT_NO_FATAL_FAILURE(StartSnmpd());
    ASSERT_NO_FATAL_FAILURE(StartService());
    ExpectOneLoadedAgent(nlohmann::json::array({kTornel + ".18"}));
  }
};

TEST_F(SnmpsvcAshgroveTest, TheNicGroupAnswersAManager) {
  WriteStore();
  Start();
  const std::vector<std::string> walk = manager_.Run("snmpwalk", {kTornel + ".18"});
  EXPECT_EQ(walk, snmpsvc_test::GoldenWalk("snmpsvc_ashgrove_walk.txt")) << Diagnostics();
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

// Stored NIC traps reach a manager through snmpd's trap sink; the service runs on a clock 100 times
// faster, so the agent's minute between polls takes 0.6 s.
class SnmpsvcAshgroveTrapsTest : public SnmpsvcAshgroveTest {
 protected:
  void SetUp() override {
    SnmpsvcAshgroveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpTrapPeer();
  }
  // The notifications of the NIC traps in the order snmptrapd logged them, one line each.
  std::vector<std::string> NicTraps() {
    std::vector<std::string> traps;
    const std::string marker = ".1.3.6.1.6.3.1.1.4.1.0 = OID: " + kTornel + ".0.1801";
    for (const std::string& line : snmp_relay_test::Lines(ReadFile(trap_file_)))
      if (line.find(marker) != std::string::npos) traps.push_back(line);
    return traps;
  }
};

TEST_F(SnmpsvcAshgroveTrapsTest, StoredNicTrapsReachTheManagerNewestFirst) {
  nic_fixture::NicTrap link_lost;
  link_lost.trap_number = 18013;
  trap_fixture::Store(nic_fixture::NicTrapRecord(link_lost));
  nic_fixture::NicTrap redundancy;
  redundancy.trap_number = 18015;
  redundancy.physical = 4;
  trap_fixture::Store(nic_fixture::NicTrapRecord(redundancy));
  // Another agent's record stays.
  trap_fixture::Store(trap_fixture::Record(3016, {trap_fixture::SysName("x"), trap_fixture::TrapHost(1),
                                                  trap_fixture::TornelText({3, 2, 2, 1, 1, 20}, {1}, "c")}));
  StartWithTraps();
  ASSERT_TRUE(WaitFor([&] { return NicTraps().size() >= 2; })) << Diagnostics() << ReadFile(trap_file_);
  ASSERT_TRUE(WaitFor([&] { return trap_fixture::StoredRecords().size() == 1; })) << Diagnostics();
  const std::vector<std::string> traps = NicTraps();
  ASSERT_EQ(traps.size(), 2u) << ReadFile(trap_file_);
  // Newest first: 18015 was stored after 18013.
  EXPECT_NE(traps[0].find(kTornel + ".0.18015"), std::string::npos) << traps[0];
  EXPECT_NE(traps[1].find(kTornel + ".0.18013"), std::string::npos) << traps[1];
  // The varbinds with their instances, in order.
  std::size_t at = 0;
  for (const std::string& part :
       {kTornel + ".11.2.11.1.0 = INTEGER: 4", kTornel + ".18.2.3.1.1.5.3 = INTEGER: 200",
        kTornel + ".18.2.3.1.1.10.3 = INTEGER: 2", kTornel + ".2.2.4.17.0 = STRING: \"N/A\"",
        kTornel + ".18.2.3.1.1.14.3 = INTEGER: 5",
        kTornel + ".1.2.13.1.1.5.2.1 = STRING: \"Ethernet 10Gb 2-port Adapter\"",
        kTornel + ".18.2.3.1.1.32.3 = STRING: \"01:00.0\"",
        std::string(".1.3.6.1.2.1.4.20.1.1 = IpAddress: 10.1.2.3"),
        kTornel + ".18.2.2.1.1.20.7 = STRING: \"Team 7\"", kTornel + ".18.2.2.1.1.6.7 = INTEGER: 3"}) {
    const auto found = traps[1].find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " in " << traps[1];
    at = found + part.size();
  }
  EXPECT_NE(traps[0].find(kTornel + ".18.2.3.1.1.32.4 = STRING: \"01:00.0\""), std::string::npos) << traps[0];
  EXPECT_EQ(traps[0].find(".1.3.6.1.2.1.4.20.1.1"), std::string::npos) << traps[0];
}

}  // namespace
