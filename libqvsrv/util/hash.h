// Bob Jenkins' lookup3 hashes (hashlittle, hashlittle2) over memory and texts. Results do not depend on
// the data's alignment; no bytes hash to 0xDEADBEEF (both halves of the 64-bit form).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

extern "C" {
// hashlittle with initial value 0.
std::uint32_t HashMemory32(const void* data, std::size_t length);
// hashlittle2 with both initial values 0: the primary result in the low 32 bits, the secondary in the high.
std::uint64_t HashMemory64(const void* data, std::size_t length);
// The text's bytes without its terminator (wide texts: 2 bytes per character, little-endian).
std::uint32_t HashString32(const char* text);
std::uint64_t HashString64(const char* text);
std::uint32_t HashWString32(const WCHAR* text);
std::uint64_t HashWString64(const WCHAR* text);
}
