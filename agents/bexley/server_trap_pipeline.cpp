// The server agent's trap pipeline: its event source, no first wait (the first poll at once, then one
// a minute), no report of a refused record, forwarding failures reported in the agent's usual form.
#include "agents/bexley/server_traps.h"
#include "outside/mibutil/ravelin/ravelin.h"

// Dial-out shares its line and mutex with the storage agent; a failed dial is reported as usual.
const DialOutNames kBexleyDialOut = {"hRasConn", u"SYSTEM\\CurrentControlSet\\Services\\KzMgHost\\Parameters",
                                     KpzMgmtReportError};

const TrapPipelineDescription kBexleyTrapPipeline = {
    kRavelinEventSource,
    /*first_wait=*/false,
    /*report_poll_failure=*/nullptr,
    KpzMgmtReportError,
    u"%ProgramFiles%\\OEM\\TLR\\Service\\sennet.DLL",
    BexleyKnownTraps().data(),
    static_cast<UINT>(BexleyKnownTraps().size()),
    DecodeServerTrap,
    /*max_decoded=*/0,
    &kBexleyDialOut,
};
