// The simulator as relay between the host's sub-agent and an outside AgentX master (net-snmp's snmpd
// with `master agentx`): `xmcsim serve --relay unix:PATH` or `--relay tcp:HOST:PORT`.
//
// Each host channel on which the sub-agent sends PDUs gets its own connection to the outside master,
// made when the channel's first PDU arrives (again after it was lost). The PDUs travel with their
// bytes unchanged, in whatever byte order their header declares:
//
//  - A PDU of the host (a 0x94 packet: Open, Register, Notify, Ping, Close, ...) goes to the master.
//    The master's Response with the same packet id becomes the 0x8094 acknowledgement of that packet
//    (status 0, the Response as PDU). The acknowledgement carries no PDU and a non-zero status when
//    the relay cannot deliver or the master does not answer:
//        4 kAgentXStatusNoMaster      the master cannot be reached, or the connection was lost
//                                     before it answered
//        5 kAgentXStatusMasterSilent  no answer within kRelayTimeoutMs (platform time)
//        6 kAgentXStatusTooLong       the master's answer does not fit a 4080-byte PDU
//  - A PDU of the master (Get, GetNext, GetBulk, Close, ...) goes to the host as a 0x94 packet of the
//    processor; the host's Response (0x8094) goes back to the master. A request too long for a channel
//    packet is answered to the master by the relay with genErr.
//  - The relay behaves towards the master as a careful sub-agent: each request of the master gets one
//    Response and none after its session ended. A request for a session that is not open is answered
//    with genErr by the relay; the host's Close of a session first answers (genErr) the requests of
//    that session the host has not answered; a Response of the host for a request that no longer
//    waits is dropped; an Open of the host waits for the master's Response to a Close before it.
//  - A registration the master refuses is told on stderr, once per subtree.
//  - A lost connection (the master closed it, or broke the framing) ends the host's sessions as the
//    master would have: each session opened through it gets a Close PDU (reason 1, other). The
//    sub-agent then opens again, which connects again.
//
// Opening or closing the AgentX link on a channel (0x93) drops that channel's connection quietly: the
// sessions on it belong to the host's previous transport.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "outside/xmc/channel.h"
#include "outside/xmc/packet.h"

namespace xmcsim {

constexpr std::uint32_t kAgentXStatusNoMaster = 4;
constexpr std::uint32_t kAgentXStatusMasterSilent = 5;
constexpr std::uint32_t kAgentXStatusTooLong = 6;

// How long the relay waits for the master's Response to a host PDU, in platform milliseconds: less
// than the host's own 10 s, so that the host learns of the silence from the acknowledgement.
constexpr std::uint32_t kRelayTimeoutMs = 8000;

// Where the outside master listens.
struct RelayTarget {
  bool tcp = false;
  std::string path;  // unix
  std::string host;  // tcp
  std::string port;  // tcp, 1..65535
  std::string text;  // as given: "unix:PATH" or "tcp:HOST:PORT"
};

// "unix:PATH" or "tcp:HOST:PORT" (HOST may be a bracketed IPv6 address); nothing with a message in
// `error` otherwise.
std::optional<RelayTarget> ParseRelayTarget(const std::string& text, std::string* error);

class MasterConnection;

class AgentXRelay {
 public:
  // Visits every live channel of one device endpoint (MpcEndpoint::ForEachChannel and the like).
  using ChannelVisitor = std::function<void(const std::function<void(Channel&)>&)>;

  AgentXRelay(RelayTarget target, std::vector<ChannelVisitor> endpoints);
  ~AgentXRelay();
  AgentXRelay(const AgentXRelay&) = delete;
  AgentXRelay& operator=(const AgentXRelay&) = delete;

  // A whole PDU of the host (checked against the packet) from the 0x94 packet with header `header`.
  void FromHost(Channel& channel, const Header& header, const std::uint8_t* pdu, std::size_t size);
  // A whole Response PDU of the host from a 0x8094 packet.
  void ResponseFromHost(Channel& channel, const std::uint8_t* pdu, std::size_t size);
  // The host opened or closed the AgentX link on `channel`.
  void LinkChanged(Channel& channel);
  // Ends every connection and waits for their threads; later PDUs are acknowledged with status 4.
  void Stop();

  const RelayTarget& target() const { return target_; }
  // How many channels have a live connection to the master.
  std::size_t ConnectionCount() const;

  // For the connections: sends a packet to the channel that `key` names, when it is still there.
  struct ChannelKey {
    std::size_t endpoint = 0;
    std::uint32_t id = 0;
    auto operator<=>(const ChannelKey&) const = default;
  };
  void SendToChannel(const ChannelKey& key, Packet packet);
  // A packet id for a PDU that the relay itself sends to the host; the host's Response to it is
  // dropped, not relayed.
  std::uint32_t OwnRequestId();
  // Says (on stderr, once per subtree while the relay runs) that the master refused to register
  // `subtree` with the AgentX error `error`.
  void ReportRefusal(const std::string& subtree, std::uint16_t error);

 private:
  ChannelKey KeyOf(Channel& channel);
  std::shared_ptr<MasterConnection> Current(const ChannelKey& key);
  std::shared_ptr<MasterConnection> Connect(const ChannelKey& key, std::string* error);
  bool TakeOwnRequest(std::uint32_t packet_id);

  const RelayTarget target_;
  const std::vector<ChannelVisitor> endpoints_;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::map<ChannelKey, std::shared_ptr<MasterConnection>> connections_;
  std::set<std::uint32_t> own_requests_;
  std::set<std::string> refused_subtrees_;
  std::uint32_t next_own_request_ = 0x7F000000;
};

}  // namespace xmcsim
