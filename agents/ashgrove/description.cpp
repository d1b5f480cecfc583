// The NIC agent's description tables: the two group records, the 24 nodes of tornel.18 and the four
// table descriptors.
#include "agents/framework/description.h"
#include "agents/ashgrove/ashgrove.h"

namespace {

// Static data that steers the engine: each node's arcs are relative to the group OID, and a node
// carries either a scalar handler with its item id or the number of a table descriptor. A request
// enters through a group record, reaches a node of kNicNodes and goes on to the scalar handler or
// to the descriptor whose loader and get handler supply the rows. Node links, descriptor numbers
// and array order depend on one another, so inserting a node means renumbering the links to later
// nodes and raising kNicNodeCount. The nodes are const, while the group records and descriptors
// change at run time.
UINT kArc1[] = {1};
// A scalar's arcs end in the instance arc 0, so these three under group 18 make tornel.18.1.1.0.
// Interior nodes and table entries have no such ending.
UINT kArc1_1_0[] = {1, 1, 0};
UINT kArc1_2_0[] = {1, 2, 0};
UINT kArc1_3_0[] = {1, 3, 0};
UINT kArc2[] = {2};
UINT kArc2_1[] = {2, 1};
UINT kArc2_1_4[] = {2, 1, 4};
UINT kArc2_1_4_1_0[] = {2, 1, 4, 1, 0};
UINT kArc2_1_4_2[] = {2, 1, 4, 2};
UINT kArc2_1_4_2_1[] = {2, 1, 4, 2, 1};
UINT kArc2_2[] = {2, 2};
UINT kArc2_2_1[] = {2, 2, 1};
UINT kArc2_2_1_1[] = {2, 2, 1, 1};
UINT kArc2_2_2_0[] = {2, 2, 2, 0};
UINT kArc2_3[] = {2, 3};
UINT kArc2_3_1[] = {2, 3, 1};
UINT kArc2_3_1_1[] = {2, 3, 1, 1};
UINT kArc2_4[] = {2, 4};
UINT kArc2_4_1[] = {2, 4, 1};
UINT kArc2_4_1_1[] = {2, 4, 1, 1};
UINT kArc2_5[] = {2, 5};
UINT kArc2_5_1_0[] = {2, 5, 1, 0};
UINT kArc2_5_2_0[] = {2, 5, 2, 0};
UINT kArc2_5_3_0[] = {2, 5, 3, 0};

// The engine's third flag word, set on 2.5 only.
constexpr MibNode Marked(MibNode node) {
  // Changes the by-value copy, which is how one word of a single entry can be set although
  // kNicNodes is const.
  node.zero1 = 1;
  return node;
}

// Gives record 0 a valid node pointer to go with its node count of 1; the node has no arcs and
// leads nowhere.
const MibNode kPlaceholderNodes[1] = {Interior(0, nullptr, nullptr)};

// The length comes from the array type, so it can't drift from the arcs. The result borrows the
// array, which must outlive it, and must not be passed to SnmpUtilOidFree.
template <std::size_t N>
constexpr AsnObjectIdentifier Oid(UINT (&arcs)[N]) {
  return AsnObjectIdentifier{static_cast<UINT>(N), arcs};
}

constexpr MibTableDescriptor Descriptor(LONGLONG flags, AsnObjectIdentifier entry, MibTableLoader loader,
                                        MibGetHandler get, UINT key_index, UINT highest_column) {
  // The last value is the number of arcs before the column arc: seven up to the enterprise, one
  // for the group, then the entry's own. For kArc2_4_1_1 that is 8 + 4 = 12, so in
  // tornel.18.2.4.1.1.1.3 the arc at offset 12 is column 1 and the index 3 follows.
  return MibTableDescriptor{0,
                            flags,
                            entry,
                            0,
                            0,
                            0,
                            nullptr,
                            loader,
                            get,
                            nullptr,
                            key_index,
                            1,
                            highest_column,
                            8 + entry.idLength};
}

}  // namespace

