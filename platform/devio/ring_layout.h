// The shared-ring channel adapter (device "KpzCiAO0"): the layouts both ends use, and the device's half
// of the ring protocol.
//
// Channel creation. The host sends control kCreateChannel to the adapter with the 368-byte control
// block (below) as input and output. The adapter endpoint (the simulator) picks a channel number and a
// name "KpzCiChannel<n>", creates the channel's memory as the file
//   $WINHOST_ROOT/devices/KpzCiAO0.rings/KpzCiChannel<n>
// and answers with the block: name, channel number and status filled in. The host's device model maps
// that file (a named file under the host root is the simplest robust way to share memory between two
// processes that meet only through a socket; both sides map it MAP_SHARED), checks it against the
// layout below, and writes the addresses of the rings and of the doorbell word into the block. The
// channel object "\\.\Global\KpzCiChannel<n>" keeps the mapping; while a handle to it is open the
// channel lives (the adapter endpoint learns of the close when that handle's connection ends).
//
// Channel file (little-endian, 64-byte lines kept apart where both ends write):
//   0x000 u32 magic kFileMagic
//   0x004 u32 send descriptor count      0x008 u32 send size power     0x00C u32 send slot count
//   0x010 u32 receive descriptor count   0x014 u32 receive size power  0x018 u32 receive slot count
//   0x040 u32 doorbell: the host writes 1 after each post to the send ring
//   0x080 u32 receive armed: the host's arm control stores 1; the device clears it when it signals
//   0x0C0 u32 send armed: the host's arm-send control stores 1 when it finds no free send descriptor;
//         the device clears it when it signals the send event after handing descriptors back
//   0x1000 send ring header and slots, then its buffers; then the receive ring header, slots, buffers
//   (RingFileLayout computes the offsets from the counts and powers).
//
// Ring protocol. A slot is empty (bit 23 clear), posted (bit 23), or posted and ready (bits 22 and 23).
// The host posts at its post index and takes ready entries at its take index (clearing them); the
// device walks the posted entries in slot order with a cursor of its own and marks each one ready:
//  - send ring: a posted entry is a packet from the host; the device copies it out and marks it ready
//    with the descriptor's full length, which hands the descriptor back to the host as free room.
//    At creation every descriptor stands ready in slots 0..n-1 (post index n, device cursor n).
//  - receive ring: a posted entry is free room for one packet; the device fills it and marks it ready
//    with the packet's length. At creation every descriptor stands posted in slots 0..n-1 (post index
//    n, device cursor 0).
// The slot count is a power of two above the descriptor count, so that a ring never fills.
//
// Room again. A host that finds no free send descriptor need not wait out a timer: it arms the send
// event (control kArmSend), looks once more, and waits on the auto-reset event "Global\KpzCiSend<n>",
// which the device sets when it marks send entries ready while the flag is armed.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace winhost::ring {

// Control codes, on the adapter and on a channel object.
constexpr std::uint32_t kCreateChannel = 0x90002400;
constexpr std::uint32_t kArmReceive = 0x90002408;
// The device model's own control on a channel object: arm the send event (no buffers).
constexpr std::uint32_t kArmSend = 0x9000240C;
// The device model's own control on a channel object's connection: input u32 channel number; ties the
// channel's life to the connection.
constexpr std::uint32_t kAttachChannel = 0x900024F0;

constexpr const char* kAdapterName = "KpzCiAO0";
constexpr const char* kChannelPrefix = "KpzCiChannel";
constexpr const char* kRingDirectory = "KpzCiAO0.rings";  // under $WINHOST_ROOT/devices

// The 368-byte control block.
namespace block {
constexpr std::size_t kSize = 0x170;
constexpr std::size_t kName = 0x000;  // 64 bytes, NUL-terminated
constexpr std::size_t kNameSize = 64;
constexpr std::size_t kPriority = 0x040;
constexpr std::size_t kSendCount = 0x044;
constexpr std::size_t kSendSize = 0x048;
constexpr std::size_t kReceiveCount = 0x04C;
constexpr std::size_t kReceiveSize = 0x050;
constexpr std::size_t kWantName = 0x054;
constexpr std::size_t kReturnedName = 0x058;  // 128 bytes
constexpr std::size_t kReturnedNameSize = 128;
constexpr std::size_t kSendRing = 0x0D8;     // RingRef
constexpr std::size_t kReceiveRing = 0x0F0;  // RingRef
constexpr std::size_t kDoorbell = 0x108;     // u64 address
constexpr std::size_t kChannelNumber = 0x110;
// Among the driver's own bytes: the index masks of the two rings as the device model checked them when
// it mapped the channel (the host uses these, never the copies in shared memory).
constexpr std::size_t kSendMask = 0x114;
constexpr std::size_t kReceiveMask = 0x118;
// Also the driver's own: the handle of the send event, or none.
constexpr std::size_t kSendEvent = 0x120;
constexpr std::size_t kStatus = 0x158;
constexpr std::size_t kChannelHandle = 0x160;
constexpr std::size_t kReceiveEvent = 0x168;
// A ring reference: u64 slot array address, u64 buffer area address, u32 size power, 4 bytes unused.
constexpr std::size_t kRefSlots = 0;
constexpr std::size_t kRefBuffers = 8;
constexpr std::size_t kRefPower = 16;
constexpr std::size_t kRefSize = 24;
static_assert(kReturnedName + kReturnedNameSize == kSendRing);
static_assert(kSendRing + kRefSize == kReceiveRing && kReceiveRing + kRefSize == kDoorbell);
static_assert(kReceiveMask + 4 <= kSendEvent && kSendEvent + 8 <= kStatus);
static_assert(kReceiveEvent + 8 == kSize && kSize == 368);
}  // namespace block

