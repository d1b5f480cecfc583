// The shipped service's MIB-II and host-resources tables through net-snmp: snmpd as the AgentX master
// (its own MIB-II and host-resources modules left out), the simulator relaying the service's session to
// it (`xmcsim serve --relay`), the service on the sample machine. snmpwalk of .2, .4 and .25 equals
// what the simulator reads as master; every value fits its column's MIB syntax as pysnmp's compiled
// standard MIBs define it, and the interfaces and ip tables match the sample's network description and
// `winhost net list`, also after an interface is removed and another goes down (mib2_syntax_check.py,
// run by Debian's python3). The running and installed software rows name the host's processes and
// products as `winhost process list` and `winhost software list` show them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/regkey.h"
#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tlr/service/parameters.h"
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
constexpr char kPython[] = "/usr/bin/python3";
const std::string kChecker = std::string(TORNEL_SOURCE_DIR) + "/tests/integration/mib2_syntax_check.py";
const std::string kSampleNetwork = std::string(WINHOST_DEFAULT_MACHINE) + "/network.json";
const std::string kInstalledName = ".1.3.6.1.2.1.25.6.3.1.2.";
const std::string kInstalledType = ".1.3.6.1.2.1.25.6.3.1.4.";
const std::string kRunName = ".1.3.6.1.2.1.25.4.2.1.2.";

// The checker's exit status and output.
struct CheckResult {
  int status = -1;
  std::string output;
};

// The walk's lines with the collection's up time (hrSWInstalledLastChange and ...LastUpdateTime) left
// out: it differs from one run of the service to the next.
std::vector<std::string> WithoutUpTimes(std::vector<std::string> lines) {
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& line) {
                               return line.rfind(".1.3.6.1.2.1.25.6.1.0 ", 0) == 0 ||
                                      line.rfind(".1.3.6.1.2.1.25.6.2.0 ", 0) == 0;
                             }),
              lines.end());
  return lines;
}

// "OID = TYPE: value" lines by OID.
std::map<std::string, std::string> ByOid(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> values;
  for (const std::string& line : lines) {
    const std::size_t equals = line.find(" = ");
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 3);
  }
  return values;
}

// The lines only one side has, for a failure's message.
std::string Difference(const std::vector<std::vector<std::string>>& got,
                       const std::vector<std::vector<std::string>>& expected) {
  std::string text;
  for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i) {
    const std::set<std::string> a(got[i].begin(), got[i].end()), b(expected[i].begin(), expected[i].end());
    for (const std::string& line : a)
      if (b.count(line) == 0) text += "\n+ " + line;
    for (const std::string& line : b)
      if (a.count(line) == 0) text += "\n- " + line;
  }
  return text;
}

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
    // The MIB-2 tables every 10 s (1 s of real time), the software inventory every minute.
    RegKey parameters(HKEY_LOCAL_MACHINE, kTlrParametersKey);
    ASSERT_TRUE(parameters.SetValue(u"PollInterval_MIB-2", DWORD{10}));
    ASSERT_TRUE(parameters.SetValue(u"PollInterval_Software_InMinutes", DWORD{1}));
    xmcsim_ = winhost::testing::BinaryPath("xmcsim");
    winhost_ = winhost::testing::BinaryPath("winhost");
    agent_port_ = FreePort(SOCK_DGRAM);
    ASSERT_NE(agent_port_, 0);
  }
  void TearDown() override {
    if (service_) service_->Stop(snmp_relay_test::kServiceStop);
    if (simulator_) simulator_->Stop();
    if (snmpd_) snmpd_->Stop();
  }

  // Each root's objects as the simulator, as master, reads them ("OID = TYPE: value" lines), once the
  // software tables are in.
  std::vector<std::vector<std::string>> ObjectsFromTheSimulator() {
    Peer simulator(xmcsim_, {"serve"}, root_.path() + "/xmcsim-master.out");
    Peer service(winhost::testing::BinaryPath("tlr"), {"/debug"}, root_.path() + "/tlr-master.out");
    std::vector<std::vector<std::string>> walks;
    EXPECT_TRUE(WaitFor([&] {
      walks.clear();
      for (const std::string& root : kRoots) {
        std::vector<std::string> lines = Lines(RunCommand(xmcsim_, {"walk", root}));
        if (!lines.empty() && lines.front().rfind("ok ", 0) == 0) lines.erase(lines.begin());
        walks.push_back(WithoutUpTimes(lines));
      }
      return !walks[0].empty() && !walks[1].empty() && ByOid(walks[2]).count(kInstalledName + "0") != 0;
    })) << service.Output();
    service.Stop(snmp_relay_test::kServiceStop);
    simulator.Stop();
    return walks;
  }

  // snmpd as master, its own modules under .2, .4 and .25 left out.
  void StartMaster() {
    snmpd_ =
        snmp_relay_test::StartSnmpd(root_.path(), "unix:" + root_.path() + "/agentx.sock", agent_port_,
                                    std::string("rocommunity ") + kCommunity + " 127.0.0.1\n", &snmpd_log_,
                                    {"-I", "-" + snmp_relay_test::SnmpdModulesUnderTlr(), "-Dagentx/master"});
    ASSERT_NE(snmpd_, nullptr) << ReadFile(snmpd_log_);
  }

  void StartRelayAndService() {
    simulator_ = std::make_unique<Peer>(
        xmcsim_, std::vector<std::string>{"serve", "--relay", "unix:" + root_.path() + "/agentx.sock"},
        root_.path() + "/xmcsim.out");
    service_ = std::make_unique<Peer>(winhost::testing::BinaryPath("tlr"), std::vector<std::string>{"/debug"},
                                      root_.path() + "/tlr.out");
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

  CheckResult NetworkCheck(std::vector<std::string> options) {
    std::vector<std::string> args = {kChecker, "--network", kSampleNetwork, "--winhost", winhost_};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"127.0.0.1", std::to_string(agent_port_), kCommunity});
    return Check(args);
  }

  std::string Diagnostics() {
    return "\n--- xmcsim:\n" + (simulator_ ? simulator_->Output() : "") + "\n--- snmpd:\n" +
           ReadFile(snmpd_log_) + "\n--- tlr:\n" + (service_ ? service_->Output() : "") +
           "\n--- net-snmp clients:\n" + snmp_relay_test::ClientErrors();
  }

  winhost::testing::TempHostRoot root_;
  std::string snmpd_path_, snmpwalk_, xmcsim_, winhost_, snmpd_log_;
  int agent_port_ = 0;
  int checks_ = 0;
  std::unique_ptr<Peer> snmpd_, simulator_, service_;
};

