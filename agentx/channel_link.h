// What the transports over a channel to the management processor (the AgentX link's and the bridge's)
// keep alike of their link: whether they opened the channel, whether the link is up, whether they are
// broken (the next Connect then forces the channel to be reset or re-created), the control sequence
// counter, and how a channel failure reads at the transport. The flags are atomic: a disconnect may
// come from another thread than the requests.
#pragma once

#include <atomic>

#include "agentx/transport.h"
#include "platform/base/types.h"

class ChannelLink {
 protected:
  // Control packets count from 1 with bit 15 clear (bit 15 marks the PDU packets' sequence numbers).
  WORD NextControlSequence() { return static_cast<WORD>(control_counter_.fetch_add(1) & 0x7FFF); }
  // A channel operation that failed: 257 while the channel stays ready, else 5.
  static DWORD ChannelFailureCode(bool channel_ready) {
    return channel_ready ? AX_TRANSPORT_NOT_CONNECTED : AX_TRANSPORT_BROKEN;
  }

  std::atomic<bool> opened_{false};  // Connect opened the channel; Disconnect acts only then
  std::atomic<bool> link_{false};
  std::atomic<bool> broken_{false};

 private:
  std::atomic<WORD> control_counter_{1};
};
