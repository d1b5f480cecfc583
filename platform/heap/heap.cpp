// Private heaps over anonymous memory mappings.
//
// Layout: a heap owns a list of regions (one region of the maximum size for a fixed heap, regions of
// growing size for a growable one). Space is handed out from the end of the newest region in slots of
// 16-byte units; every slot starts with a 16-byte header {requested size, state, slot units}. A freed
// slot goes to the free list of its exact unit count; a bitmap of non-empty lists finds the next
// larger free slot to split when neither the exact list nor fresh space can serve a request.
#include "platform/heap/heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

namespace winhost {
namespace {

constexpr std::uint32_t kHeapMagic = 0x50414548u;   // "HEAP"
constexpr std::uint32_t kLiveBlock = 0x4B4C4256u;   // a block in use
constexpr std::uint32_t kFreeBlock = 0x45455246u;   // a block on a free list
constexpr std::uint32_t kLargeBlock = 0x4752414Cu;  // a growable heap's block in a mapping of its own
constexpr std::size_t kUnit = 16;
constexpr std::size_t kHeaderSize = 16;
// Slots up to this many units live in the regions and in the free lists; a growable heap maps larger
// blocks one by one.
constexpr std::size_t kMaxSlotUnits = (HEAP_MAXIMUM_FIXED_BLOCK + kHeaderSize + kUnit - 1) / kUnit;
constexpr std::size_t kMinSlotUnits = 2;  // header and at least one unit of data
constexpr std::size_t kGrowableRegion = std::size_t{1} << 20;

struct BlockHeader {
  std::uint64_t requested;  // the size asked for
  std::uint32_t state;      // kLiveBlock, kFreeBlock or kLargeBlock
  std::uint32_t units;      // slot size in 16-byte units (header included); 0 for a large block
};
static_assert(sizeof(BlockHeader) == kHeaderSize);

// The link of a free slot sits in its first data bytes.
struct FreeSlot {
  BlockHeader header;
  FreeSlot* next;
};

// A block's state word mixes the state with the block's address, so that data that merely contains a
// state constant does not pass for a header.
std::uint32_t Tag(const void* header, std::uint32_t state) {
  return state ^ static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(header) >> 4);
}

std::size_t PageSize() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t RoundUp(std::size_t value, std::size_t to) {
  return (value + to - 1) / to * to;
}

class Mapping {
 public:
  Mapping() = default;
  explicit Mapping(std::size_t size) : size_(size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<std::byte*>(p);
  }
  Mapping(Mapping&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Mapping& operator=(Mapping&&) = delete;
  ~Mapping() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  std::byte* base() const { return base_; }
  std::size_t size() const { return size_; }

 private:
  std::byte* base_ = nullptr;
  std::size_t size_ = 0;
};

struct Region {
  Mapping mapping;
  std::size_t used = 0;
};

class Heap {
 public:
  Heap(DWORD options, std::size_t initial, std::size_t maximum)
      : serialize_((options & HEAP_NO_SERIALIZE) == 0), maximum_(maximum) {
    std::size_t first = maximum_ != 0 ? RoundUp(maximum_, PageSize())
                                      : std::max(RoundUp(initial, PageSize()), kGrowableRegion);
    regions_.push_back(Region{Mapping(first)});
    reserved_ = first;
  }

  bool ok() const { return regions_.front().mapping.base() != nullptr; }
  std::uint32_t magic() const { return magic_; }
  void Retire() { magic_ = 0; }

  void* Allocate(DWORD flags, std::size_t bytes) {
    auto guard = Lock(flags);
    void* block = AllocateLocked(bytes);
    if (block != nullptr && (flags & HEAP_ZERO_MEMORY) != 0) std::memset(block, 0, bytes);
    return block;
  }

  bool Free(DWORD flags, void* block) {
    auto guard = Lock(flags);
    BlockHeader* header = LiveHeader(block);
    if (header == nullptr) return false;
    FreeLocked(header);
    return true;
  }

