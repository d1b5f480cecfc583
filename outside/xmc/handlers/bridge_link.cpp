/*
 * Answers the bridge's control packets and runs the text commands that steer those answers.
 * HandleControl keeps a session for each channel in the one BridgeState that Bridge() returns, and
 * commands change refusals, entry settings and name form in that same object, so a command shows
 * its effect on later packets. BridgeState methods lock for themselves and release before
 * returning, so two calls in a row may see different moments. A client has to open before it can
 * start, and closing the channel erases its session.
 */
#include "outside/xmc/handlers/bridge_link.h"

#include <algorithm>
#include <sstream>

#include "outside/xmc/command_number.h"
#include "outside/xmc/handlers/agentx_link.h"
#include "outside/xmc/handlers/bridge_mib.h"

namespace xmcsim {

// ExecuteBridgeCommand tries this last and passes its result on unchanged, so nothing from here
// means that no handler knew the command.
std::optional<std::string> ExecuteNotifyCommand(const std::vector<std::string>& words,
                                                const Channels& channels);

namespace {

// Covers the header, the sub-command at offset 8 and the constant at offset 12, which ends at byte
// 16.
constexpr std::size_t kControlSize = 16;
constexpr std::size_t kMaxPacket = 4096;
constexpr std::size_t kReplyHeader = 16;  // header, status, u16 0, u16 more
// (4096 - 16) / 36 gives 113 entries: they take 4068 bytes, and 12 bytes of the packet stay
// unused.
constexpr std::size_t kEntriesPerPacket = (kMaxPacket - kReplyHeader) / kBridgeEntrySize;
constexpr std::uint32_t kMaxEntries = 100000;

// The body starts zeroed, so the two bytes between status and the more flag need no store. Entries
// follow from body offset 8, and an empty vector leaves a bare 8-byte body.
Packet ControlReply(const Header& request, std::uint32_t status, bool more,
                    const std::vector<std::uint8_t>& entries) {
  std::vector<std::uint8_t> body(8 + entries.size(), 0);
  StoreU32(body.data(), status);
  StoreU16(body.data() + 6, more ? 1 : 0);
  std::copy(entries.begin(), entries.end(), body.begin() + 8);
  return MakeReply(request, body.data(), body.size());
}

// The name is copied without a length check. `bridge-entries` caps the count at 100000, so its
// longest name is "entry-99999", 11 characters in a field of 28, and the zeroed rest is the
// padding.
std::vector<std::uint8_t> Entry(std::uint32_t index) {
  std::vector<std::uint8_t> entry(kBridgeEntrySize, 0);
  StoreU32(entry.data(), index);
  StoreU32(entry.data() + 4, 1);
  const std::string name = "entry-" + std::to_string(index);
  std::copy(name.begin(), name.end(), entry.begin() + 8);
  return entry;
}

void HandleControl(Channel& channel, const Header& header, const Packet& request) {
  LogAgentXPacket(request);
  BridgeState& state = Bridge();
  // The size test has to come first: it keeps the load at offset 12 inside the packet.
  if (request.size() < kControlSize || LoadU32(request.data() + 12) != kBridgeSessionId) {
    state.SendReply(channel, ControlReply(header, kBridgeStatusMalformed, false, {}));
    return;
  }
  const std::uint16_t sub_command = LoadU16(request.data() + 8);
  BridgeState::Session session = state.Get(channel.id());
  if (sub_command == 2) {
    std::uint32_t status = state.TakeRefusal(BridgeRefusal::kClose);
    // The session is cleared whatever status was taken, so a close answered with a refusal still
    // ends it.
    state.Set(channel.id(), {});
    state.SendReply(channel, ControlReply(header, status, false, {}));
  } else if (sub_command == 3) {
    // A start without an open session doesn't use up an armed refusal; that stays for the next
    // start that could succeed.
    std::uint32_t status =
        session.opened ? state.TakeRefusal(BridgeRefusal::kStart) : kBridgeStatusNotStarted;
    if (status == 0) state.Set(channel.id(), {true, true});
    state.SendReply(channel, ControlReply(header, status, false, {}));
  } else if (sub_command == 1) {
    // A refused open also drops a session that was already open on this channel.
    if (std::uint32_t status = state.TakeRefusal(BridgeRefusal::kOpen); status != 0) {
      state.Set(channel.id(), {});
      state.SendReply(channel, ControlReply(header, status, false, {}));
      return;
    }
    // Opening again on a started channel takes it back to opened, and it needs a new start.
    state.Set(channel.id(), {true, false});
    // The pair is a copy, so changing per_packet below affects this open alone and leaves the
    // stored setting at 0.
    auto [count, per_packet] = state.Entries();
    if (per_packet == 0 || per_packet > kEntriesPerPacket)
      per_packet = static_cast<std::uint32_t>(kEntriesPerPacket);
    std::uint32_t next = 0;
    bool first = true;
    // `first` forces one reply even for zero entries. With 250 entries and 113 a packet the rounds
    // take 113, 113 and 24, with the more flag 1, 1 and 0. `next` can't pass `count`, so the
    // subtraction below doesn't wrap.
    while (first || next < count) {
      const std::uint32_t take = std::min(per_packet, count - next);
      std::vector<std::uint8_t> entries;
      for (std::uint32_t i = 0; i < take; ++i) {
        const auto entry = Entry(next + i);
        entries.insert(entries.end(), entry.begin(), entry.end());
      }
      next += take;
      Packet reply = ControlReply(header, 0, next < count, entries);
      // The first reply goes through SendReply so that armed packets come out before it.
      // Continuations use the channel directly, which keeps a packet armed in the meantime for the
      // next reply.
      if (first) {
        state.SendReply(channel, std::move(reply));
      } else if (!state.LoseContinuations()) {
        channel.Send(std::move(reply));
      }
      first = false;
    }
  } else {
    state.SendReply(channel, ControlReply(header, kBridgeStatusMalformed, false, {}));
  }
}

std::optional<BridgeRefusal> RefusalKind(const std::string& word) {
  if (word == "open") return BridgeRefusal::kOpen;
  if (word == "start") return BridgeRefusal::kStart;
  if (word == "close") return BridgeRefusal::kClose;
  if (word == "request") return BridgeRefusal::kRequest;
  return std::nullopt;
}

}  // namespace

// A channel without a record reads as neither opened nor started, the same as one that was closed
// by a packet.
BridgeState::Session BridgeState::Get(std::uint32_t channel) const {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(channel);
  return found == sessions_.end() ? Session{} : found->second;
}

void BridgeState::Set(std::uint32_t channel, Session session) {
  std::lock_guard lock(mutex_);
  sessions_[channel] = session;
}

void BridgeState::Forget(std::uint32_t channel) {
  std::lock_guard lock(mutex_);
  sessions_.erase(channel);
}

// Returns a copy in ascending channel order, so the caller can send to these channels without
// holding the lock.
std::vector<std::uint32_t> BridgeState::StartedChannels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> started;
  for (const auto& [channel, session] : sessions_) {
    if (session.started) started.push_back(channel);
  }
  return started;
}

