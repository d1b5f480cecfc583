// The service as net-snmp sees it through the simulator's relay: snmpd is the AgentX master
// (`xmcsim serve --relay`), snmpwalk, snmpbulkwalk and snmpget read what the sample collector
// publishes, snmptrapd receives its notifications, and a restarted snmpd gets the sub-agent back.
//
// What the objects must read is taken from the simulator as master in a first phase (`xmcsim walk`
// of the sample collector's subtree, the one it registers), so the two views are compared line by line.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tornel_config.h"

namespace {

using snmp_relay_test::FindProgram;
using snmp_relay_test::FreePort;
using snmp_relay_test::Lines;
using snmp_relay_test::Peer;
using snmp_relay_test::ReadFile;
using snmp_relay_test::RunCommand;
using snmp_relay_test::WaitFor;

const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kSample = kTornel + ".900";
constexpr int kObjects = 40;
constexpr char kCommunity[] = "relaytest";

class NetSnmpRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snmpd_path_ = FindProgram("snmpd");
    snmptrapd_path_ = FindProgram("snmptrapd");
    snmpwalk_ = FindProgram("snmpwalk");
    snmpbulkwalk_ = FindProgram("snmpbulkwalk");
    snmpget_ = FindProgram("snmpget");
    if (snmpd_path_.empty() || snmptrapd_path_.empty() || snmpwalk_.empty() || snmpbulkwalk_.empty() ||
        snmpget_.empty())
      GTEST_SKIP() << "net-snmp (snmpd, snmptrapd, snmpwalk, snmpbulkwalk, snmpget) is not installed";
    snmp_relay_test::ConfineNetSnmp(root_.path());
    setenv("WINHOST_TIME_SCALE", "10", 1);
    setenv("TLR_SAMPLE_OBJECTS", std::to_string(kObjects).c_str(), 1);
    xmcsim_ = winhost::testing::BinaryPath("xmcsim");
    agent_port_ = FreePort(SOCK_DGRAM);
    trap_port_ = FreePort(SOCK_DGRAM);
    ASSERT_NE(agent_port_, 0);
    ASSERT_NE(trap_port_, 0);
  }

  // The sample collector's objects as the simulator, as master, reads them.
  std::vector<std::string> ObjectsFromTheSimulator() {
    Peer simulator(xmcsim_, {"serve"}, root_.path() + "/xmcsim-master.out");
    Peer service(winhost::testing::BinaryPath("tlr_sample_host"), {"/debug"},
                 root_.path() + "/tlr-master.out");
    std::vector<std::string> lines;
    EXPECT_TRUE(WaitFor([&] {
      lines = Lines(RunCommand(xmcsim_, {"walk", kSample}));
      return lines.size() == kObjects + 1;
    })) << RunCommand(xmcsim_, {"walk", kSample});
    service.Stop(snmp_relay_test::kServiceStop);
    simulator.Stop();
    if (!lines.empty()) lines.erase(lines.begin());  // "ok N object(s)"
    return lines;
  }

  void StartTrapReceiver() {
    snmptrapd_ = snmp_relay_test::StartSnmptrapd(root_.path(), trap_port_, TrapFile());
    ASSERT_NE(snmptrapd_, nullptr) << ReadFile(TrapFile());
  }

  void StartMaster() {
    snmpd_ = snmp_relay_test::StartSnmpd(root_.path(), agentx_, agent_port_,
                                         std::string("rocommunity ") + kCommunity + " 127.0.0.1\n" +
                                             "trapsess -v2c -c " + kCommunity +
                                             " 127.0.0.1:" + std::to_string(trap_port_) + "\n",
                                         &snmpd_log_);
    ASSERT_NE(snmpd_, nullptr) << ReadFile(snmpd_log_);
  }

  void StartRelayAndService() {
    simulator_ = std::make_unique<Peer>(xmcsim_, std::vector<std::string>{"serve", "--relay", agentx_},
                                        root_.path() + "/xmcsim.out");
    service_ = std::make_unique<Peer>(winhost::testing::BinaryPath("tlr_sample_host"),
                                      std::vector<std::string>{"/debug"}, root_.path() + "/tlr.out");
    ASSERT_TRUE(simulator_->started());
    ASSERT_TRUE(service_->started());
  }

  void TearDown() override {
    if (service_) service_->Stop(snmp_relay_test::kServiceStop);
    if (simulator_) {
      simulator_->Stop();
      // A sanitizer build's report of the relay's threads, shutdown included.
      EXPECT_EQ(simulator_->Output().find("Sanitizer"), std::string::npos) << simulator_->Output();
    }
    if (snmpd_) snmpd_->Stop();
    if (snmptrapd_) snmptrapd_->Stop();
  }

  std::vector<std::string> Query(const std::string& program, const std::vector<std::string>& oids) {
    std::vector<std::string> args{
        "-v2c", "-c", kCommunity, "-On", "-t", "10", "-r", "2", "127.0.0.1:" + std::to_string(agent_port_)};
    args.insert(args.end(), oids.begin(), oids.end());
    return Lines(RunCommand(program, args));
  }
  // Waits until snmpwalk of the enterprise root lists the sample collector's objects.
  std::vector<std::string> WalkWhenReady() {
    std::vector<std::string> lines;
    WaitFor([&] {
      lines = Query(snmpwalk_, {kTornel});
      return lines.size() == kObjects;
    });
    return lines;
  }

  std::string Socket() const { return root_.path() + "/agentx.sock"; }
  std::string TrapFile() const { return root_.path() + "/traps.log"; }
  std::string Diagnostics() {
    return "\n--- xmcsim:\n" + (simulator_ ? simulator_->Output() : "") + "\n--- snmpd:\n" +
           ReadFile(snmpd_log_) + "\n--- tlr:\n" + (service_ ? service_->Output() : "") +
           "\n--- net-snmp clients:\n" + snmp_relay_test::ClientErrors();
  }

  winhost::testing::TempHostRoot root_;
  std::string snmpd_path_, snmptrapd_path_, snmpwalk_, snmpbulkwalk_, snmpget_, xmcsim_;
  int agent_port_ = 0;
  int trap_port_ = 0;
  // Where snmpd takes AgentX connections: its Unix socket unless a test picks TCP.
  std::string agentx_ = "unix:" + Socket();
  std::string snmpd_log_;
  std::unique_ptr<Peer> snmptrapd_, snmpd_, simulator_, service_;
};

