// snmpsvc: the SNMP service of the simulated host. Loads the extension agents of the registry's agent
// list and serves them to an AgentX master (net-snmp's snmpd).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "outside/snmpsvc/options.h"
#include "outside/snmpsvc/serve.h"
#include "outside/snmpsvc/service_shell.h"
#include "platform/base/program_start.h"

int main(int argc, char** argv) {
  // net-snmp's library reads no MIB modules unless asked to: the service answers by number alone.
  // Set before any thread runs (the private snmpd inherits it).
  ::setenv("MIBS", "", 0);
  snmpsvc::Options options;
  std::string error;
  if (!snmpsvc::ParseCommandLine(argc, argv, &options, &error)) {
    std::fprintf(stderr, "snmpsvc: %s\n%s", error.c_str(), snmpsvc::kUsageLine);
    return winhost::kUsageExitCode;
  }
  if (options.mode == snmpsvc::Mode::kHelp) {
    std::fputs(snmpsvc::kUsage, stdout);
    return 0;
  }
  if (const std::string warning = snmpsvc::OptionsWarning(options); !warning.empty())
    std::fprintf(stderr, "snmpsvc: warning: %s\n", warning.c_str());
  winhost::RequireWritableHostRoot("snmpsvc");
  // One copy per host root, as a service or on the console: two would share the status files, the
  // AgentX socket and net-snmp's state folder.
  const auto claim = winhost::ClaimHostInstance("snmpsvc", "snmpsvc");
  if (claim == nullptr) return 1;
  if (options.mode == snmpsvc::Mode::kService) return snmpsvc::RunAsService(options, snmpsvc::Serve);
  return snmpsvc::RunOnConsole(options, snmpsvc::Serve);
}
