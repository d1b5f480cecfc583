// tlr: the management service. Runs as a service, or with "/debug" on console threads.
#include "tlr/program_collectors.h"
#include "tlr/service/tlr_service.h"

int main(int argc, char** argv) {
  InstallProgramCollectors();
  return TlrMainUtf8(argc, argv);
}
