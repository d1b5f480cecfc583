/*
 * Keeps one driver channel usable for several threads by splitting work between lock holders and
 * unlocked steps. The public calls take the reader/writer lock and then use SendStep and
 * ReceiveStep, which expect it to be held. Both steps pass their driver results through
 * StatusStep, which can set broken_; from then on IsReady fails, and sends and receives are
 * refused until Open has reset or replaced the channel. Open must therefore come first, and again
 * after a break. Writers bracket their wait for the lock with BeginInterrupt and EndInterrupt,
 * which share the abort state under abort_mutex_.
 */
#include "agentx/channel_core.h"

#include <array>

#include "mpc/mpchdr.h"
#include "platform/base/errors.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace {

// Scope guard for the shared side, so every early return in Exchange and the other callers
// releases the lock. It keeps a reference, so the lock must outlive it.
class SharedLock {
 public:
  explicit SharedLock(RWLock& lock) : lock_(lock) { lock_.LockShared(); }
  ~SharedLock() { lock_.UnlockShared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  RWLock& lock_;
};

class ExclusiveLock {
 public:
  explicit ExclusiveLock(RWLock& lock) : lock_(lock) { lock_.LockExclusive(); }
  ~ExclusiveLock() { lock_.UnlockExclusive(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  RWLock& lock_;
};

}  // namespace

ChannelCore::ChannelCore(int exchange_reads, bool reply_bit)
    : exchange_reads_(exchange_reads), reply_bit_(reply_bit) {
  lock_.Init();
}

// Close still takes lock_, so the lock can be torn down only after it.
ChannelCore::~ChannelCore() {
  Close();
  lock_.Term();
}

// Readiness is tested twice: the first test avoids the lock and the interruption of readers, the
// second catches another thread that reopened the channel while this one waited. With `force` set,
// neither test prevents the reconnect.
DWORD ChannelCore::Open(BOOL force) {
  if (IsReady() && !force) return KPZCI_SUCCESS;
  BeginInterrupt();
  DWORD status = KPZCI_SUCCESS;
  {
    ExclusiveLock exclusive(lock_);
    EndInterrupt();
    if (!IsReady() || force) {
      status = Reconnect();
      if (status == KPZCI_SUCCESS) Drain();
    }
  }
  return status;
}

DWORD ChannelCore::Close() {
  if (channel_.load() == nullptr) return KPZCI_SUCCESS;
  BeginInterrupt();
  ExclusiveLock exclusive(lock_);
  EndInterrupt();
  CloseLocked();
  return KPZCI_SUCCESS;
}

void ChannelCore::CloseLocked() {
  if (HKPZCI channel = channel_.exchange(nullptr); channel != nullptr) KpzCiClose(channel);
  broken_ = false;
}

// Needs the exclusive lock. A reset that succeeds keeps the same handle; otherwise the channel is
// closed and created anew. If creation fails, channel_ stays null and IsReady stays false.
DWORD ChannelCore::Reconnect() {
  if (HKPZCI channel = channel_.load(); channel != nullptr) {
    if (KpzCiReset(channel) == KPZCI_SUCCESS) {
      broken_ = false;
      return KPZCI_SUCCESS;
    }
    CloseLocked();
    Sleep(kSettleMs);
  }
  HKPZCI created = nullptr;
  DWORD status = KpzCiCreate(nullptr, &created, kSendDescriptors, kDescriptorSize, kReceiveDescriptors,
                             kDescriptorSize, 0, nullptr);
  if (status != KPZCI_SUCCESS) return status;
  channel_ = created;
  broken_ = false;
  std::lock_guard guard(abort_mutex_);
  // A newly created driver channel has not been given the event yet; without this call a pending
  // receive on it could not be cut short.
  if (abort_event_ != nullptr) KpzCiSetAbortEvent(created, abort_event_);
  return KPZCI_SUCCESS;
}

// Reads pass a null time-out and stop at the first status other than success, so an empty queue
// ends the loop early. They bypass StatusStep and leave broken_ as Reconnect set it.
void ChannelCore::Drain() {
  Sleep(kSettleMs);
  // A whole packet's room, so that each read takes one stale packet of any size.
  std::array<BYTE, kDescriptorSize> scratch;
  for (int i = 0; i < kDrainReads; ++i) {
    DWORD status = KPZCI_SUCCESS;
    const DWORD received =
        KpzCiRecv(channel_.load(), scratch.data(), static_cast<DWORD>(scratch.size()), &status, nullptr);
    if (status != KPZCI_SUCCESS) break;
    // What the processor sent on its own (a Notify) is no stale answer: it is handled as a receive
    // handles it, not dropped.
    if (received >= MPCHDR_SIZE) Intercept(scratch.data(), received);
  }
}

// The time-out applies to each read, not to the whole exchange: with exchange_reads_ 3 and 1000
// ms, up to 3 counted and 64 intercepted reads may each wait that long. `reply` is the buffer for
// every read, so after a failure it may hold an unrelated packet.
DWORD ChannelCore::Exchange(const BYTE* request, BYTE* reply, DWORD capacity, LONG timeout_ms) {
  SharedLock shared(lock_);
  if (!IsReady()) return KPZCI_ADAPTER_RESET;
  if (timeout_ms <= 0) return KPZCI_INVALID_PARAMETER;
  if (DWORD status = SendStep(request); status != KPZCI_SUCCESS) return status;
  const WORD sequence = MPCHDR::Load(request).sequence;
  int intercepted = 0;
  for (int i = 0; i < exchange_reads_;) {
    DWORD received = 0;
    DWORD status = ReceiveStep(reply, capacity, static_cast<DWORD>(timeout_ms), &received);
    if (status != KPZCI_SUCCESS) return status;
    const MPCHDR header = MPCHDR::Load(reply);
    if (header.sequence == sequence && (!reply_bit_ || (header.command & MPC_REPLY_BIT) != 0))
      return KPZCI_SUCCESS;
    // A packet of the processor taken out of the way is no foreign reply; a flood of them is.
    if (intercepted < kInterceptedReads && Intercept(reply, received)) {
      ++intercepted;
      continue;
    }
    ++i;
  }
  return StatusStep(KPZCI_ADAPTER_RESET);
}

DWORD ChannelCore::Send(const BYTE* packet) {
  SharedLock shared(lock_);
  return SendStep(packet);
}

DWORD ChannelCore::Receive(BYTE* buffer, DWORD capacity, DWORD timeout_ms, DWORD* length) {
  SharedLock shared(lock_);
  DWORD received = 0;
  const DWORD status = ReceiveStep(buffer, capacity, timeout_ms, &received);
  if (length != nullptr) *length = received;
  // The result is ignored here: the caller gets the packet even when Intercept took it.
  if (status == KPZCI_SUCCESS) Intercept(buffer, received);
  return status;
}

bool ChannelCore::Intercept(const BYTE*, DWORD) {
  return false;
}

DWORD ChannelCore::SendStep(const BYTE* packet) {
  if (!IsReady()) return KPZCI_ADAPTER_RESET;
  const WORD size = MPCHDR::Load(packet).size;
  if (size < MPCHDR_SIZE || size > MPC_MAX_PACKET) return KPZCI_INVALID_PARAMETER;
  DWORD status = KPZCI_SUCCESS;
  // Only a full queue is retried. Eleven attempts have ten pauses between them, so with 1000 ms
  // each a send gives up after about 10 seconds, and the last status then marks the channel
  // broken.
  for (int attempt = 1;; ++attempt) {
    KpzCiSend(channel_.load(), packet, size, &status, 0);
    if (status != KPZCI_SEND_QUEUE_FULL || attempt == kSendAttempts) break;
    KpzCiWaitSendRoom(channel_.load(), kSendRetryMs);
  }
  return StatusStep(status);
}

DWORD ChannelCore::ReceiveStep(BYTE* buffer, DWORD capacity, DWORD timeout_ms, DWORD* length) {
  if (length != nullptr) *length = 0;
  if (!IsReady()) return KPZCI_ADAPTER_RESET;
  if (capacity < MPCHDR_SIZE) return KPZCI_INVALID_PARAMETER;
  DWORD status = KPZCI_SUCCESS;
  const DWORD received =
      KpzCiRecv(channel_.load(), buffer, capacity, &status, timeout_ms != 0 ? &timeout_ms : nullptr);
  if (length != nullptr) *length = received;
  if (status == KPZCI_SUCCESS) {
    if (received < MPCHDR_SIZE) return StatusStep(KPZCI_FAILURE);
    const MPCHDR header = MPCHDR::Load(buffer);
    // Tested before the missing-bytes case so that a buffer too small is told apart from a damaged
    // packet: size 200 with capacity 64 gives KPZCI_DESCRIPTOR_SIZE, while size 200 with capacity
    // 4096 and 120 bytes received gives KPZCI_FAILURE. Neither marks the channel broken.
    if (header.size > capacity) {
      status = KPZCI_DESCRIPTOR_SIZE;
    } else if (header.command == MPC_ERROR_REPLY || header.size < MPCHDR_SIZE || received < header.size) {
      // An error reply, a size field shorter than the header or bytes missing: not a packet to use.
      status = KPZCI_FAILURE;
    }
  }
  return StatusStep(status);
}

DWORD ChannelCore::StatusStep(DWORD status) {
  switch (status) {
    case KPZCI_DRIVER_NOT_LOADED:
      // The driver is gone. The caller holds the lock shared, and another thread may be inside the
      // driver with this channel: only mark it here; the next Open closes it under the exclusive lock.
    case KPZCI_SEND_QUEUE_FULL:
    case KPZCI_MARKED_FOR_DELETION:
    case KPZCI_ADAPTER_NOT_RESPONDING:
    case KPZCI_ADAPTER_RESET:
      broken_ = true;
      break;
    default:
      break;
  }
  return status;
}

DWORD ChannelCore::SetAbortEvent(HANDLE event) {
  SharedLock shared(lock_);
  std::lock_guard guard(abort_mutex_);
  abort_event_ = event;
  abort_latched_ = false;
  // Forgets a signal set by a waiting writer, so its EndInterrupt will not reset the new event.
  interrupt_signalled_ = false;
  if (HKPZCI channel = channel_.load(); channel != nullptr) return KpzCiSetAbortEvent(channel, event);
  return KPZCI_SUCCESS;
}

// Takes no reader/writer lock, so it can run while a receive holds that lock shared. The latch
// keeps EndInterrupt from resetting the event.
void ChannelCore::Abort() {
  std::lock_guard guard(abort_mutex_);
  abort_latched_ = true;
  if (abort_event_ != nullptr) SetEvent(abort_event_);
}

void ChannelCore::BeginInterrupt() {
  std::lock_guard guard(abort_mutex_);
  // Counted before any early return, because EndInterrupt always decrements. With two writers
  // waiting the count is 2; the first EndInterrupt lowers it to 1 and leaves the event signalled
  // for the second.
  ++interrupts_;
  if (abort_event_ == nullptr || abort_latched_ || interrupt_signalled_) return;
  // An event that is already signalled belongs to its owner: leave it as it is.
  if (WaitForSingleObject(abort_event_, 0) == WAIT_OBJECT_0) return;
  SetEvent(abort_event_);
  interrupt_signalled_ = true;
}

void ChannelCore::EndInterrupt() {
  std::lock_guard guard(abort_mutex_);
  if (--interrupts_ > 0 || !interrupt_signalled_) return;
  interrupt_signalled_ = false;
  if (!abort_latched_ && abort_event_ != nullptr) ResetEvent(abort_event_);
}
