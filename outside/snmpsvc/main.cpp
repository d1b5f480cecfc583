// snmpsvc: the SNMP service of the simulated host. Loads the extension agents of the registry's agent
// list and serves them to an AgentX master (net-snmp's snmpd).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "outside/snmpsvc/options.h"
#include "outside/snmpsvc/serve.h"
#include "outside/snmpsvc/service_shell.h"

int main(int argc, char** argv) {
  // net-snmp's library reads no MIB modules unless asked to: the service answers by number alone.
  // Set before any thread runs (the private snmpd inherits it).
  ::setenv("MIBS", "", 0);
  snmpsvc::Options options;
  std::string error;
  if (!snmpsvc::ParseCommandLine(argc, argv, &options, &error)) {
    std::fprintf(stderr, "snmpsvc: %s\n%s", error.c_str(), snmpsvc::kUsage);
    return 2;
  }
  if (options.mode == snmpsvc::Mode::kService) return snmpsvc::RunAsService(options, snmpsvc::Serve);
  return snmpsvc::RunOnConsole(options, snmpsvc::Serve);
}
