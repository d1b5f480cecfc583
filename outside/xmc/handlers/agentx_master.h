// The simulated processor as AgentX master: the sessions its sub-agents opened, the subtrees they
// registered, and the requests it sends them, each waiting for the sub-agent's Response.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "outside/xmc/channel.h"
#include "outside/xmc/handlers/agentx_wire.h"

namespace xmcsim {

// A subtree a sub-agent registered.
struct Registration {
  std::uint32_t session = 0;
  std::uint32_t channel = 0;
  Oid subtree;
  std::uint8_t priority = 0;
};

class MasterState {
 public:
  void Opened(std::uint32_t session, std::uint32_t channel);
  // The session closed (a Close PDU): it, its registrations and the requests waiting on it go.
  void Closed(std::uint32_t session);
  // The channel ended (the host closed it or went away): its sessions go as if each had closed.
  void ChannelClosed(std::uint32_t channel);
  // False when the session is not open on that channel.
  bool Register(Registration registration);
  std::vector<Registration> Registrations() const;
  bool SessionOpen(std::uint32_t session) const;

  // A packet id for a new request to `route`'s session, whose Response Answered delivers and
  // WaitAnswer takes.
  std::uint32_t BeginRequest(const Registration& route);
  void Answered(std::uint32_t packet_id, std::vector<std::uint8_t> pdu);
  enum class Wait { kAnswered, kTimedOut, kSessionClosed };
  // Waits for the request's Response (up to the time-out; at once when its session closes meanwhile),
  // which is stored in *pdu; forgets the request.
  Wait WaitAnswer(std::uint32_t packet_id, std::vector<std::uint8_t>* pdu);

 private:
  struct Pending {
    std::uint32_t session = 0;
    std::uint32_t channel = 0;
    std::vector<std::uint8_t> pdu;
    bool session_closed = false;
  };
  // Forgets the sessions that `gone` picks, their registrations, and ends the requests waiting on them.
  template <class Predicate>
  void ForgetSessions(Predicate gone);

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::map<std::uint32_t, std::uint32_t> sessions_;  // session id -> channel id
  std::vector<Registration> registrations_;
  std::map<std::uint32_t, Pending> pending_;  // by packet id
  std::uint32_t next_packet_ = 1;
};

MasterState& Master();

// The registration that answers for `oid`: the longest registered subtree holding it (lowest priority
// value first), else the first registration at all (the sub-agent answers from its whole view).
std::optional<Registration> RouteFor(const Oid& oid);

// Sends a request PDU of `type` whose payload (after the 20-byte header) is `payload` to the sub-agent
// that answers for `route`, and waits for its Response PDU. Safe from several threads at once.
std::optional<std::vector<std::uint8_t>> Ask(const Channels& channels, std::uint8_t type, const Oid& route,
                                             const std::vector<std::uint8_t>& payload, std::string* error);

// A Get or GetNext of one OID.
std::optional<std::vector<std::uint8_t>> AskOne(const Channels& channels, std::uint8_t type, const Oid& oid,
                                                std::string* error);

// The Response's first binding as a line; its name in `name` and its type in `type`.
std::optional<std::string> FirstBinding(const std::vector<std::uint8_t>& response, Oid* name,
                                        std::uint16_t* type, std::string* error);

}  // namespace xmcsim