TEST_F(Mib2SnmpdTest, TheSamplesTablesThroughSnmpdFitTheirSyntaxAndTheHost) {
  const std::vector<std::vector<std::string>> expected = ObjectsFromTheSimulator();
  ASSERT_EQ(expected.size(), kRoots.size());

  StartMaster();
  StartRelayAndService();
  std::vector<std::vector<std::string>> walks(kRoots.size());
  ASSERT_TRUE(WaitFor([&] {
    for (std::size_t i = 0; i < kRoots.size(); ++i)
      walks[i] = WithoutUpTimes(Walk(kRoots[i]));
    return walks == expected;
  })) << Difference(walks, expected)
      << Diagnostics();

  const CheckResult self_test = Check({kChecker, "--self-test"});
  EXPECT_EQ(self_test.status, 0) << self_test.output;
  const CheckResult check = Check({kChecker, "127.0.0.1", std::to_string(agent_port_), kCommunity});
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find(" 0 failed"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("(listed deviation: rows are numbered from 0)"), std::string::npos);
  const CheckResult network = NetworkCheck({});
  EXPECT_EQ(network.status, 0) << network.output;

  // The running software names the host's processes as `winhost process list` does, the denied one left
  // out; the installed products are the entries of both uninstall views that have an uninstaller.
  const std::map<std::string, std::string> software = ByOid(walks[2]);
  for (const std::string& line : Lines(RunCommand(winhost_, {"process", "list"}))) {
    std::vector<std::string> fields;
    for (std::size_t at = 0; at <= line.size();) {
      const std::size_t tab = std::min(line.find('\t', at), line.size());
      fields.push_back(line.substr(at, tab - at));
      at = tab + 1;
    }
    const std::string index = fields[0] == "0" ? "1" : fields[0];
    if (fields.size() > 3 && fields[3] == "denied")
      EXPECT_EQ(software.count(kRunName + index), 0u) << line;
    else
      EXPECT_EQ(software.count(kRunName + index) ? software.at(kRunName + index) : "",
                "STRING: \"" + fields[1] + "\"")
          << line;
  }
  std::multiset<std::string> products;
  for (const auto& [oid, value] : software)
    if (oid.rfind(kInstalledType, 0) == 0 && value == "INTEGER: 4")
      products.insert(software.at(kInstalledName + oid.substr(kInstalledType.size())));
  std::multiset<std::string> listed;
  for (const char* view : {"", "/32"}) {
    std::vector<std::string> args = {"software", "list"};
    if (*view != '\0') args.emplace_back(view);
    for (const std::string& line : Lines(RunCommand(winhost_, args))) {
      const std::size_t first = line.find('\t');
      const std::size_t second = line.find('\t', first + 1);
      if (second == std::string::npos || second + 1 == line.size()) continue;  // no uninstaller
      std::string name = line.substr(first + 1, second - first - 1);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      listed.insert("STRING: \"" + name + "\"");
    }
  }
  EXPECT_EQ(products, listed);

  // An interface leaves the host and another loses its link (up until now): the tables follow.
  ASSERT_EQ(RunCommand(winhost_, {"net", "remove", "15"}), "");
  ASSERT_EQ(RunCommand(winhost_, {"net", "link", "12", "down"}), "");
  ASSERT_TRUE(WaitFor([&] {
    const std::map<std::string, std::string> interfaces = ByOid(Walk(kRoots[0]));
    return interfaces.count(".1.3.6.1.2.1.2.2.1.1.15") == 0 &&
           interfaces.count(".1.3.6.1.2.1.2.2.1.8.12") != 0 &&
           interfaces.at(".1.3.6.1.2.1.2.2.1.8.12") == "INTEGER: 2";
  })) << Diagnostics();
  const CheckResult after = NetworkCheck({"--oper", "12=2", "--oper", "11=1"});
  EXPECT_EQ(after.status, 0) << after.output;
}

}  // namespace
