/*
 * Exercises the AgentX request builders, the table walk, the field rules and the mirrors against a
 * ScriptedBridge in place of the processor. The bridge answers from its `mib` map unless
 * `override_answer` supplies a response for that request number, and `fail_at` makes a chosen
 * request fail with status 5. The mirror tests then read the records back from the MIB store of a
 * temporary host and compare whole byte strings. Several tests run more than one mirror on the
 * same key, so their later steps depend on what the earlier ones left stored.
 */
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agentx/byte_layout.h"
#include "agentx/pdu.h"
#include "common/mib_store.h"
#include "common/regkey.h"
#include "ksb/mirror/agentx_requests.h"
#include "ksb/mirror/mirror_engine.h"
#include "ksb/mirror/testing/mirrored_records.h"
#include "ksb/mirror/testing/scripted_bridge.h"
#include "ksb/mirror/walk_rows.h"
#include "platform/base/text.h"
#include "platform/registry/store.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

using ksb_testing::Bytes;
using ksb_testing::Cell;
using ksb_testing::Oid;
using ksb_testing::Response;
using ksb_testing::ScriptedBridge;
using ksb_testing::Text;
// Names here start below 1.3.6.1.4, so the leading 1 and this number together select the
// enterprise's subtree.
constexpr DWORD N = TORNEL_ENTERPRISE;

// Appends four little-endian bytes. The vector grows first because AxPutU32 writes through a raw
// pointer and needs the room to exist.
void PutU32(Bytes& out, DWORD value) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  AxPutU32(out.data() + at, value);
}

// Pins both requests byte by byte. A Get asks for the instance, so the five sub-identifiers become
// six with the appended 0: the payload is 4 + 24 bytes of name and 4 of empty end OID, 32 in all.
// A GetNext sends the name as given: 4 + 20 + 4 = 28. The 4 after each sub-identifier count is the
// OID prefix that stands for 1.3.6.1.4.
TEST(AgentxRequests, GoldenGetAndGetNext) {
  std::array<BYTE, kAxPduBufferSize> pdu{};
  const DWORD ids[] = {1, N, 6, 1, 3};
  ASSERT_EQ(BuildAgentxGet(ids, 5, pdu.data()), 20u + 12 + 4 * 5);
  Bytes expected = {1, 5, 0, 0, 51, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 6, 4, 0, 0};
  for (DWORD id : {1u, N, 6u, 1u, 3u, 0u})
    PutU32(expected, id);
  PutU32(expected, 0);  // the empty end OID
  EXPECT_EQ(Bytes(pdu.begin(), pdu.begin() + 52), expected);

  // The buffer is used again without clearing, so just the 48 bytes of this shorter request are
  // compared; bytes of the Get may still follow them.
  ASSERT_EQ(BuildAgentxGetNext(ids, 5, pdu.data()), 20u + 8 + 4 * 5);
  expected = {1, 6, 0, 0, 51, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0, 5, 4, 0, 0};
  for (DWORD id : {1u, N, 6u, 1u, 3u})
    PutU32(expected, id);
  PutU32(expected, 0);
  EXPECT_EQ(Bytes(pdu.begin(), pdu.begin() + 48), expected);
}

