/*
 * Plays the AgentX master toward the sub-agents: it keeps their sessions and registrations, picks
 * the one to ask for an OID, sends the request and blocks until the answer comes. One MasterState
 * is shared by all threads under a single mutex. A request is entered as pending before it is
 * sent; the thread that receives the Response hands it over by packet id and wakes the waiting
 * thread, which removes the entry. A session or channel that closes ends the requests waiting on
 * it early.
 */
#include "outside/xmc/handlers/agentx_master.h"

#include <algorithm>
#include <chrono>

#include "outside/xmc/handlers/agentx_link.h"
#include "outside/xmc/handlers/agentx_relay.h"

namespace xmcsim {
namespace {

// The longest a caller of Ask waits for an answer once the request is out.
constexpr auto kRequestTimeout = std::chrono::seconds(10);

// Unlike a strict subtree test, an OID equal to the subtree counts as covered. The size test must
// come first so that the comparison stays inside `oid`.
bool Covers(const Oid& subtree, const Oid& oid) {
  return subtree.size() <= oid.size() && std::equal(subtree.begin(), subtree.end(), oid.begin());
}

}  // namespace

void MasterState::Opened(std::uint32_t session, std::uint32_t channel) {
  std::lock_guard lock(mutex_);
  sessions_[session] = channel;
}

// Drops every session and registration for which `gone(session, channel)` holds. The predicate
// runs with the mutex held, so it must not call back into MasterState.
template <class Predicate>
void MasterState::ForgetSessions(Predicate gone) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [&](const auto& entry) { return gone(entry.first, entry.second); });
    std::erase_if(registrations_, [&](const Registration& r) { return gone(r.session, r.channel); });
    // Pending requests are only marked, not erased: the waiting thread still looks its entry up
    // and erases it itself.
    for (auto& [packet_id, pending] : pending_) {
      if (gone(pending.session, pending.channel)) pending.session_closed = true;
    }
  }
  answered_.notify_all();
}

void MasterState::Closed(std::uint32_t session) {
  ForgetSessions([session](std::uint32_t s, std::uint32_t) { return s == session; });
}

void MasterState::ChannelClosed(std::uint32_t channel) {
  ForgetSessions([channel](std::uint32_t, std::uint32_t c) { return c == channel; });
}

// Refuses a registration whose session is not open or belongs to another channel. Registering the
// same subtree again in a session replaces the old entry and moves it to the end, which RouteFor
// treats as the latest.
bool MasterState::Register(Registration registration) {
  std::lock_guard lock(mutex_);
  auto session = sessions_.find(registration.session);
  if (session == sessions_.end() || session->second != registration.channel) return false;
  std::erase_if(registrations_, [&](const Registration& r) {
    return r.session == registration.session && r.subtree == registration.subtree;
  });
  registrations_.push_back(std::move(registration));
  return true;
}

// Returns a copy, so the caller can go through it without the lock; sessions may close in the
// meantime.
std::vector<Registration> MasterState::Registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

bool MasterState::SessionOpen(std::uint32_t session) const {
  std::lock_guard lock(mutex_);
  return sessions_.count(session) != 0;
}

// Must be called before the packet is sent, or a quick answer would find no entry and be dropped.
// Each id needs one WaitAnswer afterwards, which removes the entry.
std::uint32_t MasterState::BeginRequest(const Registration& route) {
  std::lock_guard lock(mutex_);
  const std::uint32_t id = next_packet_++;
  // A session that went between the route's choice and now: the request ends at once.
  pending_[id] = {route.session, route.channel, {}, sessions_.count(route.session) == 0};
  return id;
}

void MasterState::Answered(std::uint32_t packet_id, std::vector<std::uint8_t> pdu) {
  {
    std::lock_guard lock(mutex_);
    auto waiting = pending_.find(packet_id);
    // An answer that comes after the timeout, or with an unknown id, is dropped here.
    if (waiting == pending_.end()) return;
    waiting->second.pdu = std::move(pdu);
  }
  answered_.notify_all();
}

MasterState::Wait MasterState::WaitAnswer(std::uint32_t packet_id, std::vector<std::uint8_t>* pdu) {
  std::unique_lock lock(mutex_);
  // Every waiter is woken for any answer, so each tests its own entry. The test also runs before
  // the first sleep, so a request whose session is already gone returns at once.
  answered_.wait_for(lock, kRequestTimeout, [&] {
    const Pending& pending = pending_[packet_id];
    return !pending.pdu.empty() || pending.session_closed;
  });
  Pending pending = std::move(pending_[packet_id]);
  pending_.erase(packet_id);
  *pdu = std::move(pending.pdu);
  // An answer that arrived wins even if the session closed before this thread woke.
  if (!pdu->empty()) return Wait::kAnswered;
  return pending.session_closed ? Wait::kSessionClosed : Wait::kTimedOut;
}

MasterState& Master() {
  static MasterState state;
  return state;
}

