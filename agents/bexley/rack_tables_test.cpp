// The rack group's eleven tables column by column with the edge cases of their records (texts to the
// record's end, numbers with all bits set, rows in value order), their unserved columns, and the SET of
// 2.3.1.1.1's column 23 through a recording ockley.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/bexley/rack.h"
#include "agents/bexley/rack_records.h"
#include "agents/bexley/testing/recording_set_library.h"
#include "agents/bexley/testing/server_tables_fixture.h"

namespace {

using namespace server_tables_testing;  // NOLINT(google-build-using-namespace)
namespace slt = set_library_testing;
namespace rr = rack_records;

// Checks the rack tables by placing bytes at record offsets and comparing what each column
// answers. CheckNumbers and CheckTexts turn short lists of columns into cases for the fixture's
// CheckColumns. The later tests write whole records to a table's key, load them and look at the
// descriptor, and the SET test calls the handler directly with a recording library in place of
// ockley. Loaded rows stay on the descriptors, so the fixture releases them after every test.
constexpr BYTE kInt = ASN_INTEGER;
constexpr BYTE kOctets = ASN_OCTETSTRING;

class RackTablesTest : public ServerTables {
 protected:
  // The list covers all eleven tables, so a test needn't say which ones it loaded. The rows go
  // before the base fixture is torn down.
  void TearDown() override {
    FreeServerTableRows(RackTables());
    ServerTables::TearDown();
  }
  // Number columns: each case puts a distinct value at the number's offset.
  void CheckNumbers(UINT descriptor, std::initializer_list<std::pair<UINT, unsigned>> columns) {
    std::vector<ColumnCase> cases;
    // Column 12, for instance, expects 0x8000000C. The top bit shows that large values survive,
    // and the column number in the low bits shows up a column that reads its neighbour's number.
    for (const auto& [column, number] : columns)
      cases.push_back(
          {column, {{rr::Number(number), Le32(0x80000000u + column)}}, kInt, 0x80000000u + column});
    CheckColumns(descriptor, cases);
  }
  // Text columns: a short text, and a text without NUL that runs to the record's end.
  void CheckTexts(UINT descriptor, std::initializer_list<std::pair<UINT, std::size_t>> columns) {
    // Taken from the table under test, so the unterminated text below has exactly the length its
    // column allows.
    const std::size_t size = Table(descriptor).columns->record_size;
    std::vector<ColumnCase> cases;
    for (const auto& [column, offset] : columns) {
      const std::string text = "text " + std::to_string(column);
      cases.push_back({column, {{offset, Bytes(text)}}, kOctets, text});
      // For column 32 of 2.3.1.1.1 this is 591 - 574 = 17 characters. For earlier texts the fill
      // also covers the later ones, and the answer must still run to the end.
      cases.push_back(
          {column, {{offset, Fill(size - offset, 't')}}, kOctets, std::string(size - offset, 't')});
      // With nothing placed in the record the answer is an empty string, not an error.
      cases.push_back({column, {}, kOctets, std::string()});
    }
    CheckColumns(descriptor, cases);
  }
};

TEST_F(RackTablesTest, Rack221) {
  namespace r = rr::rack221;
  CheckNumbers(kRack221Table, {{1, 0}, {5, 1}, {6, 2}, {7, 3}});
  CheckTexts(kRack221Table, {{2, r::kText2}, {3, r::kText3}, {4, r::kText4}});
  // Column 8: the u32 at 16, the record's one number no other column reads.
  CheckColumns(kRack221Table, {{8, {{r::kWord16, Le32(0xFFFFFFFFu)}}, kInt, kMinusOne}});
  // Zero and nine are the neighbours of the served range 1 to 8; the other tests probe their
  // tables' bounds in the same way.
  CheckUnserved(kRack221Table, {0, 9});
}

TEST_F(RackTablesTest, Rack2311) {
  namespace r = rr::rack2311;
  // Samples from the run that starts with column 12 at number 2: column 17 is number 2 + 5 = 7.
  // Column 26 is checked separately because it lies outside that run.
  CheckNumbers(kRack2311Table, {{1, 0}, {2, 1}, {12, 2}, {17, 7}, {22, 12}, {23, 13}, {26, 14}});
  // The first, middle and last text of the evenly spaced run are given as plain offsets, so a
  // wrong stride can't cancel itself out: 72 + 32 x 4 = 200 and 72 + 32 x 8 = 328.
  CheckTexts(kRack2311Table, {{3, 72},
                              {7, 200},
                              {11, 328},
                              {24, r::kText24},
                              {25, r::kText25},
                              {27, r::kText27},
                              {28, r::kText28},
                              {29, r::kText29},
                              {30, r::kText30},
                              {31, r::kText31},
                              {32, r::kText32}});
  CheckUnserved(kRack2311Table, {0, 33});
}

TEST_F(RackTablesTest, Rack2312To2315) {
  CheckNumbers(kRack2312Table, {{1, 0}, {2, 1}, {3, 2}, {6, 3}, {9, 6}});
  CheckTexts(kRack2312Table, {{4, 32}, {5, 64}, {10, 128}});
  CheckUnserved(kRack2312Table, {0, 11});
  CheckNumbers(kRack2313Table, {{3, 2}, {8, 3}, {11, 6}});
  CheckTexts(kRack2313Table, {{4, 32}, {5, 64}, {6, 128}, {7, 160}, {12, 192}});
  CheckUnserved(kRack2313Table, {0, 13});
  CheckNumbers(kRack2314Table, {{3, 2}, {6, 3}, {7, 4}});
  CheckTexts(kRack2314Table, {{4, 24}, {5, 56}});
  CheckUnserved(kRack2314Table, {0, 8});
  // This record's only numbers are its three index numbers.
  CheckNumbers(kRack2315Table, {{1, 0}, {2, 1}, {3, 2}});
  CheckTexts(kRack2315Table, {{4, 12}, {5, 44}, {6, 108}, {7, 172}, {8, 204}, {9, 236}, {10, 252}});
  CheckUnserved(kRack2315Table, {0, 11});
}

TEST_F(RackTablesTest, Rack2321To2611) {
  CheckNumbers(kRack2321Table, {{1, 0}, {2, 1}, {4, 2}, {5, 3}, {6, 4}});
  CheckTexts(kRack2321Table, {{3, 24}});
  CheckUnserved(kRack2321Table, {0, 7});
  CheckNumbers(kRack2331Table, {{2, 1}, {5, 2}, {9, 6}});
  CheckTexts(kRack2331Table, {{3, 60}, {4, 92}});
  CheckUnserved(kRack2331Table, {0, 10});
  // Columns 13, 15 and 19 sit on either side of the texts that interrupt the numbers, where a
  // miscounted start would show.
  CheckNumbers(kRack2411Table, {{3, 2}, {8, 3}, {13, 8}, {15, 9}, {19, 10}, {20, 11}});
  CheckTexts(kRack2411Table, {{4, 76}, {7, 172}, {14, 204}, {16, 300}, {17, 332}, {18, 348}});
  CheckUnserved(kRack2411Table, {0, 21});
  CheckNumbers(kRack2511Table, {{3, 2}, {9, 3}, {17, 11}});
  // Column 18 has the lowest text offset although it is the highest column.
  CheckTexts(kRack2511Table, {{4, 84}, {8, 212}, {18, 52}});
  CheckUnserved(kRack2511Table, {0, 19});
  CheckNumbers(kRack2611Table, {{3, 2}, {11, 3}, {13, 4}, {14, 5}});
  CheckTexts(kRack2611Table, {{4, 28}, {10, 220}, {12, 252}, {15, 316}});
  CheckUnserved(kRack2611Table, {0, 16});
}

// The full record size matters, because a value of another size would be skipped on loading.
std::vector<BYTE> Record221(DWORD index) {
  std::vector<BYTE> r(rr::rack221::kSize, 0);
  records::PutU32(r.data(), index);
  return r;
}

// Rows in value order with their index from the number at 0; a key without values gives no rows; a
// value of another size is skipped.
TEST_F(RackTablesTest, RowsAndIndexes) {
  // The indexes are deliberately unsorted: the rows must come back as 9, 2, 5, which shows that
  // loading doesn't sort them.
  ASSERT_TRUE(WriteRecords(TableKey(kRack221Table), {Record221(9), Record221(2), Record221(5)}));
  ASSERT_EQ(Table(kRack221Table).load(), 0u);
  ASSERT_EQ(Descriptor(kRack221Table).row_count, 3u);
  EXPECT_EQ(IndexOf(kRack221Table, 0), (std::vector<UINT>{9}));
  EXPECT_EQ(IndexOf(kRack221Table, 1), (std::vector<UINT>{2}));
  EXPECT_EQ(IndexOf(kRack221Table, 2), (std::vector<UINT>{5}));
  // Three different numbers at 0, 4 and 8 show both that all three form the index and that they
  // keep their order.
  std::vector<BYTE> three(rr::rack2312::kSize, 0);
  records::PutU32(three.data(), 1);
  records::PutU32(three.data() + 4, 2);
  records::PutU32(three.data() + 8, 3);
  ASSERT_TRUE(WriteRecords(TableKey(kRack2312Table), {three}));
  ASSERT_EQ(Table(kRack2312Table).load(), 0u);
  EXPECT_EQ(IndexOf(kRack2312Table, 0), (std::vector<UINT>{1, 2, 3}));
  // Loading an emptied key must succeed and drop the three rows of the earlier load.
  ASSERT_TRUE(WriteRecords(TableKey(kRack221Table), {}));
  ASSERT_EQ(Table(kRack221Table).load(), 0u);
  EXPECT_EQ(Descriptor(kRack221Table).row_count, 0u);
  // The second value is 118 bytes, one more than the record size. The load still returns 0 and
  // keeps the good row, but must write something to stderr.
  ASSERT_TRUE(WriteRecords(TableKey(kRack221Table), {Record221(1), std::vector<BYTE>(118, 0)}));
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Table(kRack221Table).load(), 0u);
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Descriptor(kRack221Table).row_count, 1u);
}

