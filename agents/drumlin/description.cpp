// The storage agent's description tables: the group records under the root (each storage group's
// nodes are its own file's), the table descriptors, the SET-command libraries and the key-name table.
#include "agents/framework/description.h"
#include "agents/drumlin/drive_array.h"
#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/fibre_array.h"
#include "agents/drumlin/storage_groups.h"
#include "agents/drumlin/storage_traps.h"
#include "common/mib_store_keys.h"
#include "outside/mibutil/quenby/quenby.h"

namespace {

// The root's one interior node.
const MibNode kRootNodes[1] = {Interior(0, nullptr, nullptr)};

}  // namespace

// Record 0 is the root (served, one interior node); the storage groups wait for their enabling;
// every other arc is absent.
MibGroupRecord g_drumlin_groups[kDrumlinGroupCount] = {
    {kRootNodes, nullptr, 1, kMibGroupServed, {}, TornelGroupOid(0), 0, {}, {}},
    {nullptr, nullptr, 0, kMibGroupAbsent, {}, TornelGroupOid(1), 0, {}, {}},
    {nullptr, nullptr, 0, kMibGroupAbsent, {}, TornelGroupOid(2), 0, {}, {}},
    {kDriveArrayNodes,
     &kDriveArrayNodes[1],
     kDriveArrayNodeCount,
     kMibGroupNotEnabled,
     {},
     TornelGroupOid(3),
     0,
     {},
     {}},
    {nullptr, nullptr, 0, kMibGroupAbsent, {}, TornelGroupOid(4), 0, {}, {}},
    {g_scsi_nodes.nodes,
     &g_scsi_nodes.nodes[1],
     kScsiNodeCount,
     kMibGroupNotEnabled,
     {},
     TornelGroupOid(5),
     0,
     {},
     {}},
    {nullptr, nullptr, 0, kMibGroupAbsent, {}, TornelGroupOid(6), 0, {}, {}},
    {nullptr, nullptr, 0, kMibGroupAbsent, {}, TornelGroupOid(7), 0, {}, {}},
    {g_storage_system_nodes.nodes,
     &g_storage_system_nodes.nodes[1],
     kStorageSystemNodeCount,
     kMibGroupNotEnabled,
     {},
     TornelGroupOid(8),
     0,
     {},
     {}},
    {nullptr, nullptr, 0, kMibGroupAbsent, {}, TornelGroupOid(9), 0, {}, {}},
    {nullptr, nullptr, 0, kMibGroupAbsent, {}, TornelGroupOid(10), 0, {}, {}},
    {nullptr, nullptr, 0, kMibGroupAbsent, {}, TornelGroupOid(11), 0, {}, {}},
    {nullptr, nullptr, 0, kMibGroupAbsent, {}, TornelGroupOid(12), 0, {}, {}},
    {nullptr, nullptr, 0, kMibGroupAbsent, {}, TornelGroupOid(13), 0, {}, {}},
    {g_ide_nodes.nodes,
     &g_ide_nodes.nodes[1],
     kIdeNodeCount,
     kMibGroupNotEnabled,
     {},
     TornelGroupOid(14),
     0,
     {},
     {}},
    {nullptr, nullptr, 0, kMibGroupAbsent, {}, TornelGroupOid(15), 0, {}, {}},
    {g_fibre_array_nodes.nodes,
     &g_fibre_array_nodes.nodes[1],
     kFibreArrayNodeCount,
     kMibGroupNotEnabled,
     {},
     TornelGroupOid(16),
     0,
     {},
     {}},
    {nullptr, nullptr, 0, kMibGroupAbsent, {}, TornelGroupOid(17), 0, {}, {}},
};

// The tables' descriptors: filled in by the groups' tables. Entry 0 is a table like any other (the
// drive-array controller table); only a table entry node names a descriptor, so a 0 on any other node
// names none.
MibTableDescriptor g_drumlin_descriptors[kDrumlinDescriptorCount] = {};

// The SET-command libraries: drive-array tables, fibre-array tables, then an empty record.
MibSetLibrary g_drumlin_set_libraries[kDrumlinSetLibraryCount] = {
    {"halwick.dll", nullptr, 0, {}},
    {"brisco.dll", nullptr, 0, {}},
    {},
};

constinit const MibKeyNameTable kDrumlinKeyNames = MakeMibKeyNameTable(kMibKeyNames);

AgentState g_drumlin;

const AgentDescription kDrumlinAgent = {
    kDrumlinEnginePath,
    kDrumlinEnginePathRoom,
    kDrumlinSettingsKey,
    /*reads_sets_enabled=*/true,
    /*reads_timeout=*/true,
    g_drumlin_groups,
    kDrumlinGroupCount,
    g_drumlin_descriptors,
    kDrumlinDescriptorCount,
    /*first_region=*/kDriveArrayArc,
    /*next_region_index=*/5,
    EnableMibGroups,
    openKey,
    KpzMgmtReportError,
    &kDrumlinTrapPipeline,
};

UINT EnableMibGroups() {
  for (UINT arc : {kDriveArrayArc, kIdeArc, kStorageSystemArc, kScsiArc, kFibreArrayArc})
    g_drumlin_groups[arc].state = kMibGroupServed;
  return 0;
}

UINT InitMibGroups() {
  return InitServedGroups(kDrumlinAgent, g_drumlin);
}
