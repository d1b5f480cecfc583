/*
 * Checks the tree store through its public calls: trees are filled by the table and scalar
 * writers, FindOrCreate or SetInteger, then read back with a walk and compared as printed
 * OID=value strings. MIBTREE(0) makes a snapshot tree and MIBTREE(1) a live one, which gets its
 * contents through SetInteger or Merge. All trees share one node heap, and MibTreeStatistics
 * counts the nodes of all of them, so a test that compares counts depends on which trees exist at
 * that moment. The last test shuts the heap down and has to start it again before it returns.
 */
#include "tlr/mib/mib_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tlr/mib/mib_test_util.h"
#include "tlr/mib/mib_writers.h"

namespace {

using mibtest::Collect;
using mibtest::Oid;
using mibtest::Oids;
using Strings = std::vector<std::string>;

// The prefix most objects here are placed under. Its leading 1 is the tree's embedded root, so the
// first store under it also creates the six nodes from 3 to 99.
const std::string E = "1.3.6.1.4.1.99";

// Scalars E.1.{1,2}.0, a table E.2.1 with columns 1, 2 and 4 (3 missing) and rows 1, 2, 10, and a
// scalar E.3.1.0.
void Fill(MIBTREE& tree, int offset = 0) {
  MIBSCALARS scalars(&tree);
  // A failed ASSERT returns from Fill only, not from the test that called it; the test would go on
  // with a partly filled tree.
  ASSERT_TRUE(scalars.Open(Oid(E + ".1"), true));
  scalars.SetInteger(1, 11 + offset);
  scalars.SetInteger(2, 12 + offset);
  MIBTABLE table(&tree);
  ASSERT_TRUE(table.Open(Oid(E + ".2.1"), 1, true));
  // Each cell's value tells its place: column 4, row 10 holds 410. Row 10 also shows that order is
  // numeric, since as text it would sort before row 2.
  for (UINT row : {1u, 2u, 10u}) {
    table.SetIndex(row);
    for (UINT column : {1u, 2u, 4u})
      ASSERT_TRUE(table.SetInteger(column, static_cast<INT>(column * 100 + row) + offset));
  }
  // Opened without clear, so unlike E.1 and E.2.1 the node E.3 does not become a subtree head. The
  // head counts below rely on this.
  MIBSCALARS other(&tree);
  ASSERT_TRUE(other.Open(Oid(E + ".3"), false));
  other.SetInteger(1, 31 + offset);
}

// The trees are locals of the test bodies, so they are destroyed before the fixture's teardown
// runs.
class MibTree : public mibtest::MibStore {};

TEST_F(MibTree, WalkVisitsValuesInOrderAndHeadsOrInnerNodesOnRequest) {
  MIBTREE tree(0);
  Fill(tree);
  // The expected order is depth first: a column is listed with all its rows before the next column
  // begins.
  Strings expected = {E + ".1.1.0=11", E + ".1.2.0=12"};
  for (int column : {1, 2, 4})
    for (int row : {1, 2, 10})
      expected.push_back(E + ".2.1." + std::to_string(column) + "." + std::to_string(row) + "=" +
                         std::to_string(column * 100 + row));
  expected.push_back(E + ".3.1.0=31");
  EXPECT_EQ(Collect(tree, nullptr, nullptr, 0), expected);

  // With both flags every node is visited, starting with the root, which is printed as 1 with a
  // dash for the missing value.
  Strings heads = Collect(tree, nullptr, nullptr, MIB_WALK_NO_VALUE | MIB_WALK_HEADS);
  EXPECT_EQ(heads.front(), "1=-");
  EXPECT_NE(std::find(heads.begin(), heads.end(), E + ".2.1=-"), heads.end()) << "the table head";
  EXPECT_NE(std::find(heads.begin(), heads.end(), E + ".2.1.4=-"), heads.end()) << "a column node";
  // Without MIB_WALK_HEADS a head stays hidden even though valueless nodes are asked for, while
  // plain inner nodes such as column 4 still appear. The two lists therefore differ by exactly the
  // heads.
  Strings no_heads = Collect(tree, nullptr, nullptr, MIB_WALK_NO_VALUE);
  EXPECT_EQ(std::find(no_heads.begin(), no_heads.end(), E + ".2.1=-"), no_heads.end());
  EXPECT_EQ(no_heads.size() + 2, heads.size()) << "two heads: the group E.1 and the table";
}

TEST_F(MibTree, WalkPositionsLikeGetAndGetNext) {
  MIBTREE tree(0);
  Fill(tree);
  // An exclusive start acts as GetNext and need not exist in the tree: from the missing column
  // E.2.1.3 the walk goes on to E.2.1.4.1. For Get, the OID followed by 0 is its immediate
  // successor, so the range holds that single OID. With E.2.1.1 as a Get, the node has no value
  // and its first cell E.2.1.1.1 lies past the end, so nothing is visited.
  struct Case {
    std::string start;
    DWORD flags;
    std::string end;    // empty: none
    std::string first;  // empty: nothing visited
  } cases[] = {
      {E + ".1.1.0", MIB_WALK_EXCLUSIVE, "", E + ".1.2.0=12"},
      {E + ".1.2.0", MIB_WALK_EXCLUSIVE, "", E + ".2.1.1.1=101"},
      {E + ".2.1.1.10", MIB_WALK_EXCLUSIVE, "", E + ".2.1.2.1=201"},
      {E + ".2.1.1.11", MIB_WALK_EXCLUSIVE, "", E + ".2.1.2.1=201"},  // below the column's last row
      {E + ".2.1.1.5", MIB_WALK_EXCLUSIVE, "", E + ".2.1.1.10=110"},
      {E + ".2.1.3", MIB_WALK_EXCLUSIVE, "", E + ".2.1.4.1=401"},  // a missing column
      {E + ".2.1.4.10", MIB_WALK_EXCLUSIVE, "", E + ".3.1.0=31"},  // the table's last object
      {E + ".1.1.0.7", MIB_WALK_EXCLUSIVE, "", E + ".1.2.0=12"},   // below a leaf
      {E + ".2.1.1", MIB_WALK_EXCLUSIVE, "", E + ".2.1.1.1=101"},  // an inner node
      {"1.3", MIB_WALK_EXCLUSIVE, "", E + ".1.1.0=11"},
      {"0.1", MIB_WALK_EXCLUSIVE, "", E + ".1.1.0=11"},
      {E + ".9", MIB_WALK_EXCLUSIVE, "", ""},
      {"2", 0, "", ""},
      {E + ".1.1.0", 0, "", E + ".1.1.0=11"},
      {E + ".2.1.3", 0, "", E + ".2.1.4.1=401"},
      // Get: inclusive start, end = the OID followed by 0.
      {E + ".1.1.0", 0, E + ".1.1.0.0", E + ".1.1.0=11"},
      {E + ".1.3.0", 0, E + ".1.3.0.0", ""},
      {E + ".2.1.1", 0, E + ".2.1.1.0", ""},
      // A search range end.
      {E + ".1.2.0", MIB_WALK_EXCLUSIVE, E + ".2.1.1.1", ""},
      {E + ".1.2.0", MIB_WALK_EXCLUSIVE, E + ".2.1.1.2", E + ".2.1.1.1=101"},
      {E + ".2.1.2.2", 0, E + ".2.1.2.2", ""},  // start equal to end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + " flags " + std::to_string(c.flags) + " end " + c.end);
    MIBOID start = Oid(c.start);
    MIBOID end = Oid(c.end);
    // A null end means no bound; an empty end string must not be passed on as an OID. The limit of
    // 1 keeps just the first hit.
    Strings got = Collect(tree, &start, c.end.empty() ? nullptr : &end, c.flags, 1);
    if (c.first.empty()) {
      EXPECT_TRUE(got.empty()) << got.front();
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], c.first);
    }
  }
}

