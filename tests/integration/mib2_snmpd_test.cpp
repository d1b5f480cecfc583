// The MIB-2 collector's subtrees through net-snmp: snmpd as the AgentX master (its own MIB-II and
// host-resources modules left out), the simulator relaying the service's session to it
// (`xmcsim serve --relay`), and the sample host's MIB-2 collector with one object per standard-MIB
// setter. snmpd accepts the three registrations, its walks equal the simulator's, and the values fit
// their columns' MIB syntax as pysnmp's compiled standard MIBs define it (mib2_syntax_check.py, run by
// Debian's python3).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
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

constexpr char kCommunity[] = "mib2test";
const std::vector<std::string> kRoots = {".1.3.6.1.2.1.2", ".1.3.6.1.2.1.4", ".1.3.6.1.2.1.25"};
// snmpd's modules that would answer under .2, .4 and .25 themselves (net-snmp 5.9).
constexpr char kOwnModules[] =
    "-interface,ifTable,ifXTable,ip,ip_scalars,var_route,at,ipAddressTable,ipAddressPrefixTable,"
    "ipDefaultRouterTable,inetNetToMediaTable,ipSystemStatsTable,ipIfStatsTable,ipCidrRouteTable,"
    "inetCidrRouteTable,ipv6ScopeZoneIndexTable,hrh_storage,hrh_filesys,hrSWInstalledTable,hrSWRunTable,"
    "hr_system,hr_device,hr_other,hr_proc,hr_network,hr_print,hr_disk,hr_partition,swinst,swrun,"
    "hrSWRunPerfTable";
constexpr char kPython[] = "/usr/bin/python3";
const std::string kChecker = std::string(TORNEL_SOURCE_DIR) + "/tests/integration/mib2_syntax_check.py";

// The checker's exit status and output.
struct CheckResult {
  int status = -1;
  std::string output;
};

class Mib2SnmpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snmpd_path_ = FindProgram("snmpd");
    snmpwalk_ = FindProgram("snmpwalk");
    if (snmpd_path_.empty() || snmpwalk_.empty())
      GTEST_SKIP() << "net-snmp (snmpd, snmpwalk) is not installed";
    if (RunCommand(kPython, {"-c", "import pysnmp, pysnmp_mibs"}).find("Error") != std::string::npos ||
        ::access(kPython, X_OK) != 0)
      GTEST_SKIP() << "Debian's python3-pysnmp4 and python3-pysnmp4-mibs are not installed";
    snmp_relay_test::ConfineNetSnmp(root_.path());
    setenv("WINHOST_TIME_SCALE", "10", 1);
    setenv("TLR_SAMPLE_MIB2", "1", 1);
    xmcsim_ = winhost::testing::BinaryPath("xmcsim");
    agent_port_ = FreePort(SOCK_DGRAM);
    ASSERT_NE(agent_port_, 0);
  }
  void TearDown() override {
    if (service_) service_->Stop(snmp_relay_test::kServiceStop);
    if (simulator_) simulator_->Stop();
    if (snmpd_) snmpd_->Stop();
    unsetenv("TLR_SAMPLE_MIB2");
  }

  // Each root's objects as the simulator, as master, reads them ("OID = TYPE: value" lines).
  std::vector<std::vector<std::string>> ObjectsFromTheSimulator() {
    Peer simulator(xmcsim_, {"serve"}, root_.path() + "/xmcsim-master.out");
    Peer service(winhost::testing::BinaryPath("tlr_sample_host"), {"/debug"},
                 root_.path() + "/tlr-master.out");
    std::vector<std::vector<std::string>> walks;
    EXPECT_TRUE(WaitFor([&] {
      walks.clear();
      for (const std::string& root : kRoots) {
        std::vector<std::string> lines = Lines(RunCommand(xmcsim_, {"walk", root}));
        if (!lines.empty() && lines.front().rfind("ok ", 0) == 0) lines.erase(lines.begin());
        walks.push_back(lines);
      }
      return walks[1].size() == 6 && walks[2].size() == 7;
    })) << service.Output();
    service.Stop(snmp_relay_test::kServiceStop);
    simulator.Stop();
    return walks;
  }

  void StartMaster() {
    const std::string conf = root_.path() + "/snmpd.conf";
    std::ofstream(conf) << "master agentx\n"
                        << "agentXSocket unix:" << root_.path() << "/agentx.sock\n"
                        << "agentXTimeout 20\n"
                        << "agentaddress udp:127.0.0.1:" << agent_port_ << "\n"
                        << "rocommunity " << kCommunity << " 127.0.0.1\n"
                        << "[snmp] persistentDir " << root_.path() << "/snmp-persist\n";
    snmpd_log_ = root_.path() + "/snmpd.log";
    snmpd_ = std::make_unique<Peer>(snmpd_path_,
                                    std::vector<std::string>{"-f", "-Lf", snmpd_log_, "-C", "-c", conf, "-I",
                                                             kOwnModules, "-Dagentx/master"},
                                    root_.path() + "/snmpd.out");
    ASSERT_TRUE(snmpd_->started());
    ASSERT_TRUE(WaitFor([&] { return ReadFile(snmpd_log_).find("NET-SNMP version") != std::string::npos; }))
        << ReadFile(snmpd_log_);
  }

  void StartRelayAndService() {
    simulator_ = std::make_unique<Peer>(
        xmcsim_, std::vector<std::string>{"serve", "--relay", "unix:" + root_.path() + "/agentx.sock"},
        root_.path() + "/xmcsim.out");
    service_ = std::make_unique<Peer>(winhost::testing::BinaryPath("tlr_sample_host"),
                                      std::vector<std::string>{"/debug"}, root_.path() + "/tlr.out");
    ASSERT_TRUE(simulator_->started());
    ASSERT_TRUE(service_->started());
  }

  std::vector<std::string> Walk(const std::string& root) {
    return Lines(RunCommand(snmpwalk_, {"-v2c", "-c", kCommunity, "-On", "-t", "10", "-r", "2",
                                        "127.0.0.1:" + std::to_string(agent_port_), root}));
  }

  CheckResult Check(const std::vector<std::string>& args) {
    const std::string output_path = root_.path() + "/checker-" + std::to_string(++checks_) + ".out";
    tlr_service_test::ChildProcess checker(kPython, args, output_path);
    const int status = checker.Wait(120);
    return {status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, checker.Output()};
  }

  std::string Diagnostics() {
    return "\n--- xmcsim:\n" + (simulator_ ? simulator_->Output() : "") + "\n--- snmpd:\n" +
           ReadFile(snmpd_log_) + "\n--- tlr:\n" + (service_ ? service_->Output() : "");
  }

  winhost::testing::TempHostRoot root_;
  std::string snmpd_path_, snmpwalk_, xmcsim_, snmpd_log_;
  int agent_port_ = 0;
  int checks_ = 0;
  std::unique_ptr<Peer> snmpd_, simulator_, service_;
};

