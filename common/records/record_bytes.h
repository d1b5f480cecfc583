// Little-endian loads and stores for the fixed-size records that several programs share. Every field
// of a record is read and written through these, at its named offset, so no buffer is ever cast to a
// structure and no access depends on alignment.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace records {

inline WORD GetU16(const BYTE* p) {
  return static_cast<WORD>(p[0] | (p[1] << 8));
}
inline DWORD GetU32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}
inline ULONGLONG GetU64(const BYTE* p) {
  return static_cast<ULONGLONG>(GetU32(p)) | (static_cast<ULONGLONG>(GetU32(p + 4)) << 32);
}
inline void PutU16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
inline void PutU32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
  p[2] = static_cast<BYTE>(v >> 16);
  p[3] = static_cast<BYTE>(v >> 24);
}
inline void PutU64(BYTE* p, ULONGLONG v) {
  PutU32(p, static_cast<DWORD>(v));
  PutU32(p + 4, static_cast<DWORD>(v >> 32));
}

// Records, or runs of fields, of u32 words: column c (from 1) at 4 x (c - 1).
namespace word_record {
constexpr std::size_t ColumnOffset(unsigned column) {
  return 4 * (static_cast<std::size_t>(column) - 1);
}
}  // namespace word_record

// A single-byte text field of `width` bytes: the text, cut to width - 1 bytes, NUL-terminated and
// zero-filled to the end of the field.
inline void PutText(BYTE* field, std::size_t width, std::string_view text) {
  if (width == 0) return;
  const std::size_t length = text.size() < width - 1 ? text.size() : width - 1;
  if (length != 0) std::memcpy(field, text.data(), length);  // an empty view may have no data at all
  std::memset(field + length, 0, width - length);
}
// The text of such a field: up to its first NUL, or the whole field when it holds none.
inline std::string GetText(const BYTE* field, std::size_t width) {
  std::size_t length = 0;
  while (length < width && field[length] != 0)
    ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

// A UTF-16 text field of `width` bytes: the text, cut to width / 2 - 1 characters, NUL-terminated
// and zero-filled to the end of the field.
inline void PutWideText(BYTE* field, std::size_t width, std::u16string_view text) {
  if (width < 2) return;
  const std::size_t chars = text.size() < width / 2 - 1 ? text.size() : width / 2 - 1;
  for (std::size_t i = 0; i < chars; ++i)
    PutU16(field + 2 * i, static_cast<WORD>(text[i]));
  std::memset(field + 2 * chars, 0, width - 2 * chars);
}
// The text of such a field: up to its first NUL, or the whole field when it holds none.
inline std::u16string GetWideText(const BYTE* field, std::size_t width) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < width; i += 2) {
    const auto c = static_cast<char16_t>(GetU16(field + i));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

}  // namespace records
