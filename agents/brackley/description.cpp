// The iSCSI agent's description tables: the three group records of tornel.169, the 36 nodes of the
// iSCSI group, the twelve table descriptors, and the agent's description for the framework.
#include "agents/framework/description.h"
#include "agents/brackley/brackley.h"
#include "outside/mibutil/quenby/quenby.h"

namespace {

// tornel.169, the OID of all three records (beyond the framework's rows of tornel.g).
UINT kIscsiGroupIds[kTornelRootLength + 1] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, kIscsiGroupArc};

constexpr AsnObjectIdentifier IscsiGroupOid() {
  return AsnObjectIdentifier{kTornelRootLength + 1, kIscsiGroupIds};
}

// Node OIDs relative to the group.
UINT kArc1[] = {1};
UINT kArc1_1_0[] = {1, 1, 0};
UINT kArc1_2_0[] = {1, 2, 0};
UINT kArc1_3_0[] = {1, 3, 0};
UINT kArc2[] = {2};
UINT kArc2_2[] = {2, 2};
UINT kArc2_3[] = {2, 3};
UINT kArc2_5[] = {2, 5};
UINT kArc2_6[] = {2, 6};
UINT kArc2_9[] = {2, 9};
UINT kArc2_11[] = {2, 11};
UINT kArc2_12[] = {2, 12};

// The table node 2.a.b and entry node 2.a.b.1 of each table, in descriptor order.
UINT kTableArcs[kIscsiTableCount][3] = {{2, 2, 1}, {2, 2, 2}, {2, 3, 1},  {2, 5, 1},  {2, 6, 1},  {2, 9, 1},
                                        {2, 9, 2}, {2, 9, 3}, {2, 11, 1}, {2, 11, 2}, {2, 11, 3}, {2, 12, 1}};
UINT kEntryArcs[kIscsiTableCount][4] = {{2, 2, 1, 1},  {2, 2, 2, 1},  {2, 3, 1, 1},  {2, 5, 1, 1},
                                        {2, 6, 1, 1},  {2, 9, 1, 1},  {2, 9, 2, 1},  {2, 9, 3, 1},
                                        {2, 11, 1, 1}, {2, 11, 2, 1}, {2, 11, 3, 1}, {2, 12, 1, 1}};

// Where each table's entry node stands in the node array (its table node is right before it).
constexpr UINT kEntryPosition[kIscsiTableCount] = {7, 9, 12, 15, 18, 21, 23, 25, 28, 30, 32, 35};

constexpr const MibNode* Entry(UINT table) {
  return table < kIscsiTableCount ? &kIscsiNodes[kEntryPosition[table]] : nullptr;
}

// Table t: its table node (item 2t + 5) and entry node (item 2t + 6), which leads to the next table's
// entry; the last leads nowhere.
constexpr MibNode TableNode(UINT t) {
  return Interior(3, kTableArcs[t], Entry(t), 2 * t + 5, t);
}
constexpr MibNode EntryNode(UINT t) {
  return TableEntry(4, kEntryArcs[t], 2 * t + 6, t, Entry(t + 1));
}

// Records 0 and 1: one interior node with an empty relative OID.
const MibNode kPlaceholderNodes[1] = {Interior(0, nullptr, nullptr)};

// A table's descriptor: flag words 1, never loaded, no rows, no set handler; the entry OID is the
// group's 8 arcs and the entry's 4.
MibTableDescriptor Descriptor(UINT t) {
  const ServedColumnTable& table = kIscsiTables[t];
  MibTableDescriptor d{};
  d.cache_mode = 1;
  d.entry_oid = {4, kEntryArcs[t]};
  d.loader = table.load;
  d.get = table.get;
  d.key_index = table.columns->key_index;
  d.one = 1;
  d.highest_column = table.columns->highest_column;
  d.full_entry_oid_length = kTornelRootLength + 1 + 4;
  return d;
}

}  // namespace

