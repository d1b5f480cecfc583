/*
 * Builds, copies, edits and expands encoded OIDs in buffers for which the caller provides the
 * room. AxPutOidFromFull picks the prefix form where it can and leaves the writing to AxMakeOid;
 * AxOidExpand goes the other way. The index setters need an OID whose count is already written, as
 * they find their positions from its end.
 */
#include "agentx/oid.h"

#include <algorithm>
#include <cstring>

BYTE* AxCopyOid(BYTE* destination, const BYTE* oid) {
  if (oid == nullptr) {
    AxPutU32(destination, 0);
    return destination + kAxOidHeaderSize;
  }
  std::size_t size = AxOidSize(oid);
  std::memmove(destination, oid, size);
  return destination + size;
}

BYTE* AxMakeOid(BYTE* destination, BYTE prefix, BYTE include, std::span<const DWORD> sub_ids) {
  // Clamped before the cast to a byte, where a count of 300 would otherwise turn into 44.
  std::size_t count = std::min(sub_ids.size(), kAxOidMaxSubIds);
  destination[kAxOidCount] = static_cast<BYTE>(count);
  destination[kAxOidPrefix] = prefix;
  destination[kAxOidInclude] = include;
  destination[kAxOidReserved] = 0;
  for (std::size_t i = 0; i < count; ++i)
    AxOidSetSubId(destination, i, sub_ids[i]);
  return AxOidNext(destination);
}

void AxOidSetIndex(BYTE* oid, DWORD value) {
  std::size_t n = AxOidCount(oid);
  if (n < 1) return;
  AxOidSetSubId(oid, n - 1, value);
}

void AxOidSetIndex2(BYTE* oid, DWORD a, DWORD b) {
  std::size_t n = AxOidCount(oid);
  if (n < 2) return;
  AxOidSetSubId(oid, n - 2, a);
  AxOidSetSubId(oid, n - 1, b);
}

void AxOidSetIndex3(BYTE* oid, DWORD a, DWORD b, DWORD c) {
  std::size_t n = AxOidCount(oid);
  if (n < 3) return;
  AxOidSetSubId(oid, n - 3, a);
  AxOidSetSubId(oid, n - 2, b);
  AxOidSetSubId(oid, n - 1, c);
}

bool AxOidExpand(const BYTE* oid, std::span<DWORD> out) {
  std::size_t full = AxOidFullCount(oid);
  if (out.size() < full) return false;
  std::size_t at = 0;
  if (BYTE prefix = AxOidPrefix(oid); prefix != 0) {
    for (DWORD v : {1u, 3u, 6u, 1u})
      out[at++] = v;
    out[at++] = prefix;
  }
  for (std::size_t i = 0; i < AxOidCount(oid); ++i)
    out[at++] = AxOidSubId(oid, i);
  return true;
}

bool AxPutOidFromFull(BYTE* destination, std::span<const DWORD> sub_ids, BYTE include) {
  static constexpr DWORD kInternet[] = {1, 3, 6, 1};
  // The size test must come first, since it makes reading sub_ids[4] valid.
  bool prefixed = sub_ids.size() > kAxOidPrefixLength &&
                  std::equal(kInternet, kInternet + 4, sub_ids.begin()) && sub_ids[4] >= 1 &&
                  sub_ids[4] <= 255;
  std::span<const DWORD> rest = prefixed ? sub_ids.subspan(kAxOidPrefixLength) : sub_ids;
  // Tested before the first write, so a refusal leaves the destination alone: 133 sub-identifiers
  // pass with a prefix (128 remain) but not without one.
  if (rest.size() > kAxOidMaxSubIds) return false;
  AxMakeOid(destination, prefixed ? static_cast<BYTE>(sub_ids[4]) : 0, include, rest);
  return true;
}
