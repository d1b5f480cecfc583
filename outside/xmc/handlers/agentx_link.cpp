/*
 * Plays the processor's end of the AgentX link: it answers the host's packets and runs the console
 * commands that send packets to the host or query it. A channel's PDUs are refused until a
 * link-control packet has opened its link. An accepted PDU goes to the relay when one is set,
 * otherwise it gets a Response built here and updates the master's sessions and registrations.
 * Responses of the host travel back to the master or the relay by the same choice. Handlers and
 * commands share one locked state holding the open links, a packet log and the relay.
 */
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

#include "outside/xmc/handlers/agentx_master.h"
#include "outside/xmc/handlers/agentx_relay.h"
#include "outside/xmc/handlers/agentx_traps.h"
#include "outside/xmc/handlers/agentx_wire.h"
#include "outside/xmc/handlers/bridge_link.h"
#include "tornel_config.h"

namespace xmcsim {
namespace {

constexpr std::size_t kLogSize = 256;
// After the 8-byte packet header come a 32-bit word, the PDU length at 12 and the PDU itself at
// 16; replies use the same layout, with the status as the first word.
constexpr std::size_t kPduLengthOffset = 12;
constexpr std::size_t kPduOffset = 16;
constexpr std::size_t kMaxPacket = 4096;
// A packet's size field has 16 bits.
constexpr std::size_t kMaxSentPacket = 0xFFFF;

// What the simulated master remembers of the link.
class LinkState {
 public:
  // Repeated opens or closes of one channel change nothing, since the set holds an id at most
  // once.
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
  // Hands out a copy, so that a caller can send to the channels without holding the lock.
  std::set<std::uint32_t> OpenChannels() const {
    std::lock_guard lock(mutex_);
    return open_;
  }
  void Log(const Packet& packet) {
    std::lock_guard lock(mutex_);
    // Dropping the oldest packet before adding the new one keeps the log at 256 entries or fewer.
    if (log_.size() >= kLogSize) log_.pop_front();
    log_.push_back(packet);
  }
  std::deque<Packet> LogCopy() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void SetRelay(std::shared_ptr<AgentXRelay> relay) {
    std::lock_guard lock(mutex_);
    relay_ = std::move(relay);
  }
  // The returned pointer keeps the relay alive while a handler uses it, even if SetRelay replaces
  // it meanwhile.
  std::shared_ptr<AgentXRelay> Relay() const {
    std::lock_guard lock(mutex_);
    return relay_;
  }
  std::uint32_t NextSessionId() { return next_session_.fetch_add(1); }
  // The counter has 32 bits and the sequence field 16, so 65535 is followed by 0.
  std::uint16_t NextSequence() { return static_cast<std::uint16_t>(next_sequence_.fetch_add(1)); }

