/*
 * Keeps one service thread alive so that its stop event can interrupt the channel's waits, and
 * serves Receive from a local queue instead of the channel. The constructor starts the thread,
 * which lends its event to the base class and takes it back when it ends. Stop, reached from the
 * destructor or a disconnect, ends the thread before it clears the queue and the pending requests.
 */
#include "ksb/transport/axtransport_ksb.h"

#include <stdexcept>

#include "agentx/pdu.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace {

// The record's stop flag, read as the stopping thread writes it.
bool StopRequested(SERVICE_THREAD* thread) {
  return InterlockedCompareExchange(&thread->StopFlag, 0, 0) != 0;
}

}  // namespace

AXTRANSPORT_KSB::AXTRANSPORT_KSB() : wake_event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  thread_.Name = u"AgentX-Transport";
  thread_.Proc = &AXTRANSPORT_KSB::ThreadProc;
  thread_.Context = this;
  if (!StartServiceThread(&thread_)) throw std::runtime_error("Can't start receive thread");
}

AXTRANSPORT_KSB::~AXTRANSPORT_KSB() {
  // The base destructor disconnects too, but its virtual hooks no longer reach this class by then.
  Stop();
}

DWORD AXTRANSPORT_KSB::ThreadProc(SERVICE_THREAD* thread) {
  auto* self = static_cast<AXTRANSPORT_KSB*>(thread->Context);
  // The qualified call reaches the channel; this class's override would only store the handle for
  // Receive.
  self->AXTRANSPORT_SNMP::SetWaitHandle(thread->hStopEvent);
  while (!StopRequested(thread)) {
    WaitForSingleObject(thread->hStopEvent, INFINITE);
    // A brief signal from the channel around Open or Close: wait for it to pass.
    if (!StopRequested(thread)) Sleep(kInterruptPauseMs);
  }
  self->AXTRANSPORT_SNMP::SetWaitHandle(nullptr);
  return 0;
}

DWORD AXTRANSPORT_KSB::Receive(BYTE* pdu) {
  std::unique_ptr<PduBuffer> queued = queue_.Pop(wait_handle_, kQueueWaitMs);
  if (queued == nullptr) return AX_TRANSPORT_TIMEOUT;
  const std::size_t length = std::min(AgentxPduLength(queued->data()), kAxPduBufferSize);
  std::copy(queued->begin(), queued->begin() + static_cast<std::ptrdiff_t>(length), pdu);
  return AX_TRANSPORT_SUCCESS;
}

DWORD AXTRANSPORT_KSB::SetWaitHandle(HANDLE event) {
  wait_handle_ = event;
  return AX_TRANSPORT_SUCCESS;
}

void AXTRANSPORT_KSB::Flush() {
  queue_.Clear();
  pending_.FailAll();
}

void AXTRANSPORT_KSB::Wake() {
  SetEvent(wake_event_.get());
}

void AXTRANSPORT_KSB::Stop() {
  StopServiceThread(&thread_);
  Flush();
}

std::unique_ptr<AXTRANSPORT_KSB> CreateBridgeTransport() {
  return std::make_unique<AXTRANSPORT_KSB>();
}
