/*
 * Matches reply packets with the senders that wait for them. A sender lists its request, waits on
 * the request's event and then removes it; a received packet with an equal key fills the reply
 * buffer and signals that event. The list holds plain pointers that it doesn't own, so a request
 * must stay alive until it is removed or unlinked.
 */
#include "agentx/pending_request.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "mpc/kpzci.h"
#include "mpc/mpchdr.h"
#include "platform/base/errors.h"
#include "platform/sync/sync.h"

namespace {

// Sequence 0xA345 with command 0x8094 gives 0x8094A345, the same layout as PendingRequest::key().
DWORD PacketKey(const BYTE* packet) {
  const MPCHDR header = MPCHDR::Load(packet);
  return static_cast<DWORD>(header.sequence) | static_cast<DWORD>(header.command) << 16;
}

}  // namespace

// The status starts as a failure, so reading it before completion doesn't look like success.
PendingRequest::PendingRequest(const BYTE* request, BYTE* reply_buffer, DWORD capacity)
    : sequence_(MPCHDR::Load(request).sequence),
      reply_command_(static_cast<WORD>(MPCHDR::Load(request).command | MPC_REPLY_BIT)),
      reply_buffer_(reply_buffer),
      capacity_(capacity),
      status_(KPZCI_FAILURE),
      event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!event_) throw std::runtime_error("Can't create notification event");
}

void PendingRequest::Complete(DWORD status) {
  // Stored before the signal, so a woken waiter reads the final status.
  status_ = status;
  SetEvent(event_.get());
}

DWORD PendingRequest::Wait(HANDLE wait_event, DWORD timeout_ms) {
  HANDLE waits[2] = {event_.get(), wait_event};
  switch (WaitForMultipleObjects(wait_event != nullptr ? 2 : 1, waits, FALSE, timeout_ms)) {
    // The lowest signalled index is reported, so a completed request wins over `wait_event`.
    case WAIT_OBJECT_0:
      return status_.load();
    case WAIT_OBJECT_0 + 1:
      return KPZCI_FAILURE;
    default:
      return KPZCI_TIMEOUT;
  }
}

void PendingRequestList::Add(PendingRequest* request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}

bool PendingRequestList::Remove(PendingRequest* request) {
  std::lock_guard lock(mutex_);
  auto it = std::find(requests_.begin(), requests_.end(), request);
  if (it == requests_.end()) return false;
  requests_.erase(it);
  return true;
}

// The request comes back unlinked but not completed: its waiter sleeps on until Complete is
// called.
PendingRequest* PendingRequestList::Take(const BYTE* packet) {
  const DWORD key = PacketKey(packet);
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(requests_.begin(), requests_.end(), [key](const auto* r) { return r->key() == key; });
  if (it == requests_.end()) return nullptr;
  PendingRequest* request = *it;
  requests_.erase(it);
  return request;
}

bool PendingRequestList::CompleteMatching(const BYTE* packet, std::size_t received) {
  const DWORD key = PacketKey(packet);
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(requests_.begin(), requests_.end(), [key](const auto* r) { return r->key() == key; });
  if (it == requests_.end()) return false;
  PendingRequest* request = *it;
  requests_.erase(it);
  // A 44-byte reply of which 30 bytes arrived copies 30; with a capacity of 20 it copies 20.
  const std::size_t length = std::min(
      {static_cast<std::size_t>(MPCHDR::Load(packet).size), received, std::size_t{request->capacity_}});
  std::memcpy(request->reply_buffer_, packet, length);
  request->reply_length_ = length;
  // Signalled last, once buffer and length are ready. The lock is still held, so a sender's Remove
  // waits until this is done.
  request->Complete(KPZCI_SUCCESS);
  return true;
}

void PendingRequestList::FailAll() {
  std::lock_guard lock(mutex_);
  for (PendingRequest* request : requests_)
    request->Complete(KPZCI_FAILURE);
  requests_.clear();
}

std::size_t PendingRequestList::Size() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}
