// The two ways the process runs its serving loop: as the service "SNMP" of the service manager, or on
// the console.
#pragma once

#include <functional>

#include "outside/snmpsvc/options.h"
#include "outside/snmpsvc/stop_signal.h"

namespace snmpsvc {

// The serving loop: runs until the stop signal is set (or it fails on its own); 0 when it ended
// through the stop, else a code of its own.
using ServeFunction = std::function<int(const Options& options, StopSignal& stop)>;

// The service name in the dispatcher's table (the manager's name for it wins when it started us).
constexpr char16_t kServiceName[] = u"SNMP";

// Runs `serve` as the service through the service dispatcher. The service reports RUNNING (accepting
// STOP and SHUTDOWN) at once; STOP and SHUTDOWN report STOP_PENDING and set the stop signal; when
// `serve` has returned, --stop-delay-ms passes (check points every second) before STOPPED. The
// arguments given to the start are read as options over those of the command line. Returns the
// process's exit code.
int RunAsService(const Options& options, ServeFunction serve);

// Runs `serve` on the calling thread until SIGINT or SIGTERM; the stop delay passes before the return.
int RunOnConsole(const Options& options, ServeFunction serve);

}  // namespace snmpsvc
