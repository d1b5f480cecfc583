/*
 * Exercises MIBSCALARS and MIBTABLE against real trees, then the DATE-AND-TIME conversion. Each
 * writer test opens a writer on a snapshot, MIBTREE(0), sets values and looks at the result either
 * as "oid=value" strings from Collect or directly in the nodes. The refusal test also uses a live
 * tree, MIBTREE(1), which the writers must leave alone.
 */
#include "tlr/mib/mib_writers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tlr/mib/date_and_time.h"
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
  // The column precedes the index in the OID, so both cells of column 2 stand together although
  // they belong to the rows 3.7 and 4.1.
  EXPECT_EQ(Collect(tree, nullptr, nullptr, 0), (Strings{T + ".1.3.7=37", T + ".2.3.7=", T + ".2.4.1=disk"}));

  // GetNode can create the node it is asked for, so a pointer alone would prove little. The type
  // shows that the empty string was stored as a value of length 0.
  MIBNODE* empty = tree.GetNode(Oid(T + ".2.3.7"));
  EXPECT_EQ(empty->type, MIB_TYPE_OCTETSTRING);
  EXPECT_EQ(empty->length, 0u);
}

TEST_F(MibWriters, TypedColumnSettersStoreTheirTypes) {
  MIBTREE tree(0);
  MIBTABLE table(&tree);
  ASSERT_TRUE(table.Open(Oid(T), 1, false));
  table.SetIndex(1);
  // Seven sub-identifiers of 4 bytes each, hence the length 28 expected for column 5.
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
  // A second writer on the same tree finds the existing entry node, so the row of the first one is
  // still there until an Open with clear.
  MIBTABLE again(&tree);
  ASSERT_TRUE(again.Open(Oid(T), 1, false));
  EXPECT_EQ(Collect(tree, nullptr, nullptr, 0).size(), 1u) << "opening without clear keeps rows";
  ASSERT_TRUE(again.Open(Oid(T), 1, true));
  EXPECT_TRUE(Collect(tree, nullptr, nullptr, 0).empty());
  // The entry node outlives the clear; only its children and its value go.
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
  // 0 and 17 lie just outside the accepted range of 1 to 16.
  for (UINT bad : {0u, MIBTABLE::kMaxIndexLength + 1})
    EXPECT_FALSE(table.Open(Oid(T), bad, true));
  // Still refused, because a failed Open leaves no table selected.
  EXPECT_FALSE(table.SetInteger(1, 1));
  EXPECT_TRUE(Collect(tree, nullptr, nullptr, MIB_WALK_NO_VALUE).size() <= 1) << "nothing created";

  MIBTREE live(1);
  MIBTABLE live_table(&live);
  EXPECT_FALSE(live_table.Open(Oid(T), 1, true));
  EXPECT_FALSE(live_table.SetInteger(1, 1));
}

// The setters of the MIB-II builders: each stores its type and the value's bytes as they go on the wire.
TEST_F(MibWriters, StandardMibSettersStoreTypeAndBytes) {
  MIBTREE tree(0);
  MIBSCALARS scalars(&tree);
  ASSERT_TRUE(scalars.Open(Oid("1.3.6.1.2.1.4"), true));
  // 4000000000 is above the largest INT. It is 0xEE6B2800, so its bytes on a little-endian host
  // are 00 28 6B EE.
  ASSERT_TRUE(scalars.SetCounter(3, 4000000000u));
  // 360001 is 0x00057E41, stored as 41 7E 05 00.
  ASSERT_TRUE(scalars.SetTimeTicks(5, 360001));
  ASSERT_TRUE(scalars.SetString(6, "text"));
  ASSERT_TRUE(scalars.SetString(7, nullptr));
  MIBTABLE table(&tree);
  ASSERT_TRUE(table.Open(Oid("1.3.6.1.2.1.4.20.1"), 4, true));
  // The row index is the address itself, one sub-identifier per octet, so column 1 lands at
  // 1.3.6.1.2.1.4.20.1.1.10.20.30.17.
  table.SetIndex(10, 20, 30, 17);
  // GetIpAddrTable delivers 10.20.30.17 as the DWORD whose memory bytes are 0A 14 1E 11.
  DWORD address = 0;
  const BYTE wire[4] = {0x0A, 0x14, 0x1E, 0x11};
  // memcpy keeps the memory order. Written as a little-endian number the same DWORD would be
  // 0x111E140A, which is easy to get backwards.
  std::memcpy(&address, wire, 4);
  ASSERT_TRUE(table.SetIpAddress(1, address));

  struct {
    std::string oid;
    WORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"1.3.6.1.2.1.4.3.0", MIB_TYPE_COUNTER32, {0x00, 0x28, 0x6B, 0xEE}},  // host order, 4000000000
      {"1.3.6.1.2.1.4.5.0", MIB_TYPE_TIMETICKS, {0x41, 0x7E, 0x05, 0x00}},
      {"1.3.6.1.2.1.4.6.0", MIB_TYPE_OCTETSTRING, {'t', 'e', 'x', 't'}},
      {"1.3.6.1.2.1.4.7.0", MIB_TYPE_OCTETSTRING, {}},
      {"1.3.6.1.2.1.4.20.1.1.10.20.30.17", MIB_TYPE_IPADDRESS, {0x0A, 0x14, 0x1E, 0x11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oid);
    MIBNODE* node = tree.GetNode(Oid(c.oid));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type, c.type);
    // The length is asserted first, as the comparison below reads that many bytes from the node.
    ASSERT_EQ(node->length, c.bytes.size());
    EXPECT_EQ(std::vector<BYTE>(node->Data(), node->Data() + node->length), c.bytes);
  }

  // On the wire an IpAddress is an octet string of 4: the bytes a.b.c.d, unpadded.
  MIBVALUE value;
  value.SetIpAddress(address);
  // 4 bytes of length and 4 of address.
  EXPECT_EQ(MIBVALUE::AxDataSize(value), 8u);
}

// The initializers follow SYSTEMTIME, where the day of week stands between month and day: {2024,
// 3, 2, 5, ...} is 5 March. 2024 is 0x07E8, high byte first. Milliseconds are divided by 100 and
// cut, not rounded, so 987 gives 9, 99 gives 0 and 1000 gives 10. A month of 0x10D keeps only its
// low byte, 0x0D.
TEST(DateAndTime, FieldsBigEndianYearAndDeciSeconds) {
  struct {
    SYSTEMTIME time;
    DateAndTime expected;
  } cases[] = {
      {{2024, 3, 2, 5, 14, 7, 9, 987}, {0x07, 0xE8, 0x03, 0x05, 0x0E, 0x07, 0x09, 0x09}},
      {{2024, 3, 2, 5, 14, 7, 9, 99}, {0x07, 0xE8, 0x03, 0x05, 0x0E, 0x07, 0x09, 0x00}},
      {{2024, 3, 2, 5, 14, 7, 9, 999}, {0x07, 0xE8, 0x03, 0x05, 0x0E, 0x07, 0x09, 0x09}},
      {{1601, 1, 0, 1, 0, 0, 0, 0}, {0x06, 0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}},
      // Copied as they come: the low bytes of out-of-range fields, the day of week ignored.
      {{30827, 0x10D, 6, 40, 25, 61, 60, 1000}, {0x78, 0x6B, 0x0D, 0x28, 0x19, 0x3D, 0x3C, 0x0A}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time.wYear);
    EXPECT_EQ(SystemTimeToDateAndTime(c.time), c.expected);
  }
}

}  // namespace
