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

// The table the scheduler runs: null-terminated, in the order of kCollectorConfigs. Empty until a
// program installs its own. The collectors are static objects of the `tlr` program
// (tlr/program_collectors.cpp), not of tlr_core: their constructors start threads, and tests and
// tools that link the library must not get them.
DATACOLLECTOR* const* GetCollectorTable();
// Installs a null-terminated table (null: back to the empty one). Only while no "Data Collection"
// thread runs: the program at entry, tests around each case.
void SetCollectorTable(DATACOLLECTOR* const* table);