  void* Reallocate(DWORD flags, void* block, std::size_t bytes) {
    auto guard = Lock(flags);
    BlockHeader* header = LiveHeader(block);
    if (header == nullptr) return nullptr;
    std::size_t old_size = header->requested;
    if (header->state == Tag(header, kLiveBlock) && bytes <= header->units * kUnit - kHeaderSize) {
      allocated_ = allocated_ - old_size + bytes;
      header->requested = bytes;
      if ((flags & HEAP_ZERO_MEMORY) != 0 && bytes > old_size)
        std::memset(static_cast<std::byte*>(block) + old_size, 0, bytes - old_size);
      return block;
    }
    if ((flags & HEAP_REALLOC_IN_PLACE_ONLY) != 0) return nullptr;
    void* moved = AllocateLocked(bytes);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, std::min(old_size, bytes));
    if ((flags & HEAP_ZERO_MEMORY) != 0 && bytes > old_size)
      std::memset(static_cast<std::byte*>(moved) + old_size, 0, bytes - old_size);
    FreeLocked(header);
    return moved;
  }

  std::size_t Size(DWORD flags, const void* block) {
    auto guard = Lock(flags);
    BlockHeader* header = LiveHeader(block);
    return header == nullptr ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(header->requested);
  }

  void Summary(DWORD flags, HEAP_SUMMARY* summary) {
    auto guard = Lock(flags);
    summary->cbAllocated = allocated_;
    summary->cbCommitted = committed_;
    summary->cbReserve = reserved_;
    summary->cbMaxReserve = maximum_;
  }

 private:
  std::unique_lock<std::mutex> Lock(DWORD flags) {
    if (!serialize_ || (flags & HEAP_NO_SERIALIZE) != 0) return {};
    return std::unique_lock<std::mutex>(mutex_);
  }

  void* AllocateLocked(std::size_t bytes) {
    if (bytes >= HEAP_MAXIMUM_FIXED_BLOCK) return maximum_ != 0 ? nullptr : AllocateLarge(bytes);
    std::size_t units = std::max(kMinSlotUnits, (bytes + kHeaderSize + kUnit - 1) / kUnit);
    BlockHeader* header = TakeFree(units);
    if (header == nullptr) header = Carve(units);
    if (header == nullptr) header = SplitLarger(units);
    if (header == nullptr) return nullptr;
    header->requested = bytes;
    header->state = Tag(header, kLiveBlock);
    allocated_ += bytes;
    return reinterpret_cast<std::byte*>(header) + kHeaderSize;
  }

  void FreeLocked(BlockHeader* header) {
    allocated_ -= header->requested;
    if (header->state == Tag(header, kLargeBlock)) {
      std::size_t size = RoundUp(header->requested + kHeaderSize, PageSize());
      large_.erase(header);
      header->state = 0;
      munmap(header, size);
      committed_ -= size;
      reserved_ -= size;
      return;
    }
    PushFree(header, header->units);
  }

  void PushFree(BlockHeader* header, std::size_t units) {
    auto* slot = reinterpret_cast<FreeSlot*>(header);
    slot->header.state = Tag(header, kFreeBlock);
    slot->header.units = static_cast<std::uint32_t>(units);
    slot->header.requested = 0;
    slot->next = free_[units];
    free_[units] = slot;
    nonempty_[units / 64] |= std::uint64_t{1} << (units % 64);
  }

  BlockHeader* TakeFree(std::size_t units) {
    FreeSlot* slot = free_[units];
    if (slot == nullptr) return nullptr;
    free_[units] = slot->next;
    if (slot->next == nullptr) nonempty_[units / 64] &= ~(std::uint64_t{1} << (units % 64));
    return &slot->header;
  }

