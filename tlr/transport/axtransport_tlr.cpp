#include "tlr/transport/axtransport_tlr.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "agentx/pdu.h"
#include "agentx/request_path_probe.h"
#include "agentx/service13.h"
#include "platform/base/errors.h"
#include "platform/sync/sync.h"

namespace {

OwnedHandle MakeEvent(BOOL manual_reset) {
  OwnedHandle event(CreateEventW(nullptr, manual_reset, FALSE, nullptr));
  if (!event) throw std::runtime_error("Can't create transport event");
  return event;
}

bool StopRequested(SERVICE_THREAD* thread) {
  return InterlockedCompareExchange(&thread->StopFlag, 0, 0) != 0;
}

}  // namespace

AXTRANSPORT_TLR::AXTRANSPORT_TLR(AxNotificationHandlers handlers)
    : dispatcher_(
          queue_, pending_,
          handlers.event_text || handlers.out_of_band ? std::move(handlers) : recorder_.Handlers(),
          [this](const BYTE* packet) {
            if (XMIFCHANNEL* ch = channel(); ch != nullptr) ch->Send(packet);
          },
          [this] { return UpTime(); }),
      receive_state_event_(MakeEvent(FALSE)),
      send_state_event_(MakeEvent(FALSE)),
      read_abort_event_(MakeEvent(TRUE)) {
  receive_thread_.Name = u"AgentX-Transport";
  receive_thread_.Proc = &AXTRANSPORT_TLR::ReceiveThreadProc;
  receive_thread_.Context = this;
  send_thread_.Name = u"AgentX-Transport-Send";
  send_thread_.Proc = &AXTRANSPORT_TLR::SendThreadProc;
  send_thread_.Context = this;
  threads_running_ = true;
  if (!StartServiceThread(&receive_thread_)) {
    threads_running_ = false;
    throw std::runtime_error("Can't start receive thread");
  }
  if (!StartServiceThread(&send_thread_)) {
    StopThreads();
    throw std::runtime_error("Can't start send thread");
  }
}

AXTRANSPORT_TLR::~AXTRANSPORT_TLR() {
  StopThreads();
  // The receive thread gives the abort event back as it leaves; make sure the channel, which lives
  // on in the base, never holds the event after it is closed.
  if (XMIFCHANNEL* ch = channel(); ch != nullptr) ch->SetAbortEvent(nullptr);
  pending_.FailAll();
  queue_.Clear();
  // The base's destruction disconnects; the hooks are the base's own by then.
}

void AXTRANSPORT_TLR::StopThreads() {
  std::lock_guard lock(stop_mutex_);
  threads_running_ = false;
  // The stop flag first, so that the receive thread, woken by the abort, leaves instead of reading on.
  InterlockedExchange(&receive_thread_.StopFlag, 1);
  if (XMIFCHANNEL* ch = channel(); ch != nullptr) ch->Abort();
  SetEvent(read_abort_event_.get());
  StopServiceThread(&receive_thread_);
  StopServiceThread(&send_thread_);
}

DWORD AXTRANSPORT_TLR::SetAbortEvent(HANDLE event) {
  wait_event_ = event;
  return AX_TRANSPORT_SUCCESS;
}

DWORD AXTRANSPORT_TLR::Receive(BYTE* pdu) {
  std::unique_ptr<PduBuffer> queued = queue_.Pop(wait_event_.load(), kQueueWaitMs);
  if (queued == nullptr) return AX_TRANSPORT_TIMEOUT;
  // Queued PDUs passed the decoder: their stated length is within the buffer.
  std::memcpy(pdu, queued->data(), AgentxPduLength(queued->data()));
  return AX_TRANSPORT_SUCCESS;
}

