// The storage agent's description tables: the group records under the root, the nodes of the
// storage groups' revision and condition objects, the table descriptors, the SET-command libraries and
// the key-name table.
#include "agents/framework/description.h"
#include "agents/drumlin/drive_array.h"
#include "agents/drumlin/drumlin.h"
#include "agents/drumlin/storage_groups.h"
#include "agents/drumlin/storage_traps.h"
#include "common/mib_store_keys.h"
#include "outside/mibutil/quenby/quenby.h"

namespace {

// Node OIDs relative to the group.
UINT kArc1[] = {1};
UINT kArc1_1_0[] = {1, 1, 0};
UINT kArc1_2_0[] = {1, 2, 0};
UINT kArc1_3_0[] = {1, 3, 0};
UINT kArc2[] = {2};
UINT kArc2_1[] = {2, 1};
UINT kArc2_1_4[] = {2, 1, 4};
UINT kArc2_1_4_1_0[] = {2, 1, 4, 1, 0};

// The fibre-array group with the revision, condition and overall-condition objects: tornel.16.1.1.0,
// 1.2.0, 1.3.0 and 2.1.4.1.0, items 1600 to 1603.
template <UINT G>
const MibNode kStorageGroupNodes[8] = {
    Interior(1, kArc1, &kStorageGroupNodes<G>[1]),
    Scalar(3, kArc1_1_0, GetMibRevision, G * 100, &kStorageGroupNodes<G>[2]),
    Scalar(3, kArc1_2_0, GetMibRevision, G * 100 + 1, &kStorageGroupNodes<G>[3]),
    Scalar(3, kArc1_3_0, GetMibStats, G * 100 + 2, &kStorageGroupNodes<G>[7]),
    Interior(1, kArc2, &kStorageGroupNodes<G>[7]),
    Interior(2, kArc2_1, &kStorageGroupNodes<G>[7]),
    Interior(3, kArc2_1_4, &kStorageGroupNodes<G>[7]),
    Scalar(5, kArc2_1_4_1_0, GetMibStats, G * 100 + 3, nullptr),
};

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
    {kStorageGroupNodes<16>,
     &kStorageGroupNodes<16>[1],
     8,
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
