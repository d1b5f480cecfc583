// The shipped service's PCIe disk table through net-snmp: snmpd as the AgentX master, the simulator
// relaying the service's session to it (`xmcsim serve --relay`), the service on the sample machine.
// snmpwalk of tornel.1.2.23 equals what the simulator itself walks as master; tornel.1.2.15, which the
// service publishes without registering it, is not reached through snmpd.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/host_root.h"
#include "tests/integration/relayed_tlr_fixture.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tornel_config.h"

namespace {

using snmp_relay_test::Lines;
using snmp_relay_test::Peer;
using snmp_relay_test::ReadFile;
using snmp_relay_test::RunCommand;
using snmp_relay_test::WaitFor;

constexpr char kCommunity[] = "diskstest";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
const std::string kDisks = kTornel + ".1.2.23";
const std::string kKit = kTornel + ".1.2.15";

class PcieDisksSnmpd : public relayed_tlr::RelayedTlrTest {
 protected:
  PcieDisksSnmpd() : RelayedTlrTest(kCommunity) {}
  std::vector<std::string> SimulatorWalk(const std::string& root) {
    std::vector<std::string> lines = Lines(RunCommand(xmcsim_, {"walk", root}));
    if (!lines.empty() && lines.front().rfind("ok ", 0) == 0) lines.erase(lines.begin());
    return lines;
  }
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
  StartRelayed();
  if (HasFatalFailure()) return;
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
