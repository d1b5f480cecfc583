// winhost device: plugs device interfaces in and pulls them out, as a hot-plug would, for every process
// of the host: `winhost device add|remove CLASS-GUID SYMBOLIC-LINK`. Processes that registered for
// device-interface notifications get the arrival or removal; the configuration manager's interface
// lists show the interface while it is plugged in. `winhost device list` shows every present interface.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/endpoints.h"
#include "platform/devices/interface_events.h"
#include "tools/winhost/command.h"

namespace {

namespace devices = winhost::devices;

void Usage() {
  std::printf(
      "winhost device list\n"
      "winhost device add CLASS-GUID SYMBOLIC-LINK\n"
      "winhost device remove CLASS-GUID SYMBOLIC-LINK\n\n"
      "  CLASS-GUID     the device-interface class, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}\n"
      "  SYMBOLIC-LINK  the interface's path, e.g. \\\\?\\PCI#VEN_8086&DEV_1572#4&1&0#{class-guid}\n"
      "                 (printable characters, no spaces; compared without case)\n\n"
      "add and remove notify every process of the host that registered for device-interface changes.\n");
}

int List() {
  for (const devices::Endpoint& endpoint : devices::ListEndpoints()) {
    for (const GUID& interface_class : endpoint.interfaces) {
      std::printf("%s %s  (endpoint)\n", devices::GuidToText(interface_class).c_str(),
                  winhost::WideToUtf8(devices::InterfacePath(endpoint.name, interface_class)).c_str());
    }
  }
  for (const devices::InjectedInterface& injected : devices::InjectedInterfaces()) {
    std::printf("%s %s\n", devices::GuidToText(injected.interface_class).c_str(),
                injected.symbolic_link.c_str());
  }
  return 0;
}

int Change(const char* verb, DWORD action, const char* class_text, const char* link) {
  GUID interface_class{};
  if (!devices::GuidFromText(class_text, &interface_class)) {
    std::fprintf(stderr,
                 "winhost device %s: '%s' is not a class GUID ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX})\n",
                 verb, class_text);
    return 1;
  }
  std::string error;
  if (!devices::InjectInterfaceChange(action, interface_class, link, &error)) {
    std::fprintf(stderr, "winhost device %s: %s\n", verb, error.c_str());
    return 1;
  }
  return 0;
}

int RunDevice(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "/?") == 0 || std::strcmp(argv[1], "-?") == 0)) {
    Usage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) return List();
  if (argc == 4 && std::strcmp(argv[1], "add") == 0)
    return Change("add", CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "remove") == 0)
    return Change("remove", CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, argv[2], argv[3]);
  std::fprintf(stderr,
               "winhost device: usage: device list | device add CLASS-GUID SYMBOLIC-LINK | "
               "device remove CLASS-GUID SYMBOLIC-LINK\n");
  return 1;
}

}  // namespace

WINHOST_COMMAND(device, "Plugs device interfaces in and pulls them out; lists the present ones", RunDevice);