std::optional<Registration> RouteFor(const Oid& oid) {
  std::optional<Registration> best;
  for (const Registration& r : Master().Registrations()) {
    if (!Master().SessionOpen(r.session)) continue;
    if (!best) {
      best = r;
      continue;
    }
    // Among equals the latest registration wins: a sub-agent that opened again answers, not its
    // session on a channel that is gone.
    const bool covers = Covers(r.subtree, oid);
    const bool best_covers = Covers(best->subtree, oid);
    // While nothing covers the OID, the latest open registration is kept as a fallback, so a
    // request outside all subtrees still reaches a sub-agent.
    if (!covers && !best_covers) {
      best = r;
    } else if (covers && (!best_covers || r.subtree.size() > best->subtree.size() ||
                          (r.subtree.size() == best->subtree.size() && r.priority <= best->priority)))
      best = r;
  }
  return best;
}

std::optional<std::vector<std::uint8_t>> Ask(const Channels& channels, std::uint8_t type,
                                             const Oid& route_oid, const std::vector<std::uint8_t>& payload,
                                             std::string* error) {
  if (auto relay = CurrentAgentXRelay()) {
    *error = "error: AgentX is relayed to the master at " + relay->target().text +
             "; ask it (snmpget, snmpwalk) instead";
    return std::nullopt;
  }
  const std::optional<Registration> route = RouteFor(route_oid);
  if (!route) {
    *error = "error: no sub-agent has registered a subtree";
    return std::nullopt;
  }
  const std::uint32_t packet_id = Master().BeginRequest(*route);
  std::vector<std::uint8_t> pdu(kAxHeaderSize, 0);
  pdu[0] = 1;
  pdu[1] = type;
  StoreU32(pdu.data() + 4, route->session);
  // The packet id also serves as the transaction id, so each request is a transaction of its own.
  StoreU32(pdu.data() + 8, packet_id);
  StoreU32(pdu.data() + 12, packet_id);
  pdu.insert(pdu.end(), payload.begin(), payload.end());
  // This length leaves out the header, while the one in the body counts it: a payload of 32 bytes
  // gives 32 here, 52 in the body and a body of 60 bytes.
  StoreU32(pdu.data() + 16, static_cast<std::uint32_t>(pdu.size() - kAxHeaderSize));
  std::vector<std::uint8_t> body(8 + pdu.size(), 0);
  StoreU32(body.data() + 4, static_cast<std::uint32_t>(pdu.size()));
  std::copy(pdu.begin(), pdu.end(), body.begin() + 8);
  const Packet packet = ProcessorPacket(kAgentXPdu, body);
  bool sent = false;
  channels.ForEachChannel([&](Channel& channel) {
    if (!sent && channel.id() == route->channel) {
      channel.Send(packet);
      sent = true;
    }
  });
  // Marks the pending request as closed, so that WaitAnswer below returns at once instead of
  // running into the timeout.
  if (!sent) Master().ChannelClosed(route->channel);  // gone before the endpoint said so
  std::vector<std::uint8_t> answer;
  switch (Master().WaitAnswer(packet_id, &answer)) {
    case MasterState::Wait::kAnswered:
      return answer;
    case MasterState::Wait::kSessionClosed:
      *error = "error: the session closed (session " + std::to_string(route->session) + ")";
      return std::nullopt;
    case MasterState::Wait::kTimedOut:
      break;
  }
  *error = "error: the sub-agent did not answer";
  return std::nullopt;
}

// Builds a single search range from `oid` to an empty end OID, which sets no upper bound for a
// GetNext. The same `oid` chooses the route.
std::optional<std::vector<std::uint8_t>> AskOne(const Channels& channels, std::uint8_t type, const Oid& oid,
                                                std::string* error) {
  std::vector<std::uint8_t> range;
  PutOid(range, oid);
  PutOid(range, {});
  return Ask(channels, type, oid, range, error);
}

// The Response's first binding as a line; its name in `name` and its type in `type`.
std::optional<std::string> FirstBinding(const std::vector<std::uint8_t>& response, Oid* name,
                                        std::uint16_t* type, std::string* error) {
  const std::uint8_t* payload = response.data() + kAxHeaderSize;
  const std::uint8_t* end = response.data() + response.size();
  if (end - payload < 8) {
    *error = "error: short Response";
    return std::nullopt;
  }
  const std::uint16_t status = LoadU16(payload + 4);
  if (status != 0) {
    *error = "error: the sub-agent answered error status " + std::to_string(status);
    return std::nullopt;
  }
  const std::uint8_t* p = payload + 8;
  std::string line;
  std::size_t used = 0;
  // The size test comes first because the name is read 4 bytes into the binding, after its type
  // and reserved field. `type` is set only when the whole binding could be formatted.
  if (end - p < 4 || !ReadOid(p + 4, end, false, name, &used) || !FormatBinding(p, end, &line)) {
    *error = "error: malformed binding in the Response";
    return std::nullopt;
  }
  *type = LoadU16(payload + 8);
  return line;
}

}  // namespace xmcsim
