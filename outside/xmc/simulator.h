// The simulated management processor: the packet router with its service handlers, the fault plan, the
// device endpoints that carry the host's channels and the control socket, in one daemon per host root.
#pragma once

#include <optional>
#include <string>

#include "outside/xmc/control.h"
#include "outside/xmc/faults.h"
#include "outside/xmc/handlers/agentx_relay.h"
#include "outside/xmc/ipmi_endpoint.h"
#include "outside/xmc/mpc_endpoint.h"
#include "outside/xmc/ring_endpoint.h"
#include "outside/xmc/router.h"

namespace xmcsim {

class Simulator {
 public:
  Simulator();

  // Which channel devices Serve offers: the XMCMPC device, the KpzCiAO0 adapter, or both.
  void SetDrivers(bool xmcmpc, bool kpzci) {
    serve_xmcmpc_ = xmcmpc;
    serve_kpzci_ = kpzci;
  }

  // Relay mode: the host's AgentX session goes to the outside master at `target` (agentx_relay.h)
  // instead of being answered by the simulator.
  void SetRelay(RelayTarget target) { relay_target_ = std::move(target); }

  // Serves in the foreground until SIGINT, SIGTERM or the "stop" command; the process exit code.
  int Serve();

  // Answers one control command line ("status", "stop", "fault busy 3", ...).
  std::string Execute(const std::string& line);

 private:
  Router router_;
  FaultPlan faults_;
  MpcEndpoint mpc_endpoint_;
  RingEndpoint ring_endpoint_;
  IpmiEndpoint ipmi_endpoint_;
  Channels channels_;  // the channels of both endpoints
  bool serve_xmcmpc_ = true;
  bool serve_kpzci_ = false;
  std::optional<RelayTarget> relay_target_;
};

// The text of `xmcsim --help`.
const char* UsageText();

}  // namespace xmcsim