// Gives for example "bridge-sessions: 1=opened 4=started". Closed sessions can still have a record
// in the map and are skipped.
std::string BridgeState::Describe() const {
  std::lock_guard lock(mutex_);
  std::ostringstream text;
  text << "bridge-sessions:";
  for (const auto& [channel, session] : sessions_) {
    if (!session.opened) continue;
    text << ' ' << channel << '=' << (session.started ? "started" : "opened");
  }
  return text.str();
}

// Status 0 stands for "not refused". With {5, 2} armed, two calls return 5 and the third returns
// 0; the used-up record stays at count 0.
std::uint32_t BridgeState::TakeRefusal(BridgeRefusal kind) {
  std::lock_guard lock(mutex_);
  auto found = refusals_.find(kind);
  if (found == refusals_.end() || found->second.second == 0) return 0;
  --found->second.second;
  return found->second.first;
}

// Replaces what was armed for this kind instead of adding to it, so a count of 0 cancels a
// refusal.
void BridgeState::SetRefusal(BridgeRefusal kind, std::uint32_t status, std::uint32_t count) {
  std::lock_guard lock(mutex_);
  refusals_[kind] = {status, count};
}

void BridgeState::SetEntries(std::uint32_t count, std::uint32_t per_packet, bool lose) {
  std::lock_guard lock(mutex_);
  entries_ = count;
  per_packet_ = per_packet;
  lose_continuations_ = lose;
}

bool BridgeState::LoseContinuations() const {
  std::lock_guard lock(mutex_);
  return lose_continuations_;
}

