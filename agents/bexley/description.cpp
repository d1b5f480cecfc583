// The server agent's description tables: the group records under the root, the nodes of the server
// groups' revision and condition objects and of the agent-revision table, the table descriptors and
// the SET-command libraries.
#include "agents/bexley/bexley.h"
#include "agents/bexley/server_traps.h"
#include "outside/mibutil/ravelin/ravelin.h"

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
UINT kArc2_1_4_2[] = {2, 1, 4, 2};
UINT kArc2_1_4_2_1[] = {2, 1, 4, 2, 1};

constexpr MibNode Interior(UINT length, UINT* arcs, const MibNode* next, UINT item_id = 0,
                           UINT descriptor = 0) {
  return MibNode{{length, arcs}, kMibNodeInterior, 0, 0, 0, 0, nullptr, item_id, descriptor, next};
}

constexpr MibNode Scalar(UINT length, UINT* arcs, MibScalarHandler handler, UINT item_id,
                         const MibNode* next) {
  return MibNode{{length, arcs}, ASN_INTEGER, 0, 0, 1, 0, handler, item_id, 0, next};
}

constexpr MibNode TableEntry(UINT length, UINT* arcs, UINT item_id, UINT descriptor, const MibNode* next) {
  return MibNode{{length, arcs}, kMibNodeTableEntry, 0, 0, 0, 0, nullptr, item_id, descriptor, next};
}

// A group with the revision and condition objects (items g*100 + 0..3; the health group's 6000..6003)
// and the agent-revision table (items +4, +5) under 2.1.4.2.
template <UINT Base, UINT Descriptor>
const MibNode kRevisionGroupNodes[10] = {
    Interior(1, kArc1, &kRevisionGroupNodes<Base, Descriptor>[1]),
    Scalar(3, kArc1_1_0, GetServerMibRevision, Base, &kRevisionGroupNodes<Base, Descriptor>[2]),
    Scalar(3, kArc1_2_0, GetServerMibRevision, Base + 1, &kRevisionGroupNodes<Base, Descriptor>[3]),
    Scalar(3, kArc1_3_0, GetServerMibStats, Base + 2, &kRevisionGroupNodes<Base, Descriptor>[7]),
    Interior(1, kArc2, &kRevisionGroupNodes<Base, Descriptor>[7]),
    Interior(2, kArc2_1, &kRevisionGroupNodes<Base, Descriptor>[7]),
    Interior(3, kArc2_1_4, &kRevisionGroupNodes<Base, Descriptor>[7]),
    Scalar(5, kArc2_1_4_1_0, GetServerMibStats, Base + 3, &kRevisionGroupNodes<Base, Descriptor>[9]),
    Interior(4, kArc2_1_4_2, &kRevisionGroupNodes<Base, Descriptor>[9], Base + 4, Descriptor),
    TableEntry(5, kArc2_1_4_2_1, Base + 5, Descriptor, nullptr),
};

// The rack group: the revision and condition objects only (items 2200..2203).
const MibNode kRackNodes[8] = {
    Interior(1, kArc1, &kRackNodes[1]),
    Scalar(3, kArc1_1_0, GetServerMibRevision, 2200, &kRackNodes[2]),
    Scalar(3, kArc1_2_0, GetServerMibRevision, 2201, &kRackNodes[3]),
    Scalar(3, kArc1_3_0, GetServerMibStats, 2202, &kRackNodes[7]),
    Interior(1, kArc2, &kRackNodes[7]),
    Interior(2, kArc2_1, &kRackNodes[7]),
    Interior(3, kArc2_1_4, &kRackNodes[7]),
    Scalar(5, kArc2_1_4_1_0, GetServerMibStats, 2203, nullptr),
};

// The root's one interior node.
const MibNode kRootNodes[1] = {Interior(0, nullptr, nullptr)};

// Group OIDs: the root, then tornel.g.
UINT kGroupOid0[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
UINT kGroupOid1[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 1};
UINT kGroupOid2[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 2};
UINT kGroupOid3[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 3};
UINT kGroupOid4[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 4};
UINT kGroupOid5[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 5};
UINT kGroupOid6[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 6};
UINT kGroupOid7[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 7};
UINT kGroupOid8[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 8};
UINT kGroupOid9[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 9};
UINT kGroupOid10[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 10};
UINT kGroupOid11[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 11};
UINT kGroupOid12[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 12};
UINT kGroupOid13[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 13};
UINT kGroupOid14[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 14};
UINT kGroupOid15[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 15};
UINT kGroupOid16[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 16};
UINT kGroupOid17[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 17};
UINT kGroupOid18[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 18};
UINT kGroupOid19[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 19};
UINT kGroupOid20[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 20};
UINT kGroupOid21[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 21};
UINT kGroupOid22[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 22};

constexpr MibGroupRecord Absent(UINT* oid) {
  return MibGroupRecord{nullptr, nullptr, 0, kMibGroupAbsent, {}, {8, oid}, 0, {}, {}};
}

// Until EnableServerMibGroups serves it, a group with nodes is registered but not enabled.
constexpr MibGroupRecord NotEnabled(const MibNode* nodes, UINT node_count, UINT* oid) {
  return MibGroupRecord{nodes, &nodes[1], node_count, kMibGroupNotEnabled, {}, {8, oid}, 0, {}, {}};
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
    {kRootNodes, nullptr, 1, kMibGroupServed, {}, {7, kGroupOid0}, 0, {}, {}},
    NotEnabled(kRevisionGroupNodes<100, kStdEquipmentRevisionDescriptor>, 10, kGroupOid1),
    NotEnabled(kRevisionGroupNodes<200, kSystemInfoRevisionDescriptor>, 10, kGroupOid2),
    Absent(kGroupOid3),
    Absent(kGroupOid4),
    Absent(kGroupOid5),
    NotEnabled(kRevisionGroupNodes<6000, kHealthRevisionDescriptor>, 10, kGroupOid6),
    Absent(kGroupOid7),
    Absent(kGroupOid8),
    NotEnabled(kRevisionGroupNodes<900, kRemoteBoardRevisionDescriptor>, 10, kGroupOid9),
    Absent(kGroupOid10),
    Absent(kGroupOid11),
    Absent(kGroupOid12),
    Absent(kGroupOid13),
    Absent(kGroupOid14),
    Absent(kGroupOid15),
    Absent(kGroupOid16),
    Absent(kGroupOid17),
    Absent(kGroupOid18),
    Absent(kGroupOid19),
    Absent(kGroupOid20),
    Absent(kGroupOid21),
    NotEnabled(kRackNodes, 8, kGroupOid22),
};

// The tables' descriptors, filled in by the groups' tables; entry 0 stands for "no table". The
// agent-revision table has 19 (health), 22 (standard equipment), 24 (system information) and 28
// (remote-management board); its key index is never used.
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
