#include "mpc/mpc_channel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>

#include "mpc/kpzci.h"
#include "mpc/mpchdr.h"
#include "mpc/status_tables.h"
#include "platform/base/errors.h"
#include "platform/base/no_destructor.h"
#include "platform/thread/thread.h"

namespace {

constexpr DWORD kChannelMagic = 0x6E616843;  // "Chan"
constexpr DWORD kClosedMagic = 0xDEADBEEF;
constexpr int kSendAttempts = 11;
constexpr DWORD kBusyRetryMs = 50;
constexpr int kReplyReads = 5;
constexpr DWORD kReceiveTimeoutMs = 10000;
constexpr DWORD kResetSettleMs = 100;
constexpr int kPurgeReads = 8;

}  // namespace

struct CHANNEL {
  std::atomic<DWORD> magic{kChannelMagic};
  DWORD type = 0;
  DWORD send_count = 2;
  DWORD send_size = 4096;
  DWORD receive_count = 2;
  DWORD receive_size = 4096;
  DWORD priority = 0;
  DWORD receive_timeout = kReceiveTimeoutMs;
  std::atomic<HKPZCI> driver_channel{nullptr};
  std::mutex lock;  // serialises exchanges, resets and the close
  std::atomic<bool> needs_reset{false};
};

namespace {

struct ModuleState {
  std::atomic<LONG> init_count{0};
  std::mutex list_lock;
  // Newest first. The list holds the channels; a caller in an exchange holds its own reference, so a
  // concurrent MpcClose never frees a channel under it.
  std::list<std::shared_ptr<CHANNEL>> channels;
};

ModuleState& State() {
  static winhost::NoDestructor<ModuleState> state;
  return *state;
}

bool Initialised() {
  return State().init_count.load() > 0;
}

// The channel behind a handle, or null when the handle names no open channel.
std::shared_ptr<CHANNEL> Find(HCHANNEL handle) {
  if (handle == nullptr) return nullptr;
  auto& state = State();
  std::lock_guard lock(state.list_lock);
  for (const auto& channel : state.channels) {
    if (channel.get() == handle && channel->magic == kChannelMagic) return channel;
  }
  return nullptr;
}

// Every driver status the channel sees passes here: a lost driver closes the driver channel, the
// statuses that leave it unusable mark the channel, and the status is translated.
DWORD StatusStep(CHANNEL& channel, DWORD status) {
  if (status == KPZCI_DRIVER_NOT_LOADED) {
    if (HKPZCI driver = channel.driver_channel.exchange(nullptr); driver != nullptr) {
      KpzCiClose(driver);
      channel.needs_reset = true;
    }
  } else if (status == KPZCI_SEND_QUEUE_FULL || status == KPZCI_MARKED_FOR_DELETION ||
             status == KPZCI_ADAPTER_NOT_RESPONDING || status == KPZCI_ADAPTER_RESET) {
    channel.needs_reset = true;
  }
  return mpc_tables::Win32FromDriverStatus(status);
}

// Under the channel's lock.
DWORD ResetLocked(CHANNEL& channel) {
  bool reset_in_place = false;
  if (HKPZCI driver = channel.driver_channel.load(); driver != nullptr) {
    if (KpzCiReset(driver) == KPZCI_SUCCESS) {
      reset_in_place = true;
    } else {
      channel.driver_channel = nullptr;
      KpzCiClose(driver);
      Sleep(kResetSettleMs);
    }
  }
  if (!reset_in_place) {
    HKPZCI driver = nullptr;
    DWORD status = KpzCiCreate(nullptr, &driver, channel.send_count, channel.send_size, channel.receive_count,
                               channel.receive_size, channel.priority, nullptr);
    if (status != KPZCI_SUCCESS) return StatusStep(channel, status);
    channel.driver_channel = driver;
  }
  Sleep(kResetSettleMs);
  // Drop what is left of earlier exchanges, without waiting. A packet longer than the little buffer is
  // consumed all the same, so it counts as purged.
  HKPZCI driver = channel.driver_channel.load();
  for (int i = 0; i < kPurgeReads; ++i) {
    BYTE scrap[MPCHDR_SIZE];
    DWORD status = KPZCI_SUCCESS;
    KpzCiRecv(driver, scrap, sizeof scrap, &status, nullptr);
    if (status != KPZCI_SUCCESS && status != KPZCI_MESSAGE_TOO_LARGE) break;
  }
  channel.needs_reset = false;
  return ERROR_SUCCESS;
}

// Under the channel's lock.
DWORD ExchangeLocked(CHANNEL& channel, const void* request, WORD request_size, void* reply,
                     DWORD reply_capacity) {
  HKPZCI driver = channel.driver_channel.load();
  if (driver == nullptr) return ERROR_BROKEN_PIPE;
  DWORD status = KPZCI_SUCCESS;
  for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
    KpzCiSend(driver, request, request_size, &status, 0);
    if (status != KPZCI_SEND_QUEUE_FULL) break;
    if (attempt < kSendAttempts) KpzCiWaitSendRoom(driver, kBusyRetryMs);
  }
  if (status != KPZCI_SUCCESS) return StatusStep(channel, status);

