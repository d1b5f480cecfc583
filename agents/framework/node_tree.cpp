// Group node arrays laid out from their objects.
#include "agents/framework/node_tree.h"

#include <cstring>

// Fills at most `count` nodes in declaration order. Each node's OID points into its own row of
// `arcs`, so that array must live as long as the nodes.
void BuildNodes(std::span<const NodeDecl> decls, MibNode* nodes, UINT (*arcs)[kMaxNodeArcs], UINT count) {
  UINT at = 0;
  auto place = [&](const NodeDecl& decl, UINT length, UINT kind) -> MibNode& {
    const UINT i = at++;
    std::memcpy(arcs[i], decl.arcs, sizeof(UINT) * length);
    nodes[i] = MibNode{};
    nodes[i].oid = AsnObjectIdentifier{length, arcs[i]};
    nodes[i].kind = kind;
    return nodes[i];
  };
  for (const NodeDecl& decl : decls) {
    if (at >= count) break;
    switch (decl.kind) {
      case NodeDeclKind::kInterior:
        place(decl, decl.length, kMibNodeInterior);
        break;
      case NodeDeclKind::kScalar: {
        MibNode& node = place(decl, decl.length, decl.asn_type);
        node.access = decl.access;
        node.scalar_mark = decl.mark;
        node.handler = decl.handler;
        node.item_id = decl.item_id;
        break;
      }
      case NodeDeclKind::kTable: {
        // A table declaration carries the entry's OID and yields two nodes: 1.2.1 gives the table
        // 1.2 and the entry 1.2.1, with the item id one higher on the entry.
        MibNode& table = place(decl, decl.length - 1, kMibNodeInterior);
        table.item_id = decl.item_id;
        table.descriptor_index = decl.descriptor;
        if (at >= count) break;
        MibNode& entry = place(decl, decl.length, kMibNodeTableEntry);
        entry.access = decl.access;
        entry.item_id = decl.item_id + 1;
        entry.descriptor_index = decl.descriptor;
        break;
      }
    }
  }
  // Walking backwards, each node points at the accessible node after it.
  const MibNode* next = nullptr;
  // For interior, scalar, table, entry the links are scalar, entry, entry, null; `next` is
  // assigned before the node itself can become the target, so none points at itself.
  for (UINT i = at; i > 0; --i) {
    nodes[i - 1].next = next;
    if (nodes[i - 1].kind != kMibNodeInterior) next = &nodes[i - 1];
  }
}