TEST_F(MibTree, WalkResultTellsWhetherTheCallbackStopped) {
  MIBTREE tree(0);
  Fill(tree);
  int seen = 0;
  // The third call returns false because 3 < 3 fails, so the walk ends there with 0 and no fourth
  // call is made.
  EXPECT_EQ(tree.Walk(nullptr, nullptr, 0, [&](const MIBOID&, const MIBVALUE&) { return ++seen < 3; }), 0);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(tree.Walk(nullptr, nullptr, 0, [&](const MIBOID&, const MIBVALUE&) { return true; }), 1);
}

TEST_F(MibTree, DeleteSubtreeRemovesTheNodeItsFollowingSiblingsAndTheirDescendants) {
  MIBTREE tree(0);
  Fill(tree);
  // Taken before GetNode, which creates missing nodes: if column 2 had not been there, the
  // difference below would not come to 8.
  std::size_t before = MibTreeStatistics().nodes;
  MIBNODE* column2 = tree.GetNode(Oid(E + ".2.1.2"));
  ASSERT_NE(column2, nullptr);
  tree.DeleteSubtree(column2);  // columns 2 and 4 with their 6 cells
  EXPECT_EQ(MibTreeStatistics().nodes, before - 8);
  Strings oids = Oids(tree);
  EXPECT_EQ(oids.size(), 2u + 3 + 1);
  EXPECT_EQ(oids[4], E + ".2.1.1.10");

  MIBNODE* entry = tree.GetNode(Oid(E + ".2.1"));
  tree.DeleteSubtree(entry->first_child);  // empties the entry
  EXPECT_EQ(entry->first_child, nullptr);
  EXPECT_EQ(entry->child_count, 0u);
  // Only E.1.1.0, E.1.2.0 and E.3.1.0 are left by now, and they must survive this call.
  tree.DeleteSubtree(tree.Root());  // the root is never deleted
  EXPECT_EQ(Oids(tree).size(), 3u);
}