 private:
  // Guards the open set, the log and the relay; the two counters are atomic and need no lock.
  mutable std::mutex mutex_;
  std::set<std::uint32_t> open_;
  std::deque<Packet> log_;
  std::shared_ptr<AgentXRelay> relay_;
  std::atomic<std::uint32_t> next_session_{1};
  std::atomic<std::uint32_t> next_sequence_{1};
};

LinkState& State() {
  static LinkState state;
  return state;
}

// The master's Response to a PDU of the host (little-endian, no bindings).
std::vector<std::uint8_t> ResponseTo(const std::uint8_t* request, bool network_order) {
  // The request must hold a full AgentX header. The zeroed flags byte marks the Response as
  // little-endian whatever order the request used, so the echoed fields are converted rather than
  // copied.
  std::vector<std::uint8_t> pdu(kAxHeaderSize + 8, 0);
  pdu[0] = 1;
  pdu[1] = kAxResponse;
  // An Open has no session yet, so a new id is drawn here; other PDUs get their own id back. Each
  // call for an Open uses up an id, so call this once per request.
  const std::uint32_t session =
      request[1] == kAxOpen ? State().NextSessionId() : LoadU32Order(request + 4, network_order);
  StoreU32(pdu.data() + 4, session);
  StoreU32(pdu.data() + 8, LoadU32Order(request + 8, network_order));
  StoreU32(pdu.data() + 12, LoadU32Order(request + 12, network_order));
  // The payload length counts the 8 bytes after the header: 20 + 8 gives a PDU of 28 bytes.
  StoreU32(pdu.data() + 16, 8);
  // sysUpTime 0, error 0, index 0.
  return pdu;
}

// What the master learns from a PDU of the host before answering it.
void Observe(std::uint32_t channel, const std::uint8_t* pdu, std::size_t size, bool network_order,
             std::uint32_t session) {
  // `session` is taken from the Response, because an Open's own session field does not hold the id
  // just assigned.
  const std::uint8_t type = pdu[1];
  if (type == kAxOpen) {
    Master().Opened(session, channel);
  } else if (type == kAxClose) {
    Master().Closed(session);
  } else if (type == kAxRegister && size >= kAxHeaderSize + 4) {
    // The payload's first four bytes are fixed fields, with the priority in the second; the
    // subtree OID follows them. A subtree that cannot be read adds no registration.
    Registration registration{session, channel, {}, pdu[kAxHeaderSize + 1]};
    std::size_t used = 0;
    if (ReadOid(pdu + kAxHeaderSize + 4, pdu + size, network_order, &registration.subtree, &used))
      Master().Register(std::move(registration));
  }
}

void HandleLinkControl(Channel& channel, const Header& header, const Packet& request) {
  // Logging comes before the checks, so refused packets show up in agentx-log too.
  State().Log(request);
  if (request.size() < kHeaderSize + 4) {
    channel.Send(MakeErrorReply(header, kErrorBadRequest));
    return;
  }
  const std::uint16_t operation = LoadU16(request.data() + kHeaderSize);
  std::uint32_t status = 0;
  // Operation 1 opens the link and 2 closes it; another value leaves the link as it was and is
  // reported in the reply's status.
  if (operation == 1) {
    State().SetOpen(channel.id(), true);
  } else if (operation == 2) {
    State().SetOpen(channel.id(), false);
  } else {
    status = kAgentXStatusBadRequest;
  }
  // The relay hears of the change after the state holds it and before the host gets its reply.
  if (status == 0) {
    if (auto relay = State().Relay()) relay->LinkChanged(channel);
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
  // The size test must come first: it keeps the length word within the packet and the subtraction
  // from wrapping. A 44-byte packet passes when the word says 28.
  if (size < kPduOffset + kAxHeaderSize || LoadU32(request.data() + kPduLengthOffset) != size - kPduOffset) {
    channel.Send(AgentXReply(header, kAgentXStatusBadRequest, {}));
    return;
  }
  const std::uint8_t* pdu = request.data() + kPduOffset;
  const bool network_order = (pdu[2] & kAxNetworkByteOrder) != 0;
  // The payload length follows the byte order in the PDU's flags, unlike the packet's own length
  // word. In a 44-byte packet it must be 44 - 16 - 20 = 8.
  const std::uint32_t payload = LoadU32Order(pdu + 16, network_order);
  if (pdu[0] != 1 || payload != size - kPduOffset - kAxHeaderSize) {
    channel.Send(AgentXReply(header, kAgentXStatusBadRequest, {}));
    return;
  }
  // Recorded ahead of the relay branch, so the traps command lists notifications in both modes.
  if (pdu[1] == kAxNotify) Traps().Record(pdu, size - kPduOffset);
  // With a relay set, no Response is made here and the built-in master does not see the PDU.
  if (auto relay = State().Relay()) {
    relay->FromHost(channel, header, pdu, size - kPduOffset);
    return;
  }
  std::vector<std::uint8_t> response = ResponseTo(pdu, network_order);
  // The master learns of the session before the Response leaves, so it already knows the id when
  // the host first uses it.
  Observe(channel.id(), pdu, size - kPduOffset, network_order, LoadU32(response.data() + 4));
  channel.Send(AgentXReply(header, 0, response));
}

// A Response of the host to one of the master's requests.
void HandlePduReply(Channel& channel, const Header&, const Packet& reply) {
  // Nothing is sent back for a reply: one that fails a check is logged and dropped.
  State().Log(reply);
  const std::size_t size = reply.size();
  if (size < kPduOffset + kAxHeaderSize || LoadU32(reply.data() + kPduLengthOffset) != size - kPduOffset)
    return;
  const std::uint8_t* pdu = reply.data() + kPduOffset;
  const bool network_order = (pdu[2] & kAxNetworkByteOrder) != 0;
  if (pdu[0] != 1 || pdu[1] != kAxResponse) return;
  if (LoadU32Order(pdu + 16, network_order) != size - kPduOffset - kAxHeaderSize) return;
  if (auto relay = State().Relay()) {
    relay->ResponseFromHost(channel, pdu, size - kPduOffset);
    return;
  }
  // The relay takes either byte order, but the packet id below is read as little-endian, so a
  // Response in network order stops here.
  if (network_order) return;
  // The packet id tells the master which request is answered; it gets its own copy of the PDU.
  Master().Answered(LoadU32(pdu + 12), std::vector<std::uint8_t>(pdu, pdu + (size - kPduOffset)));
}

// These replies need no action, but logging them lets agentx-log show that the host answered.
void KeepOnly(Channel&, const Header&, const Packet& request) {
  State().Log(request);
}

// Sends a packet of the processor to every channel whose link is open (and, with `bridges`, whose
// bridge session is started); how many got it.
std::size_t SendToLinks(const Channels& channels, const Packet& packet, bool bridges = false) {
  // Merging both kinds of channel into one set means a channel that has both gets the packet once.
  // Ids with no current channel are not counted.
  std::set<std::uint32_t> open = State().OpenChannels();
  if (bridges) {
    for (std::uint32_t channel : Bridge().StartedChannels())
      open.insert(channel);
  }
  std::size_t sent = 0;
  channels.ForEachChannel([&](Channel& channel) {
    if (open.count(channel.id()) != 0) {
      channel.Send(packet);
      ++sent;
    }
  });
  return sent;
}

// Returns an empty text when `from` is past the last word, which is how a missing shutdown reason
// arrives.
std::string Join(const std::vector<std::string>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) text += ' ';
    text += words[i];
  }
  return text;
}

// Takes either letter case and rejects an odd number of digits. An empty text gives an empty
// packet, not a failure, so callers must check the size.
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
    // The shift binds before the OR: "3F" gives 3 << 4 | 15 = 63.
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

}  // namespace

