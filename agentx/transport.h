// AXTRANSPORT: the AgentX transport that the session talks to. Abstract; it holds no data.
//
// Results of every transport operation:
//   AX_TRANSPORT_SUCCESS (0)
//   AX_TRANSPORT_NOT_CONNECTED (257)  the link is not open, or the channel failed but is still usable
//   AX_TRANSPORT_BROKEN (5)           the link or channel broke, or the processor refused the packet
//   AX_TRANSPORT_RESPONSE_PDU (7)     a Response PDU was handed to Transact (it is never sent that way)
//   AX_TRANSPORT_TIMEOUT (300)        nothing (usable) was received within the time-out
//
// PDU buffers are kAxPduBufferSize (4080) bytes. PDUs handed over are well-formed PDUs of ours; PDUs
// handed back were checked and normalised (little-endian) by the AgentX decoder.
#pragma once

#include "platform/base/types.h"

constexpr DWORD AX_TRANSPORT_SUCCESS = 0;
constexpr DWORD AX_TRANSPORT_BROKEN = 5;
constexpr DWORD AX_TRANSPORT_RESPONSE_PDU = 7;
constexpr DWORD AX_TRANSPORT_NOT_CONNECTED = 257;
constexpr DWORD AX_TRANSPORT_TIMEOUT = 300;

class AXTRANSPORT {
 public:
  virtual ~AXTRANSPORT() = default;

  // Opens (or reopens) the channel when needed, then the AgentX link.
  virtual DWORD Connect() = 0;
  // 0 when connected, else Connect.
  virtual DWORD EnsureConnected() = 0;
  // Closes the link and the channel.
  virtual DWORD Disconnect() = 0;
  // 1 when connected, else 0.
  virtual BOOL IsConnected() = 0;
  // Sends a request PDU and returns the PDU of its reply.
  virtual DWORD Transact(const BYTE* request, BYTE* reply) = 0;
  // Returns the next PDU that the processor sent.
  virtual DWORD Receive(BYTE* pdu) = 0;
  // Sends a PDU without waiting for a reply.
  virtual DWORD Send(const BYTE* pdu) = 0;

 protected:
  AXTRANSPORT() = default;
  AXTRANSPORT(const AXTRANSPORT&) = delete;
  AXTRANSPORT& operator=(const AXTRANSPORT&) = delete;
};
