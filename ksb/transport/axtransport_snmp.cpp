/*
 * Wraps AgentX PDUs and control commands in channel packets, checks the replies and turns the
 * outcome into transport results. Connect reopens the channel when needed, then opens and starts
 * the bridge session; Disconnect closes link, session and channel in that order. Two flags carry
 * the state between calls: an accepted control or bridge reply sets link_, and a failed or refused
 * one sets broken_. Once broken, the transport counts as unconnected until Connect has reopened
 * the channel. A reply whose PDU can't be decoded is only counted and leaves the link up.
 */
#include "ksb/transport/axtransport_snmp.h"

#include <algorithm>
#include <array>
#include <new>

#include "agentx/pdu.h"
#include "agentx/pdu_decoder.h"
#include "agentx/service13.h"
#include "ksb/transport/bridge_packet.h"
#include "platform/base/time.h"
#include "platform/thread/thread.h"

namespace {

using PacketBuffer = std::array<BYTE, AXTRANSPORT_SNMP::kPacketCapacity>;

// The packet's size field; the channel already refused packets whose size exceeds the bytes received.
std::size_t PacketSize(const BYTE* packet) {
  return MPCHDR::Load(packet).size;
}

}  // namespace

AXTRANSPORT_SNMP::AXTRANSPORT_SNMP() {
  try {
    channel_ = std::make_unique<AXCHANNEL>();
  } catch (const std::bad_alloc&) {
    // Without a channel every operation reports "not connected".
  }
}

AXTRANSPORT_SNMP::~AXTRANSPORT_SNMP() {
  // Names the class because a destructor can't reach a derived override; a derived class must do
  // its own stopping first.
  AXTRANSPORT_SNMP::Disconnect();
}

DWORD AXTRANSPORT_SNMP::Exchange(const BYTE* request, BYTE* reply) {
  if (channel_ == nullptr) return AX_TRANSPORT_NOT_CONNECTED;
  const DWORD status = channel_->Exchange(request, reply, kPacketCapacity, kExchangeTimeoutMs);
  return status == KPZCI_SUCCESS ? AX_TRANSPORT_SUCCESS : ChannelFailure();
}

DWORD AXTRANSPORT_SNMP::ControlExchange(WORD sub_command, BYTE* reply) {
  BYTE request[KSB_CONTROL_REQUEST_SIZE];
  KsbBuildControl(request, NextControlSequence(), sub_command);
  if (DWORD result = Exchange(request, reply); result != AX_TRANSPORT_SUCCESS) {
    broken_ = true;
    return result;
  }
  // A reply too short for its status and more flag counts as refused.
  if (PacketSize(reply) < KSB_REPLY_ENTRIES_OFFSET || AxGetU32(reply + KSB_REPLY_STATUS_OFFSET) != 0) {
    if (PacketSize(reply) < KSB_REPLY_ENTRIES_OFFSET) malformed_replies_.fetch_add(1);
    broken_ = true;
    return AX_TRANSPORT_BROKEN;
  }
  link_ = true;
  return AX_TRANSPORT_SUCCESS;
}

DWORD AXTRANSPORT_SNMP::Connect() {
  if (channel_ == nullptr) return AX_TRANSPORT_NOT_CONNECTED;
  // The result is not needed here: a failed close sets broken_, and that sends the next test into
  // the reopen branch.
  CloseBridgeSession();
  if (broken_ || !channel_->IsReady()) {
    // Set before the open is tried, so that Disconnect also cleans up after an open that failed.
    opened_ = true;
    OnConnecting();
    if (channel_->Open(broken_.load() ? TRUE : FALSE) != KPZCI_SUCCESS) return AX_TRANSPORT_NOT_CONNECTED;
    // Cleared only after a successful open, so a failed one leaves the next Connect to try the
    // channel again.
    broken_ = false;
    OnConnected();
  }
  if (DWORD result = OpenBridgeSession(); result != AX_TRANSPORT_SUCCESS) return result;
  return StartBridgeSession();
}

DWORD AXTRANSPORT_SNMP::EnsureConnected() {
  return IsConnected() ? AX_TRANSPORT_SUCCESS : Connect();
}

BOOL AXTRANSPORT_SNMP::IsConnected() {
  // All three must hold: a reply was accepted, nothing has failed since the channel was opened,
  // and the channel itself is ready.
  return link_ && !broken_ && ChannelReady() ? TRUE : FALSE;
}

