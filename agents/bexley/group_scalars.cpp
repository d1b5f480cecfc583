// The revision and condition scalars of the server groups, read from the group's key, and the
// one-value reader the server groups' scalars share.

#include "agents/bexley/bexley.h"
#include "agents/framework/answers.h"
#include "platform/base/errors.h"

namespace {

constexpr GroupRevisionItem kRevisionItems[] = {
    {100, kStdEquipmentKeyIndex, 1, 31}, {200, kSystemInfoKeyIndex, 1, 40},
    {900, kRemoteBoardKeyIndex, 1, 48},  {2200, kRackKeyIndex, 1, 16},
    {6000, kHealthKeyIndex, 1, 60},
};

// The condition items (x02: byte 1) and the number items (x03: bytes 2 to 5) of each group.
constexpr struct {
  UINT condition_item;
  DWORD key_index;
} kStatsItems[] = {
    {102, kStdEquipmentKeyIndex}, {202, kSystemInfoKeyIndex}, {902, kRemoteBoardKeyIndex},
    {2202, kRackKeyIndex},        {6002, kHealthKeyIndex},
};

}  // namespace

LONG QueryGroupValue(DWORD key_index, const WCHAR* value_name, BYTE* buffer, DWORD* length) {
  HKEY key = nullptr;
  const LONG opened = kBexleyAgent.open_key(key_index, &key);
  if (opened != ERROR_SUCCESS) return opened;
  const LONG read = RegQueryValueExW(key, value_name, nullptr, nullptr, buffer, length);
  RegCloseKey(key);
  return read;
}

MibValueRecord* GetServerMibRevision(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  if (request_type != SNMP_PDU_GET) return nullptr;
  return NewGroupRevisionValue(kBexleyAgent.open_key, kRevisionItems, item_id);
}

MibValueRecord* GetServerMibStats(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  if (request_type != SNMP_PDU_GET) return nullptr;
  for (const auto& item : kStatsItems) {
    if (item_id != item.condition_item && item_id != item.condition_item + 1) continue;
    return NewMibStatsValue(
        kBexleyAgent.open_key, item.key_index,
        item_id == item.condition_item ? MibStatsField::kCondition : MibStatsField::kNumber);
  }
  return nullptr;
}
