// PduQueue: the AgentX requests that the processor sent and the session has not read yet, oldest
// first. A manual-reset event is signalled while the queue holds something.
//
// Each PDU is checked and normalised by the AgentX decoder as it is queued, so what Pop hands out is
// always a well-formed PDU of ours. The queue is bounded: a PDU that arrives while kLimit wait is
// dropped and counted (a processor that floods the link must not exhaust the host's memory).
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "agentx/owned_handle.h"
#include "agentx/pdu.h"
#include "agentx/pdu_decoder.h"
#include "platform/base/types.h"

using PduBuffer = std::array<BYTE, kAxPduBufferSize>;

class PduQueue {
 public:
  static constexpr std::size_t kLimit = 256;

  enum class PushOutcome { kQueued, kMalformed, kFull, kNoMemory };
  struct PushResult {
    PushOutcome outcome = PushOutcome::kQueued;
    AxDecodeResult decoded;  // what the decoder found (for a parseError answer)
  };

  // Throws std::runtime_error when the queue's event can't be made.
  PduQueue();
  PduQueue(const PduQueue&) = delete;
  PduQueue& operator=(const PduQueue&) = delete;

  // Checks the PDU of a received packet (packet_size bytes as received) and appends it.
  PushResult Push(const BYTE* packet, std::size_t packet_size);
  // Waits up to timeout_ms for a PDU (or until `wait_event` is signalled) and takes the oldest one;
  // null when none came.
  std::unique_ptr<PduBuffer> Pop(HANDLE wait_event, DWORD timeout_ms);
  // Drops every queued PDU.
  void Clear();

  std::size_t Size() const;
  // PDUs dropped because the queue was full or memory ran out.
  std::size_t DroppedCount() const;
  HANDLE event() const { return event_.get(); }

 private:
  OwnedHandle event_;
  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<PduBuffer>> pdus_;
  std::size_t dropped_ = 0;
};
