// ksb: the bridge service "KSB Service". Runs only as a service: started by the service manager, or
// by hand on a console, where it says what it does and SIGTERM or Ctrl+C is the STOP control.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ksb/service/bridge_service.h"
#include "ksb/service/console_lines.h"
#include "platform/base/program_start.h"

namespace {

constexpr char kUsage[] =
    "usage: ksb\n"
    "\n"
    "The bridge service \"KSB Service\": registers the SNMP extension agents, fills the MIB store from\n"
    "the management processor and stores its traps. The service manager starts it (winhost sc create\n"
    "ksb binPath= ksb.exe, winhost sc start ksb); run by hand it runs the same way and prints a line\n"
    "when it runs, when the bridge connects or fails and at each refresh, until SIGTERM or Ctrl+C.\n"
    "Its stop removes the agent-list values it registered. One copy runs per host root (WINHOST_ROOT).\n";

// On a console Ctrl+C is the stop a person asks for: the same as SIGTERM, the service's STOP.
void OnInterrupt(int) {
  ::kill(::getpid(), SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    if (winhost::IsHelpArgument(argv[1])) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "ksb: unknown argument '%s'\nusage: ksb   (ksb /? tells more)\n", argv[1]);
    return winhost::kUsageExitCode;
  }
  winhost::RequireWritableHostRoot("ksb");
  const auto claim = winhost::ClaimHostInstance("ksb", "ksb");
  if (claim == nullptr) return 1;
  if (!winhost::StartedByServiceManager()) {
    EnableConsoleLines();
    ::signal(SIGINT, OnInterrupt);
  }
  WCHAR name[] = u"KSB Service";
  const SERVICE_TABLE_ENTRYW table[] = {{name, &BridgeServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::fprintf(stderr, "ksb: the service dispatcher did not start (error %u)\n", GetLastError());
    return 1;
  }
  // The service is stopped: the process ends and takes the ticker with it.
  std::fflush(nullptr);
  std::_Exit(0);
}
