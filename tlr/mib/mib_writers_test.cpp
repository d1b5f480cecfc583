#include "tlr/mib/mib_writers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tlr/mib/mib_test_util.h"

namespace {

using mibtest::Collect;
using mibtest::Oid;
using Strings = std::vector<std::string>;

const std::string T = "1.3.6.1.4.1.99.6.1";

class MibWriters : public mibtest::MibStore {};

TEST_F(MibWriters, TableAddressesEntryColumnIndex) {
  MIBTREE tree(0);
  MIBTABLE table(&tree);
  ASSERT_TRUE(table.Open(Oid(T), 2, true));
  table.SetIndex(3, 7);
  ASSERT_TRUE(table.SetInteger(1, 37));
  ASSERT_TRUE(table.SetString(2, ""));
  table.SetIndex(4, 1);
  ASSERT_TRUE(table.SetString(2, "disk"));
  EXPECT_EQ(Collect(tree, nullptr, nullptr, 0), (Strings{T + ".1.3.7=37", T + ".2.3.7=", T + ".2.4.1=disk"}));

  MIBNODE* empty = tree.GetNode(Oid(T + ".2.3.7"));
  EXPECT_EQ(empty->type, MIB_TYPE_OCTETSTRING);
  EXPECT_EQ(empty->length, 0u);
}

TEST_F(MibWriters, TypedColumnSettersStoreTheirTypes) {
  MIBTREE tree(0);
  MIBTABLE table(&tree);
  ASSERT_TRUE(table.Open(Oid(T), 1, false));
  table.SetIndex(1);
  MIBOID value_oid{1, 3, 6, 1, 4, 1, 99};
  ASSERT_TRUE(table.SetCounter(1, 1));
  ASSERT_TRUE(table.SetGauge(2, 2));
  ASSERT_TRUE(table.SetUnsigned(3, 3));
  ASSERT_TRUE(table.SetTimeTicks(4, 4));
  ASSERT_TRUE(table.SetOid(5, value_oid));
  std::string long_text(3000, 'a');
  ASSERT_TRUE(table.SetOctets(6, static_cast<DWORD>(long_text.size()), long_text.data()));
  struct Expected {
    int column;
    WORD type;
    DWORD length;
  } expected[] = {{1, MIB_TYPE_COUNTER32, 4}, {2, MIB_TYPE_GAUGE32, 4}, {3, MIB_TYPE_GAUGE32, 4},
                  {4, MIB_TYPE_TIMETICKS, 4}, {5, MIB_TYPE_OID, 28},    {6, MIB_TYPE_OCTETSTRING, 1016}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.column);
    MIBNODE* node = tree.GetNode(Oid(T + "." + std::to_string(e.column) + ".1"));
    EXPECT_EQ(node->type, e.type);
    EXPECT_EQ(node->length, e.length);
  }
}

TEST_F(MibWriters, ClearEmptiesTheSubtreeAndMarksAHead) {
  MIBTREE tree(0);
  MIBTABLE table(&tree);
  ASSERT_TRUE(table.Open(Oid(T), 1, true));
  table.SetIndex(1);
  table.SetInteger(1, 1);
  MIBTABLE again(&tree);
  ASSERT_TRUE(again.Open(Oid(T), 1, false));
  EXPECT_EQ(Collect(tree, nullptr, nullptr, 0).size(), 1u) << "opening without clear keeps rows";
  ASSERT_TRUE(again.Open(Oid(T), 1, true));
  EXPECT_TRUE(Collect(tree, nullptr, nullptr, 0).empty());
  EXPECT_TRUE(tree.GetNode(Oid(T))->IsSubtreeHead());

  MIBSCALARS scalars(&tree);
  ASSERT_TRUE(scalars.Open(Oid("1.3.6.1.4.1.99.1"), true));
  std::string text(2000, 'b');
  ASSERT_TRUE(scalars.SetOctets(2, static_cast<DWORD>(text.size()), text.data()));
  EXPECT_EQ(tree.GetNode(Oid("1.3.6.1.4.1.99.1.2.0"))->length, 1016u);
}

TEST_F(MibWriters, RefuseWithoutASelectionOnTheLiveTreeAndForBadIndexLengths) {
  MIBTREE tree(0);
  MIBSCALARS scalars(&tree);
  EXPECT_FALSE(scalars.SetInteger(1, 1));
  MIBTABLE table(&tree);
  EXPECT_FALSE(table.SetInteger(1, 1));
  for (UINT bad : {0u, MIBTABLE::kMaxIndexLength + 1})
    EXPECT_FALSE(table.Open(Oid(T), bad, true));
  EXPECT_FALSE(table.SetInteger(1, 1));
  EXPECT_TRUE(Collect(tree, nullptr, nullptr, MIB_WALK_NO_VALUE).size() <= 1) << "nothing created";

  MIBTREE live(1);
  MIBTABLE live_table(&live);
  EXPECT_FALSE(live_table.Open(Oid(T), 1, true));
  EXPECT_FALSE(live_table.SetInteger(1, 1));
}

}  // namespace
