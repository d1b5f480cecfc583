// The KpzCiAO0 driver kind: a channel is created through the adapter "\\.\Global\KpzCiAO0" with the
// 368-byte control block, which then serves as the channel's handle; packets travel through the two
// descriptor rings in memory shared with the processor (kpzci_ao0_ring.h), with a doorbell word for
// sending and the channel's named receive event for waiting. A sender that met a full send ring may
// wait on the channel's named send event, which the processor sets when it hands descriptors back.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "mpc/kpzci_ao0_driver.h"
#include "mpc/kpzci_ao0_ring.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/devio/devio.h"
#include "platform/devio/ring_layout.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace kpzci {
namespace {

namespace r = winhost::ring;
namespace blk = winhost::ring::block;

using Block = std::array<BYTE, blk::kSize>;

constexpr char16_t kAdapterPath[] = u"\\\\.\\Global\\KpzCiAO0";

// The status of a create whose priority event can't be opened.
constexpr DWORD kSignalEventNotOpened = 30;

// What a channel handle points to: the control block the adapter filled in, and the abort event
// that the caller set (the adapter knows nothing of it), which cuts a waiting receive short.
struct Channel {
  Block block{};
  std::atomic<HANDLE> abort_event{nullptr};
};

Channel& ChannelOf(HKPZCI handle) {
  return *static_cast<Channel*>(handle);
}
Block& BlockOf(HKPZCI handle) {
  return ChannelOf(handle).block;
}

HANDLE LoadHandle(const Block& block, std::size_t offset) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(r::LoadU64(block.data() + offset)));
}
void StoreHandle(Block& block, std::size_t offset, HANDLE handle) {
  r::StoreU64(block.data() + offset, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)));
}

HANDLE OpenNamedEvent(const char* prefix, DWORD number) {
  const std::u16string name = winhost::Utf8ToWide(std::string("Global\\") + prefix + std::to_string(number));
  return OpenEventW(SYNCHRONIZE, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
}

// Closes a handle at the end of a scope.
struct ScopedHandle {
  HANDLE handle = nullptr;
  ~ScopedHandle() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// One ring of a channel, decoded from the block.
struct RingView {
  HostRing ring;
  BYTE* buffers = nullptr;
  DWORD power = 0;
  DWORD count = 0;  // descriptors, as the caller asked for them

  DWORD capacity() const { return DWORD{1} << power; }
  // An entry the processor handed over names one of the channel's descriptors; anything else is not
  // trusted.
  bool Valid(const RingEntry& entry) const { return entry.index < count; }
};

RingView View(const Block& block, std::size_t ref, std::size_t count_offset, std::size_t mask_offset) {
  const BYTE* p = block.data() + ref;
  auto* slots = reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(r::LoadU64(p + blk::kRefSlots)));
  RingView view;
  view.ring = HostRing(slots - r::header::kSlots, r::LoadU32(block.data() + mask_offset));
  view.buffers = reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(r::LoadU64(p + blk::kRefBuffers)));
  view.power = r::LoadU32(p + blk::kRefPower) & 0xF;
  view.count = r::LoadU32(block.data() + count_offset);
  return view;
}

RingView SendRing(const Block& block) {
  return View(block, blk::kSendRing, blk::kSendCount, blk::kSendMask);
}
RingView ReceiveRing(const Block& block) {
  return View(block, blk::kReceiveRing, blk::kReceiveCount, blk::kReceiveMask);
}

bool ResetSeen(const Block& block) {
  return SendRing(block).ring.ResetIndicated() || ReceiveRing(block).ring.ResetIndicated();
}

// Milliseconds left of a budget after `start` (INFINITE never shrinks).
DWORD Remaining(DWORD budget, ULONGLONG start) {
  if (budget == INFINITE) return budget;
  const ULONGLONG spent = GetTickCount64() - start;
  return spent >= budget ? 0 : budget - static_cast<DWORD>(spent);
}

class Ao0 final : public Driver {
 public:
  DWORD Initialize(void* argument) override {
    static int marker;
    initialised_.store(argument != nullptr ? argument : &marker);
    return KPZCI_SUCCESS;
  }
  void Terminate() override {}

