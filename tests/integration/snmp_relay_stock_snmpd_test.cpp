// The shipped tlr through the simulator's relay into net-snmp's snmpd in its stock configuration (its
// own modules; SMUX off, loopback only), on both channel drivers. snmpd refuses tlr's .1.3.6.1.2.1.4
// as a duplicate of its `ip` module, so every open of tlr fails and is tried again 15 s (platform
// time) later, while a manager walks tornel once a second. For a minute of real time snmpd stays
// alive and answers sysDescr.0 throughout, tlr keeps opening without its memory growing, and xmcsim
// tells the refusal once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using snmp_relay_test::FindProgram;
using snmp_relay_test::Lines;
using snmp_relay_test::Peer;
using snmp_relay_test::ReadFile;
using snmp_relay_test::RunCommand;

constexpr char kCommunity[] = "stocktest";
constexpr auto kRun = std::chrono::seconds(60);

// How many of the host's last AgentX packets (`xmcsim agentx-log`: one hex line each) carry an Open
// PDU (command 0x94, the PDU from byte 16 on, its type at byte 17).
std::size_t OpensLogged(const std::string& log) {
  std::size_t opens = 0;
  for (const std::string& line : Lines(log)) {
    if (line.size() >= 36 && line.compare(8, 4, "9400") == 0 && line.compare(34, 2, "01") == 0) ++opens;
  }
  return opens;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

class RelayIntoStockSnmpdTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    for (const char* program : {"snmpd", "snmpget", "snmpwalk"})
      if (FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    snmp_relay_test::ConfineNetSnmp(root_.path());
    ::setenv("WINHOST_TIME_SCALE", "10", 1);
    port_ = snmp_relay_test::FreePort(SOCK_DGRAM);
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    if (service_) service_->Stop(snmp_relay_test::kServiceStop);
    if (simulator_) simulator_->Stop();
    ::unsetenv("WINHOST_TIME_SCALE");
  }

  std::vector<std::string> Manager(const std::string& program, const std::string& oid, int timeout) {
    return Lines(
        RunCommand(FindProgram(program), {"-v2c", "-c", kCommunity, "-On", "-t", std::to_string(timeout),
                                          "-r", "0", "127.0.0.1:" + std::to_string(port_), oid}));
  }

  std::string Diagnostics() const {
    return "\n--- snmpd:\n" + ReadFile(snmpd_log_) + ReadFile(root_.path() + "/snmpd.out") +
           "\n--- xmcsim:\n" + (simulator_ ? simulator_->Output() : "") + "\n--- tlr:\n" +
           (service_ ? service_->Output() : "") + "\n--- net-snmp clients:\n" +
           snmp_relay_test::ClientErrors();
  }

  winhost::testing::TempHostRoot root_;
  int port_ = 0;
  std::string snmpd_log_;
  std::unique_ptr<Peer> snmpd_, simulator_, service_;
};

TEST_P(RelayIntoStockSnmpdTest, SnmpdSurvivesTheRefusedOpensOfAMinute) {
  const std::string agentx = "unix:" + root_.path() + "/agentx.sock";
  // snmpd's own modules stay in.
  snmpd_ = snmp_relay_test::StartSnmpd(
      root_.path(), agentx, port_, std::string("rocommunity ") + kCommunity + " 127.0.0.1\n", &snmpd_log_);
  ASSERT_NE(snmpd_, nullptr) << Diagnostics();
  EXPECT_EQ(snmp_relay_test::SocketsOutsideLoopback(snmpd_->pid()), std::vector<std::string>{});
  simulator_ = std::make_unique<Peer>(
      "xmcsim", std::vector<std::string>{"serve", "--driver", GetParam(), "--relay", agentx},
      root_.path() + "/xmcsim.out");
  service_ = std::make_unique<Peer>("tlr", std::vector<std::string>{"/debug"}, root_.path() + "/tlr.out");
  ASSERT_TRUE(simulator_->started() && service_->started());

  // The manager walks tornel once a second beside the checks.
  const std::string tornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
  std::atomic<bool> done{false};
  std::thread walker([&] {
    while (!done) {
      Manager("snmpwalk", tornel, 1);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  long warm_kb = -1;
  int answered = 0;
  int asked = 0;
  while (std::chrono::steady_clock::now() - start < kRun && snmpd_->running()) {
    ++asked;
    const std::vector<std::string> answer = Manager("snmpget", ".1.3.6.1.2.1.1.1.0", 5);
    if (answer.size() == 1 && answer[0].rfind(".1.3.6.1.2.1.1.1.0 = STRING: ", 0) == 0) ++answered;
    if (warm_kb < 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
      warm_kb = tlr_service_test::ResidentKb(service_->pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  done = true;
  walker.join();
  const long end_kb = tlr_service_test::ResidentKb(service_->pid());

  ASSERT_TRUE(snmpd_->running()) << "snmpd ended" << Diagnostics();
  EXPECT_EQ(answered, asked) << Diagnostics();
  EXPECT_GE(asked, 40);
  EXPECT_TRUE(service_->running());
  // tlr kept opening (every 1.5 s of real time here, each open refused at .4 and closed): the host's
  // last packets hold several Opens.
  const std::string log = RunCommand(winhost::testing::BinaryPath("xmcsim"), {"agentx-log"});
  EXPECT_GE(OpensLogged(log), 3u) << log << Diagnostics();
  EXPECT_EQ(
      Count(simulator_->Output(), "refused the registration of .1.3.6.1.2.1.4: duplicateRegistration (263)"),
      1u)
      << Diagnostics();
  if (tlr_service_test::kResidentSizeIsMeaningful) {
    EXPECT_LE(end_kb, warm_kb + 512) << "tlr grew from " << warm_kb << " kB to " << end_kb << " kB";
  }
  EXPECT_EQ(snmp_relay_test::SocketsOutsideLoopback(snmpd_->pid()), std::vector<std::string>{});
  const int status = snmpd_->Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Drivers, RelayIntoStockSnmpdTest, ::testing::Values("xmcmpc", "kpzci"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
