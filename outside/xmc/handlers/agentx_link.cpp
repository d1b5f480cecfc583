#include "outside/xmc/handlers/agentx_link.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "tornel_config.h"

namespace xmcsim {
namespace {

constexpr std::size_t kLogSize = 256;
constexpr std::size_t kStatusOffset = 8;
constexpr std::size_t kPduLengthOffset = 12;
constexpr std::size_t kPduOffset = 16;
constexpr std::size_t kMaxPacket = 4096;
constexpr std::size_t kAxHeaderSize = 20;
constexpr std::uint8_t kAxOpen = 1;
constexpr std::uint8_t kAxClose = 2;
constexpr std::uint8_t kAxRegister = 3;
constexpr std::uint8_t kAxGet = 5;
constexpr std::uint8_t kAxGetNext = 6;
constexpr std::uint8_t kAxResponse = 18;
constexpr std::size_t kMaxSubIds = 128;
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr std::uint8_t kAxNetworkByteOrder = 0x10;

// What the simulated master remembers of the link.
class LinkState {
 public:
  void SetOpen(std::uint32_t channel, bool open) {
    std::lock_guard lock(mutex_);
    if (open) {
      open_.insert(channel);
    } else {
      open_.erase(channel);
    }
  }
  bool IsOpen(std::uint32_t channel) const {
    std::lock_guard lock(mutex_);
    return open_.count(channel) != 0;
  }
  std::set<std::uint32_t> OpenChannels() const {
    std::lock_guard lock(mutex_);
    return open_;
  }
  void Log(const Packet& packet) {
    std::lock_guard lock(mutex_);
    if (log_.size() >= kLogSize) log_.pop_front();
    log_.push_back(packet);
  }
  std::deque<Packet> LogCopy() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::uint32_t NextSessionId() { return next_session_.fetch_add(1); }
  std::uint16_t NextSequence() { return static_cast<std::uint16_t>(next_sequence_.fetch_add(1)); }

