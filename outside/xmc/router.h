// The packet router: hands every packet the host sends to the handler of its (service, command), or of
// its service, and answers anything else with the processor's error reply. Handlers of each service
// live in handlers/, one file per service, each with a Register function called by the simulator.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "outside/xmc/channel.h"
#include "outside/xmc/packet.h"

namespace xmcsim {

// Error codes in the body of the processor's error reply.
constexpr std::uint32_t kErrorUnknownCommand = 1;
constexpr std::uint32_t kErrorBadRequest = 2;

class Router {
 public:
  // A handler answers on the channel (zero or more packets, now or later). The request is whole: its
  // size field matches the bytes received (the router checks that first).
  using Handler = std::function<void(Channel& channel, const Header& header, const Packet& request)>;

  // One command of a service.
  void Add(std::uint8_t service, std::uint16_t command, Handler handler);
  // Every command of a service that has no handler of its own.
  void AddService(std::uint8_t service, Handler handler);

  void Dispatch(Channel& channel, const Packet& request) const;

  // What a service keeps for a channel ends with the channel, as the processor forgets a session whose
  // host went away: `forget` is called with the channel's id once the host closed the channel or its
  // process ended (on the endpoint's thread).
  using ClosedHandler = std::function<void(std::uint32_t channel)>;
  void AddChannelClosed(ClosedHandler forget);
  // Called by the endpoints when a channel has ended.
  void ChannelClosed(std::uint32_t channel) const;

 private:
  std::map<std::pair<std::uint8_t, std::uint16_t>, Handler> commands_;
  std::map<std::uint8_t, Handler> services_;
  std::vector<ClosedHandler> closed_;
};

}  // namespace xmcsim