DWORD AXTRANSPORT_SNMP::Disconnect() {
  // The atomic exchange lets one caller through. A second Disconnect, from another thread or from
  // the destructor, finds the flag clear and returns success.
  if (channel_ == nullptr || !opened_.exchange(false)) return AX_TRANSPORT_SUCCESS;
  // Both closing messages need a working channel, so they go first. The hook comes before Close so
  // that a derived class can end a thread whose event the channel still uses.
  CloseAgentxChannel();
  CloseBridgeSession();
  OnDisconnecting();
  channel_->Close();
  OnDisconnected();
  return AX_TRANSPORT_SUCCESS;
}

void AXTRANSPORT_SNMP::AddEntries(const BYTE* reply, bool first) {
  const std::size_t size = PacketSize(reply);
  // The reply must be at least 16 bytes long, which both callers ensure, or the unsigned
  // subtraction would wrap. A full packet of 4096 bytes gives (4096 - 16) / 36 = 113 entries; a
  // partial entry at the end is dropped.
  const std::size_t count = (size - KSB_REPLY_ENTRIES_OFFSET) / KSB_BRIDGE_ENTRY_SIZE;
  std::lock_guard lock(entries_mutex_);
  if (first) entries_.clear();
  // The list stops at 1000 entries. With 990 stored and 113 arriving, 10 are taken and the rest
  // are ignored without an error.
  const std::size_t room = KSB_MAX_ENTRIES - entries_.size() / KSB_BRIDGE_ENTRY_SIZE;
  const std::size_t take = std::min(count, room);
  entries_.insert(entries_.end(), reply + KSB_REPLY_ENTRIES_OFFSET,
                  reply + KSB_REPLY_ENTRIES_OFFSET + take * KSB_BRIDGE_ENTRY_SIZE);
}

DWORD AXTRANSPORT_SNMP::OpenBridgeSession() {
  if (channel_ == nullptr) return AX_TRANSPORT_NOT_CONNECTED;
  PacketBuffer reply{};
  ControlExchange(KSB_BRIDGE_CLOSE, reply.data());
  if (DWORD result = ControlExchange(KSB_BRIDGE_OPEN, reply.data()); result != AX_TRANSPORT_SUCCESS)
    return result;
  // The first reply replaces the old list, so entries of an earlier session stay in place when the
  // open is refused.
  AddEntries(reply.data(), true);
  const ULONGLONG started = GetTickCount64();
  auto remaining = [&]() -> DWORD {
    const ULONGLONG spent = GetTickCount64() - started;
    // The comparison comes first because the unsigned subtraction would wrap once the deadline has
    // passed. After 70000 ms, 50000 are left, which then also shortens the next 60000 ms receive.
    return spent >= kOpenDeadlineMs ? 0 : static_cast<DWORD>(kOpenDeadlineMs - spent);
  };
  bool more = AxGetU16(reply.data() + KSB_REPLY_MORE_OFFSET) != 0;
  while (more) {
    if (remaining() == 0) {
      // The processor announced more entries than it sent: give the open up.
      broken_ = true;
      return AX_TRANSPORT_BROKEN;
    }
    if (!channel_->IsReady()) {
      Sleep(std::min(kContinuationPauseMs, remaining()));
      continue;
    }
    PacketBuffer packet{};
    const DWORD status = channel_->Receive(packet.data(), kPacketCapacity,
                                           std::min(kContinuationTimeoutMs, remaining()), nullptr);
    if (status != KPZCI_SUCCESS) {
      // Also after a receive that an abort cut short: never a loop without a pause.
      Sleep(std::min(kContinuationPauseMs, remaining()));
      continue;
    }
    // Packets of another kind may arrive in between and are skipped without a pause. A control
    // reply 0x8193 masked with 0x0FFF gives 0x193. The size test must precede AddEntries, which
    // subtracts the header part unchecked.
    const MPCHDR header = MPCHDR::Load(packet.data());
    if ((header.command & MPC_REPLY_BIT) == 0 || (header.command & 0x0FFF) != KSB_CMD_BRIDGE_CONTROL ||
        header.service != MPC_SERVICE_AGENTX || header.flags != 0 || header.size < KSB_REPLY_ENTRIES_OFFSET)
      continue;
    AddEntries(packet.data(), false);
    more = AxGetU16(packet.data() + KSB_REPLY_MORE_OFFSET) != 0;
  }
  return AX_TRANSPORT_SUCCESS;
}

