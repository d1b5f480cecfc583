// The processor's Notify packets to the bridge sessions: `notify [--before-reply] TRAP [BINDING...]`
// sends, on every channel with a started session, a packet of command 0x194 with a sequence number of
// the processor's own (bit 15 clear), status 0, the PDU length and a Notify PDU of session 51 in the
// trap-record form: sysUpTime.0, snmpTrapOID.0 = tornel.0.TRAP (prefix 4, include 1), then the
// bindings, names and OBJECT IDENTIFIER values in prefix form. A BINDING is a MIB file line (`.OID = TYPE:
// value`) or an OID whose value the served MIB gives. The command waits for each host's answer (0x8194 with
// the Notify's sequence number) and checks its ids, error 0 and bindings: "ok answered N" or the difference.
// With --before-reply the Notify goes out just before the next bridge reply instead of at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "outside/xmc/command_number.h"
#include "outside/xmc/handlers/agentx_link.h"
#include "outside/xmc/handlers/agentx_wire.h"
#include "outside/xmc/handlers/bridge_link.h"
#include "outside/xmc/handlers/bridge_mib.h"
#include "tornel_config.h"

namespace xmcsim {
namespace {

constexpr std::size_t kPduOffset = 16;
constexpr std::size_t kMaxPdu = 4080;
constexpr std::uint16_t kObjectIdentifier = 6;
// How long the command waits for the host's answers, in real time.
constexpr auto kAnswerWait = std::chrono::seconds(20);

struct Awaited {
  std::uint32_t channel = 0;
  std::uint32_t transaction = 0;
  std::uint32_t packet_id = 0;
  std::vector<std::uint8_t> bindings;
  std::optional<std::string> result;
};

class NotifyWaits {
 public:
  void Expect(std::uint16_t sequence, Awaited awaited) {
    std::lock_guard lock(mutex_);
    awaited_[sequence] = std::move(awaited);
  }
  // Checks an answer; false when nothing waits for its sequence number.
  void Answered(std::uint16_t sequence, const Packet& answer) {
    std::lock_guard lock(mutex_);
    auto found = awaited_.find(sequence);
    if (found == awaited_.end() || found->second.result) return;
    found->second.result = Check(found->second, answer);
    changed_.notify_all();
  }
  // Every wait on `channel` ends: its session closed.
  void ChannelClosed(std::uint32_t channel) {
    std::lock_guard lock(mutex_);
    for (auto& [sequence, awaited] : awaited_) {
      if (awaited.channel == channel && !awaited.result) awaited.result = "the session closed";
    }
    changed_.notify_all();
  }
  // The results of `sequences`, waiting for them up to kAnswerWait; forgets them.
  std::vector<std::string> Results(const std::vector<std::uint16_t>& sequences) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kAnswerWait, [&] {
      return std::all_of(sequences.begin(), sequences.end(),
                         [&](std::uint16_t s) { return awaited_[s].result.has_value(); });
    });
    std::vector<std::string> results;
    for (std::uint16_t s : sequences) {
      results.push_back(awaited_[s].result.value_or("no answer"));
      awaited_.erase(s);
    }
    return results;
  }

