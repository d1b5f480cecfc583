// The serving loop of the SNMP service: runs until the stop signal is set.
#pragma once

#include "outside/snmpsvc/options.h"
#include "outside/snmpsvc/stop_signal.h"

namespace snmpsvc {

int Serve(const Options& options, StopSignal& stop);

}  // namespace snmpsvc
