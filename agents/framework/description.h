// Building blocks of an agent's constant description: its nodes, and the OIDs of its group records.
// Everything here is a constant expression, so the tables built from it are filled before any code
// of the library runs.
#pragma once

#include <array>
#include <cstddef>

#include "agents/framework/agent.h"

// An interior node; a table's interior node carries the table's item and descriptor.
constexpr MibNode Interior(UINT length, UINT* arcs, const MibNode* next, UINT item_id = 0,
                           UINT descriptor = 0) {
  return MibNode{{length, arcs}, kMibNodeInterior, 0, 0, 0, 0, nullptr, item_id, descriptor, next};
}

// A read-only INTEGER scalar answered by `handler`.
constexpr MibNode Scalar(UINT length, UINT* arcs, MibScalarHandler handler, UINT item_id,
                         const MibNode* next) {
  return MibNode{{length, arcs}, ASN_INTEGER, 0, 0, 1, 0, handler, item_id, 0, next};
}

// A table's entry node; `access` is kMibAccessWritable for a table that takes SETs.
constexpr MibNode TableEntry(UINT length, UINT* arcs, UINT item_id, UINT descriptor, const MibNode* next,
                             UINT access = 0) {
  return MibNode{{length, arcs}, kMibNodeTableEntry, access, 0, 0, 0, nullptr, item_id, descriptor, next};
}

// The ids behind the group records' OIDs: row g holds `tornel`.g.
inline constexpr std::size_t kTornelGroupOidRows = 32;
using TornelGroupIds = std::array<std::array<UINT, kTornelRootLength + 1>, kTornelGroupOidRows>;

constexpr TornelGroupIds MakeTornelGroupIds() {
  TornelGroupIds ids{};
  for (std::size_t g = 0; g < kTornelGroupOidRows; ++g) {
    for (std::size_t i = 0; i < kTornelRootLength; ++i)
      ids[g][i] = kTornelRoot[i];
    ids[g][kTornelRootLength] = static_cast<UINT>(g);
  }
  return ids;
}

inline constinit TornelGroupIds kTornelGroupIds = MakeTornelGroupIds();

// The OID of group g's record: `tornel` itself for the root record 0, else `tornel`.g.
constexpr AsnObjectIdentifier TornelGroupOid(UINT g) {
  return AsnObjectIdentifier{g == 0 ? kTornelRootLength : kTornelRootLength + 1, kTornelGroupIds[g].data()};
}
