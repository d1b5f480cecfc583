// AXSESSION: the sub-agent's side of one AgentX session with the master agent. Opens and closes the
// session, keeps it alive with Ping, registers subtrees, sends notifications, and turns every request
// of the master into exactly one Response. What a request is answered with is up to the subclass.
#pragma once

#include <atomic>

#include "agentx/transport.h"
#include "platform/base/types.h"

class AXSESSION {
 public:
  // Timeout in seconds sent in Open.
  static constexpr BYTE kOpenTimeoutSeconds = 60;

  // `transport`, `identifier` (an AgentX OID) and `description` are not owned and must outlive the session.
  AXSESSION(AXTRANSPORT* transport, const BYTE* identifier, const char* description);
  virtual ~AXSESSION();
  AXSESSION(const AXSESSION&) = delete;
  AXSESSION& operator=(const AXSESSION&) = delete;

  // 0 at once when open; otherwise connects, sends Open and takes the session id from the Response,
  // then OnOpen (whose failure closes the session again and is returned).
  DWORD Open();
  // Sends Close (reason shutdown) when open; the session id becomes 0 and OnClose is called.
  void Close();
  // 1 while open with a connected transport. Finding the transport gone closes the session.
  BOOL IsOpen();
  DWORD Ping();
  // A Notify PDU carrying a copy of `count` consecutive bindings starting at `first`.
  DWORD Notify(DWORD count, const BYTE* first);
  DWORD SendRegistration(BYTE type, const BYTE* subtree, BYTE priority);
  DWORD SendInstanceRegistration(BYTE type, const BYTE* subtree, BYTE priority);
  DWORD Register(const BYTE* subtree, BYTE priority);
  // A Register PDU with the instance-registration flag: `subtree` names one object instance.
  DWORD RegisterInstance(const BYTE* subtree, BYTE priority);
  // Answers one request PDU (already checked by the transport); the result of sending the Response.
  DWORD Dispatch(const BYTE* request);

  DWORD SessionId() const { return session_id_.load(); }
  DWORD NextPacketId() const { return next_packet_id_.load(); }

 protected:
  virtual DWORD OnOpen() { return 0; }
  virtual void OnClose() {}
  // The handlers complete `response` (a Response of 4080 bytes, header and error fields in place, error
  // status genErr) for `request`. Their results are not used.
  virtual DWORD OnGet(const BYTE* request, BYTE* response);
  virtual DWORD OnGetNext(const BYTE* request, BYTE* response);
  virtual DWORD OnGetBulk(const BYTE* request, BYTE* response);
  // Transact on the transport: its failure, else the reply's error status, or genErr when the reply is
  // not a Response.
  virtual DWORD SendAndWait(const BYTE* request, BYTE* reply);

  // sysUpTime in hundredths of a second since the system started.
  static DWORD SysUpTime();

 private:
  // Header of a PDU this session sends: session id, transaction id 0, the next packet id.
  void StampHeader(BYTE* pdu, DWORD session_id);
  DWORD SendPdu(BYTE* pdu);

  AXTRANSPORT* transport_;
  const BYTE* identifier_;
  const char* description_;
  std::atomic<DWORD> session_id_{0};
  std::atomic<DWORD> next_packet_id_{1};
};
