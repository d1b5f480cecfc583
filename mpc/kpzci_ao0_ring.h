// The host's half of the shared descriptor rings of the KpzCiAO0 adapter: lock-free post and take with
// 64-bit compare-and-swap on the ring's indices and slots. Any number of threads may post and take on
// one ring at once. The layout (header fields, slot bits) is in platform/devio/ring_layout.h.
#pragma once

#include <cstdint>

#include "platform/devio/ring_layout.h"

namespace kpzci {

struct RingEntry {
  std::uint32_t index = 0;   // descriptor index
  std::uint32_t length = 0;  // bytes: the entry's 8-byte units times 8
};

class HostRing {
 public:
  HostRing() = default;
  // `header` is the ring header (the slots follow it); `mask` the index mask the device model checked
  // when it mapped the ring (the copy in shared memory is not trusted).
  HostRing(std::uint8_t* header, std::uint32_t mask) : header_(header), mask_(mask) {}

  bool ResetIndicated() const {
    return winhost::ring::Word32(header_ + winhost::ring::header::kResetIndicator).load() != 0;
  }

  // Posts (descriptor index, length in bytes); false when the ring is full.
  bool Post(std::uint32_t index, std::uint32_t length) {
    namespace r = winhost::ring;
    const std::uint64_t value = (std::uint64_t{index} << r::kIndexShift) | ((std::uint64_t{length} + 7) / 8);
    const std::uint64_t posting_bits = r::LoadU32(header_ + r::header::kPostingBits);
    auto post_index = Index(r::header::kPostIndex);
    for (;;) {
      std::uint64_t p = post_index.load();
      std::uint64_t at = Slot(p).load(), next = Slot(p + 1).load();
      if (post_index.load() != p || Slot(p).load() != at || Slot(p + 1).load() != next) continue;
      if ((at & r::kPosted) != 0) {
        post_index.compare_exchange_strong(p, p + 1);  // a racing post filled it: help it along
        continue;
      }
      if ((next & r::kPosted) != 0) return false;  // full
      if (!Slot(p).compare_exchange_strong(at, (value & r::kEntryMask) | posting_bits | at)) continue;
      post_index.compare_exchange_strong(p, p + 1);
      return true;
    }
  }

  // Whether the entry at the take index is ready, so that a Take would find it (a look only).
  bool ReadyAtTake() const {
    namespace r = winhost::ring;
    return (Slot(Index(r::header::kTakeIndex).load()).load() & r::kReady) != 0;
  }

  // Takes the ready entry at the take index; false when there is none.
  bool Take(RingEntry* entry) {
    namespace r = winhost::ring;
    auto take_index = Index(r::header::kTakeIndex);
    auto post_index = Index(r::header::kPostIndex);
    for (;;) {
      std::uint64_t t = take_index.load(), p = post_index.load();
      std::uint64_t before = Slot(t - 1).load(), at = Slot(t).load();
      if (take_index.load() != t || post_index.load() != p || Slot(t - 1).load() != before ||
          Slot(t).load() != at)
        continue;
      if ((before & r::kPosted) != 0) Slot(t - 1).compare_exchange_strong(before, Cleared(before));
      if ((at & r::kReady) == 0) return false;
      if (t == p) {
        post_index.compare_exchange_strong(p, p + 1);
        continue;
      }
      if (!take_index.compare_exchange_strong(t, t + 1)) continue;
      // Clear the taken slot; a later take may have cleared it already (step 2 above), which is fine.
      std::uint64_t v = at;
      Slot(t).compare_exchange_strong(v, Cleared(at));
      entry->index = static_cast<std::uint32_t>((at >> r::kIndexShift) & r::kIndexMask);
      entry->length = static_cast<std::uint32_t>((at & r::kLengthMask) * 8);
      return true;
    }
  }

 private:
  // Clears the low 24 bits and advances the generation count.
  static std::uint64_t Cleared(std::uint64_t v) { return (v | winhost::ring::kLowMask) + 1; }

  std::atomic_ref<std::uint64_t> Index(std::size_t offset) const {
    return winhost::ring::Word64(header_ + offset);
  }
  std::atomic_ref<std::uint64_t> Slot(std::uint64_t position) const {
    return winhost::ring::Word64(header_ + winhost::ring::header::kSlots + 8 * (position & mask_));
  }

  std::uint8_t* header_ = nullptr;
  std::uint64_t mask_ = 0;
};

}  // namespace kpzci
