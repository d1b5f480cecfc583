// The revision and condition scalars that every storage group carries, read from the group's key.
#include "agents/drumlin/drumlin.h"
#include "agents/framework/answers.h"

namespace {

// Each row serves two neighbouring items, the major revision at the listed number and the minor at
// the next. The last two figures are the answers when the stored value can't be used, so with
// nothing stored item 300 gives 1 and item 301 gives 89.
constexpr GroupRevisionItem kRevisionItems[] = {
    {300, kDriveArrayKeyIndex, 1, 89},    {500, kScsiKeyIndex, 1, 43},
    {800, kStorageSystemKeyIndex, 1, 32}, {1400, kIdeKeyIndex, 1, 12},
    {1600, kFibreArrayKeyIndex, 1, 34},
};

struct StatsItem {
  UINT item;
  DWORD key_index;
  MibStatsField field;
};

// The storage system group has a condition item but no number item, so 803 goes unanswered.
constexpr StatsItem kStatsItems[] = {
    {302, kDriveArrayKeyIndex, MibStatsField::kCondition},
    {303, kDriveArrayKeyIndex, MibStatsField::kNumber},
    {502, kScsiKeyIndex, MibStatsField::kCondition},
    {503, kScsiKeyIndex, MibStatsField::kNumber},
    {808, kStorageSystemKeyIndex, MibStatsField::kCondition},
    {1402, kIdeKeyIndex, MibStatsField::kCondition},
    {1403, kIdeKeyIndex, MibStatsField::kNumber},
    {1602, kFibreArrayKeyIndex, MibStatsField::kCondition},
    {1603, kFibreArrayKeyIndex, MibStatsField::kNumber},
};

}  // namespace

MibValueRecord* GetMibRevision(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  if (request_type != SNMP_PDU_GET) return nullptr;
  return NewGroupRevisionValue(kDrumlinAgent.open_key, kRevisionItems, item_id);
}

// An item missing from the table gets no record at all, whereas GetMibRevision answers an unlisted
// item with 0.
MibValueRecord* GetMibStats(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  if (request_type != SNMP_PDU_GET) return nullptr;
  for (const StatsItem& item : kStatsItems) {
    if (item_id == item.item) return NewMibStatsValue(kDrumlinAgent.open_key, item.key_index, item.field);
  }
  return nullptr;
}
