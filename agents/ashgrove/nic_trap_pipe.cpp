// The NIC trap pipe and the trap thread.
#include "agents/ashgrove/nic_traps.h"

DWORD CreateNicTrapPipe() {
  return 0;
}
