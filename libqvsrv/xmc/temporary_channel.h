// The rule every XMC function follows when its caller passes no channel: the channel module is
// initialised, a channel of type 0 opened for the one call, closed again and the module terminated.
// Callers that make several calls should open one channel and pass it.
#pragma once

#include "libqvsrv/mpc/mpc.h"
#include "libqvsrv/xmc/xmif.h"

namespace XMC::detail {

template <class Run>
auto WithChannel(MPC::Channel* channel, Run run) -> decltype(run(channel)) {
  if (channel != nullptr) return run(channel);
  MpcInitialize();
  MPC::Channel local;
  local.lastStatus = MpcCreateSpecial(&local.handle, 0);
  if (local.lastStatus != 0) local.handle = nullptr;
  auto result = run(&local);
  local.Close();
  MpcTerminate();
  return result;
}

}  // namespace XMC::detail
