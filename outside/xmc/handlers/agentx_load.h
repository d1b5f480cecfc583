// `xmcsim load`: a request-rate driver for the sub-agent behind the simulated AgentX master.
//
//   load [--requesters N] [--requests M] [--type get|getnext|mixed] [ROOT-OID]
//
// Walks ROOT (default: the tornel root) once with GetNext to learn its objects, then N requester
// threads (1..64, default 1) send M requests in all (1..10,000,000, default 1000) through the master,
// cycling over the objects: a Get of object k must return object k itself with the type the walk saw;
// a GetNext from object k - 1 (from ROOT for the first) must return object k. "mixed" alternates the
// two. The reply is one summary line of key=value fields:
//
//   type=get requesters=4 objects=64 requests=1000 errors=0 wrong=0 seconds=0.512
//   requests_per_second=1953.1 median_us=480 p99_us=1200
//
// (one line), preceded by "ok " when every request was answered correctly, else by "error: " and
// followed by a line with the first failure. errors counts requests without a usable Response (no
// answer, an error status, a malformed Response), wrong counts well-formed answers naming another
// object or type. A run stops early when a requester fails kGiveUpAfter requests in a row (the
// sub-agent is gone) or the simulator stops. In relay mode (the host's AgentX goes to an outside
// master) the walk, like `walk`, is refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outside/xmc/channel.h"

namespace xmcsim {

// Runs the load command; nothing when `words` is not one.
std::optional<std::string> ExecuteLoadCommand(const std::vector<std::string>& words,
                                              const Channels& channels);

// Ends a running load early (the simulator is stopping); later runs end at once.
void CancelLoad();

}  // namespace xmcsim