// A ring header in the shared memory; the slots follow it.
namespace header {
constexpr std::size_t kIndexMask = 0x008;
constexpr std::size_t kPostingBits = 0x010;
constexpr std::size_t kResetIndicator = 0x018;
constexpr std::size_t kTakeIndex = 0x080;
constexpr std::size_t kPostIndex = 0x100;
constexpr std::size_t kSlots = 0x180;
constexpr std::size_t kSize = 0x180;
static_assert(kSize == 384 && kSlots == kSize);
}  // namespace header

// Slot entry bits.
constexpr std::uint64_t kLengthMask = 0x3FF;  // 8-byte units
constexpr unsigned kIndexShift = 10;
constexpr std::uint64_t kIndexMask = 0xFFF;
constexpr std::uint64_t kReady = 0x400000;
constexpr std::uint64_t kPosted = 0x800000;
constexpr std::uint64_t kEntryMask = 0x3FFFFF;  // index and length
constexpr std::uint64_t kLowMask = 0xFFFFFF;    // everything below the generation count

// Descriptor limits of the adapter: counts 1..kMaxDescriptors, sizes powers of two in
// [kMinSizePower, kMaxSizePower] (the largest length an entry holds is 1023 units of 8 bytes).
constexpr std::uint32_t kMaxDescriptors = 64;
constexpr std::uint32_t kMinSizePower = 6;
constexpr std::uint32_t kMaxSizePower = 12;

// The channel file.
namespace file {
constexpr std::uint32_t kFileMagic = 0x474E4952;  // "RING"
constexpr std::size_t kMagic = 0x000;
constexpr std::size_t kSendCount = 0x004;
constexpr std::size_t kSendPower = 0x008;
constexpr std::size_t kSendSlots = 0x00C;
constexpr std::size_t kReceiveCount = 0x010;
constexpr std::size_t kReceivePower = 0x014;
constexpr std::size_t kReceiveSlots = 0x018;
constexpr std::size_t kDoorbell = 0x040;
constexpr std::size_t kArmed = 0x080;
constexpr std::size_t kSendArmed = 0x0C0;
constexpr std::size_t kFirstRing = 0x1000;
static_assert(kSendArmed + 4 <= kFirstRing);
}  // namespace file

constexpr std::uint32_t SlotCountFor(std::uint32_t descriptors) {
  std::uint32_t slots = 2;
  while (slots <= descriptors)
    slots *= 2;
  return slots;
}

struct RingPlace {
  std::size_t header = 0;   // offset of the ring header in the file
  std::size_t buffers = 0;  // offset of its buffer area
  std::uint32_t slots = 0;
  std::uint32_t power = 0;
  std::uint32_t count = 0;
};

struct RingFileLayout {
  RingPlace send, receive;
  std::size_t size = 0;  // the file's size
};

// Where everything lies for these descriptor counts and size powers; false when they are outside the
// adapter's limits (the device model checks a file it maps with this).
inline bool ComputeLayout(std::uint32_t send_count, std::uint32_t send_power, std::uint32_t receive_count,
                          std::uint32_t receive_power, RingFileLayout* layout) {
  auto valid = [](std::uint32_t count, std::uint32_t power) {
    return count >= 1 && count <= kMaxDescriptors && power >= kMinSizePower && power <= kMaxSizePower;
  };
  if (!valid(send_count, send_power) || !valid(receive_count, receive_power)) return false;
  auto place = [](std::size_t at, std::uint32_t count, std::uint32_t power, RingPlace* ring) {
    ring->header = at;
    ring->slots = SlotCountFor(count);
    ring->power = power;
    ring->count = count;
    // Buffers start on a 64-byte line after the slots.
    ring->buffers = (at + header::kSlots + 8 * std::size_t{ring->slots} + 63) & ~std::size_t{63};
    return ring->buffers + (std::size_t{count} << power);
  };
  std::size_t end = place(file::kFirstRing, send_count, send_power, &layout->send);
  end = place((end + 4095) & ~std::size_t{4095}, receive_count, receive_power, &layout->receive);
  layout->size = (end + 4095) & ~std::size_t{4095};
  return true;
}