// An empty `pdu` yields just the status and a length of 0, the form used for refusals.
Packet AgentXReply(const Header& request, std::uint32_t status, const std::vector<std::uint8_t>& pdu) {
  std::vector<std::uint8_t> body(8 + pdu.size());
  StoreU32(body.data(), status);
  StoreU32(body.data() + 4, static_cast<std::uint32_t>(pdu.size()));
  std::copy(pdu.begin(), pdu.end(), body.begin() + 8);
  return MakeReply(request, body.data(), body.size());
}

void LogAgentXPacket(const Packet& packet) {
  State().Log(packet);
}

// A null relay returns the link to the built-in master, since the handlers test the pointer for
// each PDU.
void SetAgentXRelay(std::shared_ptr<AgentXRelay> relay) {
  State().SetRelay(std::move(relay));
}

std::shared_ptr<AgentXRelay> CurrentAgentXRelay() {
  return State().Relay();
}

// Each call takes the next sequence number. The size field counts the header and has 16 bits, so
// the body must stay within 65527 bytes.
Packet ProcessorPacket(std::uint16_t command, const std::vector<std::uint8_t>& body) {
  Packet packet(kHeaderSize + body.size());
  WriteHeader({static_cast<std::uint16_t>(packet.size()), State().NextSequence(), command, kAgentXService, 0},
              &packet);
  std::copy(body.begin(), body.end(), packet.begin() + kHeaderSize);
  return packet;
}

