// The `tlr` program's collectors: one static object each, in the order of kCollectorConfigs. They
// live here, in the program and not in tlr_core, because constructing some of them starts threads;
// the program installs the table before the service starts.
#include "tlr/program_collectors.h"

#include "tlr/collect/collector_table.h"
#include "tlr/system/nic_collector.h"

namespace {

// The NIC group (position 9 of 10, between KPZISCSI and MIB-2): building it starts the thread that
// hosts the network adapter collector.
KPZNICDataCollector g_NicCollector;

// Collectors join as they are built, in the order of kCollectorConfigs.
DATACOLLECTOR* const g_DataCollectors[] = {
    &g_NicCollector,
    nullptr,
};

}  // namespace

void InstallProgramCollectors() {
  SetCollectorTable(g_DataCollectors);
}
