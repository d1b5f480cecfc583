// The shipped tlr behind net-snmp's snmpd, as a manager sees a collector group: snmpd as AgentX master
// (the host's own modules left out), `xmcsim serve --relay` into its AgentX socket, `tlr /debug`, and
// snmpwalk with the fixture's community. Skipped where net-snmp is not installed.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"

namespace relayed_tlr {

class RelayedTlrTest : public ::testing::Test {
 protected:
  explicit RelayedTlrTest(std::string community) : community_(std::move(community)) {}

  void SetUp() override {
    snmpd_path_ = snmp_relay_test::FindProgram("snmpd");
    snmpwalk_ = snmp_relay_test::FindProgram("snmpwalk");
    if (snmpd_path_.empty() || snmpwalk_.empty())
      GTEST_SKIP() << "net-snmp (snmpd, snmpwalk) is not installed";
    snmp_relay_test::ConfineNetSnmp(root_.path());
    setenv("WINHOST_TIME_SCALE", "10", 1);
    xmcsim_ = winhost::testing::BinaryPath("xmcsim");
    agent_port_ = snmp_relay_test::FreePort(SOCK_DGRAM);
    ASSERT_NE(agent_port_, 0);
  }
  void TearDown() override {
    if (service_) service_->Stop(snmp_relay_test::kServiceStop);
    if (simulator_) simulator_->Stop();
    if (snmpd_) snmpd_->Stop();
  }

  // snmpd, then the simulator relaying into it and the service.
  void StartRelayed() {
    snmpd_ = snmp_relay_test::StartSnmpd(root_.path(), "unix:" + root_.path() + "/agentx.sock", agent_port_,
                                         "rocommunity " + community_ + " 127.0.0.1\n", &snmpd_log_,
                                         {"-I", "-" + snmp_relay_test::SnmpdModulesUnderTlr()});
    ASSERT_NE(snmpd_, nullptr) << snmp_relay_test::ReadFile(snmpd_log_);
    simulator_ = std::make_unique<snmp_relay_test::Peer>(
        xmcsim_, std::vector<std::string>{"serve", "--relay", "unix:" + root_.path() + "/agentx.sock"},
        root_.path() + "/xmcsim.out");
    service_ = std::make_unique<snmp_relay_test::Peer>(
        winhost::testing::BinaryPath("tlr"), std::vector<std::string>{"/debug"}, root_.path() + "/tlr.out");
    ASSERT_TRUE(simulator_->started());
    ASSERT_TRUE(service_->started());
  }

  // snmpwalk -On of `root` through snmpd.
  std::vector<std::string> Walk(const std::string& root) {
    return snmp_relay_test::Lines(
        snmp_relay_test::RunCommand(snmpwalk_, {"-v2c", "-c", community_, "-On", "-t", "10", "-r", "2",
                                                "127.0.0.1:" + std::to_string(agent_port_), root}));
  }

  winhost::testing::TempHostRoot root_;
  std::string snmpd_path_, snmpwalk_, xmcsim_, snmpd_log_;
  int agent_port_ = 0;
  std::unique_ptr<snmp_relay_test::Peer> snmpd_, simulator_, service_;

 private:
  std::string community_;
};

}  // namespace relayed_tlr
