// Service 13 of the simulated processor, the bridge side: the bridge session that a client of the
// processor's AgentX master opens with control packets (0x193), its requests (0x194,
// bridge_requests.cpp) and the processor's Notify packets to it (bridge_notify.cpp).
//
//   0x193  body u16 sub-command (1 open, 2 close, 3 start), u16 0, u32 51. The reply (0x8193) carries
//          u32 status, u16 0, u16 more flag and, for an open, the session's entries of 36 bytes. A
//          close is always accepted; start needs an open session (else status 3); a body shorter than
//          16 bytes, another constant than 51 or an unknown sub-command gets status 2. The open's
//          entries (`bridge-entries N [PER-PACKET [lose]]`) are spread over continuation packets (0x8193 with
//          the request's sequence number) when they don't fit one, the more flag set on all but the
//          last (with `lose`, only the first goes out). Entry i: u32 i, u32 1, a 28-byte NUL-padded name
//          "entry-i".
//
// The session state is kept per channel: opened, started.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/xmc/channel.h"
#include "outside/xmc/router.h"

namespace xmcsim {

constexpr std::uint16_t kBridgeControl = 0x193;
constexpr std::uint16_t kBridgeRequest = 0x194;
constexpr std::uint32_t kBridgeSessionId = 51;
constexpr std::size_t kBridgeEntrySize = 36;
constexpr std::uint32_t kBridgeStatusMalformed = 2;
constexpr std::uint32_t kBridgeStatusNotStarted = 3;

enum class BridgeRefusal { kOpen, kStart, kClose, kRequest };

class BridgeState {
 public:
  struct Session {
    bool opened = false;
    bool started = false;
  };

  Session Get(std::uint32_t channel) const;
  void Set(std::uint32_t channel, Session session);
  // The channel ended: its session is gone.
  void Forget(std::uint32_t channel);
  // The channels with a started session.
  std::vector<std::uint32_t> StartedChannels() const;
  std::string Describe() const;

  // The status to refuse the next packet of `kind` with, or 0; consumes one refusal.
  std::uint32_t TakeRefusal(BridgeRefusal kind);
  void SetRefusal(BridgeRefusal kind, std::uint32_t status, std::uint32_t count);

  // `lose`: the continuation packets are announced (more flag) but never sent.
  void SetEntries(std::uint32_t count, std::uint32_t per_packet, bool lose = false);
  std::pair<std::uint32_t, std::uint32_t> Entries() const;
  bool LoseContinuations() const;

  // A packet to send on the channel of the next bridge reply, just before it (Notify --before-reply).
  void SendBeforeNextReply(std::function<Packet(Channel&)> make);
  // Sends a bridge reply: the packets armed with SendBeforeNextReply first.
  void SendReply(Channel& channel, Packet reply);

  // The sequence number of the processor's own next packet: bit 15 clear, never 0.
  std::uint16_t NextSequence();

  // `bridge-names full`: request answers name their objects in full form (no prefix); `prefix`
  // (the default) uses the prefix form where the name allows it.
  void SetFullNames(bool full);
  bool FullNames() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Session> sessions_;
  std::map<BridgeRefusal, std::pair<std::uint32_t, std::uint32_t>> refusals_;
  std::uint32_t entries_ = 3;
  std::uint32_t per_packet_ = 0;  // 0: as many as fit
  bool lose_continuations_ = false;
  std::vector<std::function<Packet(Channel&)>> before_reply_;
  std::uint32_t sequence_ = 0;
  bool full_names_ = false;
};

BridgeState& Bridge();

void RegisterBridgeHandlers(Router& router);

// PDU building shared by the request and Notify handlers (bridge_requests.cpp): an OID in prefix form
// (1.3.6.1.X, X < 256) where it allows, one binding with its name so written, a little-endian PDU of
// header and payload, and the processor's up time in hundredths of a second.
void PutPrefixOid(std::vector<std::uint8_t>& out, const std::vector<std::uint32_t>& oid, bool include);
void PutBinding(std::vector<std::uint8_t>& out, std::uint16_t type, const std::vector<std::uint32_t>& name,
                const std::vector<std::uint8_t>& value);
std::vector<std::uint8_t> MakePdu(std::uint8_t type, std::uint32_t session, std::uint32_t transaction,
                                  std::uint32_t packet_id, const std::vector<std::uint8_t>& payload);
std::uint32_t SimUpTime();

// The Notify commands waiting for an answer on `channel` end at once: its session closed
// (bridge_notify.cpp).
void EndNotifyWaits(std::uint32_t channel);

// `bridge-entries`, `bridge-refuse`, `bridge-names`, `notify` (bridge_notify.cpp), `mib`, `mib-load`
// (bridge_mib.cpp); nothing for other commands.
std::optional<std::string> ExecuteBridgeCommand(const std::vector<std::string>& words,
                                                const Channels& channels);

}  // namespace xmcsim
