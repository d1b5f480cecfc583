// AXTRANSPORT_SNMP: the bridge service's AgentX transport to the management processor's AgentX
// master over an AXCHANNEL. It opens a bridge session with control packets (0x193: close, open with
// its entry list, start), sends Get and GetNext PDUs as bridge requests (0x194) and takes the
// processor's Notify packets (answered by the channel, axchannel.h) for the trap store.
//
// Results (agentx/transport.h): 0, 257 no channel / not connected / the channel failed but is still
// usable, 5 refused (non-zero status in a bridge reply), malformed reply or broken channel, 7 a Response
// PDU given to Transact, 300 nothing received in time.
//
// Sequence numbers: control packets count from 1 with bit 15 clear; a request carries its PDU's
// packet id (counted from 1) with bit 15 set. Every flag is atomic: the ticker thread disconnects at
// service stop while the poll loop may be in a request.
//
// The bridge open waits for its continuation packets (more flag) at most kOpenDeadlineMs in all and
// then gives up with 5; each receive waits up to 60000 ms, a failed one or a channel that is not ready
// pauses 5000 ms.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "agentx/channel_link.h"
#include "agentx/transport.h"
#include "ksb/transport/axchannel.h"
#include "platform/base/types.h"

class AXTRANSPORT_SNMP : public AXTRANSPORT, protected ChannelLink {
 public:
  static constexpr DWORD kPacketCapacity = 4096;
  static constexpr LONG kExchangeTimeoutMs = 10000;
  static constexpr DWORD kReceiveTimeoutMs = 10000;
  static constexpr DWORD kContinuationTimeoutMs = 60000;
  static constexpr DWORD kContinuationPauseMs = 5000;
  static constexpr DWORD kOpenDeadlineMs = 120000;
  static constexpr DWORD kStartDrainMs = 1000;
  static constexpr DWORD kPollTimeoutMs = 5000;

  AXTRANSPORT_SNMP();
  ~AXTRANSPORT_SNMP() override;

  DWORD Connect() override;
  DWORD EnsureConnected() override;
  DWORD Disconnect() override;
  BOOL IsConnected() override;
  // The base's request slot: SendAndWait.
  DWORD Transact(const BYTE* request, BYTE* reply) override { return SendAndWait(request, reply); }
  DWORD Receive(BYTE* pdu) override;
  DWORD Send(const BYTE* pdu) override;

  virtual DWORD SendAndWait(const BYTE* request, BYTE* reply);
  virtual DWORD SetWaitHandle(HANDLE event);
  // Sends a request packet and returns its reply packet (kPacketCapacity bytes of room).
  virtual DWORD Exchange(const BYTE* request, BYTE* reply);

  DWORD OpenBridgeSession();
  DWORD StartBridgeSession();
  DWORD CloseBridgeSession();
  // Sends `pdu` (a request PDU of ours in a kAxPduBufferSize buffer; its transaction and packet ids are
  // set here) as a bridge request and copies the Response into `reply` (kAxPduBufferSize bytes).
  DWORD Request(BYTE* pdu, BYTE* reply);
  // Queued Notify blocks at once, else waits up to kPollTimeoutMs for one packet of the processor:
  // 0 with the blocks received (none after a Response), 5 when nothing came.
  DWORD PollNotifications(NotifyBlockList& list);
  void CloseAgentxChannel();

  bool IsBroken() const { return broken_.load(); }
  bool IsLinked() const { return link_.load(); }
  AXCHANNEL* channel() const { return channel_.get(); }
  // The entries of the last bridge open (36 bytes each).
  std::vector<BYTE> Entries() const;
  DWORD EntryCount() const;
  // Replies that failed the checks (too short, PDU malformed or no Response).
  DWORD MalformedReplies() const { return malformed_replies_.load(); }

 protected:
  virtual void OnConnecting() {}
  virtual void OnConnected() {}
  virtual void OnDisconnecting() {}
  virtual void OnDisconnected() {}

  bool ChannelReady() const { return channel_ != nullptr && channel_->IsReady(); }
  DWORD ChannelFailure() const { return ChannelFailureCode(ChannelReady()); }

 private:
  // One control exchange; the reply packet in `reply` (kPacketCapacity bytes).
  DWORD ControlExchange(WORD sub_command, BYTE* reply);
  void AddEntries(const BYTE* reply, bool first);

  std::unique_ptr<AXCHANNEL> channel_;
  std::atomic<DWORD> transaction_counter_{1};
  std::atomic<DWORD> packet_id_counter_{1};
  std::atomic<DWORD> malformed_replies_{0};
  mutable std::mutex entries_mutex_;
  std::vector<BYTE> entries_;
};
