// The revision and condition scalars that every storage group carries, read from the group's key.
#include <cstring>

#include "agents/drumlin/drumlin.h"
#include "agents/framework/answers.h"
#include "common/mib_store.h"
#include "common/records/mib_stats_record.h"

namespace {

struct RevisionItem {
  UINT major_item;  // the minor item is the next id
  DWORD key_index;
  LONG default_major;
  LONG default_minor;
};

constexpr RevisionItem kRevisionItems[] = {
    {300, kDriveArrayKeyIndex, 1, 89},    {500, kScsiKeyIndex, 1, 43},
    {800, kStorageSystemKeyIndex, 1, 32}, {1400, kIdeKeyIndex, 1, 12},
    {1600, kFibreArrayKeyIndex, 1, 34},
};

enum class StatsField { kCondition, kNumber };

struct StatsItem {
  UINT item;
  DWORD key_index;
  StatsField field;
};

constexpr StatsItem kStatsItems[] = {
    {302, kDriveArrayKeyIndex, StatsField::kCondition},
    {303, kDriveArrayKeyIndex, StatsField::kNumber},
    {502, kScsiKeyIndex, StatsField::kCondition},
    {503, kScsiKeyIndex, StatsField::kNumber},
    {808, kStorageSystemKeyIndex, StatsField::kCondition},
    {1402, kIdeKeyIndex, StatsField::kCondition},
    {1403, kIdeKeyIndex, StatsField::kNumber},
    {1602, kFibreArrayKeyIndex, StatsField::kCondition},
    {1603, kFibreArrayKeyIndex, StatsField::kNumber},
};

}  // namespace

MibValueRecord* GetMibRevision(UINT request_type, UINT item_id) {
  if (request_type != SNMP_PDU_GET) return nullptr;
  for (const RevisionItem& item : kRevisionItems) {
    if (item_id != item.major_item && item_id != item.major_item + 1) continue;
    const bool major = item_id == item.major_item;
    DWORD value = 0;
    if (ReadStoreDword(kDrumlinAgent.open_key, item.key_index, major ? kRevMajorValue : kRevMinorValue,
                       &value))
      return NewIntegerValue(static_cast<LONG>(value));
    return NewIntegerValue(major ? item.default_major : item.default_minor);
  }
  return NewIntegerValue(0);
}

MibValueRecord* GetMibStats(UINT request_type, UINT item_id) {
  if (request_type != SNMP_PDU_GET) return nullptr;
  for (const StatsItem& item : kStatsItems) {
    if (item_id != item.item) continue;
    // Only a whole 6-byte value is read: a shorter one has no bytes to answer.
    BYTE stats[mib_stats_record::kSize] = {};
    if (!ReadStoreBinary(kDrumlinAgent.open_key, item.key_index, kMibStatsValue, stats, sizeof(stats)))
      return nullptr;
    if (item.field == StatsField::kCondition)
      return NewIntegerValue(stats[mib_stats_record::kConditionOffset]);
    std::uint32_t number = 0;
    for (int i = 3; i >= 0; --i)
      number = (number << 8) | stats[mib_stats_record::kNumberOffset + i];
    return NewIntegerValue(static_cast<LONG>(number));
  }
  return nullptr;
}
