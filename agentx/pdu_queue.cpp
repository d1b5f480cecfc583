#include "agentx/pdu_queue.h"

#include <new>
#include <stdexcept>

#include "platform/base/errors.h"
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
  SetEvent(event_.get());
  return result;
}

std::unique_ptr<PduBuffer> PduQueue::Pop(HANDLE wait_event, DWORD timeout_ms) {
  HANDLE waits[2] = {event_.get(), wait_event};
  const DWORD count = wait_event != nullptr ? 2 : 1;
  if (WaitForMultipleObjects(count, waits, FALSE, timeout_ms) != WAIT_OBJECT_0) return nullptr;
  std::lock_guard lock(mutex_);
  // Another reader may have taken the last PDU between the wait and the lock.
  if (pdus_.empty()) {
    ResetEvent(event_.get());
    return nullptr;
  }
  std::unique_ptr<PduBuffer> pdu = std::move(pdus_.front());
  pdus_.pop_front();
  if (pdus_.empty()) ResetEvent(event_.get());
  return pdu;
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
