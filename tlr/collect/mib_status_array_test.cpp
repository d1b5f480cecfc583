/*
 * Checks the array builder against hand-made collector tables, then the publishing of its result
 * into a snapshot. Table turns rows into collectors and the pointer list the builder walks, and
 * Status and Conditions cut the result into vectors that can be compared whole, so a stray byte
 * fails a test too. The builder tests pass their table directly; the publishing test has to
 * install it as the global collector table first.
 */
#include "tlr/collect/mib_status_array.h"

#include <gtest/gtest.h>

#include <vector>

#include "tlr/collect/collect_test_util.h"
#include "tlr/collect/collector_table.h"

namespace {

using collecttest::Values;

DWORD g_on = 1;
DWORD g_off = 0;

struct Row {
  const char16_t* name;
  INT group;
  // Null counts as enabled: the KPZSCSI row below has no switch and still gets its entry.
  const DWORD* enable;
  BYTE flags;
  BYTE condition;
  BYTE major;
  BYTE minor;
};

// Collectors built from rows, and their null-terminated table.
class Table {
 public:
  explicit Table(std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
      auto collector = std::make_unique<DATACOLLECTOR>(row.name, row.group, row.major, row.minor, row.enable);
      collector->flags = row.flags;
      collector->condition = row.condition;
      // The raw pointer stays valid after the move below, since moving a unique_ptr does not move
      // the collector it owns.
      pointers_.push_back(collector.get());
      collectors_.push_back(std::move(collector));
    }
    pointers_.push_back(nullptr);
  }
  // Valid only while this Table lives, as it owns both the list and the collectors.
  DATACOLLECTOR* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::unique_ptr<DATACOLLECTOR>> collectors_;
  std::vector<DATACOLLECTOR*> pointers_;
};

// Copies only status_length bytes, so comparing the vector also checks the published length.
std::vector<BYTE> Status(const MibStatusArrays& arrays) {
  return {arrays.status, arrays.status + arrays.status_length};
}
std::vector<BYTE> Conditions(const MibStatusArrays& arrays) {
  return {arrays.condition, arrays.condition + kMibConditionArraySize};
}

TEST(MibStatusArray, NoCollectorWithAGroupGivesTheHeaderAlone) {
  // One row per reason to be skipped: the first is enabled but has group 0, the second has a group
  // but is switched off. Both carry condition 4, which would show in header byte 1 if either
  // counted.
  const Table table({{u"KPZSTDEQ", 0, &g_on, 1, 4, 0, 0}, {u"KPZHOST", 11, &g_off, 1, 4, 1, 42}});
  const MibStatusArrays arrays = BuildMibStatusArrays(table.get());
  EXPECT_EQ(Status(arrays), (std::vector<BYTE>{1, 1, 10, 0}));
  EXPECT_EQ(Conditions(arrays), std::vector<BYTE>(19, 0));
}

TEST(MibStatusArray, OnlyISCSIFillsEntry169AndConditionByte18) {
  const Table table({{u"KPZISCSI", 169, &g_on, 1, 3, 1, 2}});
  const MibStatusArrays arrays = BuildMibStatusArrays(table.get());
  // 4 x 169 + 4 = 680, with the entry itself at 4 x 169 = 676.
  ASSERT_EQ(arrays.status_length, 680u);
  std::vector<BYTE> expected(680, 0);
  expected[0] = 1;
  expected[1] = 3;
  expected[2] = 10;
  expected[676] = 1;
  expected[677] = 3;
  expected[678] = 1;
  expected[679] = 2;
  EXPECT_EQ(Status(arrays), expected);
  std::vector<BYTE> conditions(19, 0);
  conditions[18] = 3;
  EXPECT_EQ(Conditions(arrays), conditions);
}

