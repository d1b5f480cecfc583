// Service 13 of the simulated processor, at the transport level: the AgentX link control (0x93), the
// PDU packets (0x94) that the host sends, and the packets that the processor sends on command.
//
//   0x93   body u16 operation (1 open, 2 close), u16 argument; the reply (0x8093, 12 bytes) carries
//          status 0, or 2 for an unknown operation. The link state is kept per channel.
//   0x94   a PDU of the host: acknowledged with a 0x8094 reply carrying a Response PDU (error 0, no
//          bindings; an Open gets a new session id). The reply's status is 3 while the link is not
//          open and 2 for a packet whose PDU length disagrees with its size or PDU header.
//   0x8094, 0x8195  the host's Responses and out-of-band answers: kept, not answered.
//
// In relay mode (agentx_relay.h) the PDUs of 0x94 and 0x8094 packets go to the outside master, and
// the 0x8094 acknowledgement carries its Response. In both modes the host's Notify PDUs are kept for
// the `traps` command (agentx_traps.h).
//
// Every service-13 packet of the host is kept in a log (the last kLogSize), which `agentx-log`
// shows. The commands `send-event`, `send-shutdown` and `send-packet` send to every channel whose
// link is open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "outside/xmc/channel.h"
#include "outside/xmc/router.h"

namespace xmcsim {

constexpr std::uint8_t kAgentXService = 13;
constexpr std::uint16_t kAgentXLinkControl = 0x93;
constexpr std::uint16_t kAgentXPdu = 0x94;
constexpr std::uint16_t kAgentXEventText = 0x95;
constexpr std::uint16_t kAgentXOutOfBand = 0x195;
constexpr std::uint32_t kAgentXStatusBadRequest = 2;
constexpr std::uint32_t kAgentXStatusLinkClosed = 3;

void RegisterAgentXHandlers(Router& router);

// Keeps a service-13 packet of the host in the log that `agentx-log` shows (the bridge handlers log
// theirs here too).
void LogAgentXPacket(const Packet& packet);

// A packet of the processor on service 13 with the next sequence number.
Packet ProcessorPacket(std::uint16_t command, const std::vector<std::uint8_t>& body);

// The processor's reply to the service-13 packet `request`: u32 status, u32 PDU length, the PDU.
Packet AgentXReply(const Header& request, std::uint32_t status, const std::vector<std::uint8_t>& pdu);

class AgentXRelay;
// Relay mode (agentx_relay.h): while a relay is set, the host's PDUs go to the outside master instead
// of being answered here, and the local master's requests (get, getnext, walk) are refused.
void SetAgentXRelay(std::shared_ptr<AgentXRelay> relay);
std::shared_ptr<AgentXRelay> CurrentAgentXRelay();

// Runs the AgentX commands of the control socket:
//   send-event TEXT...                       an event text (0x95)
//   send-shutdown shutdown|reboot|cancel SECONDS [REASON...]   an out-of-band request (0x195)
//   send-packet HEX                          a whole packet, bytes as given
//   agentx-log                               the host's service-13 packets, one hex line each
//   traps [--clear]                          the host's notifications, decoded (agentx_traps.h)
// Nothing when `words` is not one of them.
std::optional<std::string> ExecuteAgentXCommand(const std::vector<std::string>& words,
                                                const Channels& channels);

}  // namespace xmcsim
