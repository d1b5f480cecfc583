// MIBOID: an OBJECT IDENTIFIER of at most 128 sub-identifiers, and its AgentX encoding.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "platform/base/types.h"

struct MIBOID {
  static constexpr int kMaxSubIds = 128;
  // AgentX: {n_subid, prefix, include, reserved} then n_subid little-endian u32 sub-identifiers.
  static constexpr std::size_t kAxHeaderSize = 4;
  // 1.3.6.1.x, the part that a nonzero AgentX prefix x stands for.
  static constexpr int kAxPrefixLength = 5;

  INT count = 0;
  const UINT* ids = storage;  // the inline storage, or the array that Set made this a view of
  UINT storage[kMaxSubIds];

  MIBOID() = default;
  // Copies the sub-identifiers; more than 128 leave the OID empty.
  MIBOID(std::initializer_list<UINT> sub_ids);
  // Copies keep their sub-identifiers in their own storage, whatever the source pointed at.
  MIBOID(const MIBOID& other);
  MIBOID& operator=(const MIBOID& other);

  // Makes this OID a view of `sub_ids` (the caller keeps the array alive). A count outside 0..128
  // leaves the OID empty.
  void Set(INT sub_id_count, const UINT* sub_ids);
  // Copies into the inline storage; false (and the OID left unchanged) when more than 128.
  bool Assign(INT sub_id_count, const UINT* sub_ids);
  // Appends one sub-identifier; false when the OID already has 128.
  bool Append(UINT sub_id);

  UINT operator[](int i) const { return ids[i]; }

  // -1, 0, 1: lexicographic by unsigned sub-identifier; a proper prefix is the smaller.
  static int Compare(const MIBOID& a, const MIBOID& b);
  static int Compare(const UINT* a, int a_count, const UINT* b, int b_count);

  // Bytes that ToAx writes for the OID.
  static std::size_t AxSize(const MIBOID& oid);
  // Writes the AgentX form (prefix-compressed when the OID starts 1.3.6.1.x, x in 1..255; include and
  // reserved 0). Returns the bytes written, or 0 (nothing written) when `capacity` is too small.
  static std::size_t ToAx(const MIBOID& oid, BYTE* output, std::size_t capacity);
  // Reads an AgentX OID from `available` received bytes into the inline storage. False (the OID left
  // unchanged) when the bytes end before the encoded sub-identifiers do, or when the expanded OID would
  // exceed 128 sub-identifiers. `used` receives the encoded size. The include byte is not part of the OID.
  bool FromAx(const BYTE* input, std::size_t available, std::size_t* used = nullptr);

  // Dotted text ("1.3.6.1.2.1"), for messages and tests.
  std::string ToString() const;

  friend bool operator==(const MIBOID& a, const MIBOID& b) { return Compare(a, b) == 0; }
};
