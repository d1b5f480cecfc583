// The NIC tables and traps end to end on the sample machine under a scaled clock: the shipped service
// with the hosted network adapter collector, against the simulated processor. After a request in the
// NIC group the walk of tornel.18.2 equals the golden file derived from the sample
// (testdata/nic_tables_sample_walk.txt); a team member's link going down raises the redundancy trap
// 18014 with its 11 bindings, its return 18013, and a bridge member's loss 18012 with the bridge's
// addresses; the trap keys end empty. Beside it, snmpsvc with the NIC agent behind net-snmp's snmpd:
// the manager's walk of the stored rows equals the same golden rows, and snmptrapd gets trap 18014.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/xmc/process.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/snmpsvc_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using tlr_service_test::ChildProcess;
using tlr_service_test::LinesWithPrefix;
using tlr_service_test::WaitFor;

constexpr int kTimeScale = 20;
constexpr DWORD kNicTrapConnectivityLost = 18012;
constexpr DWORD kNicTrapRedundancyIncreased = 18013;
constexpr DWORD kNicTrapRedundancyReduced = 18014;
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

struct Trap {
  std::string header;
  std::vector<std::string> bindings;
};

std::vector<Trap> ParseTraps(const std::string& reply) {
  std::vector<Trap> traps;
  std::istringstream in(reply);
  std::string line;
  std::getline(in, line);  // "ok"
  while (std::getline(in, line)) {
    if (line.rfind("trap ", 0) == 0)
      traps.push_back({line, {}});
    else if (!traps.empty() && !line.empty())
      traps.back().bindings.push_back(line);
  }
  return traps;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The golden walk with the enterprise number of this build in place of "TORNEL".
std::vector<std::string> GoldenWalk() {
  std::vector<std::string> lines;
  std::istringstream in(
      ReadText(std::string(TORNEL_SOURCE_DIR) + "/tests/integration/testdata/nic_tables_sample_walk.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    for (std::size_t at; (at = line.find("TORNEL")) != std::string::npos;)
      line.replace(at, 6, kTornel.substr(1));
    lines.push_back(line);
  }
  return lines;
}

DWORD ValueCount(const WCHAR* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD values = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                   nullptr, nullptr);
  RegCloseKey(key);
  return values;
}

class TlrNicTables : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    setenv("WINHOST_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
    setenv("XMCSIM_DRIVER", "xmcmpc", 1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    service_ =
        std::make_unique<ChildProcess>("tlr", std::vector<std::string>{"/debug"}, root_.path() + "/tlr.out");
    ASSERT_TRUE(service_->started());
    ASSERT_TRUE(WaitFor([&] { return service_->Output().find("press Ctrl+C to stop") != std::string::npos; }))
        << service_->Output();
  }
  void TearDown() override {
    if (service_) {
      service_->Signal(SIGINT);
      service_->Wait(120);
    }
  }

  std::vector<std::string> Walk(const std::string& oid) const {
    const std::string reply = simulator_.Command("walk " + oid);
    if (reply.rfind("ok", 0) != 0) return {};
    std::vector<std::string> lines = LinesWithPrefix(reply, ".");
    for (auto& line : lines)
      line.insert(0, ".");
    return lines;
  }

  tlr_service_test::ToolResult Winhost(const std::vector<std::string>& args) {
    return tlr_service_test::RunTool(root_, args);
  }

  // The traps of one number that the processor received so far.
  std::vector<Trap> TrapsOf(DWORD number) const {
    std::vector<Trap> found;
    for (const Trap& trap : ParseTraps(simulator_.Command("traps")))
      if (!trap.bindings.empty() &&
          trap.bindings[0].find(kTornel.substr(1) + ".0." + std::to_string(number)) != std::string::npos)
        found.push_back(trap);
    return found;
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  std::unique_ptr<ChildProcess> service_;
};

TEST_F(TlrNicTables, GoldenWalkAndLinkTraps) {
  std::string registrations;
  ASSERT_TRUE(WaitFor([&] {
    registrations = simulator_.Command("registrations");
    return registrations.find(kTornel.substr(1) + ".18.2.4.1 priority 127") != std::string::npos;
  })) << registrations
      << service_->Output();
  const std::string request = simulator_.Command("get " + kTornel.substr(1) + ".18.1.1.0");
  ASSERT_EQ(request.rfind("ok", 0), 0u) << request;
  const std::vector<std::string> golden = GoldenWalk();
  std::vector<std::string> walk;
  EXPECT_TRUE(WaitFor([&] {
    walk = Walk(kTornel + ".18.2");
    return !walk.empty() && walk == golden;
  }));
  // NIC_TABLES_WALK_OUT names a file that takes the walk as it came (to renew the golden file).
  if (const char* out = std::getenv("NIC_TABLES_WALK_OUT")) {
    std::ofstream file(out);
    for (const std::string& line : walk)
      file << line << "\n";
  }
  for (std::size_t n = 0; n < std::max(walk.size(), golden.size()); ++n) {
    const std::string got = n < walk.size() ? walk[n] : "<none>";
    const std::string want = n < golden.size() ? golden[n] : "<none>";
    if (got != want) {
      ADD_FAILURE() << "line " << n + 1 << ": got " << got << "\n wanted " << want;
      break;
    }
  }

  // A team member's link goes down: the team keeps one member with link.
  auto link = [&](const char* index, const char* state) {
    const auto result = Winhost({"net", "link", index, state});
    ASSERT_EQ(result.exit_code, 0) << result.output;
  };
  struct Step {
    const char* index;
    const char* state;
    DWORD trap;
    std::size_t bindings;  // with snmpTrapOID.0
    std::string last;
    std::string address;
  };
  // The team carries 10.20.50.17; port 14 is a member of the bridge, whose addresses its trap takes.
  const std::string team_address = ".1.3.6.1.2.1.4.20.1.1.10.20.50.17 = IpAddress: 10.20.50.17";
  const Step steps[] = {
      {"17", "down", kNicTrapRedundancyReduced, 12, kTornel + ".18.2.2.1.1.6.1 = INTEGER: 1", team_address},
      {"17", "up", kNicTrapRedundancyIncreased, 12, kTornel + ".18.2.2.1.1.6.2 = INTEGER: 2", team_address},
      {"14", "down", kNicTrapConnectivityLost, 11,
       kTornel + ".18.2.2.1.1.20.0 = STRING: \"fe80::a8:2aff:fe4e:20c0\"",
       ".1.3.6.1.2.1.4.20.1.1.10.20.40.17 = IpAddress: 10.20.40.17"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.index) + " " + step.state);
    link(step.index, step.state);
    std::vector<Trap> traps;
    ASSERT_TRUE(WaitFor(
        [&] {
          traps = TrapsOf(step.trap);
          return !traps.empty();
        },
        120))
        << simulator_.Command("traps") << service_->Output();
    const Trap& trap = traps.back();
    ASSERT_EQ(trap.bindings.size(), step.bindings) << ::testing::PrintToString(trap.bindings);
    EXPECT_EQ(trap.bindings[1].rfind(".1.3.6.1.2.1.1.5.0 = STRING: ", 0), 0u) << trap.bindings[1];
    EXPECT_EQ(trap.bindings.back(), step.last) << ::testing::PrintToString(trap.bindings);
    EXPECT_EQ(trap.bindings[9], step.address);
  }
  // Every record was sent and deleted.
  for (const WCHAR* key :
       {u"SYSTEM\\QVTLRNetwork\\Trap_ConnectivityRegained", u"SYSTEM\\QVTLRNetwork\\Trap_ConnectivityLost",
        u"SYSTEM\\QVTLRNetwork\\Trap_RedundancyIncreased", u"SYSTEM\\QVTLRNetwork\\Trap_RedundancyReduced"})
    EXPECT_TRUE(WaitFor([&] { return ValueCount(key) == 0; })) << winhost::WideToUtf8(key);
}

// The same service beside snmpsvc serving the NIC agent behind net-snmp's snmpd, with snmptrapd: a
// manager's snmpwalk of the three tables from the rows the service stored equals the golden walk, and
// the stored trap of a link change reaches snmptrapd from the NIC agent.
class TlrNicAgent : public snmpsvc_test::ServiceTest {
 protected:
  TlrNicAgent() : ServiceTest("nictables") {}
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    if (!SetUpPeers({"snmpd", "snmpwalk", "snmptrapd"}, true)) return;
    // The NIC agent alone is registered with the SNMP service.
    const auto imported = tlr_service_test::RunTool(
        root_, {"reg", "import", std::string(TORNEL_SOURCE_DIR) + "/agents/ashgrove/testdata/nic-agent.reg"});
    ASSERT_EQ(imported.exit_code, 0) << imported.output;
    setenv("XMCSIM_DRIVER", "xmcmpc", 1);
    setenv("WINHOST_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    tlr_ =
        std::make_unique<ChildProcess>("tlr", std::vector<std::string>{"/debug"}, root_.path() + "/tlr.out");
    ASSERT_TRUE(tlr_->started());
    ASSERT_TRUE(WaitFor([&] { return tlr_->Output().find("press Ctrl+C to stop") != std::string::npos; }))
        << tlr_->Output();
  }
  void TearDown() override {
    if (tlr_) {
      tlr_->Signal(SIGINT);
      tlr_->Wait(120);
    }
    ServiceTest::TearDown();
  }
  // The notifications of the NIC traps that snmptrapd logged, one line each.
  std::vector<std::string> NicTraps(DWORD number) {
    std::vector<std::string> traps;
    const std::string marker = ".1.3.6.1.6.3.1.1.4.1.0 = OID: " + kTornel + ".0." + std::to_string(number);
    for (const std::string& line : snmp_relay_test::Lines(snmp_relay_test::ReadFile(trap_file_)))
      if (line.find(marker) != std::string::npos) traps.push_back(line);
    return traps;
  }

  xmcsim::SimulatorProcess simulator_;
  std::unique_ptr<ChildProcess> tlr_;
};

TEST_F(TlrNicAgent, ManagerWalksTheStoredRowsAndGetsTheTrap) {
  ASSERT_TRUE(WaitFor([&] {
    return simulator_.Command("registrations").find(kTornel.substr(1) + ".18.2.4.1 priority 127") !=
           std::string::npos;
  })) << tlr_->Output();
  simulator_.Command("get " + kTornel.substr(1) + ".18.1.1.0");
  ASSERT_TRUE(WaitFor([&] {
    return ValueCount(
               u"System\\CurrentControlSet\\Services\\KSB\\MibStore\\KPZNIC\\Interface\\VlanInterface") == 2;
  })) << tlr_->Output();
  StartWithTraps();
  // The three tables as the agent serves them from the stored copies: the golden rows, without the
  // two octet counters of the physical table, which the agent does not serve.
  std::vector<std::string> golden;
  for (const std::string& line : GoldenWalk()) {
    const bool table = line.rfind(kTornel + ".18.2.2.", 0) == 0 || line.rfind(kTornel + ".18.2.3.", 0) == 0 ||
                       line.rfind(kTornel + ".18.2.4.", 0) == 0;
    const bool unserved =
        line.rfind(kTornel + ".18.2.3.1.1.37.", 0) == 0 || line.rfind(kTornel + ".18.2.3.1.1.38.", 0) == 0;
    if (table && !unserved) golden.push_back(line);
  }
  auto tables = [&] {
    std::vector<std::string> lines;
    for (const char* subtree : {".18.2.2", ".18.2.3", ".18.2.4"})
      for (std::string& line : manager_.Run("snmpwalk", {kTornel + subtree}))
        lines.push_back(std::move(line));
    return lines;
  };
  std::vector<std::string> walk;
  EXPECT_TRUE(WaitFor([&] {
    walk = tables();
    return walk == golden;
  })) << Diagnostics();
  if (const char* out = std::getenv("NIC_AGENT_WALK_OUT")) {
    std::ofstream file(out);
    for (const std::string& line : walk)
      file << line << "\n";
  }
  for (std::size_t n = 0; n < std::max(walk.size(), golden.size()); ++n) {
    const std::string got = n < walk.size() ? walk[n] : "<none>";
    const std::string want = n < golden.size() ? golden[n] : "<none>";
    if (got != want) {
      ADD_FAILURE() << "line " << n + 1 << ": got " << got << "\n wanted " << want;
      break;
    }
  }

  const auto result = tlr_service_test::RunTool(root_, {"net", "link", "17", "down"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  std::vector<std::string> traps;
  ASSERT_TRUE(WaitFor(
      [&] {
        traps = NicTraps(kNicTrapRedundancyReduced);
        return !traps.empty();
      },
      120))
      << Diagnostics() << tlr_->Output();
  EXPECT_NE(traps.back().find(kTornel + ".18.2.2.1.1.6.1 = INTEGER: 1"), std::string::npos) << traps.back();
}

}  // namespace