const MibNode kIscsiNodes[kIscsiNodeCount] = {
    Interior(1, kArc1, &kIscsiNodes[1]),                                          // 0: 1
    Scalar(3, kArc1_1_0, GetIscsiRevision, kItemIscsiRevMajor, &kIscsiNodes[2]),  // 1: 1.1.0
    Scalar(3, kArc1_2_0, GetIscsiRevision, kItemIscsiRevMinor, &kIscsiNodes[3]),  // 2: 1.2.0
    Scalar(3, kArc1_3_0, GetIscsiStatsScalar, kItemIscsiCondition, Entry(0)),     // 3: 1.3.0
    Interior(1, kArc2, Entry(0)),                                                 // 4: 2
    Interior(2, kArc2_2, Entry(0)),                                               // 5: 2.2
    TableNode(0),                                                                 // 6: 2.2.1
    EntryNode(0),                                                                 // 7
    TableNode(1),                                                                 // 8: 2.2.2
    EntryNode(1),                                                                 // 9
    Interior(2, kArc2_3, Entry(2)),                                               // 10: 2.3
    TableNode(2),                                                                 // 11: 2.3.1
    EntryNode(2),                                                                 // 12
    Interior(2, kArc2_5, Entry(3)),                                               // 13: 2.5
    TableNode(3),                                                                 // 14: 2.5.1
    EntryNode(3),                                                                 // 15
    Interior(2, kArc2_6, Entry(4)),                                               // 16: 2.6
    TableNode(4),                                                                 // 17: 2.6.1
    EntryNode(4),                                                                 // 18
    Interior(2, kArc2_9, Entry(5)),                                               // 19: 2.9
    TableNode(5),                                                                 // 20: 2.9.1
    EntryNode(5),                                                                 // 21
    TableNode(6),                                                                 // 22: 2.9.2
    EntryNode(6),                                                                 // 23
    TableNode(7),                                                                 // 24: 2.9.3
    EntryNode(7),                                                                 // 25
    Interior(2, kArc2_11, Entry(8)),                                              // 26: 2.11
    TableNode(8),                                                                 // 27: 2.11.1
    EntryNode(8),                                                                 // 28
    TableNode(9),                                                                 // 29: 2.11.2
    EntryNode(9),                                                                 // 30
    TableNode(10),                                                                // 31: 2.11.3
    EntryNode(10),                                                                // 32
    Interior(2, kArc2_12, Entry(11)),                                             // 33: 2.12
    TableNode(11),                                                                // 34: 2.12.1
    EntryNode(11),                                                                // 35
};

// Records 0 and 1 are placeholders (record 1 is handed to InitGroup too); the iSCSI group waits for
// EnableIscsiGroup.
MibGroupRecord g_brackley_groups[kBrackleyGroupCount] = {
    {kPlaceholderNodes, nullptr, 1, kMibGroupServed, {}, IscsiGroupOid(), 0, {}, {}},
    {kPlaceholderNodes, nullptr, 1, kMibGroupServed, {}, IscsiGroupOid(), 0, {}, {}},
    {kIscsiNodes, &kIscsiNodes[1], kIscsiNodeCount, kMibGroupNotEnabled, {}, IscsiGroupOid(), 0, {}, {}},
};

// Aligned to 8 bytes, so that the row arrays' pointers sit where a leak checker sees them.
alignas(8) MibTableDescriptor g_brackley_descriptors[kIscsiTableCount] = {
    Descriptor(0), Descriptor(1), Descriptor(2), Descriptor(3), Descriptor(4),  Descriptor(5),
    Descriptor(6), Descriptor(7), Descriptor(8), Descriptor(9), Descriptor(10), Descriptor(11),
};

AgentState g_brackley;

const AgentDescription kBrackleyAgent = {
    kBrackleyEnginePath,
    kBrackleyEnginePathRoom,
    kBrackleySettingsKey,
    /*reads_sets_enabled=*/false,
    /*reads_timeout=*/true,
    g_brackley_groups,
    kBrackleyGroupCount,
    g_brackley_descriptors,
    kIscsiTableCount,
    /*first_region=*/kIscsiGroup,
    /*next_region_index=*/kBrackleyGroupCount,
    EnableIscsiGroup,
    openKey,
    KpzMgmtReportError,
};
