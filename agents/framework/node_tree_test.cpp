// Node arrays from lists of objects: a table becomes its table node and entry node, every node links
// to the next scalar or entry after it, and lists out of order are caught when they are compiled.
#include "agents/framework/node_tree.h"

#include <gtest/gtest.h>

#include "agents/framework/testing/node_validator.h"

namespace {

MibValueRecord* Handler(UINT, UINT, const AsnAny*) {
  return nullptr;
}

using node_decl::Interior;
using node_decl::Scalar;
using node_decl::Table;

constexpr NodeDecl kDecls[] = {
    Interior({1}),
    Scalar({1, 1, 0}, Handler, 501),
    Interior({2}),
    Table({2, 1, 1, 1}, 502, 3, kMibAccessWritable),  // a five-arc table node, its entry below
    Scalar({2, 1, 2, 0}, Handler, 504, ASN_OCTETSTRING, kMibAccessWritable, 0),
    Table({3, 1}, 505, 0),  // a one-arc table node
};
static_assert(node_decl::InOrder(kDecls));
static_assert(node_decl::NodeCount(kDecls) == 8);

// Not in order: a scalar not ending in .0, two equal nodes, a table node before the node ahead of it,
// a table without room for a table node, an interior node listed again as a table node.
constexpr NodeDecl kNotZero[] = {Scalar({1, 1}, Handler, 1)};
constexpr NodeDecl kTwice[] = {Interior({1}), Interior({1})};
constexpr NodeDecl kBackwards[] = {Interior({2}), Table({1, 1}, 3, 0)};
constexpr NodeDecl kTooShort[] = {Table({1}, 3, 0)};
constexpr NodeDecl kListedTwice[] = {Interior({3}), Table({3, 1}, 3, 0)};
static_assert(!node_decl::InOrder(kNotZero) && !node_decl::InOrder(kTwice) &&
              !node_decl::InOrder(kBackwards) && !node_decl::InOrder(kTooShort) &&
              !node_decl::InOrder(kListedTwice));

NodeTree<8> g_tree;

TEST(NodeTree, LaysOutNodesAndLinks) {
  ASSERT_TRUE(BuildNodeTree(kDecls, &g_tree));
  const char* const oids[] = {"1", "1.1.0", "2", "2.1.1", "2.1.1.1", "2.1.2.0", "3", "3.1"};
  for (UINT i = 0; i < 8; ++i)
    EXPECT_EQ(agent_testing::OidText(g_tree.nodes[i].oid), oids[i]) << i;
  const MibNode* n = g_tree.nodes;
  EXPECT_EQ(n[3].kind, kMibNodeInterior);
  EXPECT_EQ(n[3].item_id, 502u);
  EXPECT_EQ(n[3].descriptor_index, 3u);
  EXPECT_EQ(n[3].access, 0u);
  EXPECT_EQ(n[4].kind, kMibNodeTableEntry);
  EXPECT_EQ(n[4].item_id, 503u);
  EXPECT_EQ(n[4].access, kMibAccessWritable);
  EXPECT_EQ(n[5].kind, ASN_OCTETSTRING);
  EXPECT_EQ(n[5].scalar_mark, 0u);
  EXPECT_EQ(n[5].access, kMibAccessWritable);
  EXPECT_EQ(n[1].scalar_mark, 1u);
  // The next links: each node to the next scalar or entry after it.
  const MibNode* next[] = {&n[1], &n[4], &n[4], &n[4], &n[5], &n[7], &n[7], nullptr};
  // Pointers in the engine's 4-byte packed nodes are copied out before the comparison takes them by
  // reference.
  for (UINT i = 0; i < 8; ++i) {
    const MibNode* link = n[i].next;
    EXPECT_EQ(link, next[i]) << i;
  }
  // The OIDs point into the tree's own storage.
  const UINT* ids = n[4].oid.ids;
  EXPECT_EQ(ids, g_tree.arcs[4]);
}

}  // namespace
