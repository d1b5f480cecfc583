/*
 * Takes the processor's Notify packets out of the channel's receive path, keeps their blocks for a
 * later reader and answers them. Intercept checks and decodes a packet, passes its block to
 * QueueTrap, then sends the Response built by KsbBuildNotifyResponse; TakeTraps empties the queue.
 * The queue is shared under traps_mutex_, while the counters are atomics and need no lock.
 */
#include "ksb/transport/axchannel.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "agentx/pdu.h"
#include "agentx/pdu_decoder.h"
#include "ksb/transport/bridge_packet.h"
#include "platform/base/time.h"

// The payload opens with 8 bytes, sysUpTime (4), error (2) and index (2), and the bindings follow.
// `notify` must be a decoded PDU, because its payload length is used as it stands.
void KsbBuildNotifyResponse(BYTE* response, const BYTE* notify, DWORD sys_up_time) {
  AxPduInit(response, kAxPduResponse);
  AxPduSetSessionId(response, AxPduSessionId(notify));
  AxPduSetTransactionId(response, AxPduTransactionId(notify));
  AxPduSetPacketId(response, AxPduPacketId(notify));
  BYTE* payload = response + kAxHeaderSize;
  AxPutU32(payload, sys_up_time);
  AxPutU16(payload + 4, 0);
  AxPutU16(payload + 6, 0);
  const BYTE* bindings = AxPduPayload(notify);
  const BYTE* end = AxPduPayloadEnd(notify);
  const std::size_t size = bindings < end ? static_cast<std::size_t>(end - bindings) : 0;
  // All the bindings or none: a Response cut inside its bindings would be no PDU at all.
  const bool fit = kAxHeaderSize + 8 + size <= kAxPduBufferSize;
  if (fit) std::memcpy(payload + 8, bindings, size);
  AxPduSetPayloadLength(response, static_cast<DWORD>(8 + (fit ? size : 0)));
}

// False leaves the packet to the caller; true means it was consumed, even when it was malformed or
// the reply failed.
bool AXCHANNEL::Intercept(const BYTE* packet, DWORD received) {
  const MPCHDR header = MPCHDR::Load(packet);
  if (header.command != KSB_CMD_BRIDGE_REQUEST || header.service != MPC_SERVICE_AGENTX) return false;
  // Every request of the processor on the bridge is a Notify; whatever else comes this way is taken
  // out of the way too, and counted.
  const std::size_t size = std::min<std::size_t>(header.size, received);
  // Zeroed and separate from the packet: the decoder fills it, and the Response is later built
  // from it.
  std::array<BYTE, kAxPduBufferSize> notify{};
  AxDecodeResult decoded;
  const bool sized =
      size >= XMIF_PDU_OFFSET && AxGetU32(packet + XMIF_PDU_LENGTH_OFFSET) == size - XMIF_PDU_OFFSET;
  if (size >= XMIF_PDU_OFFSET) decoded = AxCopyPdu(notify.data(), packet, size);
  if (!sized || !decoded.ok() || decoded.type != kAxPduNotify) {
    malformed_notifies_.fetch_add(1);
    // (a PDU that decoded but whose length field disagrees with the packet is answered the same way)
    if (size >= XMIF_PDU_OFFSET && decoded.header_read && decoded.type != kAxPduResponse) {
      std::array<BYTE, kAxPduBufferSize> answer{};
      AxPutParseErrorResponse(answer.data(), decoded, static_cast<DWORD>(GetTickCount64() / 10));
      std::array<BYTE, XMIF_MAX_PACKET> reply{};
      if (KsbBuildBridgePacket(reply.data(), header.sequence, KSB_CMD_BRIDGE_REPLY, answer.data()) != 0)
        SendUnderLock(reply.data());
    }
    return true;
  }
  const std::size_t block_end = std::min(size, KSB_NOTIFY_BLOCK_OFFSET + KSB_NOTIFY_BLOCK_MAX);
  // Queued before the reply is sent, so a failed send doesn't lose the trap. A 200-byte packet
  // gives the 192 bytes from 8 to 199.
  QueueTrap(NotifyBlock(packet + KSB_NOTIFY_BLOCK_OFFSET, packet + block_end));

  std::array<BYTE, kAxPduBufferSize> response{};
  // Milliseconds become hundredths of a second, 12340 to 1234; the cast wraps at 32 bits.
  KsbBuildNotifyResponse(response.data(), notify.data(), static_cast<DWORD>(GetTickCount64() / 10));
  std::array<BYTE, XMIF_MAX_PACKET> reply{};
  if (KsbBuildBridgePacket(reply.data(), header.sequence, KSB_CMD_BRIDGE_REPLY, response.data()) != 0 &&
      SendUnderLock(reply.data()) == KPZCI_SUCCESS)
    answered_notifies_.fetch_add(1);
  return true;
}

void AXCHANNEL::QueueTrap(NotifyBlock block) {
  std::lock_guard lock(traps_mutex_);
  // With 256 blocks held, the oldest leaves before the new one joins, so the size stays at 256.
  if (traps_.size() >= kMaxQueuedTraps) {
    traps_.pop_front();
    dropped_traps_.fetch_add(1);
  }
  traps_.push_back(std::move(block));
}

DWORD AXCHANNEL::TakeTraps(NotifyBlockList& list) {
  list.clear();
  // One lock covers both the moving and the clearing; a block queued between them would otherwise
  // be cleared unseen.
  std::lock_guard lock(traps_mutex_);
  for (NotifyBlock& block : traps_)
    list.push_back(std::move(block));
  traps_.clear();
  return 0;
}

bool AXCHANNEL::HasTraps() const {
  std::lock_guard lock(traps_mutex_);
  return !traps_.empty();
}