  DWORD Create(BYTE* name, HKPZCI* handle, DWORD send_count, DWORD send_size, DWORD receive_count,
               DWORD receive_size, DWORD priority, DWORD* priority_wait_ms) override {
    if (initialised_.load() == nullptr) return KPZCI_NOT_INITIALIZED;
    if (handle == nullptr) return KPZCI_INVALID_PARAMETER;
    std::unique_ptr<Channel> channel_object(new (std::nothrow) Channel{});
    if (!channel_object) return KPZCI_NO_MEMORY;
    Block* block = &channel_object->block;

    ScopedHandle adapter{CreateFileW(reinterpret_cast<LPCWSTR>(kAdapterPath), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)};
    if (adapter.handle == INVALID_HANDLE_VALUE) return KPZCI_DRIVER_NOT_LOADED;

    BYTE* b = block->data();
    r::StoreU32(b + blk::kPriority, priority);
    r::StoreU32(b + blk::kSendCount, send_count);
    r::StoreU32(b + blk::kSendSize, send_size);
    r::StoreU32(b + blk::kReceiveCount, receive_count);
    r::StoreU32(b + blk::kReceiveSize, receive_size);
    r::StoreU32(b + blk::kWantName, name != nullptr ? 1 : 0);

    ScopedHandle priority_event;
    DWORD budget = 0;
    if (priority_wait_ms != nullptr) {
      priority_event.handle = OpenNamedEvent("KpzCiPriority", priority);
      if (priority_event.handle == nullptr) return kSignalEventNotOpened;
      budget = *priority_wait_ms;
    }

    DWORD status;
    for (;;) {
      r::StoreU32(b + blk::kStatus, KPZCI_BAD_OBJECT_NAME);
      DWORD returned = 0;
      DeviceIoControl(adapter.handle, r::kCreateChannel, b, blk::kSize, b, blk::kSize, &returned, nullptr);
      status = r::LoadU32(b + blk::kStatus);
      if (status != KPZCI_PRIORITY_IN_USE || budget == 0) break;
      const ULONGLONG start = GetTickCount64();
      WaitForSingleObject(priority_event.handle, budget);
      budget = Remaining(budget, start);
    }
    if (status != KPZCI_SUCCESS) return status;

    // The channel object's name must end within its field.
    const BYTE* name_field = b + blk::kName;
    const BYTE* end = std::find(name_field, name_field + blk::kNameSize, BYTE{0});
    if (end == name_field || end == name_field + blk::kNameSize) return KPZCI_BAD_OBJECT_NAME;
    const std::u16string path =
        u"\\\\.\\Global\\" + winhost::Utf8ToWide(std::string(reinterpret_cast<const char*>(name_field),
                                                             reinterpret_cast<const char*>(end)));
    HANDLE channel = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (channel == INVALID_HANDLE_VALUE) return KPZCI_BAD_OBJECT_NAME;
    StoreHandle(*block, blk::kChannelHandle, channel);
    // A channel without rings or doorbell is of no use (the adapter model always fills them).
    if (r::LoadU64(b + blk::kSendRing) == 0 || r::LoadU64(b + blk::kReceiveRing) == 0 ||
        r::LoadU64(b + blk::kSendRing + blk::kRefBuffers) == 0 ||
        r::LoadU64(b + blk::kReceiveRing + blk::kRefBuffers) == 0 || r::LoadU64(b + blk::kDoorbell) == 0) {
      CloseHandle(channel);
      return KPZCI_FAILURE;
    }
    StoreHandle(*block, blk::kReceiveEvent,
                OpenNamedEvent("KpzCiReceive", r::LoadU32(b + blk::kChannelNumber)));
    StoreHandle(*block, blk::kSendEvent, OpenNamedEvent("KpzCiSend", r::LoadU32(b + blk::kChannelNumber)));
    if (name != nullptr) std::memcpy(name, b + blk::kReturnedName, blk::kReturnedNameSize);
    *handle = channel_object.release();
    return KPZCI_SUCCESS;
  }

  DWORD Close(HKPZCI handle) override {
    if (handle == nullptr) return KPZCI_SUCCESS;
    std::unique_ptr<Channel> channel_object(&ChannelOf(handle));
    const Block& block = channel_object->block;
    if (HANDLE event = LoadHandle(block, blk::kReceiveEvent); event != nullptr) CloseHandle(event);
    if (HANDLE event = LoadHandle(block, blk::kSendEvent); event != nullptr) CloseHandle(event);
    if (HANDLE channel = LoadHandle(block, blk::kChannelHandle); channel != nullptr) CloseHandle(channel);
    return KPZCI_SUCCESS;
  }

  // The adapter can't reset a channel: callers re-create it.
  DWORD Reset(HKPZCI) override { return KPZCI_NOT_IMPLEMENTED; }

  DWORD Send(HKPZCI handle, const void* packet, DWORD length, DWORD* status, DWORD options) override {
    DWORD sent = 0;
    const DWORD result = SendPacket(handle, packet, length, options, &sent);
    if (status != nullptr) *status = result;
    return sent;
  }

  DWORD Recv(HKPZCI handle, void* buffer, DWORD capacity, DWORD* status, const DWORD* timeout_ms) override {
    DWORD received = 0;
    const DWORD result = Receive(handle, buffer, capacity, timeout_ms, &received);
    if (status != nullptr) *status = result;
    return received;
  }

  // The event (or none) ends a receive that waits for a packet, as on the XMCMPC device: the stop of a
  // reading thread, or a reconnect that needs the channel, must not wait out the read's time-out.
  DWORD SetAbortEvent(HKPZCI handle, HANDLE event) override {
    if (handle == nullptr) return KPZCI_BAD_OBJECT_NAME;
    ChannelOf(handle).abort_event.store(event);
    return KPZCI_SUCCESS;
  }