std::vector<BYTE> Record2311(DWORD first, DWORD second) {
  std::vector<BYTE> r(rr::rack2311::kSize, 0);
  records::PutU32(r.data(), first);
  records::PutU32(r.data() + 4, second);
  return r;
}

// Column 23 of (5, 7): ockley with 2206 and 23.5.7, the table stale whatever ockley answers; column 22:
// 2 and no call; ockley missing: 5, the table not stale.
TEST_F(RackTablesTest, SetOfColumn23) {
  slt::RecordingSetLibrary ockley(kOckleyLibrary);
  MibTableDescriptor& d = Descriptor(kRack2311Table);
  ASSERT_TRUE(WriteRecords(TableKey(kRack2311Table), {Record2311(5, 7)}));
  // Puts the table back into the loaded state, with a load time other than 0, so that each step
  // can tell whether the SET made it stale. A failed assertion here leaves only the lambda, not
  // the test.
  const auto load = [&] {
    ASSERT_EQ(Table(kRack2311Table).load(), 0u);
    ASSERT_EQ(d.row_count, 1u);
    ASSERT_NE(d.load_time, 0);
  };
  load();
  SnmpVarBind varbind{};
  varbind.value = slt::Integer(4);
  EXPECT_EQ(SetRack2311Column(&d.rows[0], 23, &varbind), 0u);
  ASSERT_EQ(slt::g_calls.size(), 1u);
  EXPECT_EQ(slt::g_calls[0].command, 2206u);
  EXPECT_EQ(slt::g_calls[0].instance, (std::vector<UINT>{23, 5, 7}));
  EXPECT_EQ(slt::g_calls[0].number, 4);
  // A load time of 0 is what marks the table stale.
  EXPECT_EQ(d.load_time, 0);
  load();
  // The library now refuses. The answer becomes 5, yet the table is stale, because it is marked
  // before the call is made.
  slt::g_result = 1;
  EXPECT_EQ(SetRack2311Column(&d.rows[0], 23, &varbind), 5u);
  EXPECT_EQ(d.load_time, 0) << "refused: loaded again anyway";
  load();
  slt::g_result = 0;
  // The count stays at the two calls made for column 23, and the load time is untouched, so no
  // reload is needed before the next step.
  EXPECT_EQ(SetRack2311Column(&d.rows[0], 22, &varbind), 2u);
  EXPECT_EQ(slt::g_calls.size(), 2u);
  EXPECT_NE(d.load_time, 0);
  ockley.MakeUnloadable();
  // The same answer as a refusal, but the table stays loaded: the library is found missing before
  // anything is marked.
  EXPECT_EQ(SetRack2311Column(&d.rows[0], 23, &varbind), 5u);
  EXPECT_EQ(slt::g_calls.size(), 2u);
  EXPECT_NE(d.load_time, 0);
  // The calls above bypass the descriptor, so this checks that the installed table really leads to
  // the handler.
  EXPECT_EQ(Descriptor(kRack2311Table).set, &SetRack2311Column);
}

}  // namespace
