#include "tlr/transport/service13_dispatch.h"

#include <algorithm>
#include <array>

#include "agentx/pdu.h"
#include "agentx/request_path_probe.h"
#include "agentx/service13.h"
#include "mpc/mpchdr.h"
#include "tlr/service/escaped_exception.h"

Service13Dispatcher::Service13Dispatcher(PduQueue& queue, PendingRequestList& pending,
                                         AxNotificationHandlers handlers, SendPacket send, UpTime up_time)
    : queue_(queue),
      pending_(pending),
      handlers_(std::move(handlers)),
      send_(std::move(send)),
      up_time_(std::move(up_time)) {}

Service13Action Service13Dispatcher::Drop() {
  dropped_.fetch_add(1);
  return Service13Action::kDropped;
}

Service13Action Service13Dispatcher::Dispatch(BYTE* packet, std::size_t capacity, std::size_t received) {
  received = std::min(received, capacity);
  if (received < MPCHDR_SIZE) return Drop();
  const MPCHDR header = MPCHDR::Load(packet);
  // A packet shorter than its size field says is cut: nothing of it is used (the channel refuses
  // such packets already; the check keeps every later length within the bytes that arrived).
  const std::size_t size = header.size;
  if (size < MPCHDR_SIZE || size > received || header.service != MPC_SERVICE_AGENTX) return Drop();

  if (header.command == XMIF_CMD_EVENT_TEXT) {
    // The handlers (event forwarding, out-of-band requests) run on the "AgentX-Transport" thread under
    // the guard: what they let escape ends neither that thread nor the process.
    if (handlers_.event_text)
      RunGuarded(u"AgentX-Transport", "event text", [&] { handlers_.event_text(packet, size); });
    return Service13Action::kEventText;
  }
  if (header.command == XMIF_CMD_OUT_OF_BAND) {
    DWORD handled = 1;  // not handled: no answer
    if (handlers_.out_of_band)
      RunGuarded(u"AgentX-Transport", "out-of-band request",
                 [&] { handled = handlers_.out_of_band(packet, size); });
    if (handled == 0) {
      XmifMakeOutOfBandAnswer(packet, capacity);
      if (send_) send_(packet);
    }
    return Service13Action::kOutOfBand;
  }
  if (pending_.CompleteMatching(packet, size)) return Service13Action::kReply;

  // Not awaited: only a request of the processor (0x94 without a Response inside) goes further.
  if ((header.command & MPC_REPLY_BIT) != 0 || header.command != XMIF_CMD_PDU) return Drop();
  if (size > XMIF_PDU_OFFSET + kAxHeaderType && packet[XMIF_PDU_OFFSET + kAxHeaderType] == kAxPduResponse)
    return Drop();
  return QueueRequest(packet, size);
}

Service13Action Service13Dispatcher::QueueRequest(const BYTE* packet, std::size_t size) {
  const PduQueue::PushResult pushed = queue_.Push(packet, size);
  switch (pushed.outcome) {
    case PduQueue::PushOutcome::kQueued:
      request_path_probe::RequestQueued(packet + XMIF_PDU_OFFSET);
      return Service13Action::kQueued;
    case PduQueue::PushOutcome::kFull:
    case PduQueue::PushOutcome::kNoMemory:
      return Drop();
    case PduQueue::PushOutcome::kMalformed:
      break;
  }
  malformed_.fetch_add(1);
  if (AxParseErrorAnswerable(pushed.decoded) && send_) {
    std::array<BYTE, kAxPduBufferSize> answer{};
    AxPutParseErrorResponse(answer.data(), pushed.decoded, up_time_ ? up_time_() : 0);
    std::array<BYTE, XMIF_MAX_PACKET> answer_packet{};
    if (XmifBuildPduPacket(answer_packet.data(), answer.data()) != 0) send_(answer_packet.data());
  }
  return Service13Action::kMalformed;
}
