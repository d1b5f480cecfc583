#include "outside/xmc/handlers/agentx_garbage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <set>
#include <sstream>

#include "outside/xmc/command_number.h"
#include "outside/xmc/handlers/agentx_link.h"
#include "outside/xmc/handlers/agentx_master.h"
#include "outside/xmc/handlers/agentx_wire.h"
#include "tornel_config.h"

namespace xmcsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMaxPackets = 1'000'000;
constexpr std::uint64_t kDefaultPackets = 1000;
constexpr std::uint64_t kCheckEvery = 64;
constexpr std::size_t kMaxPacket = 4096;
constexpr std::size_t kPduOffset = 16;  // header, status, PDU length
constexpr std::size_t kPduLengthOffset = 12;
constexpr std::size_t kPayloadLengthOffset = 16;  // in the PDU header
constexpr std::uint32_t kFirstPacketId = 0x7F000000;
constexpr std::uint8_t kAxTestSet = 8;
constexpr std::uint8_t kAxIndexAllocate = 14;

enum Kind : std::size_t {
  kBadVersion,
  kUnknownType,
  kLongPayload,
  kShortPayload,
  kOddPayload,
  kPacketLength,
  kOddOid,
  kCutBinding,
  kOddBulk,
  kWrongSession,
  kNetworkOrder,
  kRandomBytes,
  kLyingSize,
  kStrayReply,
  kEventText,
  kUnknownCommand,
  kKindCount
};

constexpr std::array<const char*, kKindCount> kKindNames = {
    "bad-version", "unknown-type", "long-payload", "short-payload",  "odd-payload",   "packet-length",
    "odd-oid",     "cut-binding",  "odd-bulk",     "wrong-session",  "network-order", "random-bytes",
    "lying-size",  "stray-reply",  "event-text",   "unknown-command"};

// Draws from a generator whose output the language fixes (mt19937_64), by plain modulo, so that a
// seed gives the same packets on every build.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : engine_() % n; }
  std::uint32_t U32() { return static_cast<std::uint32_t>(engine_()); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(engine_()); }
  bool OneIn(std::uint64_t n) { return Below(n) == 0; }
  template <typename T>
  T Pick(std::initializer_list<T> choices) {
    return *(choices.begin() + Below(choices.size()));
  }
  void Fill(Bytes& bytes, std::size_t from) {
    for (std::size_t i = from; i < bytes.size(); ++i)
      bytes[i] = Byte();
  }

 private:
  std::mt19937_64 engine_;
};

void PutU16(Bytes& bytes, std::uint16_t v) {
  bytes.resize(bytes.size() + 2);
  StoreU16(bytes.data() + bytes.size() - 2, v);
}

void PutU32(Bytes& bytes, std::uint32_t v) {
  bytes.resize(bytes.size() + 4);
  StoreU32(bytes.data() + bytes.size() - 4, v);
}

void PutU32Big(Bytes& bytes, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(v >> shift));
}

// An AgentX OID: count, prefix, include, reserved, then `arcs` (which need not be `count` long).
void PutRawOid(Bytes& bytes, std::uint8_t count, std::uint8_t prefix, std::uint8_t include, const Oid& arcs) {
  bytes.insert(bytes.end(), {count, prefix, include, 0});
  for (std::uint32_t arc : arcs)
    PutU32(bytes, arc);
}

// Builds the packets of one run.
class GarbageMaker {
 public:
  GarbageMaker(std::uint64_t seed, std::uint32_t session) : draw_(seed), session_(session) {}

  Bytes Make(Kind kind) {
    switch (kind) {
      case kBadVersion:
        return BadVersion();
      case kUnknownType:
        return UnknownType();
      case kLongPayload:
        return LongPayload();
      case kShortPayload:
        return ShortPayload();
      case kOddPayload:
        return OddPayload();
      case kPacketLength:
        return PacketLength();
      case kOddOid:
        return OddOid();
      case kCutBinding:
        return CutBinding();
      case kOddBulk:
        return OddBulk();
      case kWrongSession:
        return WrongSession();
      case kNetworkOrder:
        return NetworkOrder();
      case kRandomBytes:
        return RandomBytes();
      case kLyingSize:
        return LyingSize();
      case kStrayReply:
        return StrayReply();
      case kEventText:
        return EventText();
      case kUnknownCommand:
      case kKindCount:
        break;
    }
    return UnknownCommand();
  }

