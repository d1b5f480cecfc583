#include "tlr/agentx/axsession_tlr.h"

#include "agentx/agentx.h"
#include "tlr/agentx/request_answer.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/scheduler.h"
#include "tlr/service/escaped_exception.h"

AXSESSION_TLR::AXSESSION_TLR(AXTRANSPORT* transport, const BYTE* identifier, const char* description,
                             MIBTREE* live)
    : AXSESSION(transport, identifier, description), live_(live) {}

AXSESSION_TLR::~AXSESSION_TLR() {
  // Closing here, while this class's slots still exist, lets OnClose tell the trap thread.
  Close();
}

TrapNotifyResult AXSESSION_TLR::Notify(DWORD count, const BYTE* bindings, DWORD /*size*/) {
  DWORD result = AXSESSION::Notify(count, bindings);
  if (result == 0) return TrapNotifyResult::kDelivered;
  // A transport failure (or a closed session) may pass; an error the master answered would not.
  if (result == AX_TRANSPORT_NOT_CONNECTED || result == AX_TRANSPORT_BROKEN ||
      result == AX_TRANSPORT_RESPONSE_PDU || result == AX_TRANSPORT_TIMEOUT)
    return TrapNotifyResult::kNotSent;
  return TrapNotifyResult::kRefused;
}

DWORD AXSESSION_TLR::OnOpen() {
  DWORD result = 0;
  for (DATACOLLECTOR* const* entry = GetCollectorTable(); *entry != nullptr; ++entry) {
    if ((*entry)->IsEnabled() == 0) continue;
    // A collector's registration runs under the guard: one that throws is reported and left
    // unregistered, and the others' registrations and the session go on.
    DWORD one = 0;
    RunGuarded((*entry)->name, "RegisterMib", [&] { one = (*entry)->RegisterMib(this); });
    if (one != 0) result = one;
  }
  if (result == 0) {
    WakeDataCollection();
    TrapSessionReady();
  }
  return result;
}

void AXSESSION_TLR::OnClose() {
  TrapSessionLost();
}

DWORD AXSESSION_TLR::OnGet(const BYTE* request, BYTE* response) {
  AnswerGet(live_, request, response);
  return 0;
}

DWORD AXSESSION_TLR::OnGetNext(const BYTE* request, BYTE* response) {
  AnswerGetNext(live_, request, response);
  return 0;
}

DWORD AXSESSION_TLR::OnGetBulk(const BYTE* request, BYTE* response) {
  AnswerGetBulk(live_, request, response);
  return 0;
}