// Fixes what a scalar Get leaves in AgentxValue for each answer type. A noSuchObject or
// endOfMibView answer still counts as answered, with status 0 and empty contents; a response
// without a binding gives kAgentxUnanswered. Text is limited to 1024 octets: one more and it is
// empty, while `bytes` keeps the full 1025.
TEST(AgentxRequests, GetDecodesEveryType) {
  const Oid object = {1, N, 6, 1, 3};
  Oid instance = object;
  instance.push_back(0);
  struct Case {
    const char* name;
    std::optional<Cell> cell;  // none: the Response has no binding
    bool full_form;
    DWORD status;
    WORD type;
    LONG integer;
    std::string text;
    std::size_t bytes;
  };
  const std::string k1024(1024, 'x');
  const std::string k1025(1025, 'y');
  const std::vector<Case> cases = {
      {"INTEGER", Cell{2, 0xFFFFFFFE}, false, 0, 2, -2, "", 0},
      // A Get takes INTEGER only: the other number types answer 0, as the records expect.
      {"Counter32", Cell{65, 7}, false, 0, 65, 0, "", 0},
      {"Gauge32", Cell{66, 8}, false, 0, 66, 0, "", 0},
      {"TimeTicks", Cell{67, 9}, false, 0, 67, 0, "", 0},
      {"1024 octets", Cell{4, 0, Text(k1024)}, false, 0, 4, 0, k1024, 1024},
      {"1025 octets", Cell{4, 0, Text(k1025)}, false, 0, 4, 0, "", 1025},
      {"embedded NUL", Cell{4, 0, Bytes{'a', 'b', 0, 'c'}}, false, 0, 4, 0, "ab", 4},
      {"IpAddress", Cell{64, 0, Bytes{10, 0, 0, 1}}, false, 0, 64, 0, "", 4},
      {"noSuchObject", Cell{128}, false, 0, 128, 0, "", 0},
      {"endOfMibView", Cell{130}, false, 0, 130, 0, "", 0},
      {"full-form name", Cell{2, 42}, true, 0, 2, 42, "", 0},
      {"no binding", std::nullopt, false, kAgentxUnanswered, 0, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBridge bridge;
    // The reply ignores what was asked and names object.0 itself, so each case depends on its cell
    // and name form alone.
    bridge.override_answer = [&](const Oid&, std::size_t) {
      return c.cell ? Response(std::pair{instance, *c.cell}, c.full_form) : Response(std::nullopt);
    };
    AgentxValue value;
    // Old contents show that a Get clears the value: without that, "old" and 99 would survive into
    // the cases that expect an empty text or 0.
    value.text = "old";
    value.integer = 99;
    EXPECT_EQ(AgentxGetScalar(bridge, object.data(), object.size(), value), c.status);
    // The type is compared for answered requests only; integer, text and bytes must be reset even
    // when the Get went unanswered.
    if (c.status == 0) {
      EXPECT_EQ(value.type, c.type);
    }
    EXPECT_EQ(value.integer, c.integer);
    EXPECT_EQ(value.text, c.text);
    EXPECT_EQ(value.bytes.size(), c.bytes);
  }
}

// What each field kind stores of an answer, in a record of zeros.
TEST(RecordFields, EachKindStoresItsShareOfTheAnswer) {
  // Octets count up from 1, so a cut, a shift or a byte left at zero shows in the comparison.
  const auto octets = [](std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
      bytes[i] = static_cast<BYTE>(i + 1);
    return bytes;
  };
  const auto answer = [](WORD type, LONG integer, Bytes bytes) {
    AgentxValue value;
    value.type = type;
    value.integer = integer;
    value.bytes = std::move(bytes);
    return value;
  };
  // The field lies at 2 in a record of 2 + 132 + 2 bytes; `stored` is what lands at 2.
  struct Case {
    const char* name;
    FieldKind kind;
    std::size_t width;
    AgentxValue value;
    Bytes stored;
  };
  // Builds the expected counted field of 132 bytes: a 32-bit count, then room for 128. For 200
  // octets the count reads 128, not 200, since it tells how many bytes were stored.
  const auto counted = [&](std::size_t n) {
    Bytes stored(4 + 128, 0);
    const std::size_t kept = std::min<std::size_t>(n, 128);
    AxPutU32(stored.data(), static_cast<DWORD>(kept));
    std::copy_n(octets(n).begin(), kept, stored.begin() + 4);
    return stored;
  };
  // The integer cases keep the low bytes: 300 is 0x12C, so one byte holds 0x2C = 44. In the
  // kAtLeastBytes cases 3 octets for a width of 4 leave the field untouched, while 6 octets are
  // cut to 4.
  const std::vector<Case> cases = {
      {"3 octets, at least 4", FieldKind::kAtLeastBytes, 4, answer(4, 0, octets(3)), Bytes(4, 0)},
      {"4 octets, at least 4", FieldKind::kAtLeastBytes, 4, answer(4, 0, octets(4)), octets(4)},
      {"6 octets, at least 4", FieldKind::kAtLeastBytes, 4, answer(4, 0, octets(6)), octets(4)},
      {"an IpAddress, at least 4", FieldKind::kAtLeastBytes, 4, answer(64, 0, {10, 0, 0, 1}), {10, 0, 0, 1}},
      {"no octets, counted", FieldKind::kCountedBytes, 132, answer(4, 0, {}), counted(0)},
      {"10 octets, counted", FieldKind::kCountedBytes, 132, answer(4, 0, octets(10)), counted(10)},
      {"128 octets, counted", FieldKind::kCountedBytes, 132, answer(4, 0, octets(128)), counted(128)},
      {"200 octets, counted", FieldKind::kCountedBytes, 132, answer(4, 0, octets(200)), counted(200)},
      {"6 octets with zeros, at most 6",
       FieldKind::kBytes,
       6,
       answer(4, 0, {0, 0x16, 0x21, 0x44, 0x55, 0x66}),
       {0, 0x16, 0x21, 0x44, 0x55, 0x66}},
      {"8 octets, at most 6", FieldKind::kBytes, 6, answer(4, 0, octets(8)), octets(6)},
      {"300 in 8 bits", FieldKind::kInteger, 1, answer(2, 300, {}), {44}},
      {"-2 in 32 bits", FieldKind::kInteger, 4, answer(2, -2, {}), {0xFE, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The field has two spare bytes on either side, and the whole record is compared, so a write
    // beyond the field's width fails the case too.
    Bytes record(2 + 132 + 2, 0);
    PutField(record, RecordField{2, c.width, c.kind}, c.value);
    Bytes expected(record.size(), 0);
    std::copy(c.stored.begin(), c.stored.end(), expected.begin() + 2);
    EXPECT_EQ(record, expected);
  }
  // A field that does not fit the record is left alone.
  Bytes small(8, 0xEE);
  // Offset 4 plus width 132 exceeds the 8 bytes given. The whole field must be dropped, not cut to
  // the room left, or the 0xEE bytes would change.
  PutField(small, RecordField{4, 132, FieldKind::kCountedBytes}, answer(4, 0, octets(3)));
  EXPECT_EQ(small, Bytes(8, 0xEE));
}

// Gives each test its own empty store, as gtest constructs a new fixture, and with it `host_`, for
// every test. `Values` takes a key below the store root, as the mirror descriptors hold it;
// opening a RegKey needs the full path from `Path`.
class MirrorTest : public ::testing::Test {
 protected:
  static std::u16string Path(const char16_t* key) { return std::u16string(kMibStoreKey) + u"\\" + key; }
  // Returns the values of one key by UTF-8 name. The data can be moved out because the range loop
  // keeps the temporary result alive until it ends.
  static std::map<std::string, Bytes> Values(const char16_t* key) {
    std::map<std::string, Bytes> values;
    for (auto& [name, data] : ksb_testing::StoreValues(key))
      values[winhost::WideToUtf8(name)] = std::move(data);
    return values;
  }
  winhost::testing::TempHostWithEmptyMachine host_;
};

// A table below tornel.900.1.1 (entry), `columns` columns of INTEGER rows*10+column, one index.
constexpr DWORD kEntry[] = {1, N, 900, 1, 1};
// Cell values tell where they came from: row 3 of column 9 holds 39. Row indexes start at 1,
// whereas record names and WalkRows positions start at 0.
void AddTable(ScriptedBridge& bridge, DWORD rows, DWORD columns) {
  for (DWORD c = 1; c <= columns; ++c)
    for (DWORD r = 1; r <= rows; ++r)
      bridge.mib[{1, N, 900, 1, 1, c, r}] = Cell{2, r * 10 + c};
}

// Packs columns 1 to 4 without gaps: 4 + 2 + 1 + 5 = 12 bytes, the record size given in kTable.
// The text field of 5 holds four characters and its NUL.
const RecordField kFields[] = {
    {0, 4, FieldKind::kInteger, {}, 1},
    {4, 2, FieldKind::kInteger, {}, 2},
    {6, 1, FieldKind::kInteger, {}, 3},
    {7, 5, FieldKind::kText, {}, 4},
};
const TableMirror kTable = {u"TornelStorage\\Ide\\Controller", "Ctl", kEntry, 1, 12, kFields};

// Builds the record that kFields should yield, low byte first. The text is cut to four characters
// so that byte 11 stays the terminator, as PutField leaves it.
Bytes Row(DWORD a, WORD b, BYTE c, const std::string& text) {
  Bytes row(12, 0);
  AxPutU32(row.data(), a);
  row[4] = static_cast<BYTE>(b);
  row[5] = static_cast<BYTE>(b >> 8);
  row[6] = c;
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 4), row.begin() + 7);
  return row;
}

// The table has 3 x 9 = 27 cells, and the first name beyond it ends the walk. That last answer
// stays in the list, hence 28 entries, but WalkRows must not take it for a row. Positions are
// zero-based: position 2 of column 9 is row 3, value 39, and position 3 does not exist.
TEST_F(MirrorTest, AFullWalkOfThreeRowsAndNineColumns) {
  ScriptedBridge bridge;
  AddTable(bridge, 3, 9);
  bridge.mib[{1, N, 900, 2}] = Cell{2, 5};  // beyond the table
  AgentxWalkList list;
  ASSERT_EQ(AgentxWalkTable(bridge, kEntry, 5, list, 1), 0u);
  EXPECT_EQ(list.size(), 28u);
  EXPECT_EQ(list.back().oid, (Oid{1, N, 900, 2}));
  const WalkRows rows(kEntry, 5, list);
  EXPECT_EQ(rows.Rows(), 3u);
  LONG value = 0;
  EXPECT_EQ(ColumnInteger(rows, 9, 2, value), 0u);
  EXPECT_EQ(value, 39);
  EXPECT_EQ(ColumnInteger(rows, 9, 3, value), kNoSuchRow);
  // The requests: GetNext of the entry, then of each answer's name (12 + 4 x (count + index)).
  ASSERT_EQ(bridge.requests.size(), 28u);
  EXPECT_EQ(AxGetU32(bridge.requests[0].data() + kAxHeaderPayloadLength), 8u + 4 * 5);
  EXPECT_EQ(AxGetU32(bridge.requests[1].data() + kAxHeaderPayloadLength), 12u + 4 * 6);
}

// Each script ends a walk in a different way. `entries` is the length of the list afterwards, and
// `n` in the overrides is the zero-based request number, so `n == 2` replaces the third answer.
// The plain table has 2 x 2 = 4 cells.
TEST_F(MirrorTest, WalksEndOnTheirOwn) {
  struct Case {
    const char* name;
    std::function<void(ScriptedBridge&)> script;
    DWORD status;
    std::size_t entries;
  };
  const std::vector<Case> cases = {
      {"endOfMibView naming the request", [](ScriptedBridge& b) { AddTable(b, 2, 2); }, 0, 4},
      {"noSuchObject",
       [](ScriptedBridge& b) {
         AddTable(b, 2, 2);
         // The third answer ends the walk without error, although the name is still inside the
         // table; the two cells before it stay in the list.
         b.override_answer = [](const Oid& start, std::size_t n) -> std::optional<Bytes> {
           if (n == 2) return Response(std::pair{start, Cell{128}});
           return std::nullopt;
         };
       },
       0, 2},
      {"a name that goes back",
       [](ScriptedBridge& b) {
         AddTable(b, 2, 2);
         // Returns the first cell again after two were read. Names must ascend, so the walk stops
         // here with status 0 instead of circling.
         b.override_answer = [](const Oid&, std::size_t n) -> std::optional<Bytes> {
           if (n == 2) return Response(std::pair{Oid{1, N, 900, 1, 1, 1, 1}, Cell{2, 1}});
           return std::nullopt;
         };
       },
       0, 2},
      {"a name that repeats",
       [](ScriptedBridge& b) {
         AddTable(b, 2, 2);
         // Answers with the very name that was asked for. Equal is not ascending, so it ends the
         // walk as well, after one entry.
         b.override_answer = [](const Oid& start, std::size_t n) -> std::optional<Bytes> {
           if (n == 1) return Response(std::pair{start, Cell{2, 1}});
           return std::nullopt;
         };
       },
       0, 1},
      {"a failure mid-walk",
       [](ScriptedBridge& b) {
         AddTable(b, 2, 2);
         // Failing the third request makes the walk return the transport's status 5. The two
         // entries already read remain in the list, so a caller has to check the status before
         // using it.
         b.fail_at = 2;
       },
       5, 2},
      {"no binding",
       [](ScriptedBridge& b) {
         b.override_answer = [](const Oid&, std::size_t) { return Response(std::nullopt); };
       },
       kAgentxUnanswered, 0},
      {"full-form names",
       [](ScriptedBridge& b) {
         AddTable(b, 2, 2);
         b.full_form = true;
       },
       0, 4},
      {"a name with a longer index is still inside",
       [](ScriptedBridge& b) {
         AddTable(b, 2, 2);
         // Inserts a name with one more sub-identifier between rows 1 and 2 of column 1. It lies
         // below the entry and ascends, so it is listed and the walk goes on from it: 4 + 1 = 5
         // entries.
         b.override_answer = [](const Oid&, std::size_t n) -> std::optional<Bytes> {
           if (n == 1) return Response(std::pair{Oid{1, N, 900, 1, 1, 1, 1, 7}, Cell{2, 1}});
           return std::nullopt;
         };
       },
       0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBridge bridge;
    c.script(bridge);
    AgentxWalkList list;
    EXPECT_EQ(AgentxWalkTable(bridge, kEntry, 5, list, 1), c.status);
    EXPECT_EQ(list.size(), c.entries);
    // Bounds the traffic too, so a walk that kept asking after its end would fail even with the
    // right list.
    EXPECT_LT(bridge.requests.size(), 10u);
  }
}

// Columns are more lenient than a scalar Get: Counter32 and Gauge32 also count as integers here. A
// cell of the wrong type leaves the caller's variable alone and still returns 0, because the row
// exists; the presets -1 and "-" make that visible.
TEST_F(MirrorTest, ColumnsTakeTheTypesOfTheirKind) {
  struct Case {
    Cell cell;
    LONG integer;  // ColumnInteger of a column preset to -1
    std::string text;
    std::size_t bytes;
  };
  const std::vector<Case> cases = {
      {Cell{2, 7}, 7, "", 0},
      {Cell{65, 8}, 8, "", 0},
      {Cell{66, 9}, 9, "", 0},
      {Cell{67, 10}, -1, "", 0},  // TimeTicks is no integer column
      {Cell{4, 0, Text("ab")}, -1, "ab", 2},
      {Cell{64, 0, Bytes{10, 0, 0, 1}}, -1, "-", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell.type);
    ScriptedBridge bridge;
    bridge.mib[{1, N, 900, 1, 1, 1, 1}] = c.cell;
    AgentxWalkList list;
    ASSERT_EQ(AgentxWalkTable(bridge, kEntry, 5, list, 1), 0u);
    const WalkRows rows(kEntry, 5, list);
    LONG integer = -1;
    std::string text = "-";
    std::vector<BYTE> bytes;
    EXPECT_EQ(ColumnInteger(rows, 1, 0, integer), 0u);
    EXPECT_EQ(ColumnString(rows, 1, 0, text), 0u);
    EXPECT_EQ(ColumnBytes(rows, 1, 0, bytes), 0u);
    EXPECT_EQ(integer, c.integer);
    // An empty expected text means that the column wrote nothing, so the preset "-" must still be
    // there.
    EXPECT_EQ(text, c.text.empty() ? "-" : c.text);
    EXPECT_EQ(bytes.size(), c.bytes);
  }
}

// Answers that keep ascending inside the table defeat every other end rule, so the length limit
// alone stops the walk. The first run stores one row, and the failed one must neither add to it
// nor delete it.
TEST_F(MirrorTest, AnEndlessWalkFailsAndLeavesTheTable) {
  ScriptedBridge bridge;
  AddTable(bridge, 1, 1);
  ASSERT_EQ(RunTableMirror(bridge, kTable), 0u);
  // Every answer one further, for ever.
  bridge.override_answer = [](const Oid&, std::size_t n) -> std::optional<Bytes> {
    return Response(std::pair{Oid{1, N, 900, 1, 1, 1, static_cast<DWORD>(n + 1)}, Cell{2, 1}});
  };
  EXPECT_EQ(RunTableMirror(bridge, kTable), kAgentxWalkTooLong);
  EXPECT_EQ(Values(kTable.key).size(), 1u);
}

// Counts store commits to show that equal records cause no write, for table rows and for an
// overwriting scalar alike.
TEST_F(MirrorTest, AnUnchangedRecordIsNotWrittenAgain) {
  auto& store = winhost::registry::Store::Get();
  static const DWORD kObject[] = {1, N, 900, 5, 1};
  static const RecordField fields[] = {{0, 4, FieldKind::kInteger, kObject}};
  const ScalarMirror scalar = {u"TornelHost\\Host\\Component\\AppError", u"Rec", 4, fields,
                               ScalarWrite::kOverwrite};
  ScriptedBridge bridge;
  AddTable(bridge, 3, 4);
  bridge.mib[{1, N, 900, 5, 1, 0}] = Cell{2, 7};
  ASSERT_EQ(RunTableMirror(bridge, kTable), 0u);
  ASSERT_EQ(RunScalarMirror(bridge, scalar), 0u);
  const auto rows = Values(kTable.key);
  std::uint64_t before = store.LocalCommits();
  ASSERT_EQ(RunTableMirror(bridge, kTable), 0u);
  ASSERT_EQ(RunScalarMirror(bridge, scalar), 0u);
  EXPECT_EQ(store.LocalCommits(), before) << "the same answers commit nothing";
  EXPECT_EQ(Values(kTable.key), rows);

  // One changed cell rewrites its row only; a stored value of another size is replaced.
  bridge.mib[{1, N, 900, 1, 1, 2, 3}] = Cell{2, 99};
  before = store.LocalCommits();
  ASSERT_EQ(RunTableMirror(bridge, kTable), 0u);
  EXPECT_EQ(store.LocalCommits(), before + 1);
  EXPECT_EQ(Values(kTable.key).at("Ctl002"), Row(31, 99, 33, ""));
  RegKey key(HKEY_LOCAL_MACHINE, Path(scalar.key));
  // The first four of these five bytes equal the new record. Comparing only the record's length
  // would leave the stale fifth byte in place, so the sizes have to match as well.
  ASSERT_TRUE(key.SetValue(u"Rec", Bytes{7, 0, 0, 0, 0}.data(), 5));
  ASSERT_EQ(RunScalarMirror(bridge, scalar), 0u);
  EXPECT_EQ(Values(scalar.key).at("Rec"), (Bytes{7, 0, 0, 0}));
}

// Records are named by position, not by index: indexes 2, 5 and 9 become Ctl000, Ctl001 and
// Ctl002. Cells are matched by index, so the gap in column 2 leaves a zero in row 5 and does not
// pull the value of row 9 up. 0x10000 + r in a two-byte field keeps r, and "name2" is cut to
// "name".
TEST_F(MirrorTest, TableRowsFollowTheirIndexes) {
  ScriptedBridge bridge;
  for (DWORD r : {2u, 5u, 9u}) {
    bridge.mib[{1, N, 900, 1, 1, 1, r}] = Cell{66, r};
    bridge.mib[{1, N, 900, 1, 1, 2, r}] = Cell{2, 0x10000 + r};
    bridge.mib[{1, N, 900, 1, 1, 4, r}] = Cell{4, 0, Text("name" + std::to_string(r))};
  }
  bridge.mib.erase({1, N, 900, 1, 1, 2, 5});  // a sparse column: row 5 has no cell 2
  // Column 3 is missing altogether; column 5 is one the record does not take.
  bridge.mib[{1, N, 900, 1, 1, 5, 2}] = Cell{2, 1};
  // An old row beyond this refresh's rows goes.
  RegKey key(HKEY_LOCAL_MACHINE, Path(kTable.key));
  ASSERT_TRUE(key.SetValue(u"Ctl003", Bytes(12, 0xAA).data(), 12));
  ASSERT_EQ(RunTableMirror(bridge, kTable), 0u);
  const auto values = Values(kTable.key);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values.at("Ctl000"), Row(2, 2, 0, "name"));
  EXPECT_EQ(values.at("Ctl001"), Row(5, 0, 0, "name"));
  EXPECT_EQ(values.at("Ctl002"), Row(9, 9, 0, "name"));

  // A first answer outside the table empties it; a failure keeps it.
  ScriptedBridge empty;
  // With nothing below the entry, the first GetNext lands on this later name and the walk succeeds
  // with no rows. The failing run must come first, while there are still three records that it
  // could wrongly delete.
  empty.mib[{1, N, 901}] = Cell{2, 1};
  empty.fail_at = 0;
  EXPECT_EQ(RunTableMirror(empty, kTable), 5u);
  EXPECT_EQ(Values(kTable.key).size(), 3u);
  empty.fail_at = SIZE_MAX;
  EXPECT_EQ(RunTableMirror(empty, kTable), 0u);
  EXPECT_TRUE(Values(kTable.key).empty());
}

// Three digits are a minimum, not a limit. Position 10 gives 00A, and position 4096, the last of
// 4097 rows, gives 1000. That record holds row index 4097, so its value is 4097 x 10 + 1 = 40971.
TEST_F(MirrorTest, ManyRowsAreNamedInHexadecimal) {
  ScriptedBridge bridge;
  AddTable(bridge, 4097, 1);
  ASSERT_EQ(RunTableMirror(bridge, kTable), 0u);
  const auto values = Values(kTable.key);
  EXPECT_EQ(values.size(), 4097u);
  EXPECT_TRUE(values.count("Ctl00A"));
  EXPECT_TRUE(values.count("Ctl1000"));
  EXPECT_EQ(AxGetU32(values.at("Ctl1000").data()), 4097u * 10 + 1);
  EXPECT_EQ(RowValueName("X", 4096), u"X1000");
  EXPECT_EQ(RowValueName("X", 10), u"X00A");
}

TEST_F(MirrorTest, GroupHeaders) {
  const std::vector<std::pair<BYTE, std::string>> expected = {
      {1, "TornelServer\\Std_Equip"},      {2, "TornelServer\\System"}, {3, "TornelStorage\\DriveArray"},
      {5, "TornelStorage\\SCSI"},          {6, "TornelServer\\Health"}, {8, "TornelStorage\\StorageSystem"},
      {9, "TornelServer\\RemoteSeerwell"}, {11, "TornelHost\\Host"},    {14, "TornelStorage\\Ide"},
      {16, "TornelStorage\\FCA"},          {18, "KPZNIC\\Interface"},   {19, "TornelHost\\OsPerf"},
      {169, "TornelStorage\\iSCSI"}};
  // Stops the test on a length mismatch, as the loop below indexes kGroupHeaders by the expected
  // list.
  ASSERT_EQ(std::size(kGroupHeaders), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [arc, key_name] = expected[i];
    SCOPED_TRACE(key_name);
    const GroupHeader& header = kGroupHeaders[i];
    EXPECT_EQ(header.arc, arc);
    EXPECT_EQ(header.delete_first, arc != 6 && arc != 8 && arc != 9);
    const std::u16string key = winhost::Utf8ToWide(key_name);

    ScriptedBridge bridge;
    bridge.mib[{1, N, arc, 1, 3, 0}] = Cell{2, 0x102};  // condition 2 (low byte)
    bridge.mib[{1, N, arc, 1, 1, 0}] = Cell{2, 4};
    // RevMinor: noSuchObject -> 0.
    ASSERT_EQ(WriteGroupHeader(bridge, header, 0x01020304), 0u);
    auto values = Values(key.c_str());
    // MibStats is six bytes: the arc, the low byte of the condition, and the poll interval with
    // its low byte first, so 0x01020304 reads 4, 3, 2, 1.
    EXPECT_EQ(values.at("MibStats"), (Bytes{arc, 2, 4, 3, 2, 1}));
    EXPECT_EQ(AxGetU32(values.at("RevMajor").data()), 4u);
    EXPECT_EQ(AxGetU32(values.at("RevMinor").data()), 0u);
    // The same answers again: the revisions are not rewritten.
    const std::uint64_t commits = winhost::registry::Store::Get().LocalCommits();
    ASSERT_EQ(WriteGroupHeader(bridge, header, 0x01020304), 0u);
    // MibStats is written on each call even when equal: one commit in place, or two where it is
    // deleted first. More commits would mean that a revision was written again.
    EXPECT_EQ(winhost::registry::Store::Get().LocalCommits() - commits, header.delete_first ? 2u : 1u);

    // A transport that fails: condition 0, the revisions stay.
    ScriptedBridge gone;
    gone.fail_at = 0;
    EXPECT_EQ(WriteGroupHeader(gone, header, 300), 5u);
    EXPECT_EQ(gone.requests.size(), 1u) << "no more requests after the transport failed";
    values = Values(key.c_str());
    // After a failure MibStats is still written, with condition 0 and the new interval: 300 =
    // 0x12C gives 44, 1, 0, 0.
    EXPECT_EQ(values.at("MibStats"), (Bytes{arc, 0, 44, 1, 0, 0}));
    EXPECT_EQ(AxGetU32(values.at("RevMajor").data()), 4u);
  }
}

// Follows one eight-byte record through a full write, a failed run and read-modify-write runs. The
// text field is four bytes wide, so "abcdef" is stored as "abc" and a NUL.
TEST_F(MirrorTest, ScalarMirrors) {
  static const DWORD kA[] = {1, N, 900, 5, 1};
  static const DWORD kB[] = {1, N, 900, 5, 2};
  static const RecordField fields[] = {{0, 4, FieldKind::kInteger, kA}, {4, 4, FieldKind::kText, kB}};
  const ScalarMirror mirror = {u"TornelHost\\Host\\Component\\AppError", u"Rec", 8, fields,
                               ScalarWrite::kDeleteFirst};
  ScriptedBridge bridge;
  bridge.mib[{1, N, 900, 5, 1, 0}] = Cell{2, 77};
  bridge.mib[{1, N, 900, 5, 2, 0}] = Cell{4, 0, Text("abcdef")};
  ASSERT_EQ(RunScalarMirror(bridge, mirror), 0u);
  Bytes expected(8, 0);
  AxPutU32(expected.data(), 77);
  std::copy_n("abc", 3, expected.begin() + 4);
  EXPECT_EQ(Values(mirror.key).at("Rec"), expected);

  // A processor that stopped answering: nothing written.
  ScriptedBridge gone;
  // The first Get is answered and the second fails. The field already read must not reach the
  // store, and the delete of kDeleteFirst must not have happened either.
  gone.fail_at = 1;
  EXPECT_EQ(RunScalarMirror(gone, mirror), 5u);
  EXPECT_EQ(Values(mirror.key).at("Rec"), expected);

  // Read-modify-write: an object reported absent keeps the stored field; a stored binary value starts
  // the record, as far as the record reaches; a value of another type is no start.
  ScalarMirror rmw = mirror;
  rmw.write = ScalarWrite::kReadModifyWrite;
  ScriptedBridge half;
  half.mib[{1, N, 900, 5, 1, 0}] = Cell{2, 5};
  half.override_answer = [](const Oid& start, std::size_t n) -> std::optional<Bytes> {
    // Each run makes two requests, so the odd-numbered ones are the text field's Gets, in this run
    // and in the repeated runs below.
    if (n % 2 == 1) return Response(std::nullopt);
    return std::nullopt;
  };
  // The result is the status of the last request, yet the record is written: its integer changes
  // to 5 while the unanswered text keeps the stored "abc".
  EXPECT_EQ(RunScalarMirror(half, rmw), kAgentxUnanswered);
  AxPutU32(expected.data(), 5);
  EXPECT_EQ(Values(mirror.key).at("Rec"), expected);
  RegKey key(HKEY_LOCAL_MACHINE, Path(mirror.key));
  // `type` and `bytes` are stored before the run; `result` is the entire record after it.
  struct Stored {
    DWORD type;
    Bytes bytes;
    Bytes result;
  };
  const std::vector<Stored> stored_cases = {
      {REG_BINARY, Bytes(9, 0xFF), Bytes{5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},  // longer: its first 8 bytes
      {REG_BINARY, Bytes(6, 0xEE), Bytes{5, 0, 0, 0, 0xEE, 0xEE, 0, 0}},        // shorter: the rest zero
      {REG_BINARY, Bytes{}, Bytes{5, 0, 0, 0, 0, 0, 0, 0}},
      {REG_SZ, Bytes(8, 0x41), Bytes{5, 0, 0, 0, 0, 0, 0, 0}},  // another type: zeros
  };
  // Each case replaces the value that the one before left, so the cases do not depend on their
  // order.
  for (const Stored& stored : stored_cases) {
    SCOPED_TRACE(stored.bytes.size());
    ASSERT_TRUE(key.SetValue(u"Rec", stored.type, stored.bytes.data(),
                             static_cast<DWORD>(stored.bytes.size())) == ERROR_SUCCESS);
    EXPECT_EQ(RunScalarMirror(half, rmw), kAgentxUnanswered);
    EXPECT_EQ(Values(mirror.key).at("Rec"), stored.result);
  }
}

}  // namespace