 private:
  static std::string Check(const Awaited& awaited, const Packet& answer) {
    if (answer.size() < kPduOffset + kAxHeaderSize + 8)
      return "answer too short (" + std::to_string(answer.size()) + " bytes)";
    if (LoadU32(answer.data() + 8) != 0) return "answer status " + std::to_string(LoadU32(answer.data() + 8));
    if (LoadU32(answer.data() + 12) != answer.size() - kPduOffset)
      return "answer's PDU length differs from its size";
    const std::uint8_t* pdu = answer.data() + kPduOffset;
    if (pdu[0] != 1 || pdu[1] != kAxResponse)
      return "answer is no Response PDU (type " + std::to_string(pdu[1]) + ")";
    const bool network_order = (pdu[2] & kAxNetworkByteOrder) != 0;
    auto u32 = [&](std::size_t at) { return LoadU32Order(pdu + at, network_order); };
    if (u32(16) != answer.size() - kPduOffset - kAxHeaderSize)
      return "answer's payload length differs from its size";
    if (u32(4) != kBridgeSessionId || u32(8) != awaited.transaction || u32(12) != awaited.packet_id)
      return "answer ids " + std::to_string(u32(4)) + "/" + std::to_string(u32(8)) + "/" +
             std::to_string(u32(12)) + ", expected " + std::to_string(kBridgeSessionId) + "/" +
             std::to_string(awaited.transaction) + "/" + std::to_string(awaited.packet_id);
    const std::uint16_t error = LoadU16Order(pdu + kAxHeaderSize + 4, network_order);
    if (error != 0) return "answer error " + std::to_string(error);
    const std::vector<std::uint8_t> bindings(pdu + kAxHeaderSize + 8, answer.data() + answer.size());
    if (bindings != awaited.bindings)
      return "answer's bindings differ: " + std::to_string(bindings.size()) + " bytes, expected " +
             std::to_string(awaited.bindings.size());
    return {};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint16_t, Awaited> awaited_;
};

NotifyWaits& Waits() {
  static NotifyWaits waits;
  return waits;
}

std::uint32_t NextNotifyId() {
  static std::atomic<std::uint32_t> next{1};
  return next.fetch_add(1);
}

// One binding of the Notify in the trap-record form: its name and, for an OBJECT IDENTIFIER, its value
// too in prefix form where they allow it.
void PutNotifyBinding(std::vector<std::uint8_t>& out, std::uint16_t type, const Oid& name,
                      const std::vector<std::uint8_t>& value) {
  Oid oid;
  std::size_t used = 0;
  if (type != kObjectIdentifier || value.size() < 4 ||
      !ReadOid(value.data(), value.data() + value.size(), false, &oid, &used) || used != value.size()) {
    PutBinding(out, type, name, value);
    return;
  }
  std::vector<std::uint8_t> prefixed;
  PutPrefixOid(prefixed, oid, value[2] != 0);
  PutBinding(out, type, name, prefixed);
}

// The bindings of the command: each starts with a word that is an OID; a word "=" after it makes it a
// file line ("OID = TYPE: value") up to the next such start after its value's first word (so that an
// OID value is no new binding).
std::optional<std::vector<std::uint8_t>> Bindings(const std::vector<std::string>& words, std::size_t from,
                                                  std::string* error) {
  std::vector<std::vector<std::string>> groups;
  for (std::size_t i = from; i < words.size(); ++i) {
    const bool line_without_value =
        !groups.empty() && groups.back().size() >= 2 && groups.back()[1] == "=" && groups.back().size() < 4;
    const bool starts = !words[i].empty() && words[i][0] == '.' && ParseOid(words[i]) && !line_without_value;
    if (starts || groups.empty()) {
      groups.push_back({words[i]});
    } else {
      groups.back().push_back(words[i]);
    }
  }
  std::vector<std::uint8_t> bindings;
  for (const auto& group : groups) {
    if (group.size() == 1) {
      auto oid = ParseOid(group[0]);
      auto value = oid ? ServedMib().Get(*oid) : std::nullopt;
      if (!value) {
        *error = "no object " + group[0] + " in the served MIB";
        return std::nullopt;
      }
      PutNotifyBinding(bindings, value->type, *oid, value->data);
      continue;
    }
    std::string line;
    for (const auto& word : group)
      line += (line.empty() ? "" : " ") + word;
    auto objects = ParseMibText(line, "binding", error);
    if (!objects) return std::nullopt;
    for (const auto& [name, value] : *objects)
      PutNotifyBinding(bindings, value.type, name, value.data);
  }
  return bindings;
}

}  // namespace

void EndNotifyWaits(std::uint32_t channel) {
  Waits().ChannelClosed(channel);
}

void HandleNotifyAnswer(Channel&, const Header& header, const Packet& answer) {
  LogAgentXPacket(answer);
  Waits().Answered(header.sequence, answer);
}

