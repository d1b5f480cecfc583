// Loads and stores of the little-endian fields of AgentX PDUs. Every field of a PDU, its payload
// parts and its sub-identifiers is read and written through these, byte by byte, so no buffer is
// ever cast to a structure and no access depends on alignment.
#pragma once

#include "platform/base/types.h"

inline WORD AxGetU16(const BYTE* p) {
  return static_cast<WORD>(p[0] | (p[1] << 8));
}

inline DWORD AxGetU32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}

inline ULONGLONG AxGetU64(const BYTE* p) {
  return static_cast<ULONGLONG>(AxGetU32(p)) | (static_cast<ULONGLONG>(AxGetU32(p + 4)) << 32);
}

inline void AxPutU16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

inline void AxPutU32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
  p[2] = static_cast<BYTE>(v >> 16);
  p[3] = static_cast<BYTE>(v >> 24);
}

inline void AxPutU64(BYTE* p, ULONGLONG v) {
  AxPutU32(p, static_cast<DWORD>(v));
  AxPutU32(p + 4, static_cast<DWORD>(v >> 32));
}

// The same loads and stores in either byte order: `big` for a PDU sent with NETWORK_BYTE_ORDER.
inline WORD AxGetU16Ordered(const BYTE* p, bool big) {
  return big ? static_cast<WORD>((p[0] << 8) | p[1]) : AxGetU16(p);
}

inline DWORD AxGetU32Ordered(const BYTE* p, bool big) {
  if (!big) return AxGetU32(p);
  return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) |
         (static_cast<DWORD>(p[2]) << 8) | static_cast<DWORD>(p[3]);
}

inline void AxPutU32Ordered(BYTE* p, DWORD v, bool big) {
  if (!big) return AxPutU32(p, v);
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}

// Rounds an octet-string length up to the 4-byte boundary that AgentX pads to.
constexpr ULONGLONG AxPad4(ULONGLONG n) {
  return (n + 3) & ~ULONGLONG{3};
}