  // Fresh space from the newest region; a growable heap maps a new region when the newest is full.
  BlockHeader* Carve(std::size_t units) {
    std::size_t size = units * kUnit;
    Region* region = &regions_.back();
    if (region->mapping.size() - region->used < size) {
      if (maximum_ != 0) return nullptr;
      std::size_t next = std::max(region->mapping.size() * 2, RoundUp(size, PageSize()));
      Mapping mapping(next);
      if (mapping.base() == nullptr) return nullptr;
      // What is left of the full region becomes a free slot rather than being lost.
      std::size_t rest = (region->mapping.size() - region->used) / kUnit;
      if (rest >= kMinSlotUnits) {
        PushFree(reinterpret_cast<BlockHeader*>(region->mapping.base() + region->used), rest);
        region->used += rest * kUnit;
        committed_ += rest * kUnit;
      }
      reserved_ += next;
      regions_.push_back(Region{std::move(mapping)});
      region = &regions_.back();
    }
    auto* header = reinterpret_cast<BlockHeader*>(region->mapping.base() + region->used);
    region->used += size;
    committed_ += size;
    header->units = static_cast<std::uint32_t>(units);
    return header;
  }

  // Splits the smallest larger free slot; a remainder too small to be a slot stays with the block.
  BlockHeader* SplitLarger(std::size_t units) {
    for (std::size_t word = units / 64; word < nonempty_.size(); ++word) {
      std::uint64_t bits = nonempty_[word];
      if (word == units / 64) bits &= (units % 64 == 63) ? 0 : (~std::uint64_t{0} << (units % 64 + 1));
      if (bits == 0) continue;
      std::size_t found = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      BlockHeader* header = TakeFree(found);
      std::size_t rest = found - units;
      if (rest >= kMinSlotUnits) {
        PushFree(reinterpret_cast<BlockHeader*>(reinterpret_cast<std::byte*>(header) + units * kUnit), rest);
        header->units = static_cast<std::uint32_t>(units);
      } else {
        header->units = static_cast<std::uint32_t>(found);
      }
      return header;
    }
    return nullptr;
  }

  void* AllocateLarge(std::size_t bytes) {
    if (bytes > SIZE_MAX - kHeaderSize - PageSize()) return nullptr;
    std::size_t size = RoundUp(bytes + kHeaderSize, PageSize());
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* header = static_cast<BlockHeader*>(p);
    header->requested = bytes;
    header->state = Tag(header, kLargeBlock);
    header->units = 0;
    try {
      large_.insert(header);
    } catch (const std::bad_alloc&) {
      munmap(p, size);
      return nullptr;
    }
    allocated_ += bytes;
    committed_ += size;
    reserved_ += size;
    return static_cast<std::byte*>(p) + kHeaderSize;
  }

  // The header of a block in use, or null (last error set) when the pointer is not one.
  BlockHeader* LiveHeader(const void* block) {
    auto address = reinterpret_cast<std::uintptr_t>(block);
    if (block == nullptr || address % kUnit != 0) return Invalid();
    auto* header = reinterpret_cast<BlockHeader*>(address - kHeaderSize);
    for (const Region& region : regions_) {
      auto base = reinterpret_cast<std::uintptr_t>(region.mapping.base());
      if (address >= base + kHeaderSize && address < base + region.used) {
        bool live = header->state == Tag(header, kLiveBlock) && header->units >= kMinSlotUnits &&
                    header->requested + kHeaderSize <= header->units * kUnit &&
                    address - kHeaderSize + header->units * kUnit <= base + region.used;
        return live ? header : Invalid();
      }
    }
    if (large_.count(header) != 0 && header->state == Tag(header, kLargeBlock)) return header;
    return Invalid();
  }

  static BlockHeader* Invalid() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }

  std::uint32_t magic_ = kHeapMagic;
  const bool serialize_;
  const std::size_t maximum_;
  std::mutex mutex_;
  std::vector<Region> regions_;
  std::array<FreeSlot*, kMaxSlotUnits + 1> free_{};
  std::array<std::uint64_t, kMaxSlotUnits / 64 + 1> nonempty_{};
  std::unordered_set<BlockHeader*> large_;
  std::size_t allocated_ = 0;
  std::size_t committed_ = 0;
  std::size_t reserved_ = 0;
};

