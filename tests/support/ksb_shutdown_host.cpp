// The bridge service as `ksb` runs it, with a control thread that plays the system at shutdown: it
// waits until the service runs, asks for its status (INTERROGATE), then delivers SHUTDOWN, which only
// the system sends and `winhost sc` can't. Prints "interrogate STATE TYPE ACCEPTED" and ends when the
// service has stopped.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ksb/service/bridge_service.h"
#include "platform/service/dispatcher.h"

int main() {
  std::thread control([] {
    SERVICE_STATUS status{};
    bool found = false;
    for (int i = 0; i < 3000; ++i) {
      winhost::service::DeliverControl(kBridgeServiceName, SERVICE_CONTROL_INTERROGATE, &status, &found);
      if (found && status.dwCurrentState == SERVICE_RUNNING) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("interrogate %u %u %u\n", status.dwCurrentState, status.dwServiceType,
                status.dwControlsAccepted);
    std::fflush(stdout);
    winhost::service::DeliverControl(kBridgeServiceName, SERVICE_CONTROL_SHUTDOWN, &status, &found);
  });
  control.detach();
  WCHAR name[] = u"KSB Service";
  const SERVICE_TABLE_ENTRYW table[] = {{name, &BridgeServiceMain}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherW(table);
  std::fflush(nullptr);
  std::_Exit(0);
}
