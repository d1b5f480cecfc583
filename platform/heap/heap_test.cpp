/*
 * Exercises private heaps through their public calls, checking returned pointers, sizes and error
 * codes. Fixed heaps are filled to exhaustion, offered oversized blocks and handed pointers they
 * must reject, while a growable heap is pushed through many allocations and a reallocation. A
 * small owner class destroys the fixed heaps when a test ends, so blocks a test leaves allocated
 * go with their heap.
 */
#include "platform/heap/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class FixedHeap {
 public:
  // A failed creation leaves a null handle, so a test that depends on the heap checks get() first.
  FixedHeap(SIZE_T initial, SIZE_T maximum) : handle_(HeapCreate(0, initial, maximum)) {}
  ~FixedHeap() {
    if (handle_ != nullptr) HeapDestroy(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

SIZE_T Committed(HANDLE heap) {
  // The first member, cb, must hold the structure's size before the call; the remaining members
  // start at zero.
  HEAP_SUMMARY summary{sizeof(summary)};
  EXPECT_TRUE(HeapSummary(heap, 0, &summary));
  return summary.cbCommitted;
}

TEST(Heap, FixedHeapStopsAtItsMaximumAndServesAgainAfterFrees) {
  constexpr SIZE_T kMax = 64 * 1024;
  FixedHeap heap(4096, kMax);
  ASSERT_NE(heap.get(), nullptr);
  std::vector<void*> blocks;
  // Each block costs 112 + 16 = 128 bytes, so the loop ends with null after 65536 / 128 = 512
  // blocks.
  for (;;) {
    void* block = HeapAlloc(heap.get(), 0, 100);
    if (block == nullptr) break;
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    std::memset(block, 0xAB, 100);
    blocks.push_back(block);
  }
  // 100 bytes take 128 bytes of the heap with the header.
  EXPECT_EQ(blocks.size(), kMax / 128);
  EXPECT_LE(Committed(heap.get()), kMax);
  EXPECT_EQ(HeapAlloc(heap.get(), 0, 1), nullptr);

  // Freed space serves blocks of the same size and, split, smaller ones.
  ASSERT_TRUE(HeapFree(heap.get(), 0, blocks.back()));
  blocks.pop_back();
  void* again = HeapAlloc(heap.get(), 0, 100);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(HeapFree(heap.get(), 0, again));
  // A 40-byte block costs 48 + 16 = 64 bytes, so the one free 128-byte block yields exactly two
  // and a third request fails. The space held 0xAB before, which makes the zero check meaningful.
  void* half = HeapAlloc(heap.get(), HEAP_ZERO_MEMORY, 40);
  void* other_half = HeapAlloc(heap.get(), 0, 40);
  ASSERT_NE(half, nullptr);
  ASSERT_NE(other_half, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(half)[39], 0);
  EXPECT_EQ(HeapAlloc(heap.get(), 0, 40), nullptr);
  for (void* block : blocks)
    EXPECT_TRUE(HeapFree(heap.get(), 0, block));
}

TEST(Heap, RefusesOversizedBlocksAndBadMaximum) {
  // The 4 MiB maximum leaves ample space, so the refusal below comes from the single-block limit
  // alone.
  FixedHeap heap(0x80000, 0x400000);
  EXPECT_EQ(HeapAlloc(heap.get(), 0, HEAP_MAXIMUM_FIXED_BLOCK), nullptr);
  EXPECT_NE(HeapAlloc(heap.get(), 0, HEAP_MAXIMUM_FIXED_BLOCK - 1), nullptr);
  EXPECT_EQ(HeapCreate(0, 0x2000, 0x1000), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Heap, RejectsPointersThatAreNotLiveBlocks) {
  FixedHeap heap(0, 0x10000);
  auto* block = static_cast<char*>(HeapAlloc(heap.get(), 0, 24));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HeapSize(heap.get(), 0, block), 24u);
  int outside = 0;
  struct Case {
    const char* name;
    // The first pointer is 16-byte aligned, so an alignment check alone would not reject it.
    void* pointer;
  } cases[] = {{"inside a block", block + 16}, {"misaligned", block + 1}, {"another object", &outside}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(HeapFree(heap.get(), 0, c.pointer));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(HeapSize(heap.get(), 0, c.pointer), static_cast<SIZE_T>(-1));
  }
  EXPECT_TRUE(HeapFree(heap.get(), 0, nullptr));
  EXPECT_TRUE(HeapFree(heap.get(), 0, block));
  EXPECT_FALSE(HeapFree(heap.get(), 0, block)) << "double free";
}

TEST(Heap, GrowableHeapGrowsAndReallocKeepsContent) {
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  std::vector<void*> blocks;
  for (int i = 0; i < 5000; ++i) {
    blocks.push_back(HeapAlloc(heap, 0, 1000));
    ASSERT_NE(blocks.back(), nullptr);
  }
  // 3 MiB exceeds the fixed-heap block limit, which does not apply to growable heaps.
  void* big = HeapAlloc(heap, 0, 3 << 20);
  ASSERT_NE(big, nullptr);
  std::memset(big, 7, 3 << 20);
  ASSERT_TRUE(HeapFree(heap, 0, big));

  auto* text = static_cast<char*>(HeapAlloc(heap, 0, 6));
  std::memcpy(text, "hello", 6);
  text = static_cast<char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, text, 4000));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(text[3999], 0);
  EXPECT_EQ(HeapSize(heap, 0, text), 4000u);
  // The refused call leaves the block at 4000 bytes, as the total below expects.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, text, 9000), nullptr);

  HEAP_SUMMARY summary{sizeof(summary)};
  ASSERT_TRUE(HeapSummary(heap, 0, &summary));
  EXPECT_EQ(summary.cbAllocated, 5000u * 1000 + 4000);
  EXPECT_EQ(summary.cbMaxReserve, 0u);
  EXPECT_TRUE(HeapDestroy(heap));
  EXPECT_FALSE(HeapDestroy(GetProcessHeap()));
}

TEST(Heap, LowFragmentationPolicyIsAccepted) {
  FixedHeap heap(0x80000, 0x400000);
  ULONG mode = HEAP_LFH;
  EXPECT_TRUE(HeapSetInformation(heap.get(), HeapCompatibilityInformation, &mode, sizeof(mode)));
  mode = 7;
  EXPECT_FALSE(HeapSetInformation(heap.get(), HeapCompatibilityInformation, &mode, sizeof(mode)));
}

}  // namespace