TEST_F(MibTree, ManyChildrenStayOrderedThroughInsertsDeletesAndReplacements) {
  MIBTREE tree(0);
  std::vector<UINT> rows(3000);
  std::iota(rows.begin(), rows.end(), 1u);
  // The fixed seed repeats the same insertion order from run to run, so a failure can be
  // reproduced.
  std::mt19937 random(42);
  std::shuffle(rows.begin(), rows.end(), random);
  MIBTABLE table(&tree);
  ASSERT_TRUE(table.Open(Oid(E + ".5.1"), 1, true));
  for (UINT row : rows) {
    // Doubling gives rows 2 to 6000 and leaves a gap at each odd number, used first as probe
    // positions and later for inserts between existing siblings.
    table.SetIndex(row * 2);  // even rows only
    ASSERT_TRUE(table.SetInteger(1, static_cast<INT>(row)));
  }
  // GetNext from every odd row finds the next even one.
  for (UINT probe : {1u, 2u, 999u, 3000u, 5999u}) {
    MIBOID start = Oid(E + ".5.1.1." + std::to_string(probe));
    Strings got = Collect(tree, &start, nullptr, MIB_WALK_EXCLUSIVE, 1);
    ASSERT_EQ(got.size(), 1u);
    // Integer division rounds down to an even number before 2 is added: 999 gives 998 + 2 = 1000,
    // and the existing row 2 gives 4. The stored value is half the row number, here 500.
    UINT next = probe / 2 * 2 + 2;
    EXPECT_EQ(got[0], E + ".5.1.1." + std::to_string(next) + "=" + std::to_string(next / 2));
  }
  // Growing a value reallocates its node: it keeps its place between its siblings.
  MIBLARGEVALUE text;
  text.InitLarge();
  std::string long_text(100, 'q');
  // 100 bytes don't fit the 24 inline bytes of the integer's node, which forces the reallocation.
  text.SetOctets(100, long_text.data());
  ASSERT_NE(tree.FindOrCreate(Oid(E + ".5.1.1.1000"), &text), nullptr);
  // The next two walks check the links on both sides of the new node: from 998 into it, and from
  // it on to 1002.
  MIBOID at = Oid(E + ".5.1.1.998");
  EXPECT_EQ(Collect(tree, &at, nullptr, MIB_WALK_EXCLUSIVE, 1)[0], E + ".5.1.1.1000=" + long_text);
  at = Oid(E + ".5.1.1.1000");
  EXPECT_EQ(Collect(tree, &at, nullptr, MIB_WALK_EXCLUSIVE, 1)[0], E + ".5.1.1.1002=501");

  // Cut the column at row 4000, then fill in odd rows: still one ascending sequence.
  tree.DeleteSubtree(tree.GetNode(Oid(E + ".5.1.1.4000")));
  for (UINT row = 1; row < 6000; row += 2) {
    table.SetIndex(row);
    ASSERT_TRUE(table.SetInteger(1, 0));
  }
  Strings oids = Oids(tree);
  // The cut leaves the even rows 2 to 3998, which are 1999, and the odd rows 1 to 5999 add 3000.
  EXPECT_EQ(oids.size(), 1999u + 3000u);
  std::vector<MIBOID> parsed;
  for (const std::string& o : oids)
    parsed.push_back(Oid(o));
  // The OIDs are compared as numbers because as text 1000 would come before 999. Demanding
  // strictly less also rules out duplicates.
  for (std::size_t i = 1; i < parsed.size(); ++i)
    ASSERT_LT(MIBOID::Compare(parsed[i - 1], parsed[i]), 0);
}