void RegisterAgentXHandlers(Router& router) {
  router.Add(kAgentXService, kAgentXLinkControl, HandleLinkControl);
  router.Add(kAgentXService, kAgentXPdu, HandlePdu);
  // The reply bit keeps the host's answers apart from its own requests, which share the command
  // number.
  router.Add(kAgentXService, static_cast<std::uint16_t>(kAgentXPdu | kReplyBit), HandlePduReply);
  router.Add(kAgentXService, static_cast<std::uint16_t>(kAgentXOutOfBand | kReplyBit), KeepOnly);
  // A host that went away takes its link and its sessions with it; requests waiting on them end.
  router.AddChannelClosed([](std::uint32_t channel) {
    State().SetOpen(channel, false);
    Master().ChannelClosed(channel);
  });
}

std::optional<std::string> ExecuteAgentXCommand(const std::vector<std::string>& words,
                                                const Channels& channels) {
  // No value means the words are not a command handled here, so the caller can try elsewhere; a
  // handled command returns text starting with "ok" or "error", except that traps returns the trap
  // store's own text.
  if (words.empty()) return std::nullopt;
  const std::string& command = words[0];
  if (command == "send-event") {
    const std::string text = Join(words, 1);
    if (text.empty() || text.size() > kMaxPacket - kPduOffset)
      return "error: send-event takes a text of 1 to 4080 bytes";
    // The body is a 16-bit text length, six zero bytes and the text. The longest text gives 8 + 8
    // + 4080 = 4096 bytes.
    std::vector<std::uint8_t> body(8 + text.size(), 0);
    StoreU16(body.data(), static_cast<std::uint16_t>(text.size()));
    std::copy(text.begin(), text.end(), body.begin() + 8);
    return Sent(SendToLinks(channels, ProcessorPacket(kAgentXEventText, body)));
  }
  if (command == "send-shutdown") {
    static const std::pair<const char*, std::uint32_t> kOperations[] = {
        {"shutdown", 0}, {"reboot", 1}, {"cancel", 2}};
    // With fewer than three words nothing matches, so the usage error below covers missing
    // arguments as well as unknown operations.
    const auto operation = std::find_if(std::begin(kOperations), std::end(kOperations), [&](const auto& op) {
      return words.size() >= 3 && words[1] == op.first;
    });
    std::uint32_t seconds = 0;
    // Nine digits at most keep the value, up to 999999999, within 32 bits, so the conversion
    // cannot throw.
    bool seconds_ok =
        words.size() >= 3 && !words[2].empty() && words[2].size() <= 9 &&
        std::all_of(words[2].begin(), words[2].end(), [](char c) { return c >= '0' && c <= '9'; });
    if (seconds_ok) seconds = static_cast<std::uint32_t>(std::stoul(words[2]));
    const std::string reason = Join(words, 3);
    if (operation == std::end(kOperations) || !seconds_ok || reason.size() > kMaxPacket - kPduOffset - 1)
      return "error: usage: send-shutdown shutdown|reboot|cancel SECONDS [REASON]";
    // The extra zero byte ends the reason, which is why its limit is 4079 bytes, one less than an
    // event text's.
    std::vector<std::uint8_t> body(8 + reason.size() + 1, 0);
    StoreU32(body.data(), operation->second);
    StoreU32(body.data() + 4, seconds);
    std::copy(reason.begin(), reason.end(), body.begin() + 8);
    return Sent(SendToLinks(channels, ProcessorPacket(kAgentXOutOfBand, body)));
  }
  if (command == "send-packet") {
    const auto packet = words.size() == 2 ? ParseHex(words[1]) : std::nullopt;
    if (!packet) return "error: usage: send-packet HEX (one packet of 8 to 65535 bytes in hexadecimal)";
    if (packet->size() > kMaxSentPacket)
      return "error: send-packet: too long: " + std::to_string(packet->size()) + " bytes, at most " +
             std::to_string(kMaxSentPacket);
    if (packet->size() < kHeaderSize)
      return "error: send-packet: too short: " + std::to_string(packet->size()) + " bytes, at least " +
             std::to_string(kHeaderSize);
    // The bytes go out exactly as given, header included, so a deliberately wrong size or sequence
    // number reaches the host.
    const std::size_t sent = SendToLinks(channels, *packet, true);
    return sent == 0 ? "error: no channel has the AgentX link open or a started bridge session" : Sent(sent);
  }
  if ((command == "get" || command == "getnext") && words.size() == 2) {
    const std::optional<Oid> oid = ParseOid(words[1]);
    if (!oid) return "error: " + command + " takes one numeric OID of 1 to 128 sub-identifiers";
    std::string error;
    const auto response = AskOne(channels, command == "get" ? kAxGet : kAxGetNext, *oid, &error);
    Oid name;
    std::uint16_t type = 0;
    // Either step can fail, no response or no readable binding, and both report through the same
    // `error`.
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
    // Each name returned becomes the next question. A failure on the way returns the error alone
    // and discards the lines gathered so far.
    for (;;) {
      std::string error;
      const auto response = AskOne(channels, kAxGetNext, current, &error);
      Oid name;
      std::uint16_t type = 0;
      const auto line = response ? FirstBinding(*response, &name, &type, &error) : std::nullopt;
      if (!line) return error;
      const bool under = name.size() > root->size() && std::equal(root->begin(), root->end(), name.begin());
      // Types from 128 up are the AgentX exceptions, such as endOfMibView. This test must precede
      // the next one, because endOfMibView repeats the name asked for and would look like a
      // failure to advance.
      if (type >= 128 || !under) break;
      if (!std::lexicographical_compare(current.begin(), current.end(), name.begin(), name.end()))
        return "error: the sub-agent's GetNext did not advance at " + OidText(current);
      lines += "\n" + *line;
      ++count;
      current = name;
    }
    return "ok " + std::to_string(count) + " object(s)" + lines;
  }
  if (command == "traps" && (words.size() == 1 || (words.size() == 2 && words[1] == "--clear"))) {
    if (words.size() == 1) return Traps().Text();
    Traps().Clear();
    return "ok cleared";
  }
  // Catches the remaining forms of traps, so a mistyped option gets a usage line instead of
  // passing as an unknown command.
  if (command == "traps") return "error: usage: traps [--clear]";
  if (command == "registrations" && words.size() == 1) {
    const std::vector<Registration> registrations = Master().Registrations();
    std::string text = "ok " + std::to_string(registrations.size()) + " registration(s)";
    for (const Registration& registration : registrations) {
      text += '\n';
      text += OidText(registration.subtree);
      text += " priority " + std::to_string(registration.priority) + " session " +
              std::to_string(registration.session);
    }
    return text;
  }
  if (command == "registrations") return "error: registrations takes no arguments";
  if (command == "agentx-log" && words.size() == 1) {
    // Formatting works on a copy, so handlers can go on logging meanwhile; packets appear oldest
    // first.
    const std::deque<Packet> log = State().LogCopy();
    std::ostringstream text;
    text << "ok " << log.size() << " packet(s)";
    for (const Packet& packet : log)
      text << '\n' << Hex(packet);
    return text.str();
  }
  // Also reached by get, getnext, walk and agentx-log with a wrong number of words.
  return std::nullopt;
}

}  // namespace xmcsim