 private:
  mutable std::mutex mutex_;
  std::set<std::uint32_t> open_;
  std::deque<Packet> log_;
  std::atomic<std::uint32_t> next_session_{1};
  std::atomic<std::uint32_t> next_sequence_{1};
};

LinkState& State() {
  static LinkState state;
  return state;
}

std::uint32_t LoadU32Order(const std::uint8_t* p, bool network_order) {
  if (!network_order) return LoadU32(p);
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// A service-13 reply: header, u32 status, u32 PDU length, PDU.
Packet AgentXReply(const Header& request, std::uint32_t status, const std::vector<std::uint8_t>& pdu) {
  std::vector<std::uint8_t> body(8 + pdu.size());
  StoreU32(body.data(), status);
  StoreU32(body.data() + 4, static_cast<std::uint32_t>(pdu.size()));
  std::copy(pdu.begin(), pdu.end(), body.begin() + 8);
  return MakeReply(request, body.data(), body.size());
}

// The master's Response to a PDU of the host (little-endian, no bindings).
std::vector<std::uint8_t> ResponseTo(const std::uint8_t* request, bool network_order) {
  std::vector<std::uint8_t> pdu(kAxHeaderSize + 8, 0);
  pdu[0] = 1;
  pdu[1] = kAxResponse;
  const std::uint32_t session =
      request[1] == kAxOpen ? State().NextSessionId() : LoadU32Order(request + 4, network_order);
  StoreU32(pdu.data() + 4, session);
  StoreU32(pdu.data() + 8, LoadU32Order(request + 8, network_order));
  StoreU32(pdu.data() + 12, LoadU32Order(request + 12, network_order));
  StoreU32(pdu.data() + 16, 8);
  // sysUpTime 0, error 0, index 0.
  return pdu;
}

using Oid = std::vector<std::uint32_t>;

// A subtree a sub-agent registered.
struct Registration {
  std::uint32_t session = 0;
  std::uint32_t channel = 0;
  Oid subtree;
  std::uint8_t priority = 0;
};

// The master's side: open sessions, their registrations, and the requests waiting for a Response.
class MasterState {
 public:
  void Opened(std::uint32_t session, std::uint32_t channel) {
    std::lock_guard lock(mutex_);
    sessions_[session] = channel;
  }
  void Closed(std::uint32_t session) {
    std::lock_guard lock(mutex_);
    sessions_.erase(session);
    std::erase_if(registrations_, [&](const Registration& r) { return r.session == session; });
  }
  // False when the session is not open on that channel.
  bool Register(Registration registration) {
    std::lock_guard lock(mutex_);
    auto session = sessions_.find(registration.session);
    if (session == sessions_.end() || session->second != registration.channel) return false;
    std::erase_if(registrations_, [&](const Registration& r) {
      return r.session == registration.session && r.subtree == registration.subtree;
    });
    registrations_.push_back(std::move(registration));
    return true;
  }
  std::vector<Registration> Registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
  }
  bool SessionOpen(std::uint32_t session) const {
    std::lock_guard lock(mutex_);
    return sessions_.count(session) != 0;
  }

  std::uint32_t BeginRequest() {
    std::lock_guard lock(mutex_);
    const std::uint32_t id = next_packet_++;
    answers_[id];
    return id;
  }
  void Answered(std::uint32_t packet_id, std::vector<std::uint8_t> pdu) {
    {
      std::lock_guard lock(mutex_);
      auto waiting = answers_.find(packet_id);
      if (waiting == answers_.end()) return;
      waiting->second = std::move(pdu);
    }
    answered_.notify_all();
  }
  // The Response for the request, or empty after the time-out.
  std::vector<std::uint8_t> WaitAnswer(std::uint32_t packet_id) {
    std::unique_lock lock(mutex_);
    answered_.wait_for(lock, kRequestTimeout, [&] { return !answers_[packet_id].empty(); });
    std::vector<std::uint8_t> pdu = std::move(answers_[packet_id]);
    answers_.erase(packet_id);
    return pdu;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::map<std::uint32_t, std::uint32_t> sessions_;  // session id -> channel id
  std::vector<Registration> registrations_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> answers_;
  std::uint32_t next_packet_ = 1;
};

MasterState& Master() {
  static MasterState state;
  return state;
}

// Reads an AgentX OID in [p, end); false when it runs past `end` or is too long.
bool ReadOid(const std::uint8_t* p, const std::uint8_t* end, bool network_order, Oid* oid,
             std::size_t* used) {
  if (end - p < 4) return false;
  const std::size_t count = p[0];
  const std::uint8_t prefix = p[1];
  if (count > kMaxSubIds || static_cast<std::size_t>(end - p) < 4 + 4 * count) return false;
  oid->clear();
  if (prefix != 0) *oid = {1, 3, 6, 1, prefix};
  for (std::size_t i = 0; i < count; ++i)
    oid->push_back(LoadU32Order(p + 4 + 4 * i, network_order));
  *used = 4 + 4 * count;
  return true;
}

void PutOid(std::vector<std::uint8_t>& pdu, const Oid& oid) {
  const std::size_t at = pdu.size();
  pdu.resize(at + 4 + 4 * oid.size(), 0);
  pdu[at] = static_cast<std::uint8_t>(oid.size());
  for (std::size_t i = 0; i < oid.size(); ++i)
    StoreU32(pdu.data() + at + 4 + 4 * i, oid[i]);
}

// What the master learns from a PDU of the host before answering it.
void Observe(std::uint32_t channel, const std::uint8_t* pdu, std::size_t size, bool network_order,
             std::uint32_t session) {
  const std::uint8_t type = pdu[1];
  if (type == kAxOpen) {
    Master().Opened(session, channel);
  } else if (type == kAxClose) {
    Master().Closed(session);
  } else if (type == kAxRegister && size >= kAxHeaderSize + 4) {
    Registration registration{session, channel, {}, pdu[kAxHeaderSize + 1]};
    std::size_t used = 0;
    if (ReadOid(pdu + kAxHeaderSize + 4, pdu + size, network_order, &registration.subtree, &used))
      Master().Register(std::move(registration));
  }
}

void HandleLinkControl(Channel& channel, const Header& header, const Packet& request) {
  State().Log(request);
  if (request.size() < kHeaderSize + 4) {
    channel.Send(MakeErrorReply(header, kErrorBadRequest));
    return;
  }
  const std::uint16_t operation = LoadU16(request.data() + kHeaderSize);
  std::uint32_t status = 0;
  if (operation == 1) {
    State().SetOpen(channel.id(), true);
  } else if (operation == 2) {
    State().SetOpen(channel.id(), false);
  } else {
    status = kAgentXStatusBadRequest;
  }
  std::uint8_t body[4];
  StoreU32(body, status);
  channel.Send(MakeReply(header, body, sizeof body));
}

void HandlePdu(Channel& channel, const Header& header, const Packet& request) {
  State().Log(request);
  if (!State().IsOpen(channel.id())) {
    channel.Send(AgentXReply(header, kAgentXStatusLinkClosed, {}));
    return;
  }
  const std::size_t size = request.size();
  if (size < kPduOffset + kAxHeaderSize || LoadU32(request.data() + kPduLengthOffset) != size - kPduOffset) {
    channel.Send(AgentXReply(header, kAgentXStatusBadRequest, {}));
    return;
  }
  const std::uint8_t* pdu = request.data() + kPduOffset;
  const bool network_order = (pdu[2] & kAxNetworkByteOrder) != 0;
  const std::uint32_t payload = LoadU32Order(pdu + 16, network_order);
  if (pdu[0] != 1 || payload != size - kPduOffset - kAxHeaderSize) {
    channel.Send(AgentXReply(header, kAgentXStatusBadRequest, {}));
    return;
  }
  std::vector<std::uint8_t> response = ResponseTo(pdu, network_order);
  Observe(channel.id(), pdu, size - kPduOffset, network_order, LoadU32(response.data() + 4));
  channel.Send(AgentXReply(header, 0, response));
}

// A Response of the host to one of the master's requests.
void HandlePduReply(Channel&, const Header&, const Packet& reply) {
  State().Log(reply);
  const std::size_t size = reply.size();
  if (size < kPduOffset + kAxHeaderSize || LoadU32(reply.data() + kPduLengthOffset) != size - kPduOffset)
    return;
  const std::uint8_t* pdu = reply.data() + kPduOffset;
  if (pdu[1] != kAxResponse || (pdu[2] & kAxNetworkByteOrder) != 0) return;
  if (LoadU32(pdu + 16) != size - kPduOffset - kAxHeaderSize) return;
  Master().Answered(LoadU32(pdu + 12), std::vector<std::uint8_t>(pdu, pdu + (size - kPduOffset)));
}

void KeepOnly(Channel&, const Header&, const Packet& request) {
  State().Log(request);
}

// Sends a packet of the processor to every channel whose link is open; how many got it.
std::size_t SendToLinks(MpcEndpoint& endpoint, const Packet& packet) {
  const std::set<std::uint32_t> open = State().OpenChannels();
  std::size_t sent = 0;
  endpoint.ForEachChannel([&](Channel& channel) {
    if (open.count(channel.id()) != 0) {
      channel.Send(packet);
      ++sent;
    }
  });
  return sent;
}

Packet ProcessorPacket(std::uint16_t command, const std::vector<std::uint8_t>& body) {
  Packet packet(kHeaderSize + body.size());
  WriteHeader({static_cast<std::uint16_t>(packet.size()), State().NextSequence(), command, kAgentXService, 0},
              &packet);
  std::copy(body.begin(), body.end(), packet.begin() + kHeaderSize);
  return packet;
}

std::string Join(const std::vector<std::string>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) text += ' ';
    text += words[i];
  }
  return text;
}

std::optional<Packet> ParseHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Packet bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string Hex(const Packet& packet) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : packet) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string Sent(std::size_t count) {
  if (count == 0) return "error: no channel has the AgentX link open";
  return "ok sent to " + std::to_string(count) + " channel(s)";
}

