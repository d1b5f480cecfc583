// AXTRANSPORT_TLR: the transport that the service's AgentX session uses. On top of AXTRANSPORT_XMIF
// it runs a receive thread ("AgentX-Transport"), the only reader of the channel, which sorts every
// packet the processor sends (Service13Dispatcher): replies complete the requests that wait for them,
// AgentX requests go into a PDU queue that Receive reads, event texts and out-of-band requests go to
// their handlers. A send thread ("AgentX-Transport-Send") takes the change signals of the four named
// events Evt_Notify_XMC_*.
//
// Both threads start with the transport and wait until Connect makes the channel ready; Disconnect
// stops them for good (Exchange then falls back to the direct exchange of the base, and Receive only
// times out).
#pragma once

#include <atomic>
#include <mutex>

#include "agentx/owned_handle.h"
#include "agentx/pdu_queue.h"
#include "agentx/pending_request.h"
#include "agentx/transport_xmif.h"
#include "common/service_thread.h"
#include "platform/base/types.h"
#include "tlr/transport/notification_handlers.h"
#include "tlr/transport/service13_dispatch.h"

class AXTRANSPORT_TLR : public AXTRANSPORT_XMIF {
 public:
  static constexpr DWORD kQueueWaitMs = 30000;
  static constexpr DWORD kStateWaitMs = 30000;
  static constexpr DWORD kChannelReadMs = 60000;
  static constexpr DWORD kReplyWaitMs = 10000;
  // After this many reads in a row that fail at once, the receive thread pauses this long.
  static constexpr int kFailureBurst = 16;
  static constexpr DWORD kFailurePauseMs = 100;

  // The four named events whose signals the send thread takes.
  static constexpr const WCHAR* kChangeEventNames[] = {
      u"Evt_Notify_XMC_Network_Change",
      u"Evt_Notify_XMC_Device_Change",
      u"Evt_Notify_XMC_Software_Change",
      u"Evt_Notify_XMC_Driver_Change",
  };

  // Starts both threads. Throws std::runtime_error ("Can't start receive thread", "Can't start send
  // thread", or when an event can't be made); the creator treats any exception as a failed start.
  // Without handlers, notifications go to the transport's own NotificationRecorder.
  explicit AXTRANSPORT_TLR(AxNotificationHandlers handlers = {});
  ~AXTRANSPORT_TLR() override;

  // The oldest queued AgentX request of the processor, waiting up to kQueueWaitMs (or until the wait
  // event is signalled): 0, or 300 when none came.
  DWORD Receive(BYTE* pdu) override;
  // Remembers the wait event, which ends waits for the queue and for replies early.
  DWORD SetAbortEvent(HANDLE event) override;
  // While the receive thread runs: sends the request and waits (kReplyWaitMs) for the receive thread
  // to hand over its reply. 0; 5 when the channel is (or became) not ready; 300 when no reply came;
  // 257 for other failures.
  DWORD Exchange(const BYTE* request, BYTE* reply) override;

  bool ThreadsRunning() const { return threads_running_.load(); }
  const Service13Dispatcher& dispatcher() const { return dispatcher_; }
  const PduQueue& queue() const { return queue_; }
  const NotificationRecorder& recorder() const { return recorder_; }

 protected:
  void OnConnecting() override;
  void OnConnected() override;
  void OnDisconnecting() override;

 private:
  static DWORD ReceiveThreadProc(SERVICE_THREAD* thread);
  static DWORD SendThreadProc(SERVICE_THREAD* thread);
  void ReceiveLoop(SERVICE_THREAD* thread);
  void SendLoop(SERVICE_THREAD* thread);
  void StopThreads();
  // Waits up to kStateWaitMs for the thread's state event or its stop event.
  static void WaitForState(HANDLE state_event, SERVICE_THREAD* thread);

  std::atomic<HANDLE> wait_event_{nullptr};
  std::atomic<bool> threads_running_{false};
  NotificationRecorder recorder_;
  PduQueue queue_;
  PendingRequestList pending_;
  Service13Dispatcher dispatcher_;
  // One auto-reset state event per thread, so that one signal wakes both.
  OwnedHandle receive_state_event_;
  OwnedHandle send_state_event_;
  // The channel's abort event while the receive thread runs: it ends the thread's pending read when
  // the thread is stopped or the channel must be reopened.
  OwnedHandle read_abort_event_;
  std::mutex stop_mutex_;
  SERVICE_THREAD receive_thread_{};
  SERVICE_THREAD send_thread_{};
};
