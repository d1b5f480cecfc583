// winhost reboot: starts a new boot of the simulated host. Volatile registry keys vanish, as they do
// when Windows restarts; the machine description's volatile keys (the hardware device map) come back.
#include <cstdio>
#include <cstring>

#include "platform/registry/boot.h"
#include "tools/winhost/command.h"

namespace {

int RunReboot(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "/?") == 0 || std::strcmp(argv[1], "-?") == 0) {
      std::printf("winhost reboot\n\nStarts a new boot of the host: volatile registry keys vanish.\n");
      return 0;
    }
    std::fprintf(stderr, "winhost reboot: takes no arguments\n");
    return 1;
  }
  LSTATUS status = winhost::RegistryStartNewBoot();
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "winhost reboot: the registry could not start a new boot (error %d)\n",
                 static_cast<int>(status));
    return 1;
  }
  return 0;
}

}  // namespace

WINHOST_COMMAND(reboot, "Starts a new boot of the host (volatile registry keys vanish)", RunReboot);