  const WORD sequence = MPCHDR::Load(request).sequence;
  auto* bytes = static_cast<BYTE*>(reply);
  for (int read = 0; read < kReplyReads; ++read) {
    driver = channel.driver_channel.load();
    if (driver == nullptr) return ERROR_BROKEN_PIPE;
    DWORD timeout = channel.receive_timeout;
    const DWORD received = KpzCiRecv(driver, reply, reply_capacity, &status, &timeout);
    // A packet longer than the buffer arrives cut to the buffer: its header still tells whose it is.
    const bool cut = status == KPZCI_MESSAGE_TOO_LARGE && received >= MPCHDR_SIZE;
    if (status != KPZCI_SUCCESS && !cut) return StatusStep(channel, status);
    if (received < MPCHDR_SIZE) return ERROR_INVALID_DATA;
    const MPCHDR header = MPCHDR::Load(reply);
    if (header.sequence != sequence) continue;
    if (header.size > reply_capacity) return ERROR_INSUFFICIENT_BUFFER;
    // A size field that fits the buffer must not come with more bytes than the buffer, nor be shorter
    // than the header itself.
    if (cut || header.size < MPCHDR_SIZE) return ERROR_INVALID_DATA;
    if (received < header.size) {
      if (header.command != MPC_ERROR_REPLY) return ERROR_INVALID_DATA;
      // An error reply is data for the caller even when short; never hand over stale bytes behind it.
      std::memset(bytes + received, 0, header.size - received);
      MpcStoreSize(reply, static_cast<WORD>(received));
    }
    return ERROR_SUCCESS;
  }
  channel.needs_reset = true;
  return ERROR_BROKEN_PIPE;
}

}  // namespace

DWORD MpcInitialize(void* driver_argument) {
  auto& state = State();
  if (state.init_count.fetch_add(1) == 0) KpzCiInitialize(driver_argument);
  return ERROR_SUCCESS;
}

DWORD MpcTerminate() {
  auto& state = State();
  const LONG count = state.init_count.fetch_sub(1) - 1;
  if (count < 0) {
    state.init_count.fetch_add(1);
    return ERROR_SUCCESS;
  }
  if (count > 0) return ERROR_SUCCESS;
  std::list<std::shared_ptr<CHANNEL>> open;
  {
    std::lock_guard lock(state.list_lock);
    open = state.channels;
  }
  for (const auto& channel : open)
    MpcClose(channel.get());
  KpzCiTerminate();
  return ERROR_SUCCESS;
}

DWORD MpcCreate(HCHANNEL* channel) {
  return MpcCreateSpecial(channel, 0);
}

DWORD MpcCreateSpecial(HCHANNEL* channel, DWORD type) {
  if (!Initialised()) return ERROR_NOT_READY;
  if (channel == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<CHANNEL> record;
  try {
    record = std::make_shared<CHANNEL>();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  record->type = type;
  if (type == 2 || type == 3 || type == 6 || type == 7) record->send_size = record->receive_size = 1024;
  if (type == 3 || type == 5) record->receive_count = 4;
  auto& state = State();
  try {
    std::lock_guard lock(state.list_lock);
    state.channels.push_front(record);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  *channel = record.get();
  return ERROR_SUCCESS;
}

DWORD MpcClose(HCHANNEL handle) {
  std::shared_ptr<CHANNEL> channel;
  {
    auto& state = State();
    std::lock_guard lock(state.list_lock);
    auto it = std::find_if(state.channels.begin(), state.channels.end(), [handle](const auto& c) {
      return handle != nullptr && c.get() == handle && c->magic == kChannelMagic;
    });
    if (it == state.channels.end()) return ERROR_INVALID_PARAMETER;
    channel = *it;
    state.channels.erase(it);
    channel->magic = kClosedMagic;
  }
  // An exchange in progress ends before its driver channel goes.
  std::lock_guard lock(channel->lock);
  if (HKPZCI driver = channel->driver_channel.exchange(nullptr); driver != nullptr) KpzCiClose(driver);
  return ERROR_SUCCESS;
}

DWORD MpcNeedsReset(HCHANNEL handle) {
  if (!Initialised()) return ERROR_NOT_READY;
  auto channel = Find(handle);
  if (!channel) return ERROR_INVALID_PARAMETER;
  return channel->driver_channel.load() == nullptr || channel->needs_reset.load() ? 1 : 0;
}

DWORD MpcReset(HCHANNEL handle) {
  if (!Initialised()) return ERROR_NOT_READY;
  auto channel = Find(handle);
  if (!channel) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(channel->lock);
  if (channel->driver_channel.load() != nullptr && !channel->needs_reset.load()) return ERROR_SUCCESS;
  return ResetLocked(*channel);
}

DWORD MpcPacketExchange(HCHANNEL handle, const void* request, void* reply, DWORD reply_capacity) {
  if (!Initialised()) return ERROR_NOT_READY;
  auto channel = Find(handle);
  if (!channel || request == nullptr || reply == nullptr || reply_capacity < MPCHDR_SIZE)
    return ERROR_INVALID_PARAMETER;
  // The length sent is the request's own size field: it must at least cover the header.
  const WORD request_size = MPCHDR::Load(request).size;
  if (request_size < MPCHDR_SIZE) return ERROR_INVALID_PARAMETER;
  if (channel->needs_reset.load()) return ERROR_BROKEN_PIPE;
  std::lock_guard lock(channel->lock);
  if (channel->magic != kChannelMagic) return ERROR_INVALID_PARAMETER;
  if (channel->driver_channel.load() == nullptr || channel->needs_reset.load()) {
    if (DWORD result = ResetLocked(*channel); result != ERROR_SUCCESS) return result;
  }
  return ExchangeLocked(*channel, request, request_size, reply, reply_capacity);
}
