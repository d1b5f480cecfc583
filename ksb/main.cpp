// ksb: the bridge service "KSB Service". Runs only as a service (started by the service manager, or
// by hand: SIGTERM is the STOP control).
#include <cstdio>
#include <cstdlib>

#include "ksb/service/bridge_service.h"

int main() {
  WCHAR name[] = u"KSB Service";
  const SERVICE_TABLE_ENTRYW table[] = {{name, &BridgeServiceMain}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherW(table);
  // The service is stopped: the process ends and takes the poll loop and the ticker with it.
  std::fflush(nullptr);
  std::_Exit(0);
}
