// winhost reboot: starts a new boot of the simulated host. Volatile registry keys vanish, as they do
// when Windows restarts; the machine description's volatile keys (the hardware device map) come back.
// The libraries' shared data sections start zero again.
#include <cstdio>
#include <cstring>

#include "platform/loader/shared_section.h"
#include "platform/registry/boot.h"
#include "tools/winhost/command.h"

namespace {

int RunReboot(int argc, char** argv) {
  if (argc > 1) {
    if (winhost::tool::AsksForUsage(argc, argv)) {
      std::printf(
          "winhost reboot\n\nStarts a new boot of the host: volatile registry keys vanish, shared data "
          "sections are "
          "cleared.\n");
      return 0;
    }
    std::fprintf(stderr, "winhost reboot: takes no arguments\nusage: winhost reboot\n");
    return winhost::tool::kUsageError;
  }
  LSTATUS status = winhost::RegistryStartNewBoot();
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "winhost reboot: the registry could not start a new boot (error %d)\n",
                 static_cast<int>(status));
    return 1;
  }
  if (!winhost::ClearSharedSections()) {
    std::fprintf(stderr, "winhost reboot: the shared data sections could not be cleared\n");
    return 1;
  }
  return 0;
}

}  // namespace

WINHOST_COMMAND(reboot,
                "Starts a new boot of the host (volatile registry keys vanish, shared sections clear)",
                RunReboot);
