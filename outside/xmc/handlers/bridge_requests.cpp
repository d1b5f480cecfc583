// Bridge requests (0x194) of session 51: a Get or GetNext PDU in the packet body (u32 status 0, u32 PDU
// length, the PDU), answered from the served MIB (bridge_mib.h) as an AgentX master answers: names in
// prefix form where they allow it (in full form after `bridge-names full`), noSuchObject for a Get of an
// absent object, endOfMibView naming the range's start for a GetNext past the end. The reply (0x8194) carries
// status 0 and the Response; a session that is not started gets status 3, a malformed packet or PDU status 2,
// both without a PDU.
#include <algorithm>

#include "outside/xmc/handlers/agentx_link.h"
#include "outside/xmc/handlers/agentx_wire.h"
#include "outside/xmc/handlers/bridge_link.h"
#include "outside/xmc/handlers/bridge_mib.h"
#include "platform/base/clock.h"

namespace xmcsim {

namespace {

// Appends `oid` in prefix form (1.3.6.1.X with X < 256) where it allows and `prefix_form` asks it,
// else in full form.
void PutOid(std::vector<std::uint8_t>& out, const Oid& oid, bool include, bool prefix_form) {
  const bool prefixed = prefix_form && oid.size() >= 5 && oid[0] == 1 && oid[1] == 3 && oid[2] == 6 &&
                        oid[3] == 1 && oid[4] != 0 && oid[4] < 256;
  const std::size_t first = prefixed ? 5 : 0;
  out.push_back(static_cast<std::uint8_t>(oid.size() - first));
  out.push_back(prefixed ? static_cast<std::uint8_t>(oid[4]) : 0);
  out.push_back(include ? 1 : 0);
  out.push_back(0);
  for (std::size_t i = first; i < oid.size(); ++i) {
    out.resize(out.size() + 4);
    StoreU32(out.data() + out.size() - 4, oid[i]);
  }
}

// One binding: type, reserved, name (in prefix form where it allows and `prefix_form` asks it), value.
void PutBindingNamed(std::vector<std::uint8_t>& out, std::uint16_t type, const Oid& name,
                     const std::vector<std::uint8_t>& value, bool prefix_form) {
  out.resize(out.size() + 4, 0);
  StoreU16(out.data() + out.size() - 4, type);
  PutOid(out, name, false, prefix_form);
  out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

void PutPrefixOid(std::vector<std::uint8_t>& out, const Oid& oid, bool include) {
  PutOid(out, oid, include, true);
}

void PutBinding(std::vector<std::uint8_t>& out, std::uint16_t type, const Oid& name,
                const std::vector<std::uint8_t>& value) {
  PutBindingNamed(out, type, name, value, true);
}

// A PDU header of ours (little-endian) with the payload appended.
std::vector<std::uint8_t> MakePdu(std::uint8_t type, std::uint32_t session, std::uint32_t transaction,
                                  std::uint32_t packet_id, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> pdu(kAxHeaderSize, 0);
  pdu[0] = 1;
  pdu[1] = type;
  StoreU32(pdu.data() + 4, session);
  StoreU32(pdu.data() + 8, transaction);
  StoreU32(pdu.data() + 12, packet_id);
  StoreU32(pdu.data() + 16, static_cast<std::uint32_t>(payload.size()));
  pdu.resize(kAxHeaderSize + payload.size());
  std::copy(payload.begin(), payload.end(), pdu.begin() + kAxHeaderSize);
  return pdu;
}

std::uint32_t SimUpTime() {
  return static_cast<std::uint32_t>(winhost::clock::NowMs() / 10);
}

namespace {

constexpr std::size_t kStatusOffset = 8;
constexpr std::size_t kPduLengthOffset = 12;
constexpr std::size_t kPduOffset = 16;
constexpr std::uint8_t kNonDefaultContext = 0x08;
constexpr std::size_t kMaxPdu = 4080;

// The Response to a Get or GetNext, or nothing when the PDU is malformed.
std::optional<std::vector<std::uint8_t>> Answer(const std::uint8_t* pdu, std::size_t size) {
  if (size < kAxHeaderSize || pdu[0] != 1) return std::nullopt;
  const bool network_order = (pdu[2] & kAxNetworkByteOrder) != 0;
  const std::uint8_t type = pdu[1];
  const std::uint32_t payload_length = LoadU32Order(pdu + 16, network_order);
  if (payload_length != size - kAxHeaderSize || payload_length % 4 != 0) return std::nullopt;
  if (LoadU32Order(pdu + 4, network_order) != kBridgeSessionId) return std::nullopt;
  if (type != kAxGet && type != kAxGetNext) return std::nullopt;
  const std::uint8_t* p = pdu + kAxHeaderSize;
  const std::uint8_t* end = pdu + size;
  if ((pdu[2] & kNonDefaultContext) != 0) {
    if (end - p < 4) return std::nullopt;
    const std::size_t n = LoadU32Order(p, network_order);
    if ((n + 3) / 4 * 4 > static_cast<std::size_t>(end - p) - 4) return std::nullopt;
    p += 4 + (n + 3) / 4 * 4;
  }
  const bool prefix_form = !Bridge().FullNames();
  std::vector<std::uint8_t> payload(8, 0);
  StoreU32(payload.data(), SimUpTime());
  while (p < end) {
    Oid start, stop;
    std::size_t used = 0;
    if (end - p < 4) return std::nullopt;
    const bool include = p[2] != 0;
    if (!ReadOid(p, end, network_order, &start, &used)) return std::nullopt;
    p += used;
    if (!ReadOid(p, end, network_order, &stop, &used)) return std::nullopt;
    p += used;
    if (type == kAxGet) {
      const auto value = ServedMib().Get(start);
      if (value) {
        PutBindingNamed(payload, value->type, start, value->data, prefix_form);
      } else {
        PutBindingNamed(payload, 128, start, {}, prefix_form);
      }
    } else {
      const auto next = ServedMib().Next(start, include, stop);
      if (next) {
        PutBindingNamed(payload, next->second.type, next->first, next->second.data, prefix_form);
      } else {
        PutBindingNamed(payload, 130, start, {}, prefix_form);
      }
    }
    if (payload.size() + kAxHeaderSize > kMaxPdu) return std::nullopt;
  }
  return MakePdu(kAxResponse, kBridgeSessionId, LoadU32Order(pdu + 8, network_order),
                 LoadU32Order(pdu + 12, network_order), payload);
}

void HandleRequest(Channel& channel, const Header& header, const Packet& request) {
  LogAgentXPacket(request);
  BridgeState& state = Bridge();
  if (!state.Get(channel.id()).started) {
    state.SendReply(channel, AgentXReply(header, kBridgeStatusNotStarted, {}));
    return;
  }
  const std::size_t size = request.size();
  std::optional<std::vector<std::uint8_t>> response;
  if (size >= kPduOffset && LoadU32(request.data() + kStatusOffset) == 0 &&
      LoadU32(request.data() + kPduLengthOffset) == size - kPduOffset)
    response = Answer(request.data() + kPduOffset, size - kPduOffset);
  if (!response) {
    state.SendReply(channel, AgentXReply(header, kBridgeStatusMalformed, {}));
    return;
  }
  if (std::uint32_t status = state.TakeRefusal(BridgeRefusal::kRequest); status != 0) {
    state.SendReply(channel, AgentXReply(header, status, {}));
    return;
  }
  state.SendReply(channel, AgentXReply(header, 0, *response));
}

}  // namespace

void HandleNotifyAnswer(Channel& channel, const Header& header, const Packet& answer);

void RegisterBridgeRequestHandlers(Router& router) {
  router.Add(13, kBridgeRequest, HandleRequest);
  router.Add(13, static_cast<std::uint16_t>(kBridgeRequest | kReplyBit), HandleNotifyAnswer);
}

}  // namespace xmcsim
