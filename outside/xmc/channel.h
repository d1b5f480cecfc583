// One channel between the host and the simulated processor, as the handlers see it.
#pragma once

#include <cstdint>

#include "outside/xmc/packet.h"

namespace xmcsim {

class Channel {
 public:
  virtual ~Channel() = default;
  // Sends a packet to the host on this channel, through the fault plan (it may be dropped, preceded by
  // packets with foreign sequence numbers or cut short). Safe from any thread, also after the host
  // went away (the packet is then dropped).
  virtual void Send(Packet packet) = 0;
  // A number that names the channel for as long as the simulator runs.
  virtual std::uint32_t id() const = 0;
};

}  // namespace xmcsim