std::pair<std::uint32_t, std::uint32_t> BridgeState::Entries() const {
  std::lock_guard lock(mutex_);
  return {entries_, per_packet_};
}

void BridgeState::SendBeforeNextReply(std::function<Packet(Channel&)> make) {
  std::lock_guard lock(mutex_);
  before_reply_.push_back(std::move(make));
}

// The armed packets are swapped out under the lock, so each goes out once. They are built and sent
// after it is released, because a callback that calls back into BridgeState, for NextSequence say,
// would otherwise block on the same mutex.
void BridgeState::SendReply(Channel& channel, Packet reply) {
  std::vector<std::function<Packet(Channel&)>> before;
  {
    std::lock_guard lock(mutex_);
    before.swap(before_reply_);
  }
  for (auto& make : before)
    channel.Send(make(channel));
  channel.Send(std::move(reply));
}

std::uint16_t BridgeState::NextSequence() {
  std::lock_guard lock(mutex_);
  // Runs 1 to 0x7FFF and wraps to 1: 0x7FFF % 0x7FFF is 0, plus 1.
  sequence_ = sequence_ % 0x7FFF + 1;
  return static_cast<std::uint16_t>(sequence_);
}

void BridgeState::SetFullNames(bool full) {
  std::lock_guard lock(mutex_);
  full_names_ = full;
}

bool BridgeState::FullNames() const {
  std::lock_guard lock(mutex_);
  return full_names_;
}

BridgeState& Bridge() {
  static BridgeState state;
  return state;
}

void RegisterBridgeRequestHandlers(Router& router);

void RegisterBridgeHandlers(Router& router) {
  router.Add(13, kBridgeControl, HandleControl);
  RegisterBridgeRequestHandlers(router);
  router.AddChannelClosed([](std::uint32_t channel) {
    Bridge().Forget(channel);
    EndNotifyWaits(channel);
  });
}

std::optional<std::string> ExecuteBridgeCommand(const std::vector<std::string>& words,
                                                const Channels& channels) {
  if (words.empty()) return std::nullopt;
  if (words[0] == "bridge-entries") {
    const bool lose = words.size() == 4 && words[3] == "lose";
    // A fourth word is accepted just when it is "lose"; another one leaves count empty and ends in
    // the usage error.
    auto count = words.size() >= 2 && (words.size() <= 3 || lose) ? CommandNumber(words[1], 0, kMaxEntries)
                                                                  : std::nullopt;
    // Without PER-PACKET the value is 0, which HandleControl turns into as many as fit.
    auto per_packet =
        words.size() >= 3 ? CommandNumber(words[2], 1, kEntriesPerPacket) : std::optional<std::uint64_t>(0);
    if (!count || !per_packet)
      return "error: usage: bridge-entries N [PER-PACKET [lose]] (N up to " + std::to_string(kMaxEntries) +
             ", 1 to " + std::to_string(kEntriesPerPacket) + " a packet)";
    Bridge().SetEntries(static_cast<std::uint32_t>(*count), static_cast<std::uint32_t>(*per_packet), lose);
    return "ok";
  }
  if (words[0] == "bridge-refuse") {
    auto kind = words.size() >= 3 && words.size() <= 4 ? RefusalKind(words[1]) : std::nullopt;
    // Status starts at 1 because TakeRefusal uses 0 for "no refusal". N defaults to 1 and may be
    // 0, which disarms.
    auto status = kind ? CommandNumber(words[2], 1, 0xFFFFFFFF) : std::nullopt;
    auto count = words.size() == 4 ? CommandNumber(words[3], 0, 0xFFFFFFFF) : std::optional<std::uint64_t>(1);
    if (!kind || !status || !count) return "error: usage: bridge-refuse open|start|close|request STATUS [N]";
    Bridge().SetRefusal(*kind, static_cast<std::uint32_t>(*status), static_cast<std::uint32_t>(*count));
    return "ok";
  }
  if (words[0] == "bridge-names") {
    if (words.size() != 2 || (words[1] != "full" && words[1] != "prefix"))
      return "error: usage: bridge-names full|prefix";
    Bridge().SetFullNames(words[1] == "full");
    return "ok";
  }
  if (auto reply = ExecuteMibCommand(words)) return reply;
  return ExecuteNotifyCommand(words, channels);
}

}  // namespace xmcsim
