// Private heaps: HeapCreate, HeapAlloc, HeapReAlloc, HeapFree, HeapSize, HeapDestroy, HeapSummary,
// HeapSetInformation, GetProcessHeap.
//
// A heap created with a maximum size is fixed: it reserves that many bytes at creation, never grows
// beyond them, refuses single blocks of 0x7FFF8 bytes or more, and HeapAlloc returns null once the
// maximum is used up (without setting the last error, as on Windows). A maximum of 0 makes a growable
// heap. Blocks are 16-byte aligned and carry a 16-byte header, so a block costs its size rounded up to
// 16 plus 16 bytes of the heap's space. Freed blocks are kept in exact-size free lists (the
// low-fragmentation policy is always in force); a request that finds no free block of its size and no
// fresh space splits a larger free block.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"

constexpr DWORD HEAP_NO_SERIALIZE = 0x00000001u;
constexpr DWORD HEAP_GROWABLE = 0x00000002u;
constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x00000004u;  // accepted; failures are reported by null
constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008u;
constexpr DWORD HEAP_REALLOC_IN_PLACE_ONLY = 0x00000010u;
constexpr DWORD HEAP_CREATE_ENABLE_EXECUTE = 0x00040000u;

// The largest single block of a fixed (non-growable) heap is below this size.
constexpr SIZE_T HEAP_MAXIMUM_FIXED_BLOCK = 0x7FFF8;

enum HEAP_INFORMATION_CLASS {
  HeapCompatibilityInformation = 0,
  HeapEnableTerminationOnCorruption = 1,
};
// Value of HeapCompatibilityInformation that selects the low-fragmentation policy.
constexpr ULONG HEAP_LFH = 2;

struct HEAP_SUMMARY {
  DWORD cb;             // sizeof(HEAP_SUMMARY), set by the caller
  SIZE_T cbAllocated;   // bytes of the blocks in use, as requested
  SIZE_T cbCommitted;   // bytes of the heap's space handed out so far (blocks, headers, free lists)
  SIZE_T cbReserve;     // bytes reserved now
  SIZE_T cbMaxReserve;  // the maximum (0 for a growable heap)
};
using PHEAP_SUMMARY = HEAP_SUMMARY*;
using LPHEAP_SUMMARY = HEAP_SUMMARY*;

// Fails with ERROR_INVALID_PARAMETER when a nonzero maximum is smaller than the initial size.
HANDLE HeapCreate(DWORD options, SIZE_T initial_size, SIZE_T maximum_size);
// Fails with ERROR_INVALID_HANDLE for a handle that is not a live heap; blocks still allocated go with it.
BOOL HeapDestroy(HANDLE heap);
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
// A null block is accepted (TRUE). A pointer that is not a live block of the heap (never allocated,
// freed already) fails with ERROR_INVALID_PARAMETER and changes nothing.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes);
// The size the block was requested with, or (SIZE_T)-1 for a pointer that is not a live block.
SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID block);
BOOL HeapSummary(HANDLE heap, DWORD flags, LPHEAP_SUMMARY summary);
BOOL HeapSetInformation(HANDLE heap, HEAP_INFORMATION_CLASS information_class, PVOID information,
                        SIZE_T information_length);
// The process's default heap (growable, serialised). Never destroyed.
HANDLE GetProcessHeap();