TEST_F(NetSnmpRelayTest, ManagersReadThePublishedTreeAndReceiveTheTraps) {
  const std::vector<std::string> expected = ObjectsFromTheSimulator();
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kObjects));

  StartTrapReceiver();
  StartMaster();
  StartRelayAndService();
  EXPECT_EQ(WalkWhenReady(), expected) << Diagnostics();
  EXPECT_EQ(Query(snmpbulkwalk_, {kTornel}), expected);
  EXPECT_EQ(Query(snmpget_, {expected[3].substr(0, expected[3].find(' ')), kSample + ".1.1.1.999"}),
            (std::vector<std::string>{
                expected[3], kSample + ".1.1.1.999 = No Such Object available on this agent at this OID"}));
  EXPECT_NE(RunCommand(xmcsim_, {"status"}).find("relay=" + agentx_ + " relay-connections=1 "),
            std::string::npos);
  std::string refused;
  RunCommand(xmcsim_, {"walk"}, &refused);
  EXPECT_NE(refused.find("relayed to the master at " + agentx_), std::string::npos) << refused;

  // The notifications arrive as SNMPv2 traps (sysUpTime.0, then snmpTrapOID.0): snmpd's own
  // coldStart, the service's (enterprise tornel.42), then the sample collector's.
  const std::string cold_start =
      ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.1\t"
      ".1.3.6.1.6.3.1.1.4.3.0 = OID: " +
      kTornel + ".42";
  const std::string sample_trap = ".1.3.6.1.6.3.1.1.4.1.0 = OID: " + kTornel +
                                  ".0.9001\t.1.3.6.1.6.3.1.1.4.3.0 = OID: " + kTornel + ".9.4.10\t" +
                                  kSample + ".2.0 = INTEGER: 1";
  std::string traps;
  ASSERT_TRUE(WaitFor([&] {
    traps = ReadFile(TrapFile());
    return traps.find(sample_trap) != std::string::npos;
  })) << traps
      << Diagnostics();
  std::vector<std::string> notifications;
  for (const std::string& line : Lines(traps)) {
    if (line.rfind(".1.3.6.1.2.1.1.3.0 = Timeticks: ", 0) == 0)
      notifications.push_back(line.substr(line.find('\t') + 1));
  }
  ASSERT_EQ(notifications.size(), 3u) << traps;
  EXPECT_EQ(notifications[0].rfind(".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.1\t", 0), 0u);
  EXPECT_EQ(notifications[1], cold_start);
  EXPECT_EQ(notifications[2], sample_trap);

  // The simulator kept the relayed Notify PDUs too, as the sub-agent sent them (no sysUpTime.0).
  const std::vector<std::string> kept = Lines(RunCommand(xmcsim_, {"traps"}));
  ASSERT_EQ(kept.size(), 8u) << RunCommand(xmcsim_, {"traps"});
  EXPECT_EQ(kept[0], "ok 2 trap(s)");
  EXPECT_EQ(kept[3], ".1.3.6.1.6.3.1.1.4.3.0 = OID: " + kTornel + ".42");
  EXPECT_EQ(kept[5], ".1.3.6.1.6.3.1.1.4.1.0 = OID: " + kTornel + ".0.9001");
}

TEST_F(NetSnmpRelayTest, TheSubAgentComesBackWhenTheMasterRestarts) {
  // Over TCP this time.
  const int agentx_port = FreePort(SOCK_STREAM);
  ASSERT_NE(agentx_port, 0);
  agentx_ = "tcp:127.0.0.1:" + std::to_string(agentx_port);
  StartMaster();
  StartRelayAndService();
  const std::vector<std::string> before = WalkWhenReady();
  ASSERT_EQ(before.size(), static_cast<std::size_t>(kObjects)) << Diagnostics();

  // The master goes: the relay's connection ends, the sub-agent's session with it. A new master on the
  // same address gets the sub-agent again once it reopens.
  snmpd_->Stop();
  ASSERT_TRUE(WaitFor([&] {
    return RunCommand(xmcsim_, {"status"}).find(" relay-connections=0 ") != std::string::npos;
  })) << Diagnostics();
  StartMaster();
  EXPECT_EQ(WalkWhenReady(), before) << Diagnostics();
  EXPECT_NE(simulator_->Output().find("the connection to the AgentX master at " + agentx_ + " ended"),
            std::string::npos)
      << Diagnostics();
}

}  // namespace