// Live heaps, so that HeapDestroy can refuse what is not one. The hot calls trust their handle, as the
// Windows heap does.
std::mutex& HeapsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::unordered_set<Heap*>& Heaps() {
  static std::unordered_set<Heap*> heaps;
  return heaps;
}

Heap* FromHandle(HANDLE handle) {
  auto* heap = static_cast<Heap*>(handle);
  if (heap == nullptr || heap->magic() != kHeapMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return heap;
}

}  // namespace
}  // namespace winhost

using winhost::Heap;

HANDLE HeapCreate(DWORD options, SIZE_T initial_size, SIZE_T maximum_size) {
  if (maximum_size != 0 && maximum_size < initial_size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_ptr<Heap> heap;
  try {
    heap = std::make_unique<Heap>(options, initial_size, maximum_size);
    if (!heap->ok()) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    std::lock_guard lock(winhost::HeapsMutex());
    winhost::Heaps().insert(heap.get());
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return heap.release();
}

BOOL HeapDestroy(HANDLE handle) {
  auto* heap = static_cast<Heap*>(handle);
  bool destroyed = false;
  if (handle != GetProcessHeap()) {
    std::lock_guard lock(winhost::HeapsMutex());
    destroyed = heap != nullptr && winhost::Heaps().erase(heap) != 0;
  }
  if (!destroyed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle was the heap's owner since HeapCreate released it.
  std::unique_ptr<Heap> owned(heap);
  owned->Retire();
  return TRUE;
}

LPVOID HeapAlloc(HANDLE handle, DWORD flags, SIZE_T bytes) {
  Heap* heap = winhost::FromHandle(handle);
  return heap == nullptr ? nullptr : heap->Allocate(flags, bytes);
}

BOOL HeapFree(HANDLE handle, DWORD flags, LPVOID block) {
  Heap* heap = winhost::FromHandle(handle);
  if (heap == nullptr) return FALSE;
  if (block == nullptr) return TRUE;
  return heap->Free(flags, block) ? TRUE : FALSE;
}

LPVOID HeapReAlloc(HANDLE handle, DWORD flags, LPVOID block, SIZE_T bytes) {
  Heap* heap = winhost::FromHandle(handle);
  return heap == nullptr ? nullptr : heap->Reallocate(flags, block, bytes);
}

SIZE_T HeapSize(HANDLE handle, DWORD flags, LPCVOID block) {
  Heap* heap = winhost::FromHandle(handle);
  return heap == nullptr ? static_cast<SIZE_T>(-1) : heap->Size(flags, block);
}

BOOL HeapSummary(HANDLE handle, DWORD flags, LPHEAP_SUMMARY summary) {
  Heap* heap = winhost::FromHandle(handle);
  if (heap == nullptr) return FALSE;
  if (summary == nullptr || summary->cb < sizeof(HEAP_SUMMARY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  heap->Summary(flags, summary);
  return TRUE;
}

BOOL HeapSetInformation(HANDLE handle, HEAP_INFORMATION_CLASS information_class, PVOID information,
                        SIZE_T information_length) {
  if (information_class == HeapEnableTerminationOnCorruption) return TRUE;
  if (winhost::FromHandle(handle) == nullptr) return FALSE;
  if (information_class != HeapCompatibilityInformation || information == nullptr ||
      information_length < sizeof(ULONG)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONG mode = 0;
  std::memcpy(&mode, information, sizeof(mode));
  if (mode != 0 && mode != HEAP_LFH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;  // every heap here already keeps exact-size free lists
}

HANDLE GetProcessHeap() {
  static HANDLE heap = HeapCreate(0, 0, 0);
  return heap;
}
