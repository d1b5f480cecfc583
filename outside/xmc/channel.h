// One channel between the host and the simulated processor, as the handlers see it, and the set of
// every channel the simulator's device endpoints carry.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "outside/xmc/packet.h"

namespace xmcsim {

class Channel {
 public:
  virtual ~Channel() = default;
  // Sends a packet to the host on this channel, through the fault plan (it may be dropped, preceded by
  // packets with foreign sequence numbers or cut short). Safe from any thread, also after the host
  // went away (the packet is then dropped).
  virtual void Send(Packet packet) = 0;
  // A number that names the channel for as long as the simulator runs, unique across the endpoints.
  virtual std::uint32_t id() const = 0;
};

// Every channel of the simulator, whichever device endpoint carries it.
class Channels {
 public:
  // Visits the channels of one endpoint.
  using Visitor = std::function<void(const std::function<void(Channel&)>&)>;

  explicit Channels(std::vector<Visitor> endpoints) : endpoints_(std::move(endpoints)) {}

  void ForEachChannel(const std::function<void(Channel&)>& visit) const {
    for (const Visitor& endpoint : endpoints_)
      endpoint(visit);
  }

 private:
  std::vector<Visitor> endpoints_;
};

}  // namespace xmcsim
