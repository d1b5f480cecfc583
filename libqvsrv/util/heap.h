// The library's heap functions: blocks of the process heap that library functions hand to their
// callers, who free them with ufree. A refused request raises the structured exception
// STATUS_NO_MEMORY (a StructuredException with code 0xC0000017, common/structured_exception.h).
#pragma once

#include <cstddef>

extern "C" {
void* umalloc(std::size_t size);
// count × size bytes, zero-filled; a product that does not fit in 64 bits is refused as out of memory.
void* ucalloc(std::size_t count, std::size_t size);
// A null block allocates a new one.
void* urealloc(void* block, std::size_t size);
// Null is ignored.
void ufree(void* block);
}
