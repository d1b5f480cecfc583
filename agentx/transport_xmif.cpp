/*
 * Moves AgentX PDUs between a caller and an XMIFCHANNEL, wrapping them in packets on the way out
 * and checking and decoding them on the way in. Connect readies the channel, then opens the link
 * with a control exchange; Transact, Receive and Send return at once while the transport isn't
 * connected. Link control and Transact share Exchange, which waits for a reply, while Receive and
 * Send use the channel one way. A refused reply sets broken_, which the next Connect reads to
 * choose a forced open.
 */
#include "agentx/transport_xmif.h"

#include <algorithm>
#include <array>
#include <new>

#include "agentx/pdu.h"
#include "agentx/request_path_probe.h"
#include "agentx/service13.h"
#include "platform/base/time.h"

namespace {

using PacketBuffer = std::array<BYTE, XMIF_MAX_PACKET>;

// The packet's size field, bounded by the bytes that arrived (the channel already refuses packets
// whose size field exceeds them; this keeps the bound local).
std::size_t PacketBytes(const BYTE* packet, std::size_t received) {
  return std::min<std::size_t>(MPCHDR::Load(packet).size, received);
}

}  // namespace

AXTRANSPORT_XMIF::AXTRANSPORT_XMIF() : created_ticks_(GetTickCount64()) {
  try {
    channel_ = std::make_unique<XMIFCHANNEL>();
  } catch (const std::bad_alloc&) {
    // Without a channel every operation reports "not connected".
  }
}

AXTRANSPORT_XMIF::~AXTRANSPORT_XMIF() {
  // The derived part is already gone here, so the hooks and Exchange reached through Disconnect
  // are this class's own, not a subclass's overrides.
  AXTRANSPORT_XMIF::Disconnect();
}

DWORD AXTRANSPORT_XMIF::UpTime() const {
  // Ticks are milliseconds, so 12,340 ms gives 1,234 hundredths. The cast wraps to 0 after about
  // 497 days.
  return static_cast<DWORD>((GetTickCount64() - created_ticks_) / 10);
}

DWORD AXTRANSPORT_XMIF::Connect() {
  if (channel_ == nullptr) return AX_TRANSPORT_NOT_CONNECTED;
  // An open link is closed before it is opened again. If that close fails it sets broken_, which
  // sends the next test down the forced path.
  if (link_) AxXmifClose();
  if (broken_ || !channel_->IsReady()) {
    // Set before the attempt, so Disconnect still closes the channel after a failed Open.
    opened_ = true;
    OnConnecting();
    if (channel_->Open(broken_.load() ? TRUE : FALSE) != KPZCI_SUCCESS) return AX_TRANSPORT_NOT_CONNECTED;
    // Cleared only once Open succeeds; after a failure the next Connect forces again.
    broken_ = false;
    OnConnected();
  }
  return AxXmifOpen();
}

DWORD AXTRANSPORT_XMIF::EnsureConnected() {
  // Unlike Connect, this leaves a working link alone instead of closing and reopening it.
  return IsConnected() ? AX_TRANSPORT_SUCCESS : Connect();
}

DWORD AXTRANSPORT_XMIF::Disconnect() {
  if (channel_ == nullptr || !opened_) return AX_TRANSPORT_SUCCESS;
  // The close request travels over the channel, so it must precede channel_->Close().
  AxXmifClose();
  OnDisconnecting();
  channel_->Close();
  OnDisconnected();
  opened_ = false;
  return AX_TRANSPORT_SUCCESS;
}

BOOL AXTRANSPORT_XMIF::IsConnected() {
  return link_ && !broken_ && ChannelReady() ? TRUE : FALSE;
}

DWORD AXTRANSPORT_XMIF::LinkControl(WORD operation, WORD argument, DWORD* status) {
  BYTE request[XMIF_LINK_REQUEST_SIZE];
  XmifBuildLinkControl(request, NextControlSequence(), operation, argument);
  PacketBuffer reply{};
  // Goes through Exchange because Transact needs an open link, which doesn't exist yet during an
  // open.
  if (DWORD result = Exchange(request, reply.data()); result != AX_TRANSPORT_SUCCESS) return result;
  // A reply too short to carry a status word counts as refused.
  *status = MPCHDR::Load(reply.data()).size >= XMIF_REPLY_MIN_SIZE ? XmifPacketStatus(reply.data())
                                                                   : AX_TRANSPORT_BROKEN;
  return AX_TRANSPORT_SUCCESS;
}

DWORD AXTRANSPORT_XMIF::AxXmifOpen() {
  if (channel_ == nullptr) return AX_TRANSPORT_NOT_CONNECTED;
  DWORD status = 0;
  if (DWORD result = LinkControl(XMIF_LINK_OPEN, XMIF_LINK_OPEN_ARGUMENT, &status); result != 0) {
    broken_ = true;
    return result;
  }
  if (status != 0) {
    broken_ = true;
    return AX_TRANSPORT_BROKEN;
  }
  link_ = true;
  return AX_TRANSPORT_SUCCESS;
}

