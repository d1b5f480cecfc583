// The `tlr` program's collectors: one static object each, in the order of kCollectorConfigs. They
// live here, in the program and not in tlr_core, because constructing some of them starts threads;
// the program installs the table before the service starts.
#include "tlr/program_collectors.h"

#include "tlr/collect/collector_table.h"
#include "tlr/system/host_collector.h"
#include "tlr/system/os_management.h"

namespace {

KPZHOSTDataCollector g_host_collector;
KPZWINOSMGMTDataCollector g_os_management_collector;

// Collectors join as they are built, in the order of kCollectorConfigs.
DATACOLLECTOR* const g_DataCollectors[] = {
    &g_host_collector,
    &g_os_management_collector,
    nullptr,
};

}  // namespace

void InstallProgramCollectors() {
  SetCollectorTable(g_DataCollectors);
}