TEST_F(MibTree, GrowingAValueKeepsChildrenAndSiblings) {
  MIBTREE tree(0);
  // E.7.1 gets no value, so it serves as the left sibling without showing up in the walk below.
  ASSERT_NE(tree.FindOrCreate(Oid(E + ".7.1"), nullptr), nullptr);
  MIBVALUE integer;
  integer.SetInteger(5);
  ASSERT_NE(tree.FindOrCreate(Oid(E + ".7.2"), &integer), nullptr);
  ASSERT_NE(tree.FindOrCreate(Oid(E + ".7.2.9"), &integer), nullptr);
  ASSERT_NE(tree.FindOrCreate(Oid(E + ".7.3"), &integer), nullptr);
  MIBLARGEVALUE text;
  std::string hundred(100, 'z');
  text.SetOctets(100, hundred.data());
  MIBNODE* node = tree.FindOrCreate(Oid(E + ".7.2"), &text);
  ASSERT_NE(node, nullptr);
  // The node may have moved, so everything that pointed to the old one is checked: the child's
  // parent, and the links of the siblings on either side.
  EXPECT_EQ(node->first_child->parent, node);
  EXPECT_EQ(node->prev->sub_id, 1u);
  EXPECT_EQ(node->next->prev, node);
  EXPECT_EQ(Collect(tree, nullptr, nullptr, 0),
            (Strings{E + ".7.2=" + hundred, E + ".7.2.9=5", E + ".7.3=5"}));
  // Shrinking back fits in place.
  EXPECT_EQ(tree.FindOrCreate(Oid(E + ".7.2"), &integer), node);
}

TEST_F(MibTree, RefusesOidsOutsideTheRootAndTooDeep) {
  MIBTREE tree(0);
  MIBVALUE integer;
  integer.SetInteger(1);
  EXPECT_EQ(tree.FindOrCreate(Oid("2.1"), &integer), nullptr);
  EXPECT_EQ(tree.FindOrCreate(MIBOID{}, &integer), nullptr);
  // The same OID is refused with a value and accepted without one, when it simply finds the root.
  EXPECT_EQ(tree.FindOrCreate(Oid("1"), &integer), nullptr) << "the root holds no value";
  EXPECT_EQ(tree.FindOrCreate(Oid("1"), nullptr), tree.Root());
  MIBOID deep;
  // 128 sub-identifiers are the deepest OID accepted; the 129th, added through SetValueUnder, must
  // be refused without changing the tree.
  for (int i = 0; i < 128; ++i)
    deep.Append(1);
  MIBNODE* deepest = tree.FindOrCreate(deep, &integer);
  ASSERT_NE(deepest, nullptr);
  UINT more = 1;
  EXPECT_EQ(tree.SetValueUnder(deepest, 1, &more, &integer), nullptr);
  EXPECT_EQ(Oids(tree).size(), 1u);
}

TEST_F(MibTree, LiveTreeIsWrittenOnlyBySetValueAndMerge) {
  MIBTREE live(1);
  EXPECT_EQ(live.GetNode(Oid(E)), nullptr);
  MIBSCALARS scalars(&live);
  EXPECT_FALSE(scalars.Open(Oid(E + ".1"), true));
  EXPECT_TRUE(live.SetInteger(Oid(E + ".1.1.0"), 4));
  EXPECT_EQ(Collect(live, nullptr, nullptr, 0), Strings{E + ".1.1.0=4"});
}

