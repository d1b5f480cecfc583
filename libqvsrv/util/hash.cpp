/*
 * Hashes bytes with three 32-bit words of state that absorb twelve bytes per round, then a last
 * block of one to twelve bytes. HashLittle2 does this for every entry point: the memory functions
 * call it directly, the narrow text functions go through them, and the wide ones through HashWide,
 * which fixes the byte order first. The word c is the 32-bit result and b becomes the upper half
 * of the 64-bit one. A null text hashes like an empty one.
 */
#include "libqvsrv/util/hash.h"

#include <bit>
#include <cstring>
#include <string>

namespace {

// k must lie between 1 and 31, since 0 would shift by 32, which is undefined for a 32-bit value.
constexpr std::uint32_t Rotate(std::uint32_t x, int k) {
  return (x << k) | (x >> (32 - k));
}

// Each step uses the result of the one before, so the order and the rotation counts are part of
// the hash value; changing either changes every hash of more than twelve bytes.
inline void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  a -= c;
  a ^= Rotate(c, 4);
  c += b;
  b -= a;
  b ^= Rotate(a, 6);
  a += c;
  c -= b;
  c ^= Rotate(b, 8);
  b += a;
  a -= c;
  a ^= Rotate(c, 16);
  c += b;
  b -= a;
  b ^= Rotate(a, 19);
  a += c;
  c -= b;
  c ^= Rotate(b, 4);
  b += a;
}

inline void Final(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  c ^= b;
  c -= Rotate(b, 14);
  a ^= c;
  a -= Rotate(c, 11);
  b ^= a;
  b -= Rotate(a, 25);
  c ^= b;
  c -= Rotate(b, 16);
  a ^= c;
  a -= Rotate(c, 4);
  b ^= a;
  b -= Rotate(a, 14);
  c ^= b;
  c -= Rotate(b, 24);
}

// Little-endian 32-bit word from any address.
inline std::uint32_t Word(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// hashlittle2 over bytes: `c` and `b` carry the initial values in and the results out. The length
// enters the state as a 32-bit number, as the reference code takes it.
void HashLittle2(const void* data, std::size_t length, std::uint32_t& c_io, std::uint32_t& b_io) {
  const auto* k = static_cast<const std::uint8_t*>(data);
  std::uint32_t a = 0xDEADBEEFu + static_cast<std::uint32_t>(length) + c_io;
  std::uint32_t b = a;
  // The second initial value enters only c. With both at 0 the low half of the 64-bit hash
  // therefore equals the 32-bit hash.
  std::uint32_t c = a + b_io;
  // The comparison is strict so that a last full block goes to Final instead of Mix. 30 bytes take
  // two rounds and leave 6; 12 bytes take none.
  while (length > 12) {
    a += Word(k);
    b += Word(k + 4);
    c += Word(k + 8);
    Mix(a, b, c);
    length -= 12;
    k += 12;
  }
  // The loop leaves at least one byte, so this holds only for empty input. The pointer has not
  // been read, so it may be null.
  if (length == 0) {
    c_io = c;
    b_io = b;
    return;
  }
  // Padding with zeros lets the last block be read as three whole words without touching memory
  // behind the input. Real trailing zeros still count, because the length is in the starting
  // state.
  std::uint8_t tail[12] = {};
  std::memcpy(tail, k, length);
  a += Word(tail);
  b += Word(tail + 4);
  c += Word(tail + 8);
  Final(a, b, c);
  c_io = c;
  b_io = b;
}

std::size_t WideLength(const WCHAR* text) {
  std::size_t length = 0;
  while (text[length] != 0)
    ++length;
  return length;
}

// A wide text's bytes in little-endian order, whatever the host's order.
std::uint64_t HashWide(const WCHAR* text, bool wide64) {
  const std::size_t length = text == nullptr ? 0 : WideLength(text);
  std::uint32_t c = 0;
  std::uint32_t b = 0;
  if constexpr (std::endian::native == std::endian::little) {
    HashLittle2(text, length * 2, c, b);
  } else {
    std::string bytes(length * 2, '\0');
    for (std::size_t i = 0; i < length; ++i) {
      bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    HashLittle2(bytes.data(), bytes.size(), c, b);
  }
  return wide64 ? (static_cast<std::uint64_t>(b) << 32) | c : c;
}

}  // namespace

std::uint32_t HashMemory32(const void* data, std::size_t length) {
  std::uint32_t c = 0;
  std::uint32_t b = 0;
  HashLittle2(data, length, c, b);
  return c;
}

std::uint64_t HashMemory64(const void* data, std::size_t length) {
  std::uint32_t c = 0;
  std::uint32_t b = 0;
  HashLittle2(data, length, c, b);
  return (static_cast<std::uint64_t>(b) << 32) | c;
}

std::uint32_t HashString32(const char* text) {
  return HashMemory32(text, text == nullptr ? 0 : std::strlen(text));
}

std::uint64_t HashString64(const char* text) {
  return HashMemory64(text, text == nullptr ? 0 : std::strlen(text));
}

std::uint32_t HashWString32(const WCHAR* text) {
  return static_cast<std::uint32_t>(HashWide(text, false));
}

std::uint64_t HashWString64(const WCHAR* text) {
  return HashWide(text, true);
}
