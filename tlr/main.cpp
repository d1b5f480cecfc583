// tlr: the management service. Runs as a service, or with "/debug" on console threads.
#include <cstdio>
#include <cstdlib>

#include "common/service_thread.h"
#include "tlr/program_collectors.h"
#include "tlr/service/command_line.h"
#include "tlr/service/tlr_service.h"

namespace {

// Runs before the program's static objects are constructed: some collectors start threads then
// (program_collectors.cpp) that clear parts of the MIB store and start the network adapter collector.
// A request for the usage, a refused command line, an unusable host root or a second copy on the
// host root end the process here, before any of that has run.
__attribute__((constructor(101))) void StartBeforeStaticObjects(int argc, char** argv, char**) {
  if (const int code = TlrProgramStart(argc, argv); code >= 0) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
}

}  // namespace

int main(int argc, char** argv) {
  InstallProgramCollectors();
  const int code = TlrMainUtf8(argc, argv);
  if (ServiceThreadLeftRunning()) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
