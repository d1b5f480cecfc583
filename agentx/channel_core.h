// ChannelCore: one driver channel to the management processor on service 13, guarded by a
// reader/writer lock: sending and receiving take it shared (so that one thread may wait for a packet
// while another sends), opening and closing take it exclusive. It retries sends that meet a full
// queue, matches replies to requests by sequence number and remembers when the channel is broken.
//
// Every result is a driver status of the channel driver layer (mpc/kpzci.h). The AgentX link's channel
// (XMIFCHANNEL) and the bridge channel (AXCHANNEL) are this core with their own exchange read limit;
// the bridge channel also takes the processor's Notify packets out of every receive (Intercept).
//
// A driver that reports itself gone (status 1) only marks the channel broken: the caller holds the lock
// shared and another thread may be inside the driver with the same channel, so the channel is closed by
// the next Open, under the exclusive lock. Stale input is drained a whole packet per read; a drained
// packet that Intercept takes is handled, not dropped.
//
// Abort event. The event given with SetAbortEvent cuts a pending receive short when it is signalled.
// The channel also signals it itself, briefly, before Open or Close takes the exclusive lock, so that
// a pending receive (a reader may wait for up to a minute) ends and lets the writer in, and resets it
// once the writer holds the lock; a receive that starts meanwhile ends at once with nothing received.
// Abort signals it for good, for an owner that wants the reader gone.
#pragma once

#include <atomic>
#include <mutex>

#include "common/rwlock.h"
#include "mpc/kpzci.h"
#include "platform/base/types.h"

class ChannelCore {
 public:
  // Driver channel geometry: 2 send descriptors and 4 receive descriptors of 4096 bytes.
  static constexpr DWORD kSendDescriptors = 2;
  static constexpr DWORD kReceiveDescriptors = 4;
  static constexpr DWORD kDescriptorSize = 4096;
  // A send that meets a full queue is tried this many times, this far apart at most: the pause ends as
  // soon as the driver hands a send descriptor back (KpzCiWaitSendRoom).
  static constexpr int kSendAttempts = 11;
  static constexpr DWORD kSendRetryMs = 1000;
  // An exchange skips at most this many Notify packets (taken by Intercept) besides its reads.
  static constexpr int kInterceptedReads = 64;
  // Pause after closing a driver channel and before draining a new one.
  static constexpr DWORD kSettleMs = 100;
  static constexpr int kDrainReads = 8;

  // `exchange_reads`: how many packets an exchange reads looking for its reply. `reply_bit`: the reply
  // must also carry bit 15 of the command (so that a packet of the processor with an equal sequence
  // number is never taken for it).
  explicit ChannelCore(int exchange_reads, bool reply_bit = false);
  virtual ~ChannelCore();
  ChannelCore(const ChannelCore&) = delete;
  ChannelCore& operator=(const ChannelCore&) = delete;

  // 0 at once when the channel is ready and `force` is 0; otherwise resets or re-creates the driver
  // channel under the exclusive lock and drains stale input.
  DWORD Open(BOOL force);
  // Closes the driver channel (when there is one) and clears broken.
  DWORD Close();
  // Sends `request` (its size field gives its length) and reads until the packet with the request's
  // sequence number arrives, at most exchange_reads packets (packets that Intercept took don't count).
  // 39 for a time-out of 0 or less; 38 (and broken) when no reply came among them.
  DWORD Exchange(const BYTE* request, BYTE* reply, DWORD capacity, LONG timeout_ms);
  // Sends one packet; its size field (8..4096) gives its length.
  DWORD Send(const BYTE* packet);
  // Reads one packet of at most `capacity` bytes, waiting up to `timeout_ms` (0: no waiting). The
  // bytes that arrived go to `length` when it is not null.
  DWORD Receive(BYTE* buffer, DWORD capacity, DWORD timeout_ms, DWORD* length);
  // Remembers the abort event (or none) and gives it to the driver channel, now and after every
  // re-creation. Clears an earlier Abort.
  DWORD SetAbortEvent(HANDLE event);
  // Signals the abort event and keeps it signalled: pending and later receives end at once.
  void Abort();

  // A driver channel that is not broken.
  bool IsReady() const { return channel_.load() != nullptr && !broken_.load(); }
  bool IsBroken() const { return broken_.load(); }
  // A driver channel is present (broken or not).
  bool IsOpenChannel() const { return channel_.load() != nullptr; }
  int exchange_reads() const { return exchange_reads_; }

 protected:
  // Called, under the shared lock (the exclusive one while an Open drains), with every whole packet a
  // receive or a drain took; true when it was taken (an exchange then reads on without counting it).
  // The default takes nothing.
  virtual bool Intercept(const BYTE* packet, DWORD received);
  // A send for Intercept, which already holds the lock shared.
  DWORD SendUnderLock(const BYTE* packet) { return SendStep(packet); }

 private:
  DWORD Reconnect();
  void Drain();
  DWORD SendStep(const BYTE* packet);
  DWORD ReceiveStep(BYTE* buffer, DWORD capacity, DWORD timeout_ms, DWORD* length);
  DWORD StatusStep(DWORD status);
  void CloseLocked();
  // Around an exclusive section: cut a pending receive short, and let later receives wait again.
  void BeginInterrupt();
  void EndInterrupt();

  const int exchange_reads_;
  const bool reply_bit_;
  RWLock lock_;
  // Replaced only under the exclusive lock; read by IsReady from any thread.
  std::atomic<HKPZCI> channel_{nullptr};
  std::atomic<bool> broken_{false};

  std::mutex abort_mutex_;  // taken after the reader/writer lock, never before it
  HANDLE abort_event_ = nullptr;
  bool abort_latched_ = false;
  int interrupts_ = 0;
  bool interrupt_signalled_ = false;
};
