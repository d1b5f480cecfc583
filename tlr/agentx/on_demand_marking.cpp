/*
 * Maps the first OID of a request to collector names through a fixed list of OID prefixes, then
 * shortens the interval of each collector found. The OID is expanded to full form before matching,
 * and an OID that matches no prefix or cannot be expanded marks nothing.
 */
#include "tlr/agentx/on_demand_marking.h"

#include <array>
#include <initializer_list>

#include "agentx/agentx.h"
#include "tlr/collect/scheduler.h"
#include "tornel_config.h"

namespace {

using FullOid = std::array<DWORD, kAxOidMaxSubIds + kAxOidPrefixLength>;

bool Under(const FullOid& oid, std::size_t count, std::initializer_list<DWORD> head) {
  if (count < head.size()) return false;
  std::size_t i = 0;
  for (DWORD arc : head)
    if (oid[i++] != arc) return false;
  return true;
}

}  // namespace

std::vector<std::u16string_view> CollectorsOwning(const BYTE* oid, std::size_t available) {
  // The header must be present before AxOidSize can read the OID's length from it.
  if (available < kAxOidHeaderSize || AxOidSize(oid) > available) return {};
  FullOid full{};
  if (!AxOidExpand(oid, full)) return {};
  std::size_t n = AxOidFullCount(oid);
  constexpr DWORD e = TORNEL_ENTERPRISE;

  // The prefix has 8 arcs and the count must be 9, so 1.3.6.1.2.1.4.20.1 matches but
  // 1.3.6.1.2.1.4.20.1.1 does not.
  if (n == 9 && Under(full, n, {1, 3, 6, 1, 2, 1, 4, 20})) return {u"KPZNIC"};
  if (n == 9 && Under(full, n, {1, 3, 6, 1, 2, 1, 25})) return {u"MIB-2"};
  if (Under(full, n, {1, 3, 6, 1, 4, 1, e, 1})) return {u"KPZSTDEQ"};
  if (Under(full, n, {1, 3, 6, 1, 4, 1, e, 5})) return {u"KPZSCSI", u"KPZSAS"};
  // Must precede the shorter prefix ending in 11, which would otherwise claim this subtree for
  // KPZHOST.
  if (Under(full, n, {1, 3, 6, 1, 4, 1, e, 11, 2, 10})) return {};
  if (Under(full, n, {1, 3, 6, 1, 4, 1, e, 11})) return {u"KPZHOST"};
  if (Under(full, n, {1, 3, 6, 1, 4, 1, e, 14})) return {u"KPZIDE"};
  if (Under(full, n, {1, 3, 6, 1, 4, 1, e, 16})) return {u"KPZFCA"};
  if (Under(full, n, {1, 3, 6, 1, 4, 1, e, 18})) return {u"KPZNIC"};
  if (Under(full, n, {1, 3, 6, 1, 4, 1, e, 19})) return {u"KPZWINOSMGMT"};
  if (Under(full, n, {1, 3, 6, 1, 4, 1, e, 169})) return {u"KPZISCSI"};
  return {};
}

void MarkRequestedCollectors(const BYTE* request) {
  BYTE type = AxPduType(request);
  std::size_t skip = 0;
  if (type == kAxPduGetBulk) {
    skip = kAxGetBulkHeaderSize;
  } else if (type != kAxPduGet && type != kAxPduGetNext) {
    return;
  }
  std::size_t size = AxPduPayloadSize(request);
  // Also keeps `size - skip` below from wrapping around when a GetBulk payload is shorter than its
  // header.
  if (size <= skip) return;
  for (std::u16string_view name : CollectorsOwning(AxPduPayload(request) + skip, size - skip))
    SetCollectionInterval(name, kOnDemandInterval);
}
