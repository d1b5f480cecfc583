// AXTRANSPORT_KSB: the bridge service's transport object. Besides the bridge transport it owns the
// "AgentX-Transport" thread, whose stop event is the channel's abort event (stopping the thread cuts
// any channel I/O short), a received-PDU queue and a pending-request list that the service never fills
// (they are only cleared), and a wake event that nothing waits on.
//
// The thread waits on its stop event until its stop flag is set. The channel signals that event
// briefly around Open and Close (to let the writer in); the thread then finds its flag clear and waits
// again after a short pause, neither ending nor spinning.
#pragma once

#include <memory>

#include "agentx/owned_handle.h"
#include "agentx/pdu_queue.h"
#include "agentx/pending_request.h"
#include "common/service_thread.h"
#include "ksb/transport/axtransport_snmp.h"

class AXTRANSPORT_KSB : public AXTRANSPORT_SNMP {
 public:
  // How long Receive waits for a queued PDU.
  static constexpr DWORD kQueueWaitMs = 30000;
  // The thread's pause after a brief signal of its stop event that was no stop.
  static constexpr DWORD kInterruptPauseMs = 100;

  // Throws std::runtime_error("Can't start receive thread") when the thread can't start.
  AXTRANSPORT_KSB();
  ~AXTRANSPORT_KSB() override;

  DWORD Receive(BYTE* pdu) override;
  DWORD SetWaitHandle(HANDLE event) override;
  DWORD Exchange(const BYTE* request, BYTE* reply) override {
    return AXTRANSPORT_SNMP::Exchange(request, reply);
  }

  // Clears the queue and fails every pending request (41).
  void Flush();
  void Wake();
  // Stops the thread, then flushes.
  void Stop();

  bool ThreadRunning() const { return thread_.hThread != nullptr; }

 protected:
  // Opening the channel flushes the queue and wakes; closing it stops the thread first.
  void OnConnecting() override { Flush(); }
  void OnConnected() override { Wake(); }
  void OnDisconnecting() override { Stop(); }

 private:
  static DWORD ThreadProc(SERVICE_THREAD* thread);

  HANDLE wait_handle_ = nullptr;
  OwnedHandle wake_event_;
  PduQueue queue_;
  PendingRequestList pending_;
  SERVICE_THREAD thread_{};
};

// The bridge transport of the service; throws as the constructor does (or std::bad_alloc).
std::unique_ptr<AXTRANSPORT_KSB> CreateBridgeTransport();
