// A group's node array from a list of its objects in OID order: interior nodes, scalars of any type,
// access and mark, and tables (one entry OID each, of any length, which becomes the table node one arc
// above it and the entry node). The list is checked when the library is compiled (strictly increasing
// OIDs, the node count); the nodes, their OIDs and their next-accessible links are laid out when it
// loads, before any entry point can run.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>

#include "agents/framework/mib_tables.h"

inline constexpr UINT kMaxNodeArcs = 8;

enum class NodeDeclKind : BYTE { kInterior, kScalar, kTable };

struct NodeDecl {
  NodeDeclKind kind = NodeDeclKind::kInterior;
  UINT arcs[kMaxNodeArcs] = {};  // relative to the group; a table's entry OID
  UINT length = 0;
  UINT asn_type = 0;  // a scalar's type
  UINT access = 0;    // kMibAccessWritable on a writable scalar or the entry node of a writable table
  UINT mark = 0;      // a scalar's mark
  MibScalarHandler handler = nullptr;
  UINT item_id = 0;  // a scalar's; a table's table node (its entry node carries the next id)
  UINT descriptor = 0;
};

namespace node_decl {

constexpr NodeDecl WithArcs(NodeDeclKind kind, std::initializer_list<UINT> arcs) {
  NodeDecl decl;
  decl.kind = kind;
  if (arcs.size() > kMaxNodeArcs) throw "too many arcs";
  for (UINT arc : arcs)
    decl.arcs[decl.length++] = arc;
  return decl;
}

constexpr NodeDecl Interior(std::initializer_list<UINT> arcs) {
  return WithArcs(NodeDeclKind::kInterior, arcs);
}

// A scalar (its OID ends in .0): INTEGER, read-only and marked unless said otherwise.
constexpr NodeDecl Scalar(std::initializer_list<UINT> arcs, MibScalarHandler handler, UINT item_id,
                          UINT asn_type = ASN_INTEGER, UINT access = 0, UINT mark = 1) {
  NodeDecl decl = WithArcs(NodeDeclKind::kScalar, arcs);
  decl.handler = handler;
  decl.item_id = item_id;
  decl.asn_type = asn_type;
  decl.access = access;
  decl.mark = mark;
  return decl;
}

// A table by its entry OID: the table node carries `item_id`, the entry node `item_id` + 1, both the
// descriptor.
constexpr NodeDecl Table(std::initializer_list<UINT> entry_arcs, UINT item_id, UINT descriptor,
                         UINT access = 0) {
  NodeDecl decl = WithArcs(NodeDeclKind::kTable, entry_arcs);
  decl.item_id = item_id;
  decl.descriptor = descriptor;
  decl.access = access;
  return decl;
}

constexpr UINT NodeCount(std::span<const NodeDecl> decls) {
  UINT count = 0;
  for (const NodeDecl& decl : decls)
    count += decl.kind == NodeDeclKind::kTable ? 2 : 1;
  return count;
}

// Compares two arc runs as the engine orders OIDs: by arcs, then the shorter first.
constexpr int CompareArcs(const UINT* a, UINT a_length, const UINT* b, UINT b_length) {
  for (UINT i = 0; i < a_length && i < b_length; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  if (a_length == b_length) return 0;
  return a_length < b_length ? -1 : 1;
}

// Whether the nodes these declarations make stand in strictly increasing OID order (a table node right before
// its entry node), each scalar ends in .0 and each table has a table node above its entry.
constexpr bool InOrder(std::span<const NodeDecl> decls) {
  const UINT* last = nullptr;
  UINT last_length = 0;
  for (const NodeDecl& decl : decls) {
    if (decl.length == 0) return false;
    if (decl.kind == NodeDeclKind::kScalar && decl.arcs[decl.length - 1] != 0) return false;
    if (decl.kind == NodeDeclKind::kTable) {
      if (decl.length < 2) return false;
      if (last != nullptr && CompareArcs(last, last_length, decl.arcs, decl.length - 1) >= 0) return false;
    } else if (last != nullptr && CompareArcs(last, last_length, decl.arcs, decl.length) >= 0) {
      return false;
    }
    last = decl.arcs;
    last_length = decl.length;
  }
  return true;
}

}  // namespace node_decl

// The storage of a group's nodes and their OIDs.
template <UINT N>
struct NodeTree {
  static constexpr UINT kCount = N;
  MibNode nodes[N];
  UINT arcs[N][kMaxNodeArcs];
};

// Lays the declared nodes `decls` out in `nodes` (with room for `count`), the OIDs in `arcs`: every node's
// next link is the next accessible (scalar or entry) node after it, null at the end. The count is the
// declarations' NodeCount, checked when the list was compiled.
void BuildNodes(std::span<const NodeDecl> decls, MibNode* nodes, UINT (*arcs)[kMaxNodeArcs], UINT count);

template <UINT N>
bool BuildNodeTree(std::span<const NodeDecl> decls, NodeTree<N>* tree) {
  BuildNodes(decls, tree->nodes, tree->arcs, N);
  return true;
}