DWORD AXTRANSPORT_SNMP::StartBridgeSession() {
  if (channel_ == nullptr) return AX_TRANSPORT_NOT_CONNECTED;
  PacketBuffer packet{};
  // Takes at most one packet that is still on its way before the start request goes out. Finding
  // none is normal, so the status is ignored, and the buffer is then reused for the reply.
  channel_->Receive(packet.data(), kPacketCapacity, kStartDrainMs, nullptr);
  return ControlExchange(KSB_BRIDGE_START, packet.data());
}

DWORD AXTRANSPORT_SNMP::CloseBridgeSession() {
  if (channel_ == nullptr) return AX_TRANSPORT_NOT_CONNECTED;
  PacketBuffer reply{};
  return ControlExchange(KSB_BRIDGE_CLOSE, reply.data());
}

DWORD AXTRANSPORT_SNMP::Request(BYTE* pdu, BYTE* reply) {
  if (channel_ == nullptr) return AX_TRANSPORT_NOT_CONNECTED;
  // Atomic increments give concurrent requests different ids. The packet id also determines the
  // channel sequence number, so both come from this one value.
  const DWORD packet_id = packet_id_counter_.fetch_add(1);
  AxPduSetTransactionId(pdu, transaction_counter_.fetch_add(1));
  AxPduSetPacketId(pdu, packet_id);
  PacketBuffer request{};
  PacketBuffer answer{};
  // A PDU that doesn't fit is turned down before anything is sent, so broken_ stays as it was.
  if (KsbBuildBridgePacket(request.data(), XmifPacketSequenceForPdu(packet_id), KSB_CMD_BRIDGE_REQUEST,
                           pdu) == 0)
    return AX_TRANSPORT_BROKEN;
  if (DWORD result = Exchange(request.data(), answer.data()); result != AX_TRANSPORT_SUCCESS) {
    broken_ = true;
    return result;
  }
  const std::size_t size = PacketSize(answer.data());
  // The size is tested first, so the status is read only from a reply long enough to hold it. A
  // refusal breaks the link just as a failed exchange does.
  if (size < XMIF_PDU_OFFSET || AxGetU32(answer.data() + KSB_REPLY_STATUS_OFFSET) != 0) {
    if (size < XMIF_PDU_OFFSET) malformed_replies_.fetch_add(1);
    broken_ = true;
    return AX_TRANSPORT_BROKEN;
  }
  link_ = true;
  // The bridge has accepted the request by now, so a bad PDU fails this call alone. The stated
  // length must also match the packet: a 64 byte packet has to announce a 48 byte PDU.
  const AxDecodeResult decoded = AxCopyPdu(reply, answer.data(), size);
  if (!decoded.ok() || decoded.type != kAxPduResponse ||
      AxGetU32(answer.data() + XMIF_PDU_LENGTH_OFFSET) != size - XMIF_PDU_OFFSET) {
    malformed_replies_.fetch_add(1);
    return AX_TRANSPORT_BROKEN;
  }
  return AX_TRANSPORT_SUCCESS;
}

DWORD AXTRANSPORT_SNMP::PollNotifications(NotifyBlockList& list) {
  if (channel_ == nullptr) return AX_TRANSPORT_NOT_CONNECTED;
  // Notify packets that came during an exchange are queued (and answered) already.
  if (channel_->HasTraps()) return channel_->TakeTraps(list);
  PacketBuffer packet{};
  // Silence and a failed channel both give 5 here, and broken_ is not touched, so a quiet poll
  // doesn't force a reconnect.
  if (channel_->Receive(packet.data(), kPacketCapacity, kPollTimeoutMs, nullptr) != KPZCI_SUCCESS)
    return AX_TRANSPORT_BROKEN;
  // The receive queued and answered a Notify; a Response or anything else leaves the list as it is.
  if (channel_->HasTraps()) channel_->TakeTraps(list);
  return AX_TRANSPORT_SUCCESS;
}