std::string OidText(const Oid& oid) {
  std::string text;
  for (std::uint32_t arc : oid)
    text += "." + std::to_string(arc);
  return text;
}

std::optional<Oid> ParseOid(const std::string& text) {
  Oid oid;
  std::size_t at = text.rfind('.', 0) == 0 ? 1 : 0;
  while (at < text.size()) {
    std::size_t dot = text.find('.', at);
    if (dot == std::string::npos) dot = text.size();
    const std::string arc = text.substr(at, dot - at);
    if (arc.empty() || arc.size() > 10 ||
        !std::all_of(arc.begin(), arc.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const unsigned long long value = std::stoull(arc);
    if (value > 0xFFFFFFFFull || oid.size() >= kMaxSubIds) return std::nullopt;
    oid.push_back(static_cast<std::uint32_t>(value));
    at = dot + 1;
  }
  if (oid.empty() || text.back() == '.') return std::nullopt;
  return oid;
}

// The registration that answers for `oid`: the longest registered subtree holding it (lowest priority
// value first), else the first registration at all (the sub-agent answers from its whole view).
std::optional<Registration> RouteFor(const Oid& oid) {
  std::optional<Registration> best;
  for (const Registration& r : Master().Registrations()) {
    if (!Master().SessionOpen(r.session)) continue;
    const bool covers =
        r.subtree.size() <= oid.size() && std::equal(r.subtree.begin(), r.subtree.end(), oid.begin());
    if (!best) {
      best = r;
      continue;
    }
    // Among equals the latest registration wins: a sub-agent that opened again answers, not its
    // session on a channel that is gone.
    const bool best_covers = best->subtree.size() <= oid.size() &&
                             std::equal(best->subtree.begin(), best->subtree.end(), oid.begin());
    if (!covers && !best_covers) {
      best = r;
    } else if (covers && (!best_covers || r.subtree.size() > best->subtree.size() ||
                          (r.subtree.size() == best->subtree.size() && r.priority <= best->priority)))
      best = r;
  }
  return best;
}

// One binding of a Response as net-snmp prints it with -On; false when it runs past `end`.
bool FormatBinding(const std::uint8_t*& p, const std::uint8_t* end, std::string* line) {
  if (end - p < 4) return false;
  const std::uint16_t type = LoadU16(p);
  Oid name;
  std::size_t used = 0;
  if (!ReadOid(p + 4, end, false, &name, &used)) return false;
  const std::uint8_t* data = p + 4 + used;
  auto need = [&](std::size_t n) { return static_cast<std::size_t>(end - data) >= n; };
  auto octets = [&](std::string* bytes) {
    if (!need(4)) return false;
    const std::size_t n = LoadU32(data);
    if (n > static_cast<std::size_t>(end - data) - 4) return false;
    bytes->assign(reinterpret_cast<const char*>(data) + 4, n);
    data += 4 + (n + 3) / 4 * 4;
    return data <= end;
  };
  std::string value;
  switch (type) {
    case 2:
      if (!need(4)) return false;
      value = "INTEGER: " + std::to_string(static_cast<std::int32_t>(LoadU32(data)));
      data += 4;
      break;
    case 65:
    case 66:
      if (!need(4)) return false;
      value = (type == 65 ? "Counter32: " : "Gauge32: ") + std::to_string(LoadU32(data));
      data += 4;
      break;
    case 67: {
      if (!need(4)) return false;
      const std::uint32_t ticks = LoadU32(data);
      data += 4;
      const std::uint32_t days = ticks / 8640000, hours = ticks / 360000 % 24, minutes = ticks / 6000 % 60,
                          seconds = ticks / 100 % 60, hundredths = ticks % 100;
      char clock[64];
      std::snprintf(clock, sizeof clock, "%u:%02u:%02u.%02u", hours, minutes, seconds, hundredths);
      value = "Timeticks: (" + std::to_string(ticks) + ") " +
              (days > 0 ? std::to_string(days) + (days == 1 ? " day, " : " days, ") : std::string()) + clock;
      break;
    }
    case 70:
      if (!need(8)) return false;
      value = "Counter64: " + std::to_string(static_cast<std::uint64_t>(LoadU32(data)) |
                                             static_cast<std::uint64_t>(LoadU32(data + 4)) << 32);
      data += 8;
      break;
    case 4:
    case 64:
    case 68: {
      std::string bytes;
      if (!octets(&bytes)) return false;
      if (type == 64 && bytes.size() == 4) {
        value = "IpAddress: " + std::to_string(static_cast<std::uint8_t>(bytes[0])) + "." +
                std::to_string(static_cast<std::uint8_t>(bytes[1])) + "." +
                std::to_string(static_cast<std::uint8_t>(bytes[2])) + "." +
                std::to_string(static_cast<std::uint8_t>(bytes[3]));
      } else if (type == 4 && std::all_of(bytes.begin(), bytes.end(), [](char c) {
                   return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
                 })) {
        value = "STRING: \"" + bytes + "\"";
      } else {
        value = type == 68 ? "OPAQUE: " : "Hex-STRING: ";
        static const char kDigits[] = "0123456789ABCDEF";
        for (unsigned char c : bytes) {
          value += kDigits[c >> 4];
          value += kDigits[c & 15];
          value += ' ';
        }
      }
      break;
    }
    case 6: {
      Oid target;
      std::size_t target_size = 0;
      if (!ReadOid(data, end, false, &target, &target_size)) return false;
      value = "OID: " + OidText(target);
      data += target_size;
      break;
    }
    case 5:
      value = "NULL";
      break;
    case 128:
      value = "No Such Object available on this agent at this OID";
      break;
    case 129:
      value = "No Such Instance currently exists at this OID";
      break;
    case 130:
      value = "No more variables left in this MIB View (It is past the end of the MIB tree)";
      break;
    default:
      return false;
  }
  *line = OidText(name) + " = " + value;
  p = data;
  return true;
}

// Sends a Get or GetNext for `oid` to the sub-agent and waits for its Response.
std::optional<std::vector<std::uint8_t>> Ask(MpcEndpoint& endpoint, std::uint8_t type, const Oid& oid,
                                             std::string* error) {
  const std::optional<Registration> route = RouteFor(oid);
  if (!route) {
    *error = "error: no sub-agent has registered a subtree";
    return std::nullopt;
  }
  const std::uint32_t packet_id = Master().BeginRequest();
  std::vector<std::uint8_t> pdu(kAxHeaderSize, 0);
  pdu[0] = 1;
  pdu[1] = type;
  StoreU32(pdu.data() + 4, route->session);
  StoreU32(pdu.data() + 8, packet_id);
  StoreU32(pdu.data() + 12, packet_id);
  PutOid(pdu, oid);
  PutOid(pdu, {});
  StoreU32(pdu.data() + 16, static_cast<std::uint32_t>(pdu.size() - kAxHeaderSize));
  std::vector<std::uint8_t> body(8 + pdu.size(), 0);
  StoreU32(body.data() + 4, static_cast<std::uint32_t>(pdu.size()));
  std::copy(pdu.begin(), pdu.end(), body.begin() + 8);
  const Packet packet = ProcessorPacket(kAgentXPdu, body);
  bool sent = false;
  endpoint.ForEachChannel([&](Channel& channel) {
    if (!sent && channel.id() == route->channel) {
      channel.Send(packet);
      sent = true;
    }
  });
  std::vector<std::uint8_t> answer = sent ? Master().WaitAnswer(packet_id) : std::vector<std::uint8_t>{};
  if (answer.empty()) {
    if (!sent) Master().Answered(packet_id, {});
    *error = sent ? "error: the sub-agent did not answer" : "error: the sub-agent's channel is gone";
    return std::nullopt;
  }
  return answer;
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
  if (p >= end || !ReadOid(p + 4, end, false, name, &used) || !FormatBinding(p, end, &line)) {
    *error = "error: malformed binding in the Response";
    return std::nullopt;
  }
  *type = LoadU16(payload + 8);
  return line;
}

}  // namespace

void RegisterAgentXHandlers(Router& router) {
  router.Add(kAgentXService, kAgentXLinkControl, HandleLinkControl);
  router.Add(kAgentXService, kAgentXPdu, HandlePdu);
  router.Add(kAgentXService, static_cast<std::uint16_t>(kAgentXPdu | kReplyBit), HandlePduReply);
  router.Add(kAgentXService, static_cast<std::uint16_t>(kAgentXOutOfBand | kReplyBit), KeepOnly);
}

std::optional<std::string> ExecuteAgentXCommand(const std::vector<std::string>& words,
                                                MpcEndpoint& endpoint) {
  if (words.empty()) return std::nullopt;
  const std::string& command = words[0];
  if (command == "send-event") {
    const std::string text = Join(words, 1);
    if (text.empty() || text.size() > kMaxPacket - kPduOffset)
      return "error: send-event takes a text of 1 to 4080 bytes";
    std::vector<std::uint8_t> body(8 + text.size(), 0);
    StoreU16(body.data(), static_cast<std::uint16_t>(text.size()));
    std::copy(text.begin(), text.end(), body.begin() + 8);
    return Sent(SendToLinks(endpoint, ProcessorPacket(kAgentXEventText, body)));
  }
  if (command == "send-shutdown") {
    static const std::pair<const char*, std::uint32_t> kOperations[] = {
        {"shutdown", 0}, {"reboot", 1}, {"cancel", 2}};
    const auto operation = std::find_if(std::begin(kOperations), std::end(kOperations), [&](const auto& op) {
      return words.size() >= 3 && words[1] == op.first;
    });
    std::uint32_t seconds = 0;
    bool seconds_ok =
        words.size() >= 3 && !words[2].empty() && words[2].size() <= 9 &&
        std::all_of(words[2].begin(), words[2].end(), [](char c) { return c >= '0' && c <= '9'; });
    if (seconds_ok) seconds = static_cast<std::uint32_t>(std::stoul(words[2]));
    const std::string reason = Join(words, 3);
    if (operation == std::end(kOperations) || !seconds_ok || reason.size() > kMaxPacket - kPduOffset - 1)
      return "error: usage: send-shutdown shutdown|reboot|cancel SECONDS [REASON]";
    std::vector<std::uint8_t> body(8 + reason.size() + 1, 0);
    StoreU32(body.data(), operation->second);
    StoreU32(body.data() + 4, seconds);
    std::copy(reason.begin(), reason.end(), body.begin() + 8);
    return Sent(SendToLinks(endpoint, ProcessorPacket(kAgentXOutOfBand, body)));
  }
  if (command == "send-packet") {
    const auto packet = words.size() == 2 ? ParseHex(words[1]) : std::nullopt;
    if (!packet || packet->size() < kHeaderSize || packet->size() > 0xFFFF)
      return "error: send-packet takes one packet of 8 to 65535 bytes in hexadecimal";
    return Sent(SendToLinks(endpoint, *packet));
  }
  if ((command == "get" || command == "getnext") && words.size() == 2) {
    const std::optional<Oid> oid = ParseOid(words[1]);
    if (!oid) return "error: " + command + " takes one numeric OID of 1 to 128 sub-identifiers";
    std::string error;
    const auto response = Ask(endpoint, command == "get" ? kAxGet : kAxGetNext, *oid, &error);
    Oid name;
    std::uint16_t type = 0;
    const auto line = response ? FirstBinding(*response, &name, &type, &error) : std::nullopt;
    if (!line) return error;
    return "ok\n" + *line;
  }
  if (command == "walk" && words.size() <= 2) {
    const std::optional<Oid> root =
        words.size() == 2 ? ParseOid(words[1]) : std::optional<Oid>(Oid{1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE});
    if (!root) return "error: walk takes at most one numeric OID of 1 to 128 sub-identifiers";
    std::string lines;
    std::size_t count = 0;
    Oid current = *root;
    for (;;) {
      std::string error;
      const auto response = Ask(endpoint, kAxGetNext, current, &error);
      Oid name;
      std::uint16_t type = 0;
      const auto line = response ? FirstBinding(*response, &name, &type, &error) : std::nullopt;
      if (!line) return error;
      const bool under = name.size() > root->size() && std::equal(root->begin(), root->end(), name.begin());
      if (type >= 128 || !under) break;
      if (!std::lexicographical_compare(current.begin(), current.end(), name.begin(), name.end()))
        return "error: the sub-agent's GetNext did not advance at " + OidText(current);
      lines += "\n" + *line;
      ++count;
      current = name;
    }
    return "ok " + std::to_string(count) + " object(s)" + lines;
  }
  if (command == "agentx-log" && words.size() == 1) {
    const std::deque<Packet> log = State().LogCopy();
    std::ostringstream text;
    text << "ok " << log.size() << " packet(s)";
    for (const Packet& packet : log)
      text << '\n' << Hex(packet);
    return text.str();
  }
  return std::nullopt;
}

}  // namespace xmcsim
