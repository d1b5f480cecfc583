// kpzsysio64: the device side of the system I/O driver. The platform runs it while the driver service
// runs; it serves "KPZSYSIO" over the description's physical memory until SIGTERM, and creates the file
// that WINHOST_DRIVER_READY names once the device serves. A description whose physical memory is not
// of its form ends it with exit code 78 and a message naming the entry at fault.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "outside/sysio/sysio_device.h"
#include "platform/machine/machine.h"
#include "platform/service/launch.h"

int main() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  sysio::PhysicalMemory memory;
  const nlohmann::json& firmware = winhost::MachineSection("firmware");
  const std::string fault = memory.Load(
      firmware.is_object() ? firmware.value("physical_memory", nlohmann::json()) : nlohmann::json());
  if (!fault.empty()) {
    std::fprintf(stderr, "kpzsysio64: firmware.json: %s\n", fault.c_str());
    return winhost::kMachineErrorExitCode;
  }
  sysio::SysioDevice device(std::move(memory));
  if (const std::string error = device.Start(); !error.empty()) {
    std::fprintf(stderr, "kpzsysio64: %s\n", error.c_str());
    return 1;
  }
  if (const char* ready = std::getenv(winhost::service::kDriverReadyVariable))
    std::ofstream(ready) << "ready\n";
  int received = 0;
  sigwait(&stop_signals, &received);
  device.Stop();
  return 0;
}
