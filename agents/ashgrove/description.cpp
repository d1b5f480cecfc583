// The NIC agent's description tables: the two group records, the 24 nodes of tornel.18 and the four
// table descriptors.
#include "agents/framework/description.h"
#include "agents/ashgrove/ashgrove.h"

namespace {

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

template <std::size_t N>
constexpr AsnObjectIdentifier Oid(UINT (&arcs)[N]) {
  return AsnObjectIdentifier{static_cast<UINT>(N), arcs};
}

// An interior node; `mark` is the engine's third flag word (set on 2.5 only).
constexpr MibNode Interior(AsnObjectIdentifier oid, UINT item_id, UINT table, const MibNode* next,
                           UINT mark = 0) {
  return MibNode{oid, kMibNodeInterior, 0, mark, 0, 0, nullptr, item_id, table, next};
}
constexpr MibNode Entry(AsnObjectIdentifier oid, UINT item_id, UINT table, const MibNode* next) {
  return MibNode{oid, kMibNodeTableEntry, 0, 0, 0, 0, nullptr, item_id, table, next};
}
constexpr MibNode Scalar(AsnObjectIdentifier oid, MibScalarHandler handler, UINT item_id,
                         const MibNode* next) {
  return MibNode{oid, ASN_INTEGER, 0, 0, 1, 0, handler, item_id, 0, next};
}

const MibNode kPlaceholderNodes[1] = {Interior(AsnObjectIdentifier{0, nullptr}, 0, 0, nullptr)};

// Entry OIDs relative to the group.
UINT kStubEntry[] = {2, 1, 4, 2, 1};
UINT kInterfaceMapEntry[] = {2, 2, 1, 1};
UINT kPhysAdapterEntry[] = {2, 3, 1, 1};
UINT kVlanMapEntry[] = {2, 4, 1, 1};

constexpr MibTableDescriptor Descriptor(LONGLONG flags, AsnObjectIdentifier entry, MibTableLoader loader,
                                        MibGetHandler get, UINT key_index, UINT highest_column) {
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

const MibNode kNicNodes[kNicNodeCount] = {
    Interior(Oid(kArc1), 0, 0, &kNicNodes[1]),                                                 // 1
    Scalar(Oid(kArc1_1_0), GetNicRevision, kItemRevMajor, &kNicNodes[2]),                      // 1.1.0
    Scalar(Oid(kArc1_2_0), GetNicRevision, kItemRevMinor, &kNicNodes[3]),                      // 1.2.0
    Scalar(Oid(kArc1_3_0), GetNicStatsScalar, kItemCondition, &kNicNodes[7]),                  // 1.3.0
    Interior(Oid(kArc2), 0, 0, &kNicNodes[7]),                                                 // 2
    Interior(Oid(kArc2_1), 0, 0, &kNicNodes[7]),                                               // 2.1
    Interior(Oid(kArc2_1_4), 0, 0, &kNicNodes[7]),                                             // 2.1.4
    Scalar(Oid(kArc2_1_4_1_0), GetNicStatsScalar, kItemPollInterval, &kNicNodes[9]),           // 2.1.4.1.0
    Interior(Oid(kArc2_1_4_2), 1804, 0, &kNicNodes[9]),                                        // 2.1.4.2
    Entry(Oid(kArc2_1_4_2_1), 1805, 0, &kNicNodes[12]),                                        // 2.1.4.2.1
    Interior(Oid(kArc2_2), 0, 0, &kNicNodes[12]),                                              // 2.2
    Interior(Oid(kArc2_2_1), 1806, 1, &kNicNodes[12]),                                         // 2.2.1
    Entry(Oid(kArc2_2_1_1), 1807, 1, &kNicNodes[13]),                                          // 2.2.1.1
    Scalar(Oid(kArc2_2_2_0), GetIfTableInformation, kItemIfTableInformation, &kNicNodes[16]),  // 2.2.2.0
    Interior(Oid(kArc2_3), 0, 0, &kNicNodes[16]),                                              // 2.3
    Interior(Oid(kArc2_3_1), 1809, 2, &kNicNodes[16]),                                         // 2.3.1
    Entry(Oid(kArc2_3_1_1), 1810, 2, &kNicNodes[19]),                                          // 2.3.1.1
    Interior(Oid(kArc2_4), 0, 0, &kNicNodes[19]),                                              // 2.4
    Interior(Oid(kArc2_4_1), 1811, 3, &kNicNodes[19]),                                         // 2.4.1
    Entry(Oid(kArc2_4_1_1), 1812, 3, &kNicNodes[21]),                                          // 2.4.1.1
    Interior(Oid(kArc2_5), 0, 0, &kNicNodes[21], /*mark=*/1),                                  // 2.5
    Scalar(Oid(kArc2_5_1_0), GetNicVtEventState, kItemVtInstalled, &kNicNodes[22]),            // 2.5.1.0
    Scalar(Oid(kArc2_5_2_0), GetNicVtEventState, kItemVtEnabled, &kNicNodes[23]),              // 2.5.2.0
    Scalar(Oid(kArc2_5_3_0), GetNicVtEventState, kItemVtVirusActive, nullptr),                 // 2.5.3.0
};

// Record 0 is never handed to the engine; the NIC group waits for EnableNicGroup.
MibGroupRecord g_ashgrove_groups[kAshgroveGroupCount] = {
    {kPlaceholderNodes, nullptr, 1, kMibGroupServed, {}, TornelGroupOid(0), 0, {}, {}},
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
    Descriptor(-1, Oid(kStubEntry), LoadNicStubTable, GetNicStubColumn, kNicGroupKeyIndex, 5),
    Descriptor(1, Oid(kInterfaceMapEntry), LoadInterfaceMapTable, GetInterfaceMapColumn,
               kInterfaceMapKeyIndex, 23),
    Descriptor(1, Oid(kPhysAdapterEntry), LoadPhysAdapterTable, GetPhysAdapterColumn, kPhysAdapterKeyIndex,
               43),
    Descriptor(1, Oid(kVlanMapEntry), LoadVlanMapTable, GetVlanMapColumn, kVlanMapKeyIndex, 7),
};

AshgroveState g_ashgrove;
