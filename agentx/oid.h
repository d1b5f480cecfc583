// AgentX object identifiers in place: u8 sub-identifier count n, u8 prefix, u8 include,
// u8 reserved, then n u32 sub-identifiers. A non-zero prefix p stands for the leading
// sub-identifiers 1.3.6.1.p. An empty OID is the single word 0.
#pragma once

#include <cstddef>
#include <span>

#include "agentx/byte_layout.h"
#include "platform/base/types.h"

constexpr std::size_t kAxOidCount = 0;     // u8
constexpr std::size_t kAxOidPrefix = 1;    // u8
constexpr std::size_t kAxOidInclude = 2;   // u8
constexpr std::size_t kAxOidReserved = 3;  // u8
constexpr std::size_t kAxOidSubIds = 4;    // n x u32
constexpr std::size_t kAxOidHeaderSize = 4;
static_assert(kAxOidReserved + 1 == kAxOidHeaderSize && kAxOidSubIds == kAxOidHeaderSize);

// The most sub-identifiers an OID may carry (received OIDs with more are refused).
constexpr std::size_t kAxOidMaxSubIds = 128;
// The largest encoded OID.
constexpr std::size_t kAxOidMaxSize = kAxOidHeaderSize + 4 * kAxOidMaxSubIds;

inline BYTE AxOidCount(const BYTE* oid) {
  return oid[kAxOidCount];
}
inline BYTE AxOidPrefix(const BYTE* oid) {
  return oid[kAxOidPrefix];
}
inline BYTE AxOidInclude(const BYTE* oid) {
  return oid[kAxOidInclude];
}
inline DWORD AxOidSubId(const BYTE* oid, std::size_t i) {
  return AxGetU32(oid + kAxOidSubIds + 4 * i);
}
inline void AxOidSetSubId(BYTE* oid, std::size_t i, DWORD v) {
  AxPutU32(oid + kAxOidSubIds + 4 * i, v);
}

// (n + 1) x 4 bytes.
inline std::size_t AxOidSize(const BYTE* oid) {
  return (static_cast<std::size_t>(AxOidCount(oid)) + 1) * 4;
}
inline const BYTE* AxOidNext(const BYTE* oid) {
  return oid + AxOidSize(oid);
}
inline BYTE* AxOidNext(BYTE* oid) {
  return oid + AxOidSize(oid);
}

// Copies the OID whole; a null source writes an empty OID. Returns the position just past the copy.
BYTE* AxCopyOid(BYTE* destination, const BYTE* oid);
inline BYTE* AxPutOid(BYTE* destination, const BYTE* oid) {
  return AxCopyOid(destination, oid);
}

// Writes an OID from its parts (at most kAxOidMaxSubIds sub-identifiers are written; the count
// is clamped to that). Returns the position just past it.
BYTE* AxMakeOid(BYTE* destination, BYTE prefix, BYTE include, std::span<const DWORD> sub_ids);

// The full form of an OID: its sub-identifiers with the prefix expanded (1.3.6.1.p first when
// the prefix p is not 0).
constexpr std::size_t kAxOidPrefixLength = 5;
inline std::size_t AxOidFullCount(const BYTE* oid) {
  return AxOidCount(oid) + (AxOidPrefix(oid) != 0 ? kAxOidPrefixLength : 0);
}
// Writes the full form into out; false, with out untouched, when it holds fewer than
// AxOidFullCount sub-identifiers.
bool AxOidExpand(const BYTE* oid, std::span<DWORD> out);

// Writes an OID given in full form, in prefix form when it begins 1.3.6.1.p with p from 1 to 255
// and has more sub-identifiers after that; otherwise as it stands. False, with nothing written, when
// the encoded OID would carry more than kAxOidMaxSubIds sub-identifiers.
bool AxPutOidFromFull(BYTE* destination, std::span<const DWORD> sub_ids, BYTE include);

// Write the instance part of an OID template in place: value into the last sub-identifier;
// a and b into the last two; a, b and c into the last three. An OID with fewer sub-identifiers
// than the index needs is left unchanged.
void AxOidSetIndex(BYTE* oid, DWORD value);
void AxOidSetIndex2(BYTE* oid, DWORD a, DWORD b);
void AxOidSetIndex3(BYTE* oid, DWORD a, DWORD b, DWORD c);
