// AXTRANSPORT_XMIF: the AgentX transport over an XMIFCHANNEL. It opens and closes the AgentX link
// with control packets (command 0x93) and carries PDUs in packets of command 0x94 (a Response PDU
// in 0x8094).
//
// Link state: connected while the link is open, the transport is not broken and the channel is
// ready. A failed control exchange, a refused control or PDU reply, or a refused Response marks the
// transport broken; the next Connect then forces the channel to be reset or re-created.
//
// Received PDUs are never trusted: each is checked against the bytes that arrived and the PDU buffer
// and brought into our byte order (either byte order is accepted) before it is handed back. A
// malformed request of the processor is answered with a parseError Response when its header could be
// read, else dropped; either way it is counted and the caller sees AX_TRANSPORT_TIMEOUT.
#pragma once

#include <atomic>
#include <memory>

#include "agentx/channel_link.h"
#include "agentx/pdu_decoder.h"
#include "agentx/transport.h"
#include "agentx/xmif_channel.h"
#include "platform/base/types.h"

class AXTRANSPORT_XMIF : public AXTRANSPORT, protected ChannelLink {
 public:
  // How long a request waits for its reply, and a Receive for a packet.
  static constexpr LONG kExchangeTimeoutMs = 10000;
  static constexpr DWORD kReceiveTimeoutMs = 10000;

  AXTRANSPORT_XMIF();
  ~AXTRANSPORT_XMIF() override;

  DWORD Connect() override;
  DWORD EnsureConnected() override;
  DWORD Disconnect() override;
  BOOL IsConnected() override;
  DWORD Transact(const BYTE* request, BYTE* reply) override;
  DWORD Receive(BYTE* pdu) override;
  DWORD Send(const BYTE* pdu) override;

  virtual DWORD SetAbortEvent(HANDLE event);
  // Sends a request packet and returns its reply packet (XMIF_MAX_PACKET bytes of room): 0, or 257
  // while the channel stays ready and 5 when it is not.
  virtual DWORD Exchange(const BYTE* request, BYTE* reply);

  // Opens the AgentX link (control operation 1): 0, or the failed exchange's code, or 5 when the
  // processor refused; a failure marks the transport broken.
  DWORD AxXmifOpen();
  // Closes the AgentX link when it is open and the channel is ready (control operation 2); a failure
  // marks the transport broken. The link counts as closed afterwards in every case.
  void AxXmifClose();

  bool IsBroken() const { return broken_.load(); }
  bool IsLinkOpen() const { return link_.load(); }
  // Received PDUs that failed the decoder's checks (answered with parseError or dropped).
  DWORD MalformedPduCount() const { return malformed_pdus_.load(); }

 protected:
  virtual void OnConnecting() {}
  virtual void OnConnected() {}
  virtual void OnDisconnecting() {}
  virtual void OnDisconnected() {}

  XMIFCHANNEL* channel() const { return channel_.get(); }
  bool ChannelReady() const { return channel_ != nullptr && channel_->IsReady(); }
  void MarkBroken() { broken_ = true; }
  // Failure code of a channel operation at the transport: 257 while the channel stays ready, else 5.
  DWORD ChannelFailure() const { return ChannelFailureCode(ChannelReady()); }
  // Counts a malformed PDU and answers it with parseError where its header allows.
  void RejectMalformedPdu(const AxDecodeResult& result, WORD command);
  // The sub-agent's up time for our own answers, in hundredths of a second since construction.
  DWORD UpTime() const;

 private:
  // Sends one link control request through Exchange (virtual); 0 with the reply status in `status`.
  DWORD LinkControl(WORD operation, WORD argument, DWORD* status);

  std::atomic<DWORD> malformed_pdus_{0};
  ULONGLONG created_ticks_ = 0;
  std::unique_ptr<XMIFCHANNEL> channel_;
};
