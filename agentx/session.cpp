/*
 * Runs one AgentX session over a transport that it doesn't own. Outgoing requests are built in a
 * zeroed stack buffer, stamped with the session id and a fresh packet id, and sent through
 * SendAndWait, which folds transport failures and the master's error status into one result.
 * Incoming requests go through Dispatch, which prepares a Response and lets a virtual handler fill
 * it. The atomic session id is the shared state: zero means closed, and whoever swaps it to zero
 * reports the close.
 */
#include "agentx/session.h"

#include <array>

#include "agentx/agentx.h"
#include "platform/base/time.h"

namespace {

using PduBuffer = std::array<BYTE, kAxPduBufferSize>;

}  // namespace

AXSESSION::AXSESSION(AXTRANSPORT* transport, const BYTE* identifier, const char* description)
    : transport_(transport), identifier_(identifier), description_(description) {}

AXSESSION::~AXSESSION() {
  // Subclass slots are gone by now: only the base's OnClose runs from here.
  Close();
}

DWORD AXSESSION::SysUpTime() {
  // Milliseconds to hundredths: 12345 ms gives 1234. The cast wraps the value to 0 after about 497
  // days of uptime.
  return static_cast<DWORD>(GetTickCount64() / 10);
}

void AXSESSION::StampHeader(BYTE* pdu, DWORD session_id) {
  AxPduSetSessionId(pdu, session_id);
  AxPduSetTransactionId(pdu, 0);
  // fetch_add returns the old value, so the first PDU carries 1 and concurrent senders get
  // different ids.
  AxPduSetPacketId(pdu, next_packet_id_.fetch_add(1));
}

// For requests whose reply matters only for its error status; the reply itself is discarded.
DWORD AXSESSION::SendPdu(BYTE* pdu) {
  PduBuffer reply{};
  return SendAndWait(pdu, reply.data());
}

DWORD AXSESSION::SendAndWait(const BYTE* request, BYTE* reply) {
  DWORD result = transport_->Transact(request, reply);
  // Transport codes and AgentX error codes share this return value; 0 means success in both.
  if (result != AX_TRANSPORT_SUCCESS) return result;
  if (AxPduType(reply) != kAxPduResponse) return kAxGenErr;
  // The transport hands over only checked PDUs, so the Response's fixed part is there.
  if (AxPduPayloadLength(reply) < kAxResponseHeaderSize) return kAxGenErr;
  return AxResponseError(AxPduPayload(reply));
}

DWORD AXSESSION::Open() {
  if (IsOpen()) return 0;
  DWORD result = transport_->EnsureConnected();
  if (result != AX_TRANSPORT_SUCCESS) return result;

  PduBuffer request{};
  BYTE* pdu = AxPduInit(request.data(), kAxPduOpen);
  // No session exists yet, so Open carries session id 0; the master's Response brings the real
  // one.
  StampHeader(pdu, 0);
  AxPduAddPayload(pdu, AxPutOpenPayload(AxPduPayload(pdu), kOpenTimeoutSeconds, identifier_, description_));
  PduBuffer reply{};
  result = SendAndWait(pdu, reply.data());
  if (result != 0) return result;

  // Stored before OnOpen runs, so that OnOpen can already register subtrees: those calls return
  // kAxNotOpen while the id is 0.
  session_id_ = AxPduSessionId(reply.data());
  result = OnOpen();
  if (result != 0) {
    // This also runs OnClose, so a subclass must cope with OnClose after an OnOpen that failed
    // halfway.
    Close();
    return result;
  }
  return 0;
}

void AXSESSION::Close() {
  DWORD id = session_id_.load();
  if (id == 0) return;
  PduBuffer request{};
  BYTE* pdu = AxPduInit(request.data(), kAxPduClose);
  StampHeader(pdu, id);
  AxPduAddPayload(pdu, AxPutClosePayload(AxPduPayload(pdu), kAxCloseShutdown));
  SendPdu(pdu);  // the session ends whatever the master answers
  // Only the thread that ends the session calls OnClose, so every close is reported once.
  if (session_id_.exchange(0) != 0) OnClose();
}

BOOL AXSESSION::IsOpen() {
  if (session_id_.load() == 0) return FALSE;
  if (transport_->IsConnected()) return TRUE;
  // No Close PDU is sent, as the transport is already gone. The exchange keeps a concurrent Close
  // from reporting the same end twice.
  if (session_id_.exchange(0) != 0) OnClose();
  return FALSE;
}