void AXTRANSPORT_SNMP::CloseAgentxChannel() {
  // The close is sent only over a working link; link_ is cleared in either case.
  if (link_ && ChannelReady()) {
    BYTE request[XMIF_LINK_REQUEST_SIZE];
    XmifBuildLinkControl(request, NextControlSequence(), XMIF_LINK_CLOSE, 0);
    PacketBuffer reply{};
    if (Exchange(request, reply.data()) != AX_TRANSPORT_SUCCESS ||
        PacketSize(reply.data()) < XMIF_REPLY_MIN_SIZE || XmifPacketStatus(reply.data()) != 0)
      broken_ = true;
  }
  link_ = false;
}

DWORD AXTRANSPORT_SNMP::SendAndWait(const BYTE* request, BYTE* reply) {
  if (!IsConnected()) return AX_TRANSPORT_NOT_CONNECTED;
  // A Response gets no answer in AgentX, so waiting for one would be pointless.
  if (AxPduType(request) == kAxPduResponse) return AX_TRANSPORT_RESPONSE_PDU;
  PacketBuffer packet{};
  PacketBuffer answer{};
  if (XmifBuildPduPacket(packet.data(), request) == 0) return AX_TRANSPORT_BROKEN;
  if (DWORD result = Exchange(packet.data(), answer.data()); result != AX_TRANSPORT_SUCCESS) return result;
  const std::size_t size = PacketSize(answer.data());
  if (size < XMIF_REPLY_MIN_SIZE || XmifPacketStatus(answer.data()) != 0) {
    broken_ = true;
    return AX_TRANSPORT_BROKEN;
  }
  if (size < XMIF_PDU_OFFSET || AxGetU32(answer.data() + XMIF_PDU_LENGTH_OFFSET) != size - XMIF_PDU_OFFSET ||
      !AxCopyPdu(reply, answer.data(), size).ok()) {
    malformed_replies_.fetch_add(1);
    return AX_TRANSPORT_BROKEN;
  }
  return AX_TRANSPORT_SUCCESS;
}

DWORD AXTRANSPORT_SNMP::Receive(BYTE* pdu) {
  if (!IsConnected()) return AX_TRANSPORT_NOT_CONNECTED;
  PacketBuffer packet{};
  const DWORD status = channel_->Receive(packet.data(), kPacketCapacity, kReceiveTimeoutMs, nullptr);
  // An empty queue or an elapsed wait is a normal outcome and must not be reported as a channel
  // failure.
  if (status == KPZCI_RECEIVE_QUEUE_EMPTY || status == KPZCI_TIMEOUT) return AX_TRANSPORT_TIMEOUT;
  if (status != KPZCI_SUCCESS) return ChannelFailure();
  const std::size_t size = PacketSize(packet.data());
  // Only a PDU reply carries this status; a non-zero one means the link is gone, so the caller has
  // to connect again.
  if (MPCHDR::Load(packet.data()).command == XMIF_CMD_PDU_REPLY && size >= XMIF_REPLY_MIN_SIZE &&
      XmifPacketStatus(packet.data()) != 0) {
    broken_ = true;
    return AX_TRANSPORT_NOT_CONNECTED;
  }
  if (!AxCopyPdu(pdu, packet.data(), size).ok()) {
    malformed_replies_.fetch_add(1);
    // The bad packet is counted and dropped, and the caller sees the same result as if nothing had
    // arrived.
    return AX_TRANSPORT_TIMEOUT;
  }
  return AX_TRANSPORT_SUCCESS;
}

DWORD AXTRANSPORT_SNMP::Send(const BYTE* pdu) {
  if (!IsConnected()) return AX_TRANSPORT_NOT_CONNECTED;
  PacketBuffer packet{};
  if (XmifBuildPduPacket(packet.data(), pdu) == 0) return AX_TRANSPORT_BROKEN;
  return channel_->Send(packet.data()) == KPZCI_SUCCESS ? AX_TRANSPORT_SUCCESS : ChannelFailure();
}

DWORD AXTRANSPORT_SNMP::SetWaitHandle(HANDLE event) {
  return channel_ != nullptr ? channel_->SetWaitHandle(event) : AX_TRANSPORT_NOT_CONNECTED;
}

std::vector<BYTE> AXTRANSPORT_SNMP::Entries() const {
  // The copy is made under the lock, so a caller can go through it while a new open replaces the
  // list.
  std::lock_guard lock(entries_mutex_);
  return entries_;
}

DWORD AXTRANSPORT_SNMP::EntryCount() const {
  std::lock_guard lock(entries_mutex_);
  return static_cast<DWORD>(entries_.size() / KSB_BRIDGE_ENTRY_SIZE);
}
