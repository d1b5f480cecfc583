// The NIC trap pipe and the trap thread: the pipe "\\.\pipe\_kpznimgt_" (one instance, inbound,
// message mode) is created once and held for the life of the process; when it is created, the trap
// pipeline's thread polls the trap store at once and then every 60 s.
#include "agents/ashgrove/ashgrove.h"
#include "agents/ashgrove/nic_traps.h"
#include "platform/base/errors.h"
#include "platform/base/object.h"
#include "platform/pipe/pipe.h"

namespace {

HANDLE g_nic_trap_pipe = nullptr;  // never read, written or closed while the process runs

}  // namespace

DWORD CreateNicTrapPipe() {
  if (g_nic_trap_pipe != nullptr) return 1;
  // The drained event first: an agent that can't have it takes no pipe.
  if (!CreateTrapDrainedEvent()) return 0;
  // Access for the local system account and administrators only: here, the creating user alone.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE pipe = CreateNamedPipeA(
      kNicTrapPipeName, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
      kNicTrapPipeBufferSize, kNicTrapPipeBufferSize, NMPWAIT_WAIT_FOREVER, &attributes);
  if (pipe == INVALID_HANDLE_VALUE) {
    // Held by another agent: this one runs without trap polling.
    return GetLastError() == ERROR_PIPE_BUSY ? 1 : 0;
  }
  if (!InitTrapPipeline(kNicTrapPipeline, g_ashgrove.trap_event, g_ashgrove.uptime_reference,
                        g_ashgrove.timeout_seconds)) {
    // No trap thread: the pipe goes too, so that a later start can take it.
    CloseHandle(pipe);
    return 0;
  }
  g_nic_trap_pipe = pipe;
  return 1;
}
