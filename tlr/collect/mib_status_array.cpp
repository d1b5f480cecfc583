/*
 * Folds the collector table into two byte arrays in a single pass and publishes them as octet
 * strings. Each listed collector fills the four-byte entry its group number selects, may raise the
 * overall condition, and sets a condition byte if its group has one. The header is written after
 * the pass, because the overall condition is known only then.
 */
#include "tlr/collect/mib_status_array.h"

#include <algorithm>

#include "tlr/collect/collector_table.h"
#include "tlr/collect/data_collector.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"

namespace {

// Entry 0 of the status array: {1, overall condition, 10, 0}.
constexpr BYTE kStatusHeaderFirst = 1;
constexpr BYTE kStatusHeaderThird = 10;

// The byte of the condition array that holds a group's condition, or -1.
int ConditionArrayByte(INT group) {
  switch (group) {
    case 5:  // SCSI
      return 10;
    case 14:  // IDE
      return 12;
    case 16:  // Fibre Channel
      return 13;
    case 18:  // NIC
      return 14;
    case 169:  // iSCSI
      return 18;
    default:
      return -1;
  }
}

}  // namespace

MibStatusArrays BuildMibStatusArrays(DATACOLLECTOR* const* table) {
  // Zeroed, so a group without a listed collector reads as four zero bytes.
  MibStatusArrays arrays{};
  BYTE overall = kConditionOther;
  INT highest = 0;
  for (DATACOLLECTOR* const* entry = table; *entry != nullptr; ++entry) {
    const DATACOLLECTOR& collector = **entry;
    if (collector.IsEnabled() == 0 || collector.group == 0) continue;
    // A group number without room in the published array can't be listed.
    if (collector.group < 0 || collector.group > kMibStatusMaxGroup) continue;
    const INT group = collector.group;
    highest = std::max(highest, group);
    // Group 18 writes bytes 72 to 75. If two collectors share a group, the later one overwrites
    // the entry, while the overall condition keeps the higher value.
    BYTE* item = arrays.status + 4 * static_cast<std::size_t>(group);
    item[0] = collector.flags;
    item[1] = collector.condition;
    item[2] = collector.revMajor;
    item[3] = collector.revMinor;
    overall = std::max(overall, collector.condition);
    if (const int at = ConditionArrayByte(group); at >= 0) arrays.condition[at] = collector.condition;
  }
  arrays.status[0] = kStatusHeaderFirst;
  arrays.status[1] = overall;
  arrays.status[2] = kStatusHeaderThird;
  arrays.status[3] = 0;
  // Ends the array after the highest listed group: 18 gives 76 bytes, no group gives the 4 header
  // bytes.
  arrays.status_length = 4 * static_cast<std::size_t>(highest) + 4;
  return arrays;
}

void UpdateMibStatusArray(MIBTREE* snapshot) {
  const MibStatusArrays arrays = BuildMibStatusArrays(GetCollectorTable());
  MIBSCALARS scalars(snapshot);
  if (!scalars.Open(TornelOid({11, 2, 10}), false)) return;
  scalars.SetOctets(1, static_cast<DWORD>(arrays.status_length), arrays.status);
  scalars.SetOctets(7, static_cast<DWORD>(kMibConditionArraySize), arrays.condition);
}
