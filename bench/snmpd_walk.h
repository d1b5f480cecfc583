// For benchmarks: snmpd (AgentX master) and snmpsvc serving the agents a registry file registers, in a
// host root of their own for the whole run, and `snmpwalk -On` of one subtree through them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace agent_bench {

class SnmpdWalk {
 public:
  struct Options {
    std::string registry_file;  // below the source tree: the agents snmpsvc loads
    std::string community;      // read-only, from 127.0.0.1
    std::string subtree;        // the walked OID below tornel, "6" or "3.2.5.1.1"
    // Writes the agents' data once the registry file is in; false stops the start.
    std::function<bool()> prepare;
    std::function<bool(std::size_t objects)> ready;  // a walk that shows the agents serve
    int ready_seconds = 120;
  };

  // Null when net-snmp is missing or a step fails (the registry file, `prepare`, snmpd, or no ready
  // walk in time).
  static std::unique_ptr<SnmpdWalk> Start(Options options) {
    auto made = std::unique_ptr<SnmpdWalk>(new SnmpdWalk(std::move(options)));
    return made->Started() ? std::move(made) : nullptr;
  }

  // One walk of the subtree: the objects it listed. A long Hex-STRING breaks over lines; with -On
  // every object's line starts with ".".
  std::size_t Walk() const {
    const std::string text = snmp_relay_test::RunCommand(
        snmpwalk_,
        {"-v2c", "-c", options_.community, "-On", "-t", "30", "-r", "1", "127.0.0.1:" + std::to_string(port_),
         ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + "." + options_.subtree});
    std::size_t objects = 0;
    for (std::size_t at = 0; (at = text.find("\n.", at)) != std::string::npos; ++at)
      ++objects;
    return text.empty() ? 0 : objects + 1;
  }

  ~SnmpdWalk() {
    if (service_) service_->Stop();
    if (snmpd_) snmpd_->Stop();
  }
  SnmpdWalk(const SnmpdWalk&) = delete;
  SnmpdWalk& operator=(const SnmpdWalk&) = delete;

 private:
  explicit SnmpdWalk(Options options) : options_(std::move(options)) {}

  bool Started() {
    snmpwalk_ = snmp_relay_test::FindProgram("snmpwalk");
    if (snmp_relay_test::FindProgram("snmpd").empty() || snmpwalk_.empty()) return false;
    snmp_relay_test::ConfineNetSnmp(root_.path());
    const auto imported = tlr_service_test::RunTool(
        root_, {"reg", "import", std::string(TORNEL_SOURCE_DIR) + "/" + options_.registry_file});
    if (imported.exit_code != 0 || (options_.prepare && !options_.prepare())) return false;
    port_ = snmp_relay_test::FreePort(SOCK_DGRAM);
    const std::string agentx = "unix:" + root_.path() + "/agentx.sock";
    snmpd_ = snmp_relay_test::StartSnmpd(root_.path(), agentx, port_,
                                         "rocommunity " + options_.community + " 127.0.0.1\n");
    if (snmpd_ == nullptr) return false;
    service_ = std::make_unique<snmp_relay_test::Peer>(winhost::testing::BinaryPath("snmpsvc"),
                                                       std::vector<std::string>{"run", "--agentx", agentx},
                                                       root_.path() + "/snmpsvc.out");
    return snmp_relay_test::WaitFor([&] { return options_.ready(Walk()); }, options_.ready_seconds);
  }

  Options options_;
  winhost::testing::TempHostRoot root_;
  std::string snmpwalk_;
  int port_ = 0;
  std::unique_ptr<snmp_relay_test::Peer> snmpd_, service_;
};

}  // namespace agent_bench
