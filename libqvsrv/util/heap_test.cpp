// The library's heap functions.
#include "libqvsrv/util/heap.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "common/structured_exception.h"

namespace {

DWORD NoMemoryCode(void (*call)()) {
  try {
    call();
  } catch (const StructuredException& e) {
    return e.code();
  }
  return 0;
}

TEST(QvsrvHeap, BlocksZeroFillResizeAndFree) {
  auto* zeroed = static_cast<unsigned char*>(ucalloc(100, 3));
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(0, zeroed[i]);
  std::memset(zeroed, 0x5A, 300);
  auto* grown = static_cast<unsigned char*>(urealloc(zeroed, 5000));
  EXPECT_EQ(0x5A, grown[299]);
  ufree(grown);
  void* fresh = urealloc(nullptr, 16);  // a null block allocates
  ASSERT_NE(nullptr, fresh);
  ufree(fresh);
  ufree(nullptr);  // ignored
}

TEST(QvsrvHeap, RefusalsRaiseNoMemory) {
  // An overflowing count × size is out of memory, never a short block.
  EXPECT_EQ(0xC0000017u, NoMemoryCode([] { ucalloc(SIZE_MAX / 2 + 2, 2); }));
  EXPECT_EQ(0xC0000017u, NoMemoryCode([] { ucalloc(std::size_t{1} << 33, std::size_t{1} << 33); }));
  EXPECT_EQ(0xC0000017u, NoMemoryCode([] { umalloc(SIZE_MAX - 64); }));
  EXPECT_EQ(0xC0000017u, NoMemoryCode([] {
              void* block = umalloc(8);
              try {
                urealloc(block, SIZE_MAX - 64);
              } catch (...) {
                ufree(block);  // the block stays the caller's when a resize fails
                throw;
              }
            }));
}

}  // namespace
