// AgentX octet strings in place: u32 length, the bytes, then padding to a multiple of 4.
// The writers put the length and the bytes only; the padding keeps what the buffer held
// (PDU buffers start zeroed).
#pragma once

#include <cstddef>

#include "agentx/byte_layout.h"
#include "platform/base/types.h"

constexpr std::size_t kAxOctetStringLength = 0;  // u32
constexpr std::size_t kAxOctetStringData = 4;    // the bytes
constexpr std::size_t kAxOctetStringHeaderSize = 4;

inline DWORD AxOctetStringLength(const BYTE* s) {
  return AxGetU32(s + kAxOctetStringLength);
}
inline const BYTE* AxOctetStringData(const BYTE* s) {
  return s + kAxOctetStringData;
}

// 4 + the length rounded up to a multiple of 4.
inline std::size_t AxOctetStringSize(const BYTE* s) {
  return kAxOctetStringHeaderSize + static_cast<std::size_t>(AxPad4(AxOctetStringLength(s)));
}
inline const BYTE* AxOctetStringNext(const BYTE* s) {
  return s + AxOctetStringSize(s);
}
inline BYTE* AxOctetStringNext(BYTE* s) {
  return s + AxOctetStringSize(s);
}

// Writes the text's length and bytes, without the terminating NUL; a null text writes length 0.
// Returns the position just past the padded string.
BYTE* AxPutOctetString(BYTE* destination, const char* text);

// Writes length bytes of data (which may hold NULs). Returns the position just past the padded string.
BYTE* AxPutOctetStringBytes(BYTE* destination, const BYTE* data, DWORD length);