// Plain little-endian fields of a block or of the file (never shared words that change).
inline std::uint32_t LoadU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint64_t LoadU64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
  std::memcpy(p, &v, 4);
}
inline void StoreU64(std::uint8_t* p, std::uint64_t v) {
  std::memcpy(p, &v, 8);
}
static_assert(std::endian::native == std::endian::little, "the shared layouts are little-endian");

// The words both ends change at once go through these (sequentially consistent).
inline std::atomic_ref<std::uint64_t> Word64(std::uint8_t* p) {
  return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(p));
}
inline std::atomic_ref<std::uint32_t> Word32(std::uint8_t* p) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(p));
}

// A ring as the device sees it: header (slots follow), buffers, and its own copy of the index mask.
struct DeviceRing {
  std::uint8_t* header = nullptr;
  std::uint8_t* buffers = nullptr;
  std::uint32_t power = 0;
  std::uint32_t slot_mask = 0;

  std::uint32_t mask() const { return slot_mask; }
  std::atomic_ref<std::uint64_t> slot(std::uint64_t position) const {
    return Word64(header + header::kSlots + 8 * (position & mask()));
  }
  std::uint8_t* buffer(std::uint64_t index) const { return buffers + (index << power); }
  std::uint32_t capacity() const { return 1u << power; }
};

inline DeviceRing MakeDeviceRing(std::uint8_t* base, const RingPlace& place) {
  return {base + place.header, base + place.buffers, place.power, place.slots - 1};
}

// Sets up a fresh ring: `initial` entries (descriptors 0..count-1 with the given bits and full length)
// in slots 0..count-1, post index = count, take index 0. The memory is zero and not yet shared.
inline void InitialiseRing(const DeviceRing& ring, std::uint32_t slots, std::uint32_t count,
                           std::uint64_t initial_bits) {
  StoreU32(ring.header + header::kIndexMask, slots - 1);
  StoreU32(ring.header + header::kPostingBits, static_cast<std::uint32_t>(kPosted));
  StoreU32(ring.header + header::kResetIndicator, 0);
  StoreU64(ring.header + header::kTakeIndex, 0);
  StoreU64(ring.header + header::kPostIndex, count);
  const std::uint64_t full = (std::uint64_t{1} << ring.power) / 8;
  for (std::uint32_t i = 0; i < count; ++i)
    StoreU64(ring.header + header::kSlots + 8 * i, initial_bits | (std::uint64_t{i} << kIndexShift) | full);
}

// The device's cursor over the posted entries of one ring; several device threads may share one.
struct DeviceEntry {
  std::uint64_t position = 0;
  std::uint32_t index = 0;   // descriptor index
  std::uint32_t length = 0;  // bytes (a multiple of 8)
};

// Claims the next posted, not yet ready entry at the cursor; false when there is none. A claimed
// entry must be completed with MarkReady.
inline bool ClaimPosted(const DeviceRing& ring, std::atomic<std::uint64_t>& cursor, DeviceEntry* entry) {
  for (;;) {
    std::uint64_t d = cursor.load();
    const std::uint64_t v = ring.slot(d).load();
    if ((v & kPosted) == 0 || (v & kReady) != 0) {
      if (cursor.load() != d) continue;  // another device thread moved on meanwhile
      return false;
    }
    if (!cursor.compare_exchange_strong(d, d + 1)) continue;
    entry->position = d;
    entry->index = static_cast<std::uint32_t>((v >> kIndexShift) & kIndexMask);
    entry->length = static_cast<std::uint32_t>((v & kLengthMask) * 8);
    return true;
  }
}

// Hands a claimed entry back to the host, ready, with this descriptor index and length in bytes.
inline void MarkReady(const DeviceRing& ring, const DeviceEntry& entry, std::uint32_t length) {
  const std::uint64_t low = (std::uint64_t{entry.index} << kIndexShift) | ((length + 7) / 8 & kLengthMask);
  auto slot = ring.slot(entry.position);
  std::uint64_t v = slot.load();
  while (!slot.compare_exchange_weak(v, (v & ~kEntryMask) | low | kReady | kPosted)) {
  }
}

}  // namespace winhost::ring
