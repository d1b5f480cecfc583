// Blocks the collector allocates with malloc or calloc and releases with free, owned by a unique_ptr.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

template <class T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// `count` zeroed elements of T, or null when memory runs out.
template <class T>
MallocPtr<T> Calloc(std::size_t count) {
  return MallocPtr<T>(static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T))));
}
