/*
 * Stores OIDs as counted arrays of unsigned sub-identifiers, orders them and converts them to and
 * from AgentX bytes. An OID either owns its numbers in storage or is a view of a caller's array
 * through ids: Set makes views, while a successful Assign, Append or FromAx ends with ids pointing
 * at storage. These methods keep count within 0..128, which lets ToAx put the length in one byte.
 * AxPrefix picks the compressed form for both AxSize and ToAx, so the announced size and the
 * written bytes agree.
 */
#include "tlr/mib/mib_oid.h"

#include <algorithm>
#include <cstring>

namespace {

void PutU32(BYTE* out, UINT value) {
  out[0] = static_cast<BYTE>(value);
  out[1] = static_cast<BYTE>(value >> 8);
  out[2] = static_cast<BYTE>(value >> 16);
  out[3] = static_cast<BYTE>(value >> 24);
}

UINT GetU32(const BYTE* in) {
  return static_cast<UINT>(in[0]) | static_cast<UINT>(in[1]) << 8 | static_cast<UINT>(in[2]) << 16 |
         static_cast<UINT>(in[3]) << 24;
}

// The AgentX prefix that stands for the OID's first five sub-identifiers, or 0.
BYTE AxPrefix(const MIBOID& oid) {
  if (oid.count < MIBOID::kAxPrefixLength) return 0;
  const UINT* s = oid.ids;
  // Zero is excluded because a zero prefix byte means "no prefix", and a value above 255 would be
  // cut by the cast below: 256 would turn into 0.
  if (s[0] != 1 || s[1] != 3 || s[2] != 6 || s[3] != 1 || s[4] == 0 || s[4] > 255) return 0;
  return static_cast<BYTE>(s[4]);
}

}  // namespace

MIBOID::MIBOID(std::initializer_list<UINT> sub_ids) {
  // Clamping to 129 keeps an oversized list recognisable as too long while its size still fits an
  // INT. Assign then refuses it and the default members leave the OID empty.
  Assign(static_cast<INT>(std::min<std::size_t>(sub_ids.size(), kMaxSubIds + 1)), sub_ids.begin());
}

// A memberwise copy would leave ids pointing into the other object's storage, so the numbers are
// copied instead.
MIBOID::MIBOID(const MIBOID& other) {
  Assign(other.count, other.ids);
}

MIBOID& MIBOID::operator=(const MIBOID& other) {
  if (this != &other) Assign(other.count, other.ids);
  return *this;
}

void MIBOID::Set(INT sub_id_count, const UINT* sub_ids) {
  if (sub_id_count < 0 || sub_id_count > kMaxSubIds || (sub_id_count > 0 && sub_ids == nullptr)) {
    count = 0;
    ids = storage;
    return;
  }
  count = sub_id_count;
  ids = sub_ids;
}

bool MIBOID::Assign(INT sub_id_count, const UINT* sub_ids) {
  if (sub_id_count < 0 || sub_id_count > kMaxSubIds || (sub_id_count > 0 && sub_ids == nullptr)) return false;
  if (sub_id_count > 0) std::memmove(storage, sub_ids, sizeof(UINT) * static_cast<std::size_t>(sub_id_count));
  count = sub_id_count;
  ids = storage;
  return true;
}

bool MIBOID::Append(UINT sub_id) {
  if (count >= kMaxSubIds) return false;
  // A view is copied in first, so that the write below never lands in the caller's array.
  if (ids != storage) Assign(count, ids);
  storage[count++] = sub_id;
  return true;
}

int MIBOID::Compare(const UINT* a, int a_count, const UINT* b, int b_count) {
  int n = std::min(a_count, b_count);
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return a_count == b_count ? 0 : (a_count < b_count ? -1 : 1);
}

int MIBOID::Compare(const MIBOID& a, const MIBOID& b) {
  return Compare(a.ids, a.count, b.ids, b.count);
}

std::size_t MIBOID::AxSize(const MIBOID& oid) {
  int written = oid.count - (AxPrefix(oid) != 0 ? kAxPrefixLength : 0);
  return kAxHeaderSize + 4 * static_cast<std::size_t>(written);
}

std::size_t MIBOID::ToAx(const MIBOID& oid, BYTE* output, std::size_t capacity) {
  std::size_t size = AxSize(oid);
  if (output == nullptr || capacity < size) return 0;
  BYTE prefix = AxPrefix(oid);
  int first = prefix != 0 ? kAxPrefixLength : 0;
  output[0] = static_cast<BYTE>(oid.count - first);
  output[1] = prefix;
  output[2] = 0;
  output[3] = 0;
  for (int i = first; i < oid.count; ++i)
    PutU32(output + kAxHeaderSize + 4 * (i - first), oid.ids[i]);
  return size;
}

bool MIBOID::FromAx(const BYTE* input, std::size_t available, std::size_t* used) {
  if (input == nullptr || available < kAxHeaderSize) return false;
  int n = input[0];
  BYTE prefix = input[1];
  std::size_t size = kAxHeaderSize + 4 * static_cast<std::size_t>(n);
  int total = n + (prefix != 0 ? kAxPrefixLength : 0);
  // Both checks come before the first store, so a refusal changes nothing. The length byte can
  // claim 255, and 124 sub-identifiers behind a prefix already expand to 129, one more than
  // storage holds.
  if (available < size || total > kMaxSubIds) return false;
  int at = 0;
  if (prefix != 0) {
    for (UINT s : {1u, 3u, 6u, 1u, static_cast<UINT>(prefix)})
      storage[at++] = s;
  }
  for (int i = 0; i < n; ++i)
    storage[at++] = GetU32(input + kAxHeaderSize + 4 * i);
  count = total;
  ids = storage;
  if (used != nullptr) *used = size;
  return true;
}

std::string MIBOID::ToString() const {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i != 0) text += '.';
    text += std::to_string(ids[i]);
  }
  return text;
}
