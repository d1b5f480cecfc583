// The `tlr` program's collectors: one static object each, in the order of kCollectorConfigs. They
// live here, in the program and not in tlr_core, because constructing some of them starts threads;
// the program installs the table before the service starts.
#include "tlr/program_collectors.h"

#include "tlr/collect/collector_table.h"
#include "tlr/storage/fca_collector.h"
#include "tlr/storage/ide_collector.h"
#include "tlr/storage/iscsi_collector.h"
#include "tlr/storage/sas_collector.h"
#include "tlr/system/host_collector.h"
#include "tlr/system/mib2_collector.h"
#include "tlr/system/nic_collector.h"
#include "tlr/system/os_management.h"
#include "tlr/system/std_equipment.h"

namespace {

KPZSTDEQDataCollector g_KPZSTDEQ;
// The host collector's constructor starts its five monitor threads.
KPZHOSTDataCollector g_host_collector;
// The SCSI group head runs before the SAS collector, which raises the head's condition.
KPZSCSIDataCollector g_scsi_collector;
KPZSASDataCollector g_sas_collector(&g_scsi_collector);
// Building the IDE group finds the IDE controllers and their disks, once.
KPZIDEDataCollector g_ide_collector;
KPZFCADataCollector g_fca_collector;
KPZWINOSMGMTDataCollector g_os_management_collector;
KPZiSCSIDataCollector g_iscsi_collector;
// Building the NIC group starts the thread that hosts the network adapter collector.
KPZNICDataCollector g_NicCollector;
MIB2DataCollector g_Mib2Collector;

// Collectors join as they are built, in the order of kCollectorConfigs.
DATACOLLECTOR* const g_DataCollectors[] = {
    &g_KPZSTDEQ,      &g_host_collector,          &g_scsi_collector,  &g_sas_collector, &g_ide_collector,
    &g_fca_collector, &g_os_management_collector, &g_iscsi_collector, &g_NicCollector,  &g_Mib2Collector,
    nullptr,
};

}  // namespace

void InstallProgramCollectors() {
  SetCollectorTable(g_DataCollectors);
}
