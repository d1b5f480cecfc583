// The collector table: the collectors in the order they run, and the configuration of each group
// (name, MIB group, revision, Enable flag, interval value and default interval).
#pragma once

#include <string_view>

#include "platform/base/types.h"
#include "tlr/collect/data_collector.h"
#include "tlr/service/parameters.h"

// The configuration of one collector, in run order. Collectors take their constructor arguments from
// here; the interval re-read takes the default from here.
struct COLLECTOR_CONFIG {
  const WCHAR* name;  // also the suffix of the interval value "PollInterval_<name>"
  INT group;          // MIB group arc under the enterprise root (0: none)
  BYTE revMajor;
  BYTE revMinor;
  DWORD TLR_PARAMETERS::*enableFlag;  // the Enable flag among the Parameters
  DWORD defaultInterval;              // seconds
};

inline constexpr int kCollectorConfigCount = 10;
extern const COLLECTOR_CONFIG kCollectorConfigs[kCollectorConfigCount];

// Collector names compare ignoring case (ASCII letters).
bool CollectorNameEquals(std::u16string_view a, std::u16string_view b);

// The row whose name equals `name` ignoring case (ASCII), or null.
const COLLECTOR_CONFIG* FindCollectorConfig(std::u16string_view name);

// The Enable flag of a row, for the collector's constructor:
//   DATACOLLECTOR(row.name, row.group, row.revMajor, row.revMinor, CollectorEnableFlag(row))
inline const DWORD* CollectorEnableFlag(const COLLECTOR_CONFIG& config) {
  return &(g_Parameters.*config.enableFlag);
}

// The program's collector table: null-terminated, in the order of kCollectorConfigs. Collectors join it
// as they are built.
extern DATACOLLECTOR* const g_DataCollectors[];

// The table the scheduler runs: g_DataCollectors unless a test installed its own.
DATACOLLECTOR* const* GetCollectorTable();
// Installs a null-terminated table of test collectors (null: back to g_DataCollectors). Only while no
// "Data Collection" thread runs.
void SetCollectorTableForTesting(DATACOLLECTOR* const* table);
