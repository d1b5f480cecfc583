// AXSESSION_TLR: the service's AgentX session. Registers the subtrees of every enabled collector when
// the session opens and answers Get, GetNext and GetBulk from the live MIB tree.
#pragma once

#include "agentx/session.h"
#include "platform/base/types.h"
#include "tlr/trap/trap_thread.h"

class MIBTREE;

// AgentX error status for answers that do not fit one PDU.
constexpr WORD kAxTooBig = 18;

class AXSESSION_TLR : public AXSESSION, public TrapSession {
 public:
  // `live` is the tree that requests are answered from (not owned; null answers nothing found).
  AXSESSION_TLR(AXTRANSPORT* transport, const BYTE* identifier, const char* description, MIBTREE* live);
  ~AXSESSION_TLR() override;

  // TrapSession, for the trap thread.
  bool IsOpen() override { return AXSESSION::IsOpen() != FALSE; }
  TrapNotifyResult Notify(DWORD count, const BYTE* bindings, DWORD size) override;

  using AXSESSION::Notify;

 protected:
  DWORD OnOpen() override;
  void OnClose() override;
  DWORD OnGet(const BYTE* request, BYTE* response) override;
  DWORD OnGetNext(const BYTE* request, BYTE* response) override;
  DWORD OnGetBulk(const BYTE* request, BYTE* response) override;

 private:
  MIBTREE* live_;
};
