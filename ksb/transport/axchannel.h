// AXCHANNEL: the bridge service's channel to the management processor (the shared channel core with
// exchanges of at most 10 reads, whose reply must carry the request's sequence number and bit 15 of
// the command), with the list of the processor's Notify blocks.
//
// Every receive of the channel (exchanges, receives) takes the processor's Notify packets out of the
// way: a packet of command 0x194 whose PDU is a Notify is never an awaited reply. Its block (the
// packet's bytes from offset 8, at most 4060) joins the trap list and it is answered at once with a
// Response (0x8194, the Notify's sequence number): the Notify's ids, error 0 and a copy of its bindings
// when they all fit the Response, else none. A Notify that fails the PDU decoder's checks is counted
// and, when its header could be read, answered with parseError; it is not queued. The list holds at
// most kMaxQueuedTraps blocks: the oldest goes first, counted.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "agentx/channel_core.h"
#include "platform/base/types.h"

using NotifyBlock = std::vector<BYTE>;
using NotifyBlockList = std::vector<NotifyBlock>;

class AXCHANNEL : public ChannelCore {
 public:
  static constexpr int kExchangeReads = 10;
  static constexpr std::size_t kMaxQueuedTraps = 256;

  AXCHANNEL() : ChannelCore(kExchangeReads, true) {}

  bool IsOpen() const { return IsOpenChannel(); }
  DWORD SetWaitHandle(HANDLE event) { return SetAbortEvent(event); }

  // Moves the queued Notify blocks, oldest first, into `list` (emptied first); 0.
  DWORD TakeTraps(NotifyBlockList& list);
  bool HasTraps() const;

  DWORD DroppedTraps() const { return dropped_traps_.load(); }
  DWORD MalformedNotifies() const { return malformed_notifies_.load(); }
  DWORD AnsweredNotifies() const { return answered_notifies_.load(); }

 protected:
  bool Intercept(const BYTE* packet, DWORD received) override;

 private:
  void QueueTrap(NotifyBlock block);

  mutable std::mutex traps_mutex_;
  std::deque<NotifyBlock> traps_;
  std::atomic<DWORD> dropped_traps_{0};
  std::atomic<DWORD> malformed_notifies_{0};
  std::atomic<DWORD> answered_notifies_{0};
};

// The Response that answers a Notify (a decoded PDU of ours): version 1, type 18, the Notify's session,
// transaction and packet ids, sysUpTime, error 0, index 0 and a copy of its bindings when all of them
// fit a PDU buffer, else none. Written into `response` (kAxPduBufferSize bytes).
void KsbBuildNotifyResponse(BYTE* response, const BYTE* notify, DWORD sys_up_time);
