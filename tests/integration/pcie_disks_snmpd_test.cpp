// The shipped service's PCIe disk table through net-snmp: snmpd as the AgentX master, the simulator
// relaying the service's session to it (`xmcsim serve --relay`), the service on the sample machine.
// snmpwalk of tornel.1.2.23 equals what the simulator itself walks as master; tornel.1.2.15, which the
// service publishes without registering it, is not reached through snmpd.
#include <gtest/gtest.h>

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

constexpr char kCommunity[] = "diskstest";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kDisks = kTornel + ".1.2.23";
const std::string kKit = kTornel + ".1.2.15";

class PcieDisksSnmpd : public ::testing::Test {
 protected:
  void SetUp() override {
    snmpd_path_ = FindProgram("snmpd");
    snmpwalk_ = FindProgram("snmpwalk");
    if (snmpd_path_.empty() || snmpwalk_.empty())
      GTEST_SKIP() << "net-snmp (snmpd, snmpwalk) is not installed";
    snmp_relay_test::ConfineNetSnmp(root_.path());
    setenv("WINHOST_TIME_SCALE", "10", 1);
    xmcsim_ = winhost::testing::BinaryPath("xmcsim");
    agent_port_ = FreePort(SOCK_DGRAM);
    ASSERT_NE(agent_port_, 0);
  }
  void TearDown() override {
    if (service_) service_->Stop(snmp_relay_test::kServiceStop);
    if (simulator_) simulator_->Stop();
    if (snmpd_) snmpd_->Stop();
  }

  std::vector<std::string> SimulatorWalk(const std::string& root) {
    std::vector<std::string> lines = Lines(RunCommand(xmcsim_, {"walk", root}));
    if (!lines.empty() && lines.front().rfind("ok ", 0) == 0) lines.erase(lines.begin());
    return lines;
  }
  std::vector<std::string> Walk(const std::string& root) {
    return Lines(RunCommand(snmpwalk_, {"-v2c", "-c", kCommunity, "-On", "-t", "10", "-r", "2",
                                        "127.0.0.1:" + std::to_string(agent_port_), root}));
  }

  winhost::testing::TempHostRoot root_;
  std::string snmpd_path_, snmpwalk_, xmcsim_, snmpd_log_;
  int agent_port_ = 0;
  std::unique_ptr<Peer> snmpd_, simulator_, service_;
};

TEST_F(PcieDisksSnmpd, TheDiskTableThroughSnmpdEqualsTheSimulatorsWalk) {
  std::vector<std::string> expected;
  {
    Peer simulator(xmcsim_, {"serve"}, root_.path() + "/xmcsim-master.out");
    Peer service(winhost::testing::BinaryPath("tlr"), {"/debug"}, root_.path() + "/tlr-master.out");
    ASSERT_TRUE(WaitFor([&] {
      expected = SimulatorWalk(kDisks);
      return expected.size() == 31;
    })) << service.Output();
    EXPECT_FALSE(SimulatorWalk(kKit).empty()) << "the simulator reaches the kit's row";
    service.Stop(snmp_relay_test::kServiceStop);
    simulator.Stop();
  }
  snmpd_ = snmp_relay_test::StartSnmpd(root_.path(), "unix:" + root_.path() + "/agentx.sock", agent_port_,
                                       std::string("rocommunity ") + kCommunity + " 127.0.0.1\n", &snmpd_log_,
                                       {"-I", "-" + snmp_relay_test::SnmpdModulesUnderTlr()});
  ASSERT_NE(snmpd_, nullptr) << ReadFile(snmpd_log_);
  simulator_ = std::make_unique<Peer>(
      xmcsim_, std::vector<std::string>{"serve", "--relay", "unix:" + root_.path() + "/agentx.sock"},
      root_.path() + "/xmcsim.out");
  service_ = std::make_unique<Peer>(winhost::testing::BinaryPath("tlr"), std::vector<std::string>{"/debug"},
                                    root_.path() + "/tlr.out");
  ASSERT_TRUE(simulator_->started());
  ASSERT_TRUE(service_->started());
  std::vector<std::string> walked;
  ASSERT_TRUE(WaitFor([&] {
    walked = Walk(kDisks);
    return walked == expected;
  })) << ReadFile(snmpd_log_)
      << "\n"
      << service_->Output();
  for (const std::string& line : Walk(kKit))
    EXPECT_EQ(line.rfind(kKit + ".", 0), std::string::npos) << "snmpd reaches no kit row: " << line;
}

}  // namespace