DWORD AXSESSION::Ping() {
  if (!IsOpen()) return kAxNotOpen;
  PduBuffer request{};
  BYTE* pdu = AxPduInit(request.data(), kAxPduPing);
  StampHeader(pdu, session_id_.load());
  return SendPdu(pdu);
}

DWORD AXSESSION::Notify(DWORD count, const BYTE* first) {
  if (!IsOpen()) return kAxNotOpen;
  // Bindings that would not fit one PDU are refused rather than cut.
  std::size_t size = 0;
  const BYTE* binding = first;
  for (DWORD i = 0; i < count; ++i) {
    std::size_t one = AxVarBindSize(binding);
    size += one;
    // Tested after each binding, so the walk stops at the first one that passes the limit, before
    // anything is copied or sent.
    if (size > kAxMaxPayloadLength) return kAxGenErr;
    binding += one;
  }
  PduBuffer request{};
  BYTE* pdu = AxPduInit(request.data(), kAxPduNotify);
  StampHeader(pdu, session_id_.load());
  AxPduAddPayload(pdu, AxCopyVarBinds(AxPduPayload(pdu), count, first));
  return SendPdu(pdu);
}

// The caller picks the PDU type, but the payload is always laid out as that of a Register.
DWORD AXSESSION::SendRegistration(BYTE type, const BYTE* subtree, BYTE priority) {
  if (!IsOpen()) return kAxNotOpen;
  PduBuffer request{};
  BYTE* pdu = AxPduInit(request.data(), type);
  StampHeader(pdu, session_id_.load());
  AxPduAddPayload(pdu, AxPutRegisterPayload(AxPduPayload(pdu), 0, priority, 0, subtree, 0));
  return SendPdu(pdu);
}

DWORD AXSESSION::SendInstanceRegistration(BYTE type, const BYTE* subtree, BYTE priority) {
  if (!IsOpen()) return kAxNotOpen;
  PduBuffer request{};
  BYTE* pdu = AxPduInit(request.data(), type);
  AxPduSetFlags(pdu, kAxFlagInstanceRegistration);
  StampHeader(pdu, session_id_.load());
  AxPduAddPayload(pdu, AxPutRegisterPayload(AxPduPayload(pdu), 0, priority, 0, subtree, 0));
  return SendPdu(pdu);
}

DWORD AXSESSION::Register(const BYTE* subtree, BYTE priority) {
  return SendRegistration(kAxPduRegister, subtree, priority);
}

DWORD AXSESSION::RegisterInstance(const BYTE* subtree, BYTE priority) {
  return SendInstanceRegistration(kAxPduRegister, subtree, priority);
}

// The default handlers leave the response alone, so the genErr that Dispatch put there is what the
// master gets.
DWORD AXSESSION::OnGet(const BYTE* /*request*/, BYTE* /*response*/) {
  return kAxGenErr;
}
DWORD AXSESSION::OnGetNext(const BYTE* /*request*/, BYTE* /*response*/) {
  return kAxGenErr;
}
DWORD AXSESSION::OnGetBulk(const BYTE* /*request*/, BYTE* /*response*/) {
  return kAxGenErr;
}

DWORD AXSESSION::Dispatch(const BYTE* request) {
  BYTE type = AxPduType(request);
  // Answering a Response with another could go back and forth without end.
  if (type == kAxPduResponse) return 0;

  PduBuffer answer{};
  BYTE* response = AxPduInit(answer.data(), kAxPduResponse);
  AxPduSetSessionId(response, AxPduSessionId(request));
  AxPduSetTransactionId(response, AxPduTransactionId(request));
  AxPduSetPacketId(response, AxPduPacketId(request));
  // Starting from genErr means that a PDU type without a case below still gets a valid answer.
  AxPduAddPayload(response, AxPutResponseHeader(AxPduPayload(response), SysUpTime(), kAxGenErr, 0));

  // A request for another session is refused here and doesn't reach the handlers.
  if (AxPduSessionId(request) != session_id_.load()) {
    AxPutU16(AxPduPayload(response) + kAxResponseError, kAxNotOpen);
    return transport_->Send(response);
  }

  switch (type) {
    case kAxPduClose:
      AxPutU16(AxPduPayload(response) + kAxResponseError, kAxNoError);
      break;
    case kAxPduGet:
      OnGet(request, response);
      break;
    case kAxPduGetNext:
      OnGetNext(request, response);
      break;
    case kAxPduGetBulk:
      OnGetBulk(request, response);
      break;
    default:
      break;
  }
  DWORD result = transport_->Send(response);
  // The Response goes out first, because Close sends a PDU of its own and then zeroes the session
  // id. The returned result is that of the Response, not of closing.
  if (type == kAxPduClose) Close();
  return result;
}
