// The iSCSI group's scalars: the revision 1.3, and the condition from the group key's "MibStats".
#include "agents/brackley/brackley.h"
#include "agents/framework/answers.h"

MibValueRecord* GetIscsiRevision(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  if (request_type != SNMP_PDU_GET) return nullptr;
  // The store's RevMajor and RevMinor are not read.
  switch (item_id) {
    case kItemIscsiRevMajor:
      return NewIntegerValue(kIscsiRevMajor);
    case kItemIscsiRevMinor:
      return NewIntegerValue(kIscsiRevMinor);
    default:
      return nullptr;
  }
}

MibValueRecord* GetIscsiStatsScalar(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  if (request_type != SNMP_PDU_GET) return nullptr;
  switch (item_id) {
    case kItemIscsiCondition:
      return NewMibStatsValue(kBrackleyAgent.open_key, kIscsiGroupKeyIndex, MibStatsField::kCondition);
    case kItemIscsiPollInterval:
      return NewMibStatsValue(kBrackleyAgent.open_key, kIscsiGroupKeyIndex, MibStatsField::kNumber);
    default:
      return nullptr;
  }
}
