/*
 * Allocates and frees counted strings as one malloc block: a four-byte length, the characters,
 * then a NUL. Callers hold a pointer to the characters, and the free and length functions step
 * back over the prefix to reach the block. Only pointers made by the allocators here may therefore
 * be passed to them.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// The length prefix, written and read as bytes (the string data after it is what callers see).
constexpr std::size_t kPrefix = sizeof(std::uint32_t);
// Byte lengths are 32-bit; keep room for the prefix and the NUL.
constexpr UINT kMaxChars =
    (std::numeric_limits<std::uint32_t>::max() - kPrefix - sizeof(WCHAR)) / sizeof(WCHAR);

unsigned char* Block(BSTR text) {
  return reinterpret_cast<unsigned char*>(text) - kPrefix;
}

}  // namespace

BSTR SysAllocStringLen(const WCHAR* text, UINT length) {
  // The limit is 2147483644 characters: 4294967288 bytes, and with the six extra bytes the total
  // still fits in 32 bits.
  if (length > kMaxChars) return nullptr;
  std::size_t bytes = static_cast<std::size_t>(length) * sizeof(WCHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(WCHAR)));
  if (block == nullptr) return nullptr;
  auto byte_length = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &byte_length, kPrefix);
  if (text != nullptr) {
    std::memcpy(block + kPrefix, text, bytes);
  } else {
    std::memset(block + kPrefix, 0, bytes);
  }
  std::memset(block + kPrefix + bytes, 0, sizeof(WCHAR));
  return reinterpret_cast<BSTR>(block + kPrefix);
}

BSTR SysAllocString(const WCHAR* text) {
  if (text == nullptr) return nullptr;
  std::size_t length = 0;
  // The count is a size_t, so it is checked against the limit before being narrowed to UINT.
  while (text[length] != 0)
    ++length;
  if (length > kMaxChars) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(Block(text));
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t byte_length = 0;
  std::memcpy(&byte_length, Block(text), kPrefix);
  return byte_length;
}

UINT SysStringLen(BSTR text) {
  return SysStringByteLen(text) / sizeof(WCHAR);
}

namespace winhost::com {

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  // Without this test a self-move would free the string and then keep the dangling pointer.
  if (this != &other) {
    SysFreeString(text_);
    text_ = std::exchange(other.text_, nullptr);
  }
  return *this;
}

}  // namespace winhost::com