DWORD AXTRANSPORT_TLR::Exchange(const BYTE* request, BYTE* reply) {
  if (!threads_running_) return AXTRANSPORT_XMIF::Exchange(request, reply);
  XMIFCHANNEL* ch = channel();
  if (ch == nullptr || !ch->IsReady()) return AX_TRANSPORT_BROKEN;
  std::unique_ptr<PendingRequest> pending;
  try {
    pending = std::make_unique<PendingRequest>(request, reply, static_cast<DWORD>(XMIF_MAX_PACKET));
  } catch (const std::exception&) {
    return AX_TRANSPORT_BROKEN;
  }
  pending_.Add(pending.get());
  DWORD status = ch->Send(request);
  if (status == KPZCI_SUCCESS) status = pending->Wait(wait_event_.load(), kReplyWaitMs);
  // A request that is no longer listed was completed (by its reply, or failed by a reconnect) under
  // the list's lock: its status is final and nobody touches it any more.
  if (!pending_.Remove(pending.get())) status = pending->status();
  if (status == KPZCI_SUCCESS) return AX_TRANSPORT_SUCCESS;
  if (!ch->IsReady()) return AX_TRANSPORT_BROKEN;
  if (status == KPZCI_RECEIVE_QUEUE_EMPTY || status == KPZCI_TIMEOUT) return AX_TRANSPORT_TIMEOUT;
  return AX_TRANSPORT_NOT_CONNECTED;
}

void AXTRANSPORT_TLR::OnConnecting() {
  queue_.Clear();
  pending_.FailAll();
}

void AXTRANSPORT_TLR::OnConnected() {
  SetEvent(receive_state_event_.get());
  SetEvent(send_state_event_.get());
}

void AXTRANSPORT_TLR::OnDisconnecting() {
  StopThreads();
  queue_.Clear();
  pending_.FailAll();
}

void AXTRANSPORT_TLR::WaitForState(HANDLE state_event, SERVICE_THREAD* thread) {
  HANDLE waits[2] = {state_event, thread->hStopEvent};
  WaitForMultipleObjects(2, waits, FALSE, kStateWaitMs);
}

DWORD AXTRANSPORT_TLR::ReceiveThreadProc(SERVICE_THREAD* thread) {
  static_cast<AXTRANSPORT_TLR*>(thread->Context)->ReceiveLoop(thread);
  return 0;
}

DWORD AXTRANSPORT_TLR::SendThreadProc(SERVICE_THREAD* thread) {
  static_cast<AXTRANSPORT_TLR*>(thread->Context)->SendLoop(thread);
  return 0;
}

void AXTRANSPORT_TLR::ReceiveLoop(SERVICE_THREAD* thread) {
  XMIFCHANNEL* ch = channel();
  if (ch == nullptr) {
    threads_running_ = false;
    return;
  }
  // threads-running was set before the thread started, so that no request is sent the direct way
  // while the thread comes up.
  ch->SetAbortEvent(read_abort_event_.get());
  std::vector<BYTE> packet(XMIF_MAX_PACKET);
  int failures = 0;
  while (!StopRequested(thread)) {
    if (!ch->IsReady()) {
      WaitForState(receive_state_event_.get(), thread);
      continue;
    }
    DWORD received = 0;
    const DWORD status =
        ch->Receive(packet.data(), static_cast<DWORD>(packet.size()), kChannelReadMs, &received);
    if (StopRequested(thread)) break;
    if (status == KPZCI_SUCCESS) {
      request_path_probe::PacketReceived();
      failures = 0;
      dispatcher_.Dispatch(packet.data(), packet.size(), received);
    } else if (status != KPZCI_RECEIVE_QUEUE_EMPTY && status != KPZCI_TIMEOUT &&
               ++failures >= kFailureBurst) {
      // Reads that fail at once while the channel stays ready (a stream of bad packets) must not
      // spin the thread: pause before reading on.
      failures = 0;
      WaitForSingleObject(thread->hStopEvent, kFailurePauseMs);
    }
  }
  ch->SetAbortEvent(nullptr);
  threads_running_ = false;
}

void AXTRANSPORT_TLR::SendLoop(SERVICE_THREAD* thread) {
  std::vector<OwnedHandle> change_events;
  for (const WCHAR* name : kChangeEventNames) {
    OwnedHandle event(CreateEventW(nullptr, FALSE, FALSE, name));
    if (event) change_events.push_back(std::move(event));
  }
  std::vector<HANDLE> waits{thread->hStopEvent};
  for (const OwnedHandle& event : change_events)
    waits.push_back(event.get());
  while (!StopRequested(thread)) {
    XMIFCHANNEL* ch = channel();
    if (ch == nullptr || !ch->IsReady()) {
      WaitForState(send_state_event_.get(), thread);
      continue;
    }
    // A change signal is consumed by the wait; nothing further is done with it.
    WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
  }
}