TEST_F(MibTree, MergeReplacesHeadsAddsAndReplacesValuesAndKeepsWhatTheSnapshotOmits) {
  MIBTREE live(1);
  {
    MIBTREE first(0);
    Fill(first);
    MIBSCALARS kept(&first);
    ASSERT_TRUE(kept.Open(Oid(E + ".4"), true));
    kept.SetInteger(1, 41);
    EXPECT_TRUE(live.Merge(&first));
  }
  // The first snapshot is already destroyed here, so this counts the live tree's nodes alone.
  std::size_t live_nodes = MibTreeStatistics().nodes;
  {
    MIBTREE second(0);
    // The table again with clear: rows 2 and 11 only, column 1.
    MIBTABLE table(&second);
    // Clear makes E.2.1 a head, so the merge replaces the whole live table: rows 1 and 10 and
    // columns 2 and 4 disappear, and row 2 of column 1 changes from 102 to 2.
    ASSERT_TRUE(table.Open(Oid(E + ".2.1"), 1, true));
    for (UINT row : {2u, 11u}) {
      table.SetIndex(row);
      table.SetInteger(1, static_cast<INT>(row));
    }
    // Scalars without clear: one replaced, one added, E.1.1.0 kept.
    MIBSCALARS scalars(&second);
    ASSERT_TRUE(scalars.Open(Oid(E + ".1"), false));
    scalars.SetInteger(2, 1200);
    scalars.SetInteger(3, 1300);
    // A group opened with clear and left empty empties the live group.
    MIBSCALARS emptied(&second);
    ASSERT_TRUE(emptied.Open(Oid(E + ".3"), true));
    EXPECT_TRUE(live.Merge(&second));
  }
  EXPECT_EQ(Collect(live, nullptr, nullptr, 0),
            (Strings{E + ".1.1.0=11", E + ".1.2.0=1200", E + ".1.3.0=1300", E + ".2.1.1.2=2",
                     E + ".2.1.1.11=11", E + ".4.1.0=41"}));
  // Nothing leaked: the snapshot took the replaced nodes with it.
  EXPECT_LT(MibTreeStatistics().nodes, live_nodes);
  // Both flags are needed to count valueless nodes and heads as well. The walk also visits the
  // root, which is a member of the tree object and not on the heap.
  std::size_t counted = Oids(live, MIB_WALK_NO_VALUE | MIB_WALK_HEADS).size();
  EXPECT_EQ(MibTreeStatistics().nodes, counted - 1) << "every node but the embedded root";
}

TEST_F(MibTree, HeadsGatheredIntoAnotherSnapshotStillReplaceTheLiveSubtree) {
  MIBTREE live(1);
  ASSERT_TRUE(live.SetInteger(Oid(E + ".5.1.0"), 1));
  ASSERT_TRUE(live.SetInteger(Oid(E + ".5.2.0"), 2));
  ASSERT_TRUE(live.SetInteger(Oid(E + ".6.1.0"), 6));
  MIBTREE cycle(0);
  {
    // One collector's writes: group 5 opened with clear, holding only column 3.
    MIBTREE writes(0);
    MIBSCALARS group(&writes);
    ASSERT_TRUE(group.Open(Oid(E + ".5"), true));
    group.SetInteger(3, 3);
    // This merge has to carry the head mark of E.5 into the gathering tree. Without it the final
    // merge would only add E.5.3.0 and leave E.5.1.0 and E.5.2.0 in the live tree.
    EXPECT_TRUE(cycle.Merge(&writes));
  }
  {
    // Another's: a value beside it, without clear.
    MIBTREE writes(0);
    ASSERT_TRUE(writes.SetInteger(Oid(E + ".6.2.0"), 62));
    EXPECT_TRUE(cycle.Merge(&writes));
  }
  EXPECT_TRUE(live.Merge(&cycle));
  EXPECT_EQ(Collect(live, nullptr, nullptr, 0), (Strings{E + ".5.3.0=3", E + ".6.1.0=6", E + ".6.2.0=62"}));
}

TEST_F(MibTree, MergeSkipsConflictsCountsThemAndGoesOn) {
  MIBTREE live(1);
  ASSERT_TRUE(live.SetInteger(Oid(E + ".1.1"), 1));
  ASSERT_TRUE(live.SetInteger(Oid(E + ".1.1.5"), 2));  // E.1.1 has a value and a child
  ASSERT_TRUE(live.SetInteger(Oid(E + ".2.1.0"), 3));
  // Only the increase is checked, so conflicts counted earlier don't matter.
  std::size_t conflicts = MibTreeStatistics().merge_conflicts;
  MIBTREE snapshot(0);
  MIBVALUE v;
  v.SetInteger(10);
  snapshot.FindOrCreate(Oid(E + ".1.1"), &v);  // live node has children
  v.SetInteger(20);
  snapshot.FindOrCreate(Oid(E + ".2.1"), &v);  // snapshot value with children
  v.SetInteger(21);
  snapshot.FindOrCreate(Oid(E + ".2.1.0"), &v);  // ... whose child still merges
  v.SetInteger(30);
  snapshot.FindOrCreate(Oid(E + ".3.1.0"), &v);  // after the conflicts
  EXPECT_FALSE(live.Merge(&snapshot));
  // The two are 10 at E.1.1 and 20 at E.2.1. A conflict skips just that value: 21 below E.2.1 and
  // 30 after it still arrive.
  EXPECT_EQ(MibTreeStatistics().merge_conflicts, conflicts + 2);
  EXPECT_EQ(Collect(live, nullptr, nullptr, 0),
            (Strings{E + ".1.1=1", E + ".1.1.5=2", E + ".2.1.0=21", E + ".3.1.0=30"}));
}