// Entries stand in ascending OID order. The link of each one skips interior nodes and names the
// next scalar or table entry: 1.3.0 at index 3 links to index 7 (2.1.4.1.0), past 2, 2.1 and
// 2.1.4. The last scalar links to null, which ends the group. The small number in a table's nodes,
// 0 to 3, is its index in g_ashgrove_descriptors.
const MibNode kNicNodes[kNicNodeCount] = {
    Interior(1, kArc1, &kNicNodes[1]),                                                       // 1
    Scalar(3, kArc1_1_0, GetNicRevision, kItemRevMajor, &kNicNodes[2]),                      // 1.1.0
    Scalar(3, kArc1_2_0, GetNicRevision, kItemRevMinor, &kNicNodes[3]),                      // 1.2.0
    Scalar(3, kArc1_3_0, GetNicStatsScalar, kItemCondition, &kNicNodes[7]),                  // 1.3.0
    Interior(1, kArc2, &kNicNodes[7]),                                                       // 2
    Interior(2, kArc2_1, &kNicNodes[7]),                                                     // 2.1
    Interior(3, kArc2_1_4, &kNicNodes[7]),                                                   // 2.1.4
    Scalar(5, kArc2_1_4_1_0, GetNicStatsScalar, kItemPollInterval, &kNicNodes[9]),           // 2.1.4.1.0
    Interior(4, kArc2_1_4_2, &kNicNodes[9], 1804, 0),                                        // 2.1.4.2
    TableEntry(5, kArc2_1_4_2_1, 1805, 0, &kNicNodes[12]),                                   // 2.1.4.2.1
    Interior(2, kArc2_2, &kNicNodes[12]),                                                    // 2.2
    Interior(3, kArc2_2_1, &kNicNodes[12], 1806, 1),                                         // 2.2.1
    TableEntry(4, kArc2_2_1_1, 1807, 1, &kNicNodes[13]),                                     // 2.2.1.1
    Scalar(4, kArc2_2_2_0, GetIfTableInformation, kItemIfTableInformation, &kNicNodes[16]),  // 2.2.2.0
    Interior(2, kArc2_3, &kNicNodes[16]),                                                    // 2.3
    Interior(3, kArc2_3_1, &kNicNodes[16], 1809, 2),                                         // 2.3.1
    TableEntry(4, kArc2_3_1_1, 1810, 2, &kNicNodes[19]),                                     // 2.3.1.1
    Interior(2, kArc2_4, &kNicNodes[19]),                                                    // 2.4
    Interior(3, kArc2_4_1, &kNicNodes[19], 1811, 3),                                         // 2.4.1
    TableEntry(4, kArc2_4_1_1, 1812, 3, &kNicNodes[21]),                                     // 2.4.1.1
    Marked(Interior(2, kArc2_5, &kNicNodes[21])),                                            // 2.5
    Scalar(4, kArc2_5_1_0, GetNicVtEventState, kItemVtInstalled, &kNicNodes[22]),            // 2.5.1.0
    Scalar(4, kArc2_5_2_0, GetNicVtEventState, kItemVtEnabled, &kNicNodes[23]),              // 2.5.2.0
    Scalar(4, kArc2_5_3_0, GetNicVtEventState, kItemVtVirusActive, nullptr),                 // 2.5.3.0
};

// Record 0 (an empty OID and one node) is never handed to the engine; the NIC group waits for
// EnableNicGroup.
MibGroupRecord g_ashgrove_groups[kAshgroveGroupCount] = {
    {kPlaceholderNodes, nullptr, 1, kMibGroupServed, {}, AsnObjectIdentifier{0, nullptr}, 0, {}, {}},
    {kNicNodes,
     &kNicNodes[1],
     kNicNodeCount,
     kMibGroupNotEnabled,
     {},
     TornelGroupOid(kNicGroupArc),
     0,
     {},
     {}},
};

// Descriptor 0 (the always empty stub table) has every bit of its flag word set. Aligned to 8 bytes,
// so that the row arrays' pointers sit where a leak checker sees them.
alignas(8) MibTableDescriptor g_ashgrove_descriptors[kAshgroveDescriptorCount] = {
    Descriptor(-1, Oid(kArc2_1_4_2_1), LoadNicStubTable, GetNicStubColumn, kNicGroupKeyIndex, 5),
    Descriptor(1, Oid(kArc2_2_1_1), LoadInterfaceMapTable, GetInterfaceMapColumn, kInterfaceMapKeyIndex, 23),
    Descriptor(1, Oid(kArc2_3_1_1), LoadPhysAdapterTable, GetPhysAdapterColumn, kPhysAdapterKeyIndex, 43),
    Descriptor(1, Oid(kArc2_4_1_1), LoadVlanMapTable, GetVlanMapColumn, kVlanMapKeyIndex, 7),
};

// Starts with a null engine, which keeps AshgroveQuery from serving the group until BindNicEngine
// has succeeded.
AshgroveState g_ashgrove;
