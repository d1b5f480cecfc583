#include "outside/snmpsvc/serve.h"

#include <unistd.h>

#include "outside/snmpsvc/status_files.h"

namespace snmpsvc {

int Serve(const Options& options, StopSignal& stop) {
  WriteStatusFile("status.json",
                  {{"pid", ::getpid()}, {"agentx", AgentxAddress(options)}, {"state", "running"}});
  while (!stop.Wait(1000)) {
  }
  WriteStatusFile("status.json",
                  {{"pid", ::getpid()}, {"agentx", AgentxAddress(options)}, {"state", "stopped"}});
  return 0;
}

}  // namespace snmpsvc