 private:
  // A PDU header (little-endian, payload length 0 until Finish).
  Bytes Header(std::uint8_t type, std::uint32_t session, std::uint8_t flags = 0) {
    Bytes pdu(kAxHeaderSize, 0);
    pdu[0] = 1;
    pdu[1] = type;
    pdu[2] = flags;
    StoreU32(pdu.data() + 4, session);
    StoreU32(pdu.data() + 8, draw_.U32());
    StoreU32(pdu.data() + 12, kFirstPacketId + next_packet_++);
    return pdu;
  }

  static void Finish(Bytes& pdu) {
    StoreU32(pdu.data() + kPayloadLengthOffset, static_cast<std::uint32_t>(pdu.size() - kAxHeaderSize));
  }

  // An object under the tornel root, a few arcs deep.
  Oid SomeOid() {
    Oid oid{1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
    const std::uint64_t depth = 1 + draw_.Below(6);
    for (std::uint64_t i = 0; i < depth; ++i)
      oid.push_back(draw_.OneIn(8) ? draw_.U32() : static_cast<std::uint32_t>(draw_.Below(1000)));
    return oid;
  }

  // A well-formed Get or GetNext (1..3 ranges) of `session`.
  Bytes Request(std::uint32_t session) {
    Bytes pdu = Header(draw_.OneIn(2) ? kAxGet : kAxGetNext, session);
    const std::uint64_t ranges = 1 + draw_.Below(3);
    for (std::uint64_t i = 0; i < ranges; ++i) {
      PutOid(pdu, SomeOid());
      PutOid(pdu, draw_.OneIn(3) ? SomeOid() : Oid{});
    }
    Finish(pdu);
    return pdu;
  }

  // The PDU in a 0x94 packet of the processor (status 0, true PDU length).
  static Bytes Envelope(const Bytes& pdu, std::uint16_t command = kAgentXPdu) {
    // Sized from the start (a status word of 0, the length, the PDU): the compiler sees the bounds.
    Bytes body(8 + pdu.size(), 0);
    const auto length = static_cast<std::uint32_t>(pdu.size());
    for (int i = 0; i < 4; ++i)
      body[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    std::copy(pdu.begin(), pdu.end(), body.begin() + 8);
    return ProcessorPacket(command, body);
  }

  Bytes BadVersion() {
    Bytes pdu = Request(session_);
    pdu[0] = draw_.Pick<std::uint8_t>({0, 2, 3, 0x81, 255});
    return Envelope(pdu);
  }

  Bytes UnknownType() {
    const std::uint8_t type = draw_.OneIn(2) ? draw_.Pick<std::uint8_t>({0, 8, 9, 10, 11, 14, 15, 16, 17})
                                             : static_cast<std::uint8_t>(19 + draw_.Below(237));
    Bytes pdu = Header(type, session_);
    if (draw_.OneIn(2)) {
      PutOid(pdu, SomeOid());
      PutOid(pdu, {});
    } else {
      pdu.resize(pdu.size() + 4 * draw_.Below(17));
      draw_.Fill(pdu, kAxHeaderSize);
    }
    Finish(pdu);
    return Envelope(pdu);
  }

  Bytes LongPayload() {
    Bytes pdu = Request(session_);
    const std::uint32_t actual = LoadU32(pdu.data() + kPayloadLengthOffset);
    StoreU32(pdu.data() + kPayloadLengthOffset,
             draw_.Pick<std::uint32_t>(
                 {actual + 4, actual + 8, actual + 4000, 4060, 4064, 0x7FFFFFFC, 0xFFFFFFFC, 0xFFFFFFFF}));
    return Envelope(pdu);
  }

  Bytes ShortPayload() {
    if (draw_.OneIn(4)) {
      // A context (NON_DEFAULT_CONTEXT) whose length runs past the payload, or takes all of it.
      Bytes pdu = Header(kAxGet, session_, 0x08);
      const std::uint32_t length = draw_.Pick<std::uint32_t>({0, 4, 5, 64, 0xFFFFFFFF});
      PutU32(pdu, length);
      pdu.resize(pdu.size() + 4 * draw_.Below(3));
      Finish(pdu);
      return Envelope(pdu);
    }
    Bytes pdu = Request(session_);
    const std::uint32_t actual = LoadU32(pdu.data() + kPayloadLengthOffset);
    const std::uint32_t cut = 4 * static_cast<std::uint32_t>(1 + draw_.Below(actual / 4));
    StoreU32(pdu.data() + kPayloadLengthOffset, actual - cut);
    return Envelope(pdu);
  }

  Bytes OddPayload() {
    Bytes pdu = Request(session_);
    const std::uint32_t actual = LoadU32(pdu.data() + kPayloadLengthOffset);
    StoreU32(pdu.data() + kPayloadLengthOffset,
             draw_.OneIn(2) ? actual - static_cast<std::uint32_t>(1 + draw_.Below(3))
                            : actual + static_cast<std::uint32_t>(1 + draw_.Below(3)));
    return Envelope(pdu);
  }

  Bytes PacketLength() {
    Bytes packet = Envelope(Request(session_));
    const std::uint32_t actual = LoadU32(packet.data() + kPduLengthOffset);
    StoreU32(packet.data() + kPduLengthOffset,
             draw_.Pick<std::uint32_t>({0, 4, 19, 20, actual - 4, actual + 4, actual + 4000, 0xFFFFFFFF}));
    return packet;
  }

  Bytes OddOid() {
    Bytes pdu = Header(draw_.OneIn(2) ? kAxGet : kAxGetNext, session_);
    for (int part = 0; part < 2; ++part) {
      const std::uint8_t count = draw_.Pick<std::uint8_t>({0, 0, 128, 128, 129, 255});
      const std::uint8_t prefix = draw_.Pick<std::uint8_t>({0, 0, 2, 4, 255});
      const std::uint8_t include = draw_.Pick<std::uint8_t>({0, 1, 2, 255});
      // With the sub-identifiers it claims (128 of them make a valid but very long OID), or fewer.
      std::size_t present = draw_.OneIn(2) ? count : draw_.Below(static_cast<std::uint64_t>(count) + 1);
      Oid arcs(present);
      for (std::uint32_t& arc : arcs)
        arc = draw_.OneIn(4) ? draw_.U32() : static_cast<std::uint32_t>(draw_.Below(256));
      PutRawOid(pdu, count, prefix, include, arcs);
    }
    Finish(pdu);
    return Envelope(pdu);
  }

  // One binding of a random type; `unknown` gives it a type the protocol does not define.
  void PutBinding(Bytes& pdu, bool unknown) {
    const std::uint16_t type =
        unknown ? draw_.Pick<std::uint16_t>({1, 3, 7, 69, 71, 127, 131, 0xFFFF})
                : draw_.Pick<std::uint16_t>({2, 4, 5, 6, 64, 65, 66, 67, 68, 70, 128, 129, 130});
    PutU16(pdu, type);
    PutU16(pdu, 0);
    PutOid(pdu, SomeOid());
    switch (type) {
      case 2:
      case 65:
      case 66:
      case 67:
        PutU32(pdu, draw_.U32());
        break;
      case 70:
        PutU32(pdu, draw_.U32());
        PutU32(pdu, draw_.U32());
        break;
      case 6:
        PutOid(pdu, SomeOid());
        break;
      case 4:
      case 64:
      case 68: {
        const std::size_t length = draw_.Below(40);
        PutU32(pdu, static_cast<std::uint32_t>(length));
        pdu.resize(pdu.size() + (length + 3) / 4 * 4);
        break;
      }
      default:
        break;
    }
  }

  Bytes CutBinding() {
    const std::uint64_t variant = draw_.Below(4);
    if (variant == 0) {
      // GetBulk whose payload stops before (or inside) its non-repeaters and max-repetitions.
      Bytes pdu = Header(kAxGetBulk, session_);
      if (draw_.OneIn(2)) PutU16(pdu, 1);
      if (pdu.size() % 4 != 0) pdu.resize(pdu.size() + 4 - pdu.size() % 4, 0);
      Finish(pdu);
      if (pdu.size() > kAxHeaderSize) StoreU32(pdu.data() + kPayloadLengthOffset, 2);
      return Envelope(pdu);
    }
    const std::uint8_t type =
        draw_.Pick<std::uint8_t>({kAxTestSet, kAxNotify, kAxIndexAllocate, kAxResponse});
    Bytes pdu = Header(type, session_);
    if (type == kAxResponse) {
      PutU32(pdu, 0);  // sysUpTime
      PutU32(pdu, 0);  // error status and index
    }
    const std::uint64_t bindings = 1 + draw_.Below(3);
    for (std::uint64_t i = 0; i < bindings; ++i)
      PutBinding(pdu, variant == 1 && i + 1 == bindings);
    if (variant == 2) {
      // Cut whole words off the end: the last binding's data, or its name, runs past the payload.
      const std::size_t payload = pdu.size() - kAxHeaderSize;
      pdu.resize(pdu.size() - 4 * (1 + draw_.Below(std::max<std::size_t>(payload / 4, 1) - 1)));
    } else if (variant == 3) {
      // An octet string that claims more than the payload holds.
      PutU16(pdu, 4);
      PutU16(pdu, 0);
      PutOid(pdu, SomeOid());
      PutU32(pdu, draw_.Pick<std::uint32_t>({5, 64, 4080, 0x7FFFFFFF, 0xFFFFFFFF}));
    }
    Finish(pdu);
    return Envelope(pdu, type == kAxResponse && draw_.OneIn(2) ? kAgentXPdu | kReplyBit : kAgentXPdu);
  }

  // A well-formed GetBulk of the open session with extreme counts and ranges: non-repeaters beyond
  // the ranges, up to 65535 repetitions, end OIDs before their starts, no ranges at all.
  Bytes OddBulk() {
    Bytes pdu = Header(kAxGetBulk, session_);
    PutU16(pdu, draw_.Pick<std::uint16_t>({0, 1, 2, 7, 0xFFFF}));
    PutU16(pdu, draw_.Pick<std::uint16_t>({0, 1, 10, 1000, 0xFFFF}));
    const std::uint64_t ranges = draw_.Below(6);
    for (std::uint64_t i = 0; i < ranges; ++i) {
      const Oid start = draw_.OneIn(4) ? Oid{} : SomeOid();
      if (draw_.OneIn(3)) {
        PutRawOid(pdu, static_cast<std::uint8_t>(start.size()), 0, 1, start);
      } else {
        PutOid(pdu, start);
      }
      PutOid(pdu, draw_.OneIn(2) ? Oid{} : SomeOid());
    }
    Finish(pdu);
    return Envelope(pdu);
  }

  Bytes WrongSession() {
    std::uint32_t session =
        draw_.OneIn(2) ? session_ + 1 + static_cast<std::uint32_t>(draw_.Below(1000)) : draw_.U32();
    if (session == session_) ++session;
    const std::uint64_t variant = draw_.Below(4);
    if (variant < 2) return Envelope(Request(session));
    if (variant == 2) {
      Bytes pdu = Header(kAxGetBulk, session);
      PutU16(pdu, 0);
      PutU16(pdu, static_cast<std::uint16_t>(draw_.Below(20)));
      PutOid(pdu, SomeOid());
      PutOid(pdu, {});
      Finish(pdu);
      return Envelope(pdu);
    }
    // A Close of another session must not end the open one.
    Bytes pdu = Header(kAxClose, session);
    pdu.insert(pdu.end(), {static_cast<std::uint8_t>(1 + draw_.Below(6)), 0, 0, 0});
    Finish(pdu);
    return Envelope(pdu);
  }

  Bytes NetworkOrder() {
    Bytes pdu = Request(session_);
    pdu[2] |= kAxNetworkByteOrder;
    if (draw_.OneIn(2)) {
      // Header in network order, payload left little-endian: every sub-identifier reads byte-swapped.
      Bytes header(pdu.begin(), pdu.begin() + 4);
      for (std::size_t at = 4; at < kAxHeaderSize; at += 4)
        PutU32Big(header, LoadU32(pdu.data() + at));
      std::copy(header.begin(), header.end(), pdu.begin());
    }
    return Envelope(pdu);
  }

  Bytes RandomBytes() {
    // Every size from 8 to 4096 once in each 4089 of these packets, in a scattered order (the step is
    // prime to the count), so that a short run already spans small and large packets.
    constexpr std::size_t kSizes = kMaxPacket - kHeaderSize + 1;
    constexpr std::size_t kStep = 997;
    static_assert(kSizes % kStep != 0 && kSizes == 3 * 29 * 47, "the step must be prime to the count");
    const std::size_t size = kHeaderSize + (sweep_++ * kStep) % kSizes;
    Bytes packet(size);
    draw_.Fill(packet, 0);
    WriteHeader({static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(draw_.U32()), kAgentXPdu,
                 kAgentXService, packet[7]},
                &packet);
    if (size >= kPduOffset + kAxHeaderSize && draw_.OneIn(2)) {
      // Plausible framing around random contents, so that the PDU's own parts are walked.
      StoreU32(packet.data() + 8, 0);
      StoreU32(packet.data() + kPduLengthOffset, static_cast<std::uint32_t>(size - kPduOffset));
      std::uint8_t* pdu = packet.data() + kPduOffset;
      pdu[0] = 1;
      pdu[2] &= static_cast<std::uint8_t>(~kAxNetworkByteOrder);
      const std::size_t payload = size - kPduOffset - kAxHeaderSize;
      StoreU32(pdu + kPayloadLengthOffset, static_cast<std::uint32_t>(payload - payload % 4));
      if (draw_.OneIn(2)) StoreU32(pdu + 4, session_);
    }
    return packet;
  }

  Bytes LyingSize() {
    // Now and then fewer bytes than a header: nothing about it can be trusted.
    if (draw_.OneIn(8)) {
      Bytes packet(draw_.Below(kHeaderSize));
      draw_.Fill(packet, 0);
      return packet;
    }
    const std::size_t size = kHeaderSize + draw_.Below(kMaxPacket - kHeaderSize + 1);
    Bytes packet(size);
    draw_.Fill(packet, 0);
    const std::uint16_t stated = draw_.Pick<std::uint16_t>(
        {static_cast<std::uint16_t>(draw_.Below(kHeaderSize)),
         static_cast<std::uint16_t>(kHeaderSize + draw_.Below(size - kHeaderSize + 1)),
         static_cast<std::uint16_t>(size + 1 + draw_.Below(64)), static_cast<std::uint16_t>(kMaxPacket + 1),
         0xFFFF});
    const std::uint16_t command = draw_.OneIn(2) ? kAgentXPdu : static_cast<std::uint16_t>(draw_.U32());
    WriteHeader({stated, static_cast<std::uint16_t>(draw_.U32()), command, kAgentXService, 0}, &packet);
    return packet;
  }

  Bytes StrayReply() {
    const bool pdu_reply = draw_.OneIn(2);
    Bytes body;
    PutU32(body, draw_.Pick<std::uint32_t>({0, 0, 2, 3, draw_.U32()}));
    if (pdu_reply && draw_.OneIn(2)) {
      Bytes pdu = Header(kAxResponse, session_);
      PutU32(pdu, 0);
      PutU32(pdu, 0);
      Finish(pdu);
      PutU32(body, static_cast<std::uint32_t>(pdu.size()));
      body.insert(body.end(), pdu.begin(), pdu.end());
    } else {
      body.resize(body.size() + draw_.Below(64));
      draw_.Fill(body, 4);
    }
    Bytes packet = ProcessorPacket(pdu_reply ? kAgentXPdu | kReplyBit : kAgentXLinkControl | kReplyBit, body);
    // The host numbers its link controls from 1 and its PDU packets with bit 15 set.
    const std::uint16_t sequence =
        draw_.OneIn(2) ? static_cast<std::uint16_t>(draw_.U32())
                       : static_cast<std::uint16_t>((pdu_reply ? 0x8000 : 0) | draw_.Below(64));
    StoreU16(packet.data() + 2, sequence);
    return packet;
  }

  Bytes EventText() {
    const std::size_t text = draw_.Below(200);
    Bytes body(8 + text);
    for (std::size_t i = 8; i < body.size(); ++i)
      body[i] = static_cast<std::uint8_t>(draw_.OneIn(16) ? draw_.Byte() : ' ' + draw_.Below(95));
    StoreU16(body.data(), draw_.Pick<std::uint16_t>(
                              {0, static_cast<std::uint16_t>(text + 1 + draw_.Below(100)), 4096, 0xFFFF}));
    return ProcessorPacket(kAgentXEventText, body);
  }

  Bytes UnknownCommand() {
    static constexpr std::array<std::uint16_t, 7> kKnown = {kAgentXLinkControl,
                                                            kAgentXPdu,
                                                            kAgentXEventText,
                                                            kAgentXOutOfBand,
                                                            kAgentXLinkControl | kReplyBit,
                                                            kAgentXPdu | kReplyBit,
                                                            kAgentXOutOfBand | kReplyBit};
    Bytes body(draw_.Below(128));
    draw_.Fill(body, 0);
    Bytes packet;
    if (draw_.OneIn(2)) {
      std::uint16_t command = static_cast<std::uint16_t>(draw_.U32());
      while (std::find(kKnown.begin(), kKnown.end(), command) != kKnown.end())
        ++command;
      packet = ProcessorPacket(command, body);
    } else {
      std::uint8_t service = draw_.Byte();
      if (service == kAgentXService) ++service;
      packet = ProcessorPacket(draw_.Pick<std::uint16_t>({kAgentXPdu, kAgentXEventText, 1, 0xFFFF}), body);
      packet[6] = service;
    }
    return packet;
  }

  Draw draw_;
  std::uint32_t session_;
  std::uint32_t next_packet_ = 0;
  std::size_t sweep_ = 0;
};

std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Sends one packet to every channel with the link open; how many got it (0 when none has it open).
std::size_t SendToLinks(const Channels& channels, const Bytes& packet) {
  if (packet.size() < kHeaderSize) {
    // Too short for the link's own command; such a packet goes to the channels of the open sessions,
    // whose links are open.
    std::set<std::uint32_t> session_channels;
    for (const Registration& registration : Master().Registrations())
      session_channels.insert(registration.channel);
    std::size_t sent = 0;
    channels.ForEachChannel([&](Channel& channel) {
      if (session_channels.count(channel.id()) != 0) {
        channel.Send(packet);
        ++sent;
      }
    });
    return sent;
  }
  const auto reply = ExecuteAgentXCommand({"send-packet", Hex(packet)}, channels);
  constexpr std::string_view kSent = "ok sent to ";
  if (!reply || reply->rfind(kSent, 0) != 0) return 0;
  std::size_t count = 0;
  std::from_chars(reply->data() + kSent.size(), reply->data() + reply->size(), count);
  return count;
}

// Whether the sub-agent still answers: a GetNext of the tornel root gets a Response without error.
bool SubAgentAnswers(const Channels& channels) {
  std::string error;
  const auto response = AskOne(channels, kAxGetNext, {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE}, &error);
  return response && response->size() >= kAxHeaderSize + 8 &&
         LoadU16(response->data() + kAxHeaderSize + 4) == 0;
}

}  // namespace

std::optional<std::string> ExecuteGarbageCommand(const std::vector<std::string>& words,
                                                 const Channels& channels) {
  if (words.empty() || words[0] != "garbage") return std::nullopt;
  std::uint64_t packets = kDefaultPackets;
  std::uint64_t seed = 1;
  for (std::size_t i = 1; i < words.size(); i += 2) {
    const std::optional<std::uint64_t> value =
        i + 1 >= words.size()     ? std::nullopt
        : words[i] == "--packets" ? CommandNumber(words[i + 1], 1, kMaxPackets)
        : words[i] == "--seed"    ? CommandNumber(words[i + 1], 0, UINT64_MAX)
                                  : std::nullopt;
    if (!value) return "error: usage: garbage [--packets N (1 to 1000000)] [--seed S]";
    (words[i] == "--packets" ? packets : seed) = *value;
  }

  // The host's answers to garbage would go to the outside master, and the checks could not be made.
  if (CurrentAgentXRelay())
    return "error: garbage needs the simulator's own AgentX master, and AgentX is relayed to an outside "
           "master";

  // Requests of the open session reach the sub-agent's answering code; without one, any id will do.
  const std::optional<Registration> route = RouteFor({1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE});
  GarbageMaker maker(seed, route ? route->session : 1);
  std::array<std::uint64_t, kKindCount> counts{};
  std::size_t reached = 0;
  std::uint64_t checks = 0;
  std::uint64_t answered = 0;
  for (std::uint64_t i = 0; i < packets; ++i) {
    const Kind kind = static_cast<Kind>(i % kKindCount);
    const Bytes packet = maker.Make(kind);
    const std::size_t sent = SendToLinks(channels, packet);
    if (sent == 0 && packet.size() >= kHeaderSize) {
      if (i == 0) return "error: no channel has the AgentX link open";
      break;  // the link closed under the flood: report what went out
    }
    reached = std::max(reached, sent);
    if (sent != 0) ++counts[kind];
    if ((i + 1) % kCheckEvery == 0 || i + 1 == packets) {
      ++checks;
      if (SubAgentAnswers(channels)) ++answered;
    }
  }

  std::uint64_t total = 0;
  std::ostringstream kinds;
  for (std::size_t k = 0; k < kKindCount; ++k) {
    total += counts[k];
    kinds << ' ' << kKindNames[k] << '=' << counts[k];
  }
  std::ostringstream reply;
  reply << "ok sent=" << total << " channels=" << reached << " seed=" << seed << kinds.str()
        << " checks=" << checks << " answered=" << answered;
  return reply.str();
}

}  // namespace xmcsim
