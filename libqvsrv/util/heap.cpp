/*
 * Wraps the process heap so that an allocation returns a block or throws, never null; all four
 * functions use that one heap, so blocks pass freely between them.
 */
#include "libqvsrv/util/heap.h"

#include "common/structured_exception.h"
#include "platform/heap/heap.h"

namespace {

[[noreturn]] void OutOfMemory() {
  throw StructuredException(STATUS_NO_MEMORY);
}

}  // namespace

void* umalloc(std::size_t size) {
  void* block = HeapAlloc(GetProcessHeap(), 0, size);
  if (block == nullptr) OutOfMemory();
  return block;
}

void* ucalloc(std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  // Unchecked, SIZE_MAX / 2 + 2 times 2 would wrap to a 2-byte block.
  if (__builtin_mul_overflow(count, size, &bytes)) OutOfMemory();
  void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
  if (block == nullptr) OutOfMemory();
  return block;
}

void* urealloc(void* block, std::size_t size) {
  if (block == nullptr) return umalloc(size);
  void* moved = HeapReAlloc(GetProcessHeap(), 0, block, size);
  if (moved == nullptr) OutOfMemory();
  return moved;
}

void ufree(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
