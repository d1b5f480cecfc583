// The command line of snmpsvc.
//
//   snmpsvc service [OPTIONS]   runs as the service "SNMP" through the service dispatcher (this is how
//                               the service manager starts it; the arguments given to the start are
//                               read as options too)
//   snmpsvc run [OPTIONS]       runs on the console until SIGINT or SIGTERM
//
// Options:
//   --stop-delay-ms N           wait N platform milliseconds between the stop and the STOPPED report
//   --agentx unix:PATH|tcp:HOST:PORT
//                               the AgentX master to serve the agents to (default
//                               unix:$WINHOST_ROOT/snmpsvc/agentx.sock)
//   --snmpd-port N              (run only) start a private snmpd as AgentX master on 127.0.0.1:N, its
//                               files in $WINHOST_ROOT/snmpsvc/snmpd/
//   --hold-traps                never take the agents' traps (their trap events stay unanswered), for
//                               tests of what an agent keeps until the service took its traps
//   --community NAME            (with --snmpd-port) the private snmpd's read-write community, "public"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace snmpsvc {

enum class Mode { kService, kRun };

struct Options {
  Mode mode = Mode::kService;
  std::uint32_t stop_delay_ms = 0;
  std::string agentx;  // empty: the default socket under the host root
  std::optional<std::uint16_t> snmpd_port;
  std::string community = "public";
  bool hold_traps = false;
};

// Reads the options that follow the mode word (or, for the service's start arguments, any options)
// into *options; on an error, a one-line message in *error and false.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// The whole command line: the mode word, then options.
bool ParseCommandLine(int argc, char** argv, Options* options, std::string* error);

// The AgentX master address in net-snmp's form ("unix:/path", "tcp:host:port").
std::string AgentxAddress(const Options& options);

constexpr char kUsage[] =
    "usage: snmpsvc service [--stop-delay-ms N] [--agentx unix:PATH|tcp:HOST:PORT] [--hold-traps]\n"
    "       snmpsvc run [--stop-delay-ms N] [--agentx unix:PATH|tcp:HOST:PORT] [--hold-traps] [--snmpd-port "
    "N "
    "[--community NAME]]\n";

}  // namespace snmpsvc