void AXTRANSPORT_XMIF::AxXmifClose() {
  if (link_ && ChannelReady()) {
    DWORD status = 0;
    if (LinkControl(XMIF_LINK_CLOSE, 0, &status) != AX_TRANSPORT_SUCCESS || status != 0) broken_ = true;
  }
  link_ = false;
}

DWORD AXTRANSPORT_XMIF::Exchange(const BYTE* request, BYTE* reply) {
  if (channel_ == nullptr) return AX_TRANSPORT_NOT_CONNECTED;
  DWORD status = channel_->Exchange(request, reply, static_cast<DWORD>(XMIF_MAX_PACKET), kExchangeTimeoutMs);
  // broken_ stays as it was; the link open and close mark it themselves, whereas Transact only
  // passes the code on.
  return status == KPZCI_SUCCESS ? AX_TRANSPORT_SUCCESS : ChannelFailure();
}

DWORD AXTRANSPORT_XMIF::SetAbortEvent(HANDLE event) {
  return channel_ != nullptr ? channel_->SetAbortEvent(event) : AX_TRANSPORT_NOT_CONNECTED;
}

DWORD AXTRANSPORT_XMIF::Transact(const BYTE* request, BYTE* reply) {
  if (!IsConnected()) return AX_TRANSPORT_NOT_CONNECTED;
  // A Response gets no reply to wait for; it goes out through Send.
  if (AxPduType(request) == kAxPduResponse) return AX_TRANSPORT_RESPONSE_PDU;
  PacketBuffer request_packet{};
  PacketBuffer reply_packet{};
  // Our own PDUs are built within their buffer; one that claims more is refused unsent.
  if (XmifBuildPduPacket(request_packet.data(), request) == 0) return AX_TRANSPORT_BROKEN;
  if (DWORD result = Exchange(request_packet.data(), reply_packet.data()); result != AX_TRANSPORT_SUCCESS)
    return result;
  // Exchange reports no byte count, so the bound is the whole zero-filled buffer.
  const std::size_t size = PacketBytes(reply_packet.data(), reply_packet.size());
  if (size < XMIF_REPLY_MIN_SIZE || XmifPacketStatus(reply_packet.data()) != 0) {
    broken_ = true;
    return AX_TRANSPORT_BROKEN;
  }
  const AxDecodeResult decoded = AxCopyPdu(reply, reply_packet.data(), size);
  if (!decoded.ok()) {
    // A reply that is no valid PDU answers nothing: the request counts as refused.
    malformed_pdus_.fetch_add(1);
    return AX_TRANSPORT_BROKEN;
  }
  return AX_TRANSPORT_SUCCESS;
}

DWORD AXTRANSPORT_XMIF::Receive(BYTE* pdu) {
  if (!IsConnected()) return AX_TRANSPORT_NOT_CONNECTED;
  PacketBuffer packet{};
  DWORD received = 0;
  DWORD status =
      channel_->Receive(packet.data(), static_cast<DWORD>(packet.size()), kReceiveTimeoutMs, &received);
  // An idle channel is no failure: the link stays usable and the caller can receive again.
  if (status == KPZCI_RECEIVE_QUEUE_EMPTY || status == KPZCI_TIMEOUT) return AX_TRANSPORT_TIMEOUT;
  if (status != KPZCI_SUCCESS) return ChannelFailure();
  const std::size_t size = PacketBytes(packet.data(), received);
  const WORD command = MPCHDR::Load(packet.data()).command;
  // Only a reply packet has its status word tested; a processor request goes straight to the
  // decoder.
  if (command == XMIF_CMD_PDU_REPLY && size >= XMIF_REPLY_MIN_SIZE && XmifPacketStatus(packet.data()) != 0) {
    broken_ = true;
    return AX_TRANSPORT_NOT_CONNECTED;
  }
  const AxDecodeResult decoded = AxCopyPdu(pdu, packet.data(), size);
  if (!decoded.ok()) {
    RejectMalformedPdu(decoded, command);
    return AX_TRANSPORT_TIMEOUT;
  }
  return AX_TRANSPORT_SUCCESS;
}

void AXTRANSPORT_XMIF::RejectMalformedPdu(const AxDecodeResult& result, WORD command) {
  malformed_pdus_.fetch_add(1);
  // Only a request of the processor (command 0x94) waits for an answer.
  if (command != XMIF_CMD_PDU || !AxParseErrorAnswerable(result)) return;
  std::array<BYTE, kAxPduBufferSize> answer{};
  AxPutParseErrorResponse(answer.data(), result, UpTime());
  // The result is dropped, so a failed answer doesn't change what Receive returns.
  AXTRANSPORT_XMIF::Send(answer.data());
}

DWORD AXTRANSPORT_XMIF::Send(const BYTE* pdu) {
  if (!IsConnected()) return AX_TRANSPORT_NOT_CONNECTED;
  PacketBuffer packet{};
  if (XmifBuildPduPacket(packet.data(), pdu) == 0) return AX_TRANSPORT_BROKEN;
  request_path_probe::PduWriting();
  if (channel_->Send(packet.data()) != KPZCI_SUCCESS) return ChannelFailure();
  // Reached only after a successful send, so a failed one leaves PduWriting without a matching
  // PduSent.
  request_path_probe::PduSent(pdu);
  return AX_TRANSPORT_SUCCESS;
}
