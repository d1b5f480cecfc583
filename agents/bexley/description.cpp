// The server agent's description tables: the group records under the root (each server group has a
// node tree of its own), the table descriptors and the SET-command libraries.
#include "agents/framework/description.h"
#include "agents/bexley/bexley.h"
#include "agents/bexley/health.h"
#include "agents/bexley/rack.h"
#include "agents/bexley/remote_board.h"
#include "agents/bexley/server_traps.h"
#include "agents/bexley/std_equipment.h"
#include "agents/bexley/system_info.h"
#include "outside/mibutil/ravelin/ravelin.h"

namespace {

// The agent-revision table's entry OID, relative to its group.
UINT kArc2_1_4_2_1[] = {2, 1, 4, 2, 1};

// The root's one interior node.
const MibNode kRootNodes[1] = {Interior(0, nullptr, nullptr)};

constexpr MibGroupRecord Absent(UINT g) {
  return MibGroupRecord{nullptr, nullptr, 0, kMibGroupAbsent, {}, TornelGroupOid(g), 0, {}, {}};
}

// Until EnableServerMibGroups serves it, a group with nodes is registered but not enabled.
constexpr MibGroupRecord NotEnabled(const MibNode* nodes, UINT node_count, UINT g) {
  return MibGroupRecord{nodes, &nodes[1], node_count, kMibGroupNotEnabled, {}, TornelGroupOid(g), 0, {}, {}};
}

// The agent-revision table's descriptor: no rows ever, the loader touches nothing.
constexpr MibTableDescriptor AgentRevisionDescriptor(DWORD key_index) {
  return MibTableDescriptor{0,
                            -1,
                            {5, kArc2_1_4_2_1},
                            0,
                            0,
                            0,
                            nullptr,
                            LoadAgentRevisionTable,
                            GetAgentRevisionColumn,
                            nullptr,
                            key_index,
                            1,
                            5,
                            13};
}

}  // namespace

// Record 0 is the root (served, one interior node); the five server groups wait for their enabling;
// every other arc is absent.
MibGroupRecord g_bexley_groups[kBexleyGroupCount] = {
    {kRootNodes, nullptr, 1, kMibGroupServed, {}, TornelGroupOid(0), 0, {}, {}},
    NotEnabled(g_std_equipment_nodes.nodes, kStdEquipmentNodeCount, 1),
    NotEnabled(g_system_info_nodes.nodes, kSystemInfoNodeCount, 2),
    Absent(3),
    Absent(4),
    Absent(5),
    NotEnabled(g_health_nodes.nodes, kHealthNodeCount, 6),
    Absent(7),
    Absent(8),
    NotEnabled(g_remote_board_nodes.nodes, kRemoteBoardNodeCount, 9),
    Absent(10),
    Absent(11),
    Absent(12),
    Absent(13),
    Absent(14),
    Absent(15),
    Absent(16),
    Absent(17),
    Absent(18),
    Absent(19),
    Absent(20),
    Absent(21),
    NotEnabled(g_rack_nodes.nodes, kRackNodeCount, 22),
};

// The tables' descriptors. Entry 0 is a table like any other; only a table entry node names a
// descriptor, so a 0 on any other node names none. The agent-revision table has 19 (health), 22
// (standard equipment), 24 (system information) and 28 (remote-management board); its key index is
// never used. The groups fill in their tables' descriptors from their entry nodes when the library
// loads; 15 is declared by no node and stays empty.
MibTableDescriptor g_bexley_descriptors[kBexleyDescriptorCount] = {
    {},                                             // 0
    {},                                             // 1
    {},                                             // 2
    {},                                             // 3
    {},                                             // 4
    {},                                             // 5
    {},                                             // 6
    {},                                             // 7
    {},                                             // 8
    {},                                             // 9
    {},                                             // 10
    {},                                             // 11
    {},                                             // 12
    {},                                             // 13
    {},                                             // 14
    {},                                             // 15
    {},                                             // 16
    {},                                             // 17
    {},                                             // 18
    AgentRevisionDescriptor(kSystemInfoKeyIndex),   // 19
    {},                                             // 20
    {},                                             // 21
    AgentRevisionDescriptor(kSystemInfoKeyIndex),   // 22
    {},                                             // 23
    AgentRevisionDescriptor(kSystemInfoKeyIndex),   // 24
    {},                                             // 25
    {},                                             // 26
    {},                                             // 27
    AgentRevisionDescriptor(kRemoteBoardKeyIndex),  // 28
    {},                                             // 29
    {},                                             // 30
    {},                                             // 31
    {},                                             // 32
    {},                                             // 33
    {},                                             // 34
    {},                                             // 35
    {},                                             // 36
    {},                                             // 37
    {},                                             // 38
    {},                                             // 39
    {},                                             // 40
    {},                                             // 41
    {},                                             // 42
    {},                                             // 43
    {},                                             // 44
    {},                                             // 45
    {},                                             // 46
    {},                                             // 47
    {},                                             // 48
    {},                                             // 49
    {},                                             // 50
    {},                                             // 51
    {},                                             // 52
    {},                                             // 53
    {},                                             // 54
    {},                                             // 55
    {},                                             // 56
    {},                                             // 57
    {},                                             // 58
    {},                                             // 59
    {},                                             // 60
    {},                                             // 61
    {},                                             // 62
    {},                                             // 63
    {},                                             // 64
    {},                                             // 65
    {},                                             // 66
    {},                                             // 67
    {},                                             // 68
};

// The SET-command libraries of the server groups, then an empty record.
MibSetLibrary g_bexley_set_libraries[kBexleySetLibraryCount] = {
    {"fernlea.dll", nullptr, 0, {}},
    {"morvane.dll", nullptr, 0, {}},
    {"ockley.dll", nullptr, 0, {}},
    {},
};

AgentState g_bexley;

const AgentDescription kBexleyAgent = {
    kBexleyEnginePath,
    kBexleyEnginePathRoom,
    kBexleySettingsKey,
    /*reads_sets_enabled=*/true,
    /*reads_timeout=*/false,  // read by EnableServerMibGroups
    g_bexley_groups,
    kBexleyGroupCount,
    g_bexley_descriptors,
    kBexleyDescriptorCount,
    /*first_region=*/kStdEquipmentArc,
    /*next_region_index=*/kStdEquipmentArc + 1,
    EnableServerMibGroups,
    openKey,
    KpzMgmtReportError,
    &kBexleyTrapPipeline,
};
