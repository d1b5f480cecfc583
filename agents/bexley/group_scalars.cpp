// The revision and condition scalars of the server groups, read from the group's key, and the
// one-value reader the server groups' scalars share.
#include <cstdint>

#include "agents/bexley/bexley.h"
#include "agents/framework/answers.h"
#include "common/mib_store.h"
#include "common/records/mib_stats_record.h"
#include "platform/base/errors.h"

namespace {

struct RevisionItem {
  UINT major_item;  // the minor item is the next id
  DWORD key_index;
  LONG default_major;
  LONG default_minor;
};

constexpr RevisionItem kRevisionItems[] = {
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

MibValueRecord* GetServerMibRevision(UINT request_type, UINT item_id) {
  if (request_type != SNMP_PDU_GET) return nullptr;
  for (const RevisionItem& item : kRevisionItems) {
    if (item_id != item.major_item && item_id != item.major_item + 1) continue;
    const bool major = item_id == item.major_item;
    // Only a 4-byte REG_DWORD is a revision; anything else answers the default.
    DWORD value = 0;
    if (ReadStoreDword(kBexleyAgent.open_key, item.key_index, major ? kRevMajorValue : kRevMinorValue,
                       &value))
      return NewIntegerValue(static_cast<LONG>(value));
    return NewIntegerValue(major ? item.default_major : item.default_minor);
  }
  return NewIntegerValue(0);
}

MibValueRecord* GetServerMibStats(UINT request_type, UINT item_id) {
  if (request_type != SNMP_PDU_GET) return nullptr;
  for (const auto& item : kStatsItems) {
    if (item_id != item.condition_item && item_id != item.condition_item + 1) continue;
    // Only a whole 6-byte REG_BINARY is read: a shorter one has no bytes to answer.
    BYTE stats[mib_stats_record::kSize] = {};
    if (!ReadStoreBinary(kBexleyAgent.open_key, item.key_index, kMibStatsValue, stats, sizeof(stats)))
      return nullptr;
    if (item_id == item.condition_item) return NewIntegerValue(stats[mib_stats_record::kConditionOffset]);
    std::uint32_t number = 0;
    for (int i = 3; i >= 0; --i)
      number = (number << 8) | stats[mib_stats_record::kNumberOffset + i];
    return NewIntegerValue(static_cast<LONG>(number));
  }
  return nullptr;
}
