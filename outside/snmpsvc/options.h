// The command line of snmpsvc.
//
//   snmpsvc service [OPTIONS]   runs as the service "SNMP" through the service dispatcher (this is how
//                               the service manager starts it; the arguments given to the start are
//                               read as options too)
//   snmpsvc run [OPTIONS]       runs on the console until SIGINT or SIGTERM
//   snmpsvc help                the usage text (also --help, -h, /?, and after a mode)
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
//   --community NAME            (with --snmpd-port) the private snmpd's read-write community, "public";
//                               without --snmpd-port it has no effect (a warning says so)
//
// One copy serves a host root (the service and `run` alike); a second one refuses to start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace snmpsvc {

enum class Mode { kService, kRun, kHelp };

struct Options {
  Mode mode = Mode::kService;
  std::uint32_t stop_delay_ms = 0;
  std::string agentx;  // empty: the default socket under the host root
  std::optional<std::uint16_t> snmpd_port;
  std::string community = "public";
  bool community_given = false;
  bool hold_traps = false;
};

// Reads the options that follow the mode word (or, for the service's start arguments, any options)
// into *options; on an error, a one-line message in *error and false.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// The whole command line: the mode word, then options (a help word anywhere asks for the usage:
// Mode::kHelp).
bool ParseCommandLine(int argc, char** argv, Options* options, std::string* error);

// What the options mean less than they seem to: "--community has no effect without --snmpd-port ..."
// (empty when nothing is to be said).
std::string OptionsWarning(const Options& options);

// The AgentX master address in net-snmp's form ("unix:/path", "tcp:host:port").
std::string AgentxAddress(const Options& options);

constexpr char kUsageLine[] = "usage: snmpsvc service|run [OPTIONS]   (snmpsvc --help tells more)\n";
constexpr char kUsage[] =
    "usage: snmpsvc service [--stop-delay-ms N] [--agentx unix:PATH|tcp:HOST:PORT] [--hold-traps]\n"
    "       snmpsvc run [--stop-delay-ms N] [--agentx unix:PATH|tcp:HOST:PORT] [--hold-traps]\n"
    "                   [--snmpd-port N [--community NAME]]\n"
    "       snmpsvc --help\n"
    "\n"
    "The host's SNMP service: loads the extension agents of the registry's agent list and serves them\n"
    "to an AgentX master (net-snmp's snmpd).\n"
    "  service           run as the service \"SNMP\" (winhost sc start SNMP [OPTIONS] starts it so)\n"
    "  run               run on the console until Ctrl+C or SIGTERM\n"
    "  --agentx ADDRESS  the master to serve (default unix:$WINHOST_ROOT/snmpsvc/agentx.sock)\n"
    "  --snmpd-port N    start a private snmpd as the master, SNMP on 127.0.0.1:N only (its files in\n"
    "                    $WINHOST_ROOT/snmpsvc/snmpd/); without it a master must be running there\n"
    "  --community NAME  the private snmpd's read-write community (default public); needs --snmpd-port\n"
    "  --stop-delay-ms N wait N platform milliseconds between the stop and the STOPPED report\n"
    "  --hold-traps      never take the agents' traps (for tests)\n"
    "One copy serves a host root. What loaded is in $WINHOST_ROOT/snmpsvc/agents.json, the AgentX\n"
    "session in status.json beside it.\n";

}  // namespace snmpsvc