TEST(MibStatusArray, EveryGroupHasItsEntryAndConditionByte) {
  const Table table({
      {u"KPZHOST", 11, &g_on, 1, 2, 1, 42},
      {u"KPZSCSI", 5, nullptr, 0, 4, 1, 43},
      {u"KPZIDE", 14, &g_on, 1, 2, 1, 12},
      {u"KPZFCA", 16, &g_on, 1, 3, 1, 34},
      {u"KPZWINOSMGMT", 19, &g_on, 1, 2, 1, 4},
      {u"KPZNIC", 18, &g_on, 1, 2, 1, 48},
      {u"KPZISCSI", 169, &g_off, 1, 4, 1, 2},  // disabled, though its group is the highest
  });
  const MibStatusArrays arrays = BuildMibStatusArrays(table.get());
  // Group 19 sets the length, because the disabled group 169 is passed over.
  ASSERT_EQ(arrays.status_length, 4u * 19 + 4);
  const std::vector<BYTE> status = Status(arrays);
  // The overall 4 comes from group 5, whose flags byte of 0 does not keep it out.
  EXPECT_EQ(std::vector<BYTE>(status.begin(), status.begin() + 4), (std::vector<BYTE>{1, 4, 10, 0}));
  struct Entry {
    int group;
    std::vector<BYTE> bytes;
  };
  // Groups 1 and 12 have no collector, so their entries must stay zero.
  const Entry entries[] = {{5, {0, 4, 1, 43}},  {11, {1, 2, 1, 42}}, {14, {1, 2, 1, 12}}, {16, {1, 3, 1, 34}},
                           {18, {1, 2, 1, 48}}, {19, {1, 2, 1, 4}},  {1, {0, 0, 0, 0}},   {12, {0, 0, 0, 0}}};
  for (const Entry& entry : entries)
    EXPECT_EQ(std::vector<BYTE>(status.begin() + 4 * entry.group, status.begin() + 4 * entry.group + 4),
              entry.bytes)
        << "group " << entry.group;
  // Groups 11 and 19 have no byte in this array, and byte 18 stays 0 because iSCSI is disabled.
  std::vector<BYTE> conditions(19, 0);
  conditions[10] = 4;
  conditions[12] = 2;
  conditions[13] = 3;
  conditions[14] = 2;
  EXPECT_EQ(Conditions(arrays), conditions);
}

TEST(MibStatusArray, GroupsBeyondThePublishedArrayAreLeftOut) {
  // Group 253 is the last that fits: its entry takes bytes 1012 to 1015, for a length of 1016.
  // Group 100000 would land far past the array and -3 before its start.
  const Table table({{u"HUGE", 100000, nullptr, 1, 4, 1, 1},
                     {u"NEGATIVE", -3, nullptr, 1, 4, 1, 1},
                     {u"EDGE", kMibStatusMaxGroup, nullptr, 1, 2, 9, 9}});
  const MibStatusArrays arrays = BuildMibStatusArrays(table.get());
  EXPECT_EQ(arrays.status_length, 4u * kMibStatusMaxGroup + 4);
  EXPECT_LE(arrays.status_length, std::size_t{MIBVALUE::kLargeCapacity});
  EXPECT_EQ(arrays.status[1], 2);  // the left-out groups' condition does not count
}

TEST(MibStatusArray, UpdatePublishesBothScalarsInTheSnapshot) {
  // The inner scope destroys the snapshot and the collectors before the MIB tree is shut down.
  ASSERT_TRUE(MibTreeStartup());
  {
    const Table table({{u"KPZNIC", 18, nullptr, 1, 3, 1, 48}});
    SetCollectorTable(table.get());
    MIBTREE snapshot(0);
    UpdateMibStatusArray(&snapshot);
    // Unset while the Table still exists, so the global never points at destroyed collectors.
    SetCollectorTable(nullptr);
    auto values = Values(snapshot);
    ASSERT_EQ(values.size(), 2u);
    const auto& status = values["T.11.2.10.1.0"];
    EXPECT_EQ(status.type, MIB_TYPE_OCTETSTRING);
    // 4 x 18 + 4 = 76, so the NIC entry is the last four bytes, from 72 on.
    ASSERT_EQ(status.octets.size(), 76u);
    EXPECT_EQ(std::vector<BYTE>(status.octets.begin() + 72, status.octets.end()),
              (std::vector<BYTE>{1, 3, 1, 48}));
    const auto& conditions = values["T.11.2.10.7.0"];
    ASSERT_EQ(conditions.octets.size(), 19u);
    EXPECT_EQ(conditions.octets[14], 3);
  }
  MibTreeShutdown();
}

}  // namespace
