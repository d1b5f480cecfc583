// XMIFCHANNEL: one driver channel to the management processor for the AgentX link, guarded by a
// reader/writer lock: sending and receiving take it shared (so that one thread may wait for a packet
// while another sends), opening and closing take it exclusive. It retries sends that meet a full
// queue, matches replies to requests by sequence number and remembers when the channel is broken.
//
// Every result is a driver status of the channel driver layer (mpc/kpzci.h).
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

class XMIFCHANNEL {
 public:
  // Driver channel geometry: 2 send descriptors and 4 receive descriptors of 4096 bytes.
  static constexpr DWORD kSendDescriptors = 2;
  static constexpr DWORD kReceiveDescriptors = 4;
  static constexpr DWORD kDescriptorSize = 4096;
  // A send that meets a full queue is tried this many times, this far apart at most: the pause ends as
  // soon as the driver hands a send descriptor back (KpzCiWaitSendRoom).
  static constexpr int kSendAttempts = 11;
  static constexpr DWORD kSendRetryMs = 1000;
  // An exchange reads at most this many packets looking for its reply.
  static constexpr int kExchangeReads = 5;
  // Pause after closing a driver channel and before draining a new one.
  static constexpr DWORD kSettleMs = 100;
  static constexpr int kDrainReads = 8;

  XMIFCHANNEL();
  ~XMIFCHANNEL();
  XMIFCHANNEL(const XMIFCHANNEL&) = delete;
  XMIFCHANNEL& operator=(const XMIFCHANNEL&) = delete;

  // 0 at once when the channel is ready and `force` is 0; otherwise resets or re-creates the driver
  // channel under the exclusive lock and drains stale input.
  DWORD Open(BOOL force);
  // Closes the driver channel (when there is one) and clears broken.
  DWORD Close();
  // Sends `request` (its size field gives its length) and reads until the packet with the request's
  // sequence number arrives, at most kExchangeReads packets. 39 for a time-out of 0 or less.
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
