// Helpers of the SNMP service's tests: the agent list in the registry, snmpsvc started beside snmpd,
// and net-snmp's clients against that snmpd.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tornel_config.h"

namespace snmpsvc_test {

using snmp_relay_test::FindProgram;
using snmp_relay_test::FreePort;
using snmp_relay_test::Lines;
using snmp_relay_test::Peer;
using snmp_relay_test::ReadFile;
using snmp_relay_test::RunCommand;
using snmp_relay_test::WaitFor;

constexpr char16_t kAgentList[] = u"System\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";

// The golden walk tests/integration/testdata/`name`, written for enterprise 32473, in the build's
// enterprise number.
inline std::vector<std::string> GoldenWalk(const std::string& name) {
  std::vector<std::string> lines =
      Lines(ReadFile(std::string(TORNEL_SOURCE_DIR) + "/tests/integration/testdata/" + name));
  const std::string written = ".1.3.6.1.4.1.32473.";
  const std::string tornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".";
  for (std::string& line : lines)
    if (line.rfind(written, 0) == 0) line = tornel + line.substr(written.size());
  return lines;
}

// The lines that only one of two walks holds, for a failure's message.
inline std::string LinesApart(const std::vector<std::string>& walk, const std::vector<std::string>& golden) {
  std::string apart;
  for (const std::string& line : walk)
    if (std::find(golden.begin(), golden.end(), line) == golden.end()) apart += "walked only: " + line + "\n";
  for (const std::string& line : golden)
    if (std::find(walk.begin(), walk.end(), line) == walk.end()) apart += "golden only: " + line + "\n";
  return apart;
}

// Writes a value under HKEY_LOCAL_MACHINE\key, the key created when missing.
inline void SetValue(const std::u16string& key, const std::u16string& name, DWORD type, const void* data,
                     DWORD size) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(handle, name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  RegCloseKey(handle);
}

inline void SetString(const std::u16string& key, const std::u16string& name, const std::u16string& text) {
  SetValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// An entry of the agent list: the list's value `name` names `key`, whose PathName is `path`.
inline void AddAgent(const std::u16string& name, const std::u16string& key, const std::u16string& path) {
  SetString(kAgentList, name, key);
  SetString(key, u"PathName", path);
}

// The status files of the service.
inline nlohmann::json StatusFile(const winhost::testing::TempHostRoot& root, const std::string& name) {
  const std::string text = ReadFile(root.path() + "/snmpsvc/" + name);
  return nlohmann::json::parse(text, nullptr, false);
}

// Waits until the service reports its AgentX session open.
inline bool WaitConnected(const winhost::testing::TempHostRoot& root, bool connected = true) {
  return WaitFor([&] {
    const nlohmann::json status = StatusFile(root, "status.json");
    return status.is_object() && status.value("connected", !connected) == connected &&
           status.value("state", "") == "running";
  });
}

// net-snmp's clients against a test's snmpd (SNMPv2c, numeric names).
class Manager {
 public:
  Manager(int port, std::string community) : port_(port), community_(std::move(community)) {}

  std::vector<std::string> Run(const std::string& program, const std::vector<std::string>& args,
                               std::string* errors = nullptr) const {
    std::vector<std::string> all{
        "-v2c", "-c", community_, "-On", "-t", "10", "-r", "1", "127.0.0.1:" + std::to_string(port_)};
    all.insert(all.end(), args.begin(), args.end());
    return Lines(RunCommand(snmp_relay_test::FindProgram(program), all, errors));
  }

 private:
  int port_;
  std::string community_;
};

// A test of the service with its peers in the test's root: net-snmp's snmpd as AgentX master on a Unix
// socket there, snmptrapd taking snmpd's notifications when the test wants them, snmpsvc serving the
// agents the test registered, and a manager for the community `community`. Stops the service at the
// end (the other peers go with the fixture) and gives the platform clock's scale back.
class ServiceTest : public ::testing::Test {
 protected:
  explicit ServiceTest(std::string community) : community_(std::move(community)), manager_(0, community_) {}

  void TearDown() override {
    StopService();
    RestoreTimeScale();
  }

  // Skips the test when one of `programs` is missing; keeps net-snmp to the root and picks the SNMP
  // port, with `traps` also the trap port. False when the test is skipped or failed.
  bool SetUpPeers(std::initializer_list<const char*> programs, bool traps = false) {
    SetUpPeersOrSkip(programs, traps);
    return !IsSkipped() && !HasFatalFailure();
  }
  // Skips the test without snmptrapd; picks the trap port. False when the test is skipped or failed.
  bool SetUpTrapPeer() {
    SetUpTrapPeerOrSkip();
    return !IsSkipped() && !HasFatalFailure();
  }

  std::string Agentx() const { return "unix:" + root_.path() + "/agentx.sock"; }

  // snmptrapd on the trap port, logging to trap_file_.
  void StartSnmptrapd() {
    snmptrapd_ = snmp_relay_test::StartSnmptrapd(root_.path(), trap_port_, trap_file_);
    ASSERT_NE(snmptrapd_, nullptr);
  }
  // snmpd with the community (`access` "rwcommunity" or "rocommunity") and, once snmptrapd runs, a
  // trap session to it.
  void StartSnmpd(const std::string& access = "rwcommunity") {
    std::string conf = access + " " + community_ + " 127.0.0.1\n";
    if (snmptrapd_)
      conf += "trapsess -v2c -c " + community_ + " 127.0.0.1:" + std::to_string(trap_port_) + "\n";
    snmpd_ = snmp_relay_test::StartSnmpd(root_.path(), Agentx(), port_, conf, &snmpd_log_);
    ASSERT_NE(snmpd_, nullptr) << ReadFile(snmpd_log_);
  }
  // The service (and the agents in it) runs on a clock 100 times faster; the variable reaches the
  // children only.
  void UseFastClock() {
    if (const char* scale = std::getenv("WINHOST_TIME_SCALE")) {
      had_scale_ = true;
      scale_ = scale;
    }
    scale_set_ = true;
    ::setenv("WINHOST_TIME_SCALE", "100", 1);
  }
  void RestoreTimeScale() {
    if (!scale_set_) return;
    scale_set_ = false;
    if (had_scale_) {
      ::setenv("WINHOST_TIME_SCALE", scale_.c_str(), 1);
    } else {
      ::unsetenv("WINHOST_TIME_SCALE");
    }
  }
  // snmpsvc against snmpd, with `options` added; returns once its AgentX session is open.
  void StartService(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"run", "--agentx", Agentx()};
    args.insert(args.end(), options.begin(), options.end());
    service_ = std::make_unique<Peer>("snmpsvc", args,
                                      root_.path() + "/snmpsvc-" + std::to_string(++starts_) + ".out");
    ASSERT_TRUE(WaitConnected(root_)) << Diagnostics();
  }
  // snmptrapd, snmpd sending it the notifications, and the service on the fast clock.
  void StartWithTraps(const std::vector<std::string>& options = {}) {
    ASSERT_NO_FATAL_FAILURE(StartSnmptrapd());
    ASSERT_NO_FATAL_FAILURE(StartSnmpd());
    UseFastClock();
    StartService(options);
  }
  // Stops the service when it runs; with `check_output`, its output must hold no sanitizer report.
  // How long the stop took.
  std::chrono::milliseconds StopService(bool check_output = true) {
    if (!service_) return {};
    const auto start = std::chrono::steady_clock::now();
    service_->Stop();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (check_output) {
      EXPECT_EQ(service_->Output().find("Sanitizer"), std::string::npos) << service_->Output();
    }
    service_.reset();
    return took;
  }
  // The service has one agent, loaded, serving `regions`.
  void ExpectOneLoadedAgent(const nlohmann::json& regions) {
    const nlohmann::json agents = StatusFile(root_, "agents.json");
    ASSERT_TRUE(agents.is_array() && agents.size() == 1 && agents[0].value("loaded", false))
        << agents.dump(2) << Diagnostics();
    EXPECT_EQ(agents[0]["regions"], regions);
  }
  std::string Diagnostics() const {
    std::string text =
        "\n--- snmpsvc:\n" + (service_ ? service_->Output() : "") + "\n--- snmpd:\n" + ReadFile(snmpd_log_);
    if (trap_port_ != 0) text += "\n--- traps:\n" + ReadFile(trap_file_);
    return text + "\n--- net-snmp clients:\n" + snmp_relay_test::ClientErrors();
  }

  winhost::testing::TempHostRoot root_;
  const std::string community_;
  int port_ = 0;
  int trap_port_ = 0;
  Manager manager_;
  std::string trap_file_ = root_.path() + "/traps.log";
  std::string snmpd_log_;
  std::unique_ptr<Peer> snmpd_, snmptrapd_, service_;

 private:
  void SetUpPeersOrSkip(std::initializer_list<const char*> programs, bool traps) {
    for (const char* program : programs)
      if (FindProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    snmp_relay_test::ConfineNetSnmp(root_.path());
    port_ = FreePort(SOCK_DGRAM);
    ASSERT_NE(port_, 0);
    manager_ = Manager(port_, community_);
    if (traps) SetUpTrapPeerOrSkip();
  }
  void SetUpTrapPeerOrSkip() {
    if (FindProgram("snmptrapd").empty()) GTEST_SKIP() << "snmptrapd is not installed";
    trap_port_ = FreePort(SOCK_DGRAM);
    ASSERT_NE(trap_port_, 0);
  }

  int starts_ = 0;
  bool scale_set_ = false;
  bool had_scale_ = false;
  std::string scale_;
};

}  // namespace snmpsvc_test
