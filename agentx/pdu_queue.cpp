#include "agentx/pdu_queue.h"

#include <new>
#include <stdexcept>

#include "platform/base/errors.h"
#include "platform/base/time.h"
#include "platform/sync/sync.h"

PduQueue::PduQueue() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!event_) throw std::runtime_error("Can't create PDU queue event");
}

PduQueue::PushResult PduQueue::Push(const BYTE* packet, std::size_t packet_size) {
  PushResult result;
  std::unique_ptr<PduBuffer> buffer;
  try {
    buffer = std::make_unique<PduBuffer>();
  } catch (const std::bad_alloc&) {
    std::lock_guard lock(mutex_);
    ++dropped_;
    result.outcome = PushOutcome::kNoMemory;
    return result;
  }
  result.decoded = AxCopyPdu(buffer->data(), packet, packet_size);
  if (!result.decoded.ok()) {
    result.outcome = PushOutcome::kMalformed;
    return result;
  }
  {
    std::lock_guard lock(mutex_);
    if (pdus_.size() >= kLimit) {
      ++dropped_;
      result.outcome = PushOutcome::kFull;
      return result;
    }
    try {
      pdus_.push_back(std::move(buffer));
    } catch (const std::bad_alloc&) {
      ++dropped_;
      result.outcome = PushOutcome::kNoMemory;
      return result;
    }
  }
  // Signalled after the lock is let go, so that the reader it wakes finds the lock free. The PDU is in
  // the queue before the signal, and the event is reset only under the lock while the queue is empty:
  // no PDU is left unsignalled. A late signal for a PDU already taken wakes a reader for nothing, and
  // Pop waits again.
  SetEvent(event_.get());
  return result;
}

std::unique_ptr<PduBuffer> PduQueue::Pop(HANDLE wait_event, DWORD timeout_ms) {
  HANDLE waits[2] = {event_.get(), wait_event};
  const DWORD count = wait_event != nullptr ? 2 : 1;
  const ULONGLONG start = GetTickCount64();
  DWORD remaining = timeout_ms;
  for (;;) {
    if (WaitForMultipleObjects(count, waits, FALSE, remaining) != WAIT_OBJECT_0) return nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!pdus_.empty()) {
        std::unique_ptr<PduBuffer> pdu = std::move(pdus_.front());
        pdus_.pop_front();
        if (pdus_.empty()) ResetEvent(event_.get());
        return pdu;
      }
      // Another reader took the last PDU between the wait and the lock, or the signal came late.
      ResetEvent(event_.get());
    }
    if (timeout_ms != INFINITE) {
      const ULONGLONG waited = GetTickCount64() - start;
      if (waited >= timeout_ms) return nullptr;
      remaining = static_cast<DWORD>(timeout_ms - waited);
    }
  }
}

void PduQueue::Clear() {
  std::lock_guard lock(mutex_);
  pdus_.clear();
  ResetEvent(event_.get());
}

std::size_t PduQueue::Size() const {
  std::lock_guard lock(mutex_);
  return pdus_.size();
}

std::size_t PduQueue::DroppedCount() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}