TEST_F(MibTree, ExhaustedHeapMakesWritersFailAndMergeSkipWithoutDamage) {
  RestartWithHeap(64 * 1024);
  MIBTREE live(1);
  ASSERT_TRUE(live.SetInteger(Oid(E + ".9.1.0"), 1));
  std::size_t failures = MibTreeStatistics().allocation_failures;
  std::size_t skipped = MibTreeStatistics().merge_skipped;
  MIBTREE snapshot(0);
  MIBTABLE table(&snapshot);
  ASSERT_TRUE(table.Open(Oid(E + ".2.1"), 1, true));
  UINT written = 0;
  // The table is written first, while there is room, so that it is complete when the heap fills
  // up.
  for (UINT row = 1; row <= 200; ++row) {
    table.SetIndex(row);
    ASSERT_TRUE(table.SetInteger(1, 7));
    ++written;
  }
  // Fill the rest with nodes of few children each (no child index) until a node can't be made.
  MIBVALUE v;
  v.SetInteger(0);
  bool full = false;
  // The loops offer 7 * 7 * 7 * 7 = 2401 leaves of at least 80 bytes, about 192,000 bytes, so a 64
  // KB heap must run out before they end.
  for (UINT a = 1; a <= 7 && !full; ++a)
    for (UINT b = 1; b <= 7 && !full; ++b)
      for (UINT c = 1; c <= 7 && !full; ++c)
        for (UINT d = 1; d <= 7 && !full; ++d)
          full = snapshot.FindOrCreate(Oid(E + ".3." + std::to_string(a) + "." + std::to_string(b) + "." +
                                           std::to_string(c) + "." + std::to_string(d)),
                                       &v) == nullptr;
  ASSERT_TRUE(full);
  EXPECT_GT(MibTreeStatistics().allocation_failures, failures);
  EXPECT_FALSE(live.SetInteger(Oid(E + ".8.1.0"), 1)) << "the live writer reports the full heap too";
  const std::size_t snapshot_objects = Oids(snapshot).size();

  // The live node E.2 can't be made: the table is skipped and counted, the live tree is unharmed.
  EXPECT_FALSE(live.Merge(&snapshot));
  EXPECT_GT(MibTreeStatistics().merge_skipped, skipped);
  EXPECT_EQ(Collect(live, nullptr, nullptr, 0), Strings{E + ".9.1.0=1"});
  EXPECT_EQ(Oids(snapshot).size(), snapshot_objects) << "what was skipped stays in the snapshot";

  // With room again the table moves over whole.
  snapshot.DeleteSubtree(snapshot.GetNode(Oid(E + ".3")));
  // Deleting E.3 leaves the table alone because E.2 comes before it, and frees the room the live
  // nodes need. The live tree then has the 200 rows and its own E.9.1.0.
  EXPECT_TRUE(live.Merge(&snapshot));
  EXPECT_EQ(Oids(live).size(), written + 1);
  EXPECT_TRUE(Oids(snapshot).empty());
}

TEST_F(MibTree, ShutdownEmptiesTreesThatWereLeftBehind) {
  MIBTREE left_behind(0);
  Fill(left_behind);
  EXPECT_GT(MibTreeStatistics().nodes, 0u);
  MibTreeShutdown();
  EXPECT_EQ(MibTreeStatistics().nodes, 0u);
  EXPECT_TRUE(Oids(left_behind).empty());
  EXPECT_EQ(left_behind.GetNode(Oid(E)), nullptr) << "no heap after shutdown";
  // The tree outlives the shutdown and is destroyed after this restart; being empty and unlisted,
  // it has nothing to give back to the new heap.
  ASSERT_TRUE(MibTreeStartup());
}

}  // namespace
