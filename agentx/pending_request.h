// PendingRequest and PendingRequestList: requests that wait for their reply while the receive thread,
// the only reader of the channel, sorts what arrives.
//
// A request's key is its sequence number and its reply command (the request's command with bit 15
// set), compared with the 32 bits at offset 2 of a received packet. The receive thread finds, unlinks,
// fills and completes a matching request in one step under the list's lock (CompleteMatching), so a
// sender whose Remove finds its request gone knows that the reply is already in its buffer: the
// request is never touched by the receive thread after that, and the sender may free it.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <mutex>

#include "agentx/owned_handle.h"
#include "platform/base/types.h"

class PendingRequest {
 public:
  // Throws std::runtime_error("Can't create notification event") when its event can't be made.
  PendingRequest(const BYTE* request, BYTE* reply_buffer, DWORD capacity);
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  // Stores the status and signals the event.
  void Complete(DWORD status);
  // The stored status once completed; 41 when `wait_event` ends the wait first; 34 on time-out.
  DWORD Wait(HANDLE wait_event, DWORD timeout_ms);

  WORD sequence() const { return sequence_; }
  WORD reply_command() const { return reply_command_; }
  // The key as the 32 bits at offset 2 of a packet: sequence in the low half, command in the high.
  DWORD key() const { return static_cast<DWORD>(sequence_) | static_cast<DWORD>(reply_command_) << 16; }
  DWORD status() const { return status_.load(); }
  // Bytes of the reply placed in the buffer.
  std::size_t reply_length() const { return reply_length_.load(); }

 private:
  friend class PendingRequestList;

  WORD sequence_;
  WORD reply_command_;
  BYTE* reply_buffer_;
  DWORD capacity_;
  std::atomic<std::size_t> reply_length_{0};
  std::atomic<DWORD> status_;
  OwnedHandle event_;
};

class PendingRequestList {
 public:
  void Add(PendingRequest* request);
  // True when the request was still listed (it was not completed by a reply).
  bool Remove(PendingRequest* request);
  // Finds the first request whose key equals the packet's and unlinks it; null when none matches.
  // `packet` must hold at least 8 bytes.
  PendingRequest* Take(const BYTE* packet);
  // Takes the matching request, copies the packet into its buffer (the least of the packet's size
  // field, the bytes received and the buffer's capacity) and completes it with 0. False when no
  // request waits for this packet.
  bool CompleteMatching(const BYTE* packet, std::size_t received);
  // Completes every listed request with status 41 and empties the list.
  void FailAll();
  std::size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::list<PendingRequest*> requests_;
};