std::optional<std::string> ExecuteNotifyCommand(const std::vector<std::string>& words,
                                                const Channels& channels) {
  if (words.empty() || words[0] != "notify") return std::nullopt;
  std::size_t at = 1;
  const bool before_reply = words.size() > at && words[at] == "--before-reply";
  if (before_reply) ++at;
  const auto trap = words.size() > at ? CommandNumber(words[at], 0, 0xFFFFFFFF) : std::nullopt;
  if (!trap) return "error: usage: notify [--before-reply] TRAP [BINDING...]";
  std::string error;
  auto extra = Bindings(words, at + 1, &error);
  if (!extra) return "error: " + error;

  std::vector<std::uint8_t> bindings;
  std::vector<std::uint8_t> ticks(4);
  StoreU32(ticks.data(), SimUpTime());
  PutBinding(bindings, 67, {1, 3, 6, 1, 2, 1, 1, 3, 0}, ticks);
  std::vector<std::uint8_t> trap_oid;
  PutPrefixOid(trap_oid, {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 0, static_cast<std::uint32_t>(*trap)}, true);
  PutBinding(bindings, kObjectIdentifier, {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}, trap_oid);
  bindings.insert(bindings.end(), extra->begin(), extra->end());
  if (kAxHeaderSize + bindings.size() > kMaxPdu)
    return "error: notify: too long: " + std::to_string(kAxHeaderSize + bindings.size()) +
           " bytes, at most " + std::to_string(kMaxPdu) + " (the Notify PDU)";

  const std::vector<std::uint32_t> started = Bridge().StartedChannels();
  if (started.empty() && !before_reply) return "error: no channel has a started bridge session";
  std::vector<std::uint16_t> sequences;
  auto make = [bindings, before_reply](Channel& channel) {
    const std::uint32_t id = NextNotifyId();
    const std::vector<std::uint8_t> pdu = MakePdu(kAxNotify, kBridgeSessionId, id, id, bindings);
    std::vector<std::uint8_t> body(8 + pdu.size());
    StoreU32(body.data() + 4, static_cast<std::uint32_t>(pdu.size()));
    std::copy(pdu.begin(), pdu.end(), body.begin() + 8);
    const std::uint16_t sequence = Bridge().NextSequence();
    Waits().Expect(sequence, {channel.id(), id, id, bindings, std::nullopt});
    // A channel that ended meanwhile has no session left to answer (its end may have come first).
    if (!before_reply && !Bridge().Get(channel.id()).started) Waits().ChannelClosed(channel.id());
    Packet packet(kHeaderSize + body.size());
    WriteHeader({static_cast<std::uint16_t>(packet.size()), sequence, kBridgeRequest, 13, 0}, &packet);
    std::copy(body.begin(), body.end(), packet.begin() + kHeaderSize);
    return std::make_pair(sequence, packet);
  };
  if (before_reply) {
    // The sequence number is known only when the packet goes out; the waiter learns it then.
    auto shared = std::make_shared<std::pair<std::mutex, std::optional<std::uint16_t>>>();
    auto ready = std::make_shared<std::condition_variable>();
    Bridge().SendBeforeNextReply([make, shared, ready](Channel& channel) {
      auto [sequence, packet] = make(channel);
      {
        std::lock_guard lock(shared->first);
        shared->second = sequence;
      }
      ready->notify_all();
      return packet;
    });
    std::unique_lock lock(shared->first);
    if (!ready->wait_for(lock, kAnswerWait, [&] { return shared->second.has_value(); }))
      return "error: no bridge reply went out";
    sequences.push_back(*shared->second);
  } else {
    channels.ForEachChannel([&](Channel& channel) {
      if (std::find(started.begin(), started.end(), channel.id()) == started.end()) return;
      auto [sequence, packet] = make(channel);
      sequences.push_back(sequence);
      channel.Send(std::move(packet));
    });
    if (sequences.empty()) return "error: no channel has a started bridge session";
  }
  std::string differences;
  for (const std::string& result : Waits().Results(sequences)) {
    if (!result.empty()) differences += (differences.empty() ? "" : "; ") + result;
  }
  if (!differences.empty()) return "error: " + differences;
  return "ok answered " + std::to_string(sequences.size());
}

}  // namespace xmcsim