  // Waits until the processor hands a send descriptor back, or the time passes. The arm comes before
  // the last look: a descriptor handed back after the look finds the flag armed and sets the event.
  // A stale signal of the auto-reset event only makes the loop look again.
  DWORD WaitSendRoom(HKPZCI handle, DWORD timeout_ms) override {
    if (handle == nullptr) return KPZCI_BAD_OBJECT_NAME;
    const Block& block = BlockOf(handle);
    const HostRing send = SendRing(block).ring;
    const HANDLE event = LoadHandle(block, blk::kSendEvent);
    DWORD budget = timeout_ms;
    for (;;) {
      if (ResetSeen(block)) return KPZCI_ADAPTER_RESET;
      if (send.ReadyAtTake()) return KPZCI_SUCCESS;
      if (budget == 0) return KPZCI_SEND_QUEUE_FULL;
      if (event == nullptr) {
        // A processor without the event: the whole pause passes.
        Sleep(budget);
        return KPZCI_SUCCESS;
      }
      DWORD returned = 0;
      if (!DeviceIoControl(LoadHandle(block, blk::kChannelHandle), r::kArmSend, nullptr, 0, nullptr, 0,
                           &returned, nullptr))
        return KPZCI_ADAPTER_RESET;
      if (send.ReadyAtTake()) return KPZCI_SUCCESS;
      const ULONGLONG start = GetTickCount64();
      WaitForSingleObject(event, budget);
      budget = Remaining(budget, start);
    }
  }

 private:
  static DWORD SendPacket(HKPZCI handle, const void* packet, DWORD length, DWORD options, DWORD* sent) {
    if (handle == nullptr) return KPZCI_BAD_OBJECT_NAME;
    const Block& block = BlockOf(handle);
    if (ResetSeen(block)) return KPZCI_ADAPTER_RESET;
    if (options != 0) return KPZCI_NOT_IMPLEMENTED;
    if (packet == nullptr && length > 0) return KPZCI_INVALID_PARAMETER;
    RingView send = SendRing(block);
    RingEntry entry;
    if (!send.ring.Take(&entry)) return KPZCI_SEND_QUEUE_FULL;
    if (!send.Valid(entry)) return KPZCI_FAILURE;
    const DWORD room = std::min(entry.length, send.capacity());
    const DWORD placed = std::min(length, room);
    if (placed > 0) std::memcpy(send.buffers + (std::size_t{entry.index} << send.power), packet, placed);
    // One slot always stays empty and the ring holds every descriptor, so this post finds room.
    if (!send.ring.Post(entry.index, placed)) return KPZCI_SEND_QUEUE_FULL;
    auto* doorbell = reinterpret_cast<std::uint8_t*>(
        static_cast<std::uintptr_t>(r::LoadU64(block.data() + blk::kDoorbell)));
    r::Word32(doorbell).store(1);
    *sent = placed;
    return length > room ? KPZCI_MESSAGE_TOO_LARGE : KPZCI_SUCCESS;
  }

  static DWORD Receive(HKPZCI handle, void* buffer, DWORD capacity, const DWORD* timeout_ms,
                       DWORD* received) {
    if (handle == nullptr) return KPZCI_BAD_OBJECT_NAME;
    if (buffer == nullptr && capacity > 0) return KPZCI_INVALID_PARAMETER;
    const Block& block = BlockOf(handle);
    DWORD budget = timeout_ms != nullptr ? *timeout_ms : 0;
    RingView receive = ReceiveRing(block);
    RingEntry entry;
    for (;;) {
      if (ResetSeen(block)) return KPZCI_ADAPTER_RESET;
      if (receive.ring.Take(&entry)) break;
      if (budget == 0) return KPZCI_RECEIVE_QUEUE_EMPTY;
      const HANDLE event = LoadHandle(block, blk::kReceiveEvent);
      if (event == nullptr) return KPZCI_POLLING_ONLY;
      DWORD returned = 0;
      if (!DeviceIoControl(LoadHandle(block, blk::kChannelHandle), r::kArmReceive, nullptr, 0, nullptr, 0,
                           &returned, nullptr))
        return KPZCI_ADAPTER_RESET;
      if (receive.ring.Take(&entry)) break;
      const ULONGLONG start = GetTickCount64();
      const HANDLE waits[2] = {event, ChannelOf(handle).abort_event.load()};
      // An abort reads as an empty queue, as an aborted read of the XMCMPC device does.
      if (WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, FALSE, budget) == WAIT_OBJECT_0 + 1)
        return KPZCI_RECEIVE_QUEUE_EMPTY;
      budget = Remaining(budget, start);
    }
    if (!receive.Valid(entry)) return KPZCI_FAILURE;
    const DWORD n = std::min({entry.length, receive.capacity(), capacity});
    if (n > 0) std::memcpy(buffer, receive.buffers + (std::size_t{entry.index} << receive.power), n);
    // The descriptor goes back to the processor as free room of its full size.
    receive.ring.Post(entry.index, receive.capacity());
    *received = n;
    return KPZCI_SUCCESS;
  }

  std::atomic<void*> initialised_{nullptr};
};

}  // namespace

Driver& Ao0Driver() {
  static Ao0 driver;
  return driver;
}

}  // namespace kpzci