TEST_F(Mib2SnmpdTest, SnmpdTakesTheRegistrationsAndTheValuesFitTheirMibSyntax) {
  const std::vector<std::vector<std::string>> expected = ObjectsFromTheSimulator();
  ASSERT_EQ(expected.size(), kRoots.size());
  EXPECT_TRUE(expected[0].empty());  // no interfaces builder yet
  ASSERT_EQ(expected[1].size(), 6u);
  EXPECT_EQ(expected[1][1], ".1.3.6.1.2.1.4.20.1.1.10.20.30.17 = IpAddress: 10.20.30.17");
  ASSERT_EQ(expected[2].size(), 7u);
  EXPECT_EQ(expected[2][6], ".1.3.6.1.2.1.25.6.3.1.5.1 = Hex-STRING: 07 E8 03 05 0E 07 09 09 ");

  StartMaster();
  StartRelayAndService();
  // The software objects come with the next due software collection: the first phase stamped it.
  std::vector<std::string> ip, host_resources;
  ASSERT_TRUE(WaitFor([&] {
    return (ip = Walk(kRoots[1])) == expected[1] && (host_resources = Walk(kRoots[2])) == expected[2];
  })) << ip.size()
      << " " << host_resources.size() << Diagnostics();
  // snmpd leaves nothing of its own under the interfaces arc, and the collector writes nothing there yet.
  EXPECT_EQ(Walk(kRoots[0]), (std::vector<std::string>{".1.3.6.1.2.1.2 = No Such Object available on this "
                                                       "agent at this OID"}));

  // The master accepted every registration of the session: the sample collector's and the three.
  const std::vector<std::string> log = Lines(ReadFile(snmpd_log_));
  EXPECT_EQ(std::count(log.begin(), log.end(), "agentx/master: registered ok"), 4) << ReadFile(snmpd_log_);
  EXPECT_EQ(std::count(log.begin(), log.end(), "agentx/master: in register_agentx_list"), 4);

  const CheckResult self_test = Check({kChecker, "--self-test"});
  EXPECT_EQ(self_test.status, 0) << self_test.output;
  const CheckResult check = Check({kChecker, "127.0.0.1", std::to_string(agent_port_), kCommunity});
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("13 object(s), 0 failed"), std::string::npos) << check.output;
}

}  // namespace
