// The iSCSI tables: every column of every table from a record whose fields each hold something of
// their own, the records' edge cases (OID counts, texts filling their field, the index parts), and
// the loaders over the MIB-store keys.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "agents/brackley/brackley.h"
#include "agents/brackley/testing/iscsi_records.h"
#include "platform/base/clock.h"
#include "platform/registry/reg_file.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

using iscsi_testing::Record;
using Oid = std::vector<UINT>;
using Value = std::variant<ULONG, std::string, Oid>;

constexpr ULONG kMax = 0xFFFFFFFFu;
const Oid kDistinctOid = {7, 8, kMax};

// A record whose every aligned u32 holds its own offset, with texts "t<offset>" at `texts` and the OID
// 7.8.4294967295 at each of `oids` (the count byte; the rest of its word keeps the offset's bytes).
Record Distinct(std::size_t size, std::initializer_list<std::size_t> texts,
                std::initializer_list<std::size_t> oids) {
  Record r(size, 0);
  for (std::size_t at = 0; at + 4 <= size; at += 4)
    records::PutU32(&r[at], static_cast<DWORD>(at));
  // Texts and OIDs go in after the words, over them. The bytes around them keep their offset
  // pattern, so a column that reads too far or starts in the wrong place gives another answer.
  for (std::size_t at : texts)
    records::PutText(&r[at], iscsi::kAddressWidth, "t" + std::to_string(at));
  for (std::size_t at : oids)
    iscsi_testing::PutOid(&r[at], &r[at + 4], 3, kDistinctOid);
  return r;
}

struct Answer {
  UINT status = 0;
  BYTE type = 0;
  Value value;
};

// A built row of one table and its answers.
class Row {
 public:
  // EXPECT is used because gtest's ASSERT macros return from the function and cannot stand in a
  // constructor. A record of the wrong size is reported here, before the row is built from it.
  Row(UINT table, const Record& record) : table_(kIscsiTables[table]) {
    EXPECT_EQ(record.size(), table_.columns->record_size);
    EXPECT_TRUE(BuildColumnRow(*table_.columns, record.data(), nullptr, &entry_));
  }
  // The row's memory and its index are freed by hand, as the entry never enters a descriptor that
  // would free them.
  ~Row() {
    SnmpUtilMemFree(entry_.row);
    SnmpUtilOidFree(&entry_.index);
  }
  // A copy would hold the same row and index pointers and free them a second time.
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  Oid Index() const { return Oid(entry_.index.ids, entry_.index.ids + entry_.index.idLength); }
  // Calls the table's own get handler on a zeroed varbind, copies the result into the answer, then
  // frees the varbind. The status is 0 for a served column and 2 for one the table does not have.
  Answer Column(UINT column) {
    SnmpVarBind varbind{};
    Answer answer;
    answer.status = table_.get(&entry_, column, &varbind);
    answer.type = varbind.value.asnType;
    const AsnAny& v = varbind.value;
    if (v.asnType == ASN_OCTETSTRING) {
      // Built from the length, not up to a NUL, as raw byte columns can hold zeros, such as 0C 00
      // in a portal's column 4.
      answer.value =
          std::string(reinterpret_cast<const char*>(v.asnValue.string.stream), v.asnValue.string.length);
    } else if (v.asnType == ASN_OBJECTIDENTIFIER) {
      answer.value = Oid(v.asnValue.object.ids, v.asnValue.object.ids + v.asnValue.object.idLength);
    } else {
      // Integer, Gauge32, Counter32 and TimeTicks share the same 32 bits of the value's union, so
      // one read serves them; `type` tells them apart.
      answer.value = static_cast<ULONG>(v.asnValue.unsigned32);
    }
    SnmpUtilVarBindFree(&varbind);
    return answer;
  }

 private:
  const ServedColumnTable& table_;
  MibRowEntry entry_{};
};

struct Column {
  UINT column;
  BYTE type;
  Value value;
};

struct TableCase {
  UINT table;
  Record record;
  Oid index;
  std::vector<Column> columns;  // every column, 1 to the highest, in order
};

constexpr BYTE G = ASN_GAUGE32;
constexpr BYTE C = ASN_COUNTER32;
constexpr BYTE I = ASN_INTEGER;
constexpr BYTE T = ASN_TIMETICKS;
constexpr BYTE S = ASN_OCTETSTRING;
constexpr BYTE O = ASN_OBJECTIDENTIFIER;

// Has to spell the text just as Distinct writes it.
std::string Text(std::size_t offset) {
  return "t" + std::to_string(offset);
}

// The expected numbers are literal offsets, not the iscsi constants, so a constant that moves in
// the record header shows up as a wrong answer. Column 3 of the Instance table, for one, must give
// 776, the word that sits at byte 776.
std::vector<TableCase> Cases() {
  using namespace iscsi;
  const Record instance = Distinct(Instance::kSize, {260, 516, 784, 1188}, {1056});
  // The word at 12 holds 12, stored low byte first, so the two roles bytes in column 4 are 0C 00.
  const Record portal = Distinct(Portal::kSize, {20}, {});
  // Column 5 is the first two bytes of the word at 520, which is 0x208: 08 02.
  const Record node = Distinct(Node::kSize, {8, 264}, {524});
  // The index words are at 4 and 8, so this row is 4.8 and not 0.4.
  const Record initiator = Distinct(Initiator::kSize, {412, 672}, {280});
  // Column 8 is six bytes from 544: the word 0x220 gives 20 02 00 00, and the low half of the
  // next, 0x224, gives 24 02. The text at 550 overwrites that word's upper half.
  const Record session = Distinct(Session::kSize, {28, 284, 550, 806}, {1092});
  const Record connection = Distinct(Connection::kSize, {28, 80}, {});
  return {
      {kIscsiInstanceTable,
       instance,
       {0},
       {{1, G, 0u},
        {2, S, Text(260)},
        {3, I, 776u},
        {4, I, 780u},
        {5, S, Text(516)},
        {6, S, Text(784)},
        {7, G, 1040u},
        {8, G, 1044u},
        {9, G, 1048u},
        {10, C, 1052u},
        {11, O, kDistinctOid},
        {12, S, Text(1188)}}},
      {kIscsiInstanceCounterTable, instance, {0}, {{1, G, 0u}, {2, C, 1444u}, {3, C, 1448u}, {4, C, 1452u}}},
      {kIscsiPortalTable,
       portal,
       {0, 4},
       {{1, G, 0u},
        {2, G, 4u},
        {3, I, 8u},
        {4, S, std::string("\x0c\x00", 2)},
        {5, I, 16u},
        {6, S, Text(20)},
        {7, I, 60u},
        {8, I, 64u},
        {9, I, 68u},
        {10, I, 72u},
        {11, I, 76u},
        {12, I, 80u},
        {13, I, 84u}}},
      {kIscsiPortal2Table, portal, {0, 4}, {{1, G, 0u}, {2, G, 4u}, {3, I, 88u}}},
      {kIscsiNodeTable,
       node,
       {0, 4},
       {{1, G, 0u},
        {2, G, 4u},
        {3, S, Text(8)},
        {4, S, Text(264)},
        {5, S, std::string("\x08\x02", 2)},
        {6, O, kDistinctOid},
        {7, I, 656u},
        {8, I, 660u},
        {9, I, 664u},
        {10, I, 668u},
        {11, I, 672u},
        {12, I, 676u},
        {13, I, 680u},
        {14, I, 684u},
        {15, I, 688u},
        {16, I, 692u},
        {17, I, 696u}}},
      {kIscsiInitiatorTable,
       initiator,
       {4, 8},
       {{1, G, 4u},
        {2, G, 8u},
        {3, C, 272u},
        {4, T, 276u},
        {5, O, kDistinctOid},
        {6, S, Text(412)},
        {7, I, 668u},
        {8, S, Text(672)}}},
      {kIscsiInitiatorCounterTable,
       initiator,
       {4, 8},
       {{1, G, 4u},
        {2, G, 8u},
        {3, C, 712u},
        {4, C, 716u},
        {5, C, 720u},
        {6, C, 724u},
        {7, C, 728u},
        {8, C, 732u}}},
      {kIscsiInitiatorCounter2Table, initiator, {4, 8}, {{1, G, 4u}, {2, G, 8u}, {3, C, 736u}, {4, C, 740u}}},
      {kIscsiSessionTable,
       session,
       {0, 4, 8},
       {{1, G, 0u},        {2, G, 4u},
        {3, G, 8u},        {4, I, 24u},
        {5, S, Text(28)},  {6, S, Text(284)},
        {7, I, 540u},      {8, S, std::string("\x20\x02\x00\x00\x24\x02", 6)},
        {9, S, Text(550)}, {10, S, Text(806)},
        {11, I, 1064u},    {12, I, 1068u},
        {13, I, 1072u},    {14, I, 1076u},
        {15, I, 1080u},    {16, I, 1084u},
        {17, G, 1088u},    {18, O, kDistinctOid},
        {19, I, 1224u},    {20, I, 1228u},
        {21, I, 1232u}}},
      // Columns 7 and 8 take 1252, then 1248.
      {kIscsiSessionCounterTable,
       session,
       {0, 4, 8},
       {{1, G, 0u},
        {2, G, 4u},
        {3, G, 8u},
        {4, C, 1236u},
        {5, C, 1240u},
        {6, C, 1244u},
        {7, C, 1252u},
        {8, C, 1248u},
        {9, C, 1256u}}},
      {kIscsiSessionCounter2Table,
       session,
       {0, 4, 8},
       {{1, G, 0u}, {2, G, 4u}, {3, G, 8u}, {4, C, 1260u}, {5, C, 1264u}}},
      {kIscsiConnectionTable,
       connection,
       {0, 4, 8, 12},
       {{1, G, 0u},    {2, G, 4u},        {3, G, 8u},       {4, G, 12u},   {5, I, 16u},
        {6, I, 20u},   {7, I, 24u},       {8, S, Text(28)}, {9, I, 68u},   {10, G, 72u},
        {11, I, 76u},  {12, S, Text(80)}, {13, G, 120u},    {14, I, 124u}, {15, I, 128u},
        {16, I, 132u}, {17, I, 136u},     {18, I, 140u},    {19, I, 144u}, {20, I, 148u}}},
  };
}

TEST(IscsiColumns, EveryColumnOfEveryTableFromItsField) {
  for (const TableCase& c : Cases()) {
    SCOPED_TRACE(kIscsiTables[c.table].name);
    Row row(c.table, c.record);
    EXPECT_EQ(row.Index(), c.index);
    // Ends the test if a case leaves a column out, so the loop below covers them up to the
    // highest.
    ASSERT_EQ(c.columns.size(), kIscsiTables[c.table].columns->highest_column);
    for (const Column& column : c.columns) {
      const Answer answer = row.Column(column.column);
      EXPECT_EQ(answer.status, 0u) << column.column;
      EXPECT_EQ(answer.type, column.type) << column.column;
      EXPECT_EQ(answer.value, column.value) << column.column;
    }
    // A column the table does not have: 2, and nothing on stdout.
    testing::internal::CaptureStdout();
    EXPECT_EQ(row.Column(0).status, 2u);
    EXPECT_EQ(row.Column(static_cast<UINT>(c.columns.size()) + 1).status, 2u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(IscsiColumns, EdgeCasesOfTheRecords) {
  using namespace iscsi;
  struct Case {
    const char* what;
    UINT table;
    Record record;
    UINT column;
    Value value;
  };
  Record no_oid = Distinct(Instance::kSize, {}, {});
  // Only the count's first byte is cleared. The word there was 1056, 0x420, so 04 is left in its
  // second byte; an empty OID in the answer shows that the count is that one byte.
  no_oid[Instance::kOidCount] = 0;
  // A count of 40: the 32 sub-identifiers of the field, not the text after it.
  Record long_oid = Distinct(Instance::kSize, {Instance::kText1188}, {});
  Oid thirty_two;
  // The numbers 1 to 32 fill the field from 1060 to its end at 1188. A reader that went by the
  // count of 40 would take eight more words from the text there.
  for (DWORD i = 0; i < kOidRoom; ++i)
    thirty_two.push_back(i + 1);
  iscsi_testing::PutOid(&long_oid[Instance::kOidCount], &long_oid[Instance::kOid], 40, thirty_two);
  // Texts without a NUL stop at their field's end.
  Record full_address = Distinct(Portal::kSize, {}, {});
  // Fills bytes 20 to 59. The byte behind them is 60, from the word at 60, and not zero, so a text
  // read past its field would come out longer.
  std::memset(&full_address[Portal::kAddress], 'a', kAddressWidth);
  Record full_description = Distinct(Instance::kSize, {}, {});
  std::memset(&full_description[Instance::kDescription], 'd', kTextWidth);
  Record full_initiator_text = Distinct(Initiator::kSize, {}, {});
  // Fills 672 to 711, up to the first counter word at 712.
  std::memset(&full_initiator_text[Initiator::kText672], 'n', Initiator::kText672Width);
  // Entry 4 of the samples has to be the Session key's; a change in their order breaks this pick.
  const Record writer_session = iscsi_testing::SampleRows()[4].rows[0];
  const Case cases[] = {
      {"an OID count of 0 is the empty OID", kIscsiInstanceTable, no_oid, 11, Oid{}},
      {"an OID count of 40 gives 32 sub-identifiers", kIscsiInstanceTable, long_oid, 11, thirty_two},
      {"the text after a long OID is its own", kIscsiInstanceTable, long_oid, 12, Text(Instance::kText1188)},
      {"the writer's OID is 0.0", kIscsiSessionTable, writer_session, 18, Oid{0, 0}},
      {"a 40-byte address without NUL stops at 60", kIscsiPortalTable, full_address, 6,
       std::string(kAddressWidth, 'a')},
      {"the word after the address is its own", kIscsiPortalTable, full_address, 7, 60u},
      {"a 256-byte text without NUL stops at 516", kIscsiInstanceTable, full_description, 2,
       std::string(kTextWidth, 'd')},
      {"a 40-byte text without NUL stops at 712", kIscsiInitiatorTable, full_initiator_text, 8,
       std::string(Initiator::kText672Width, 'n')},
  };
  for (const Case& c : cases) {
    Row row(c.table, c.record);
    EXPECT_EQ(row.Column(c.column).value, c.value) << c.what;
  }
  // A portal (3, 7) is row 3.7 of both portal tables.
  const Record portal = iscsi_testing::Portal({3, 7, false, 2, "2001:db8::7"});
  for (UINT table : {kIscsiPortalTable, kIscsiPortal2Table}) {
    Row row(table, portal);
    EXPECT_EQ(row.Index(), (Oid{3, 7})) << table;
  }
  Row roles(kIscsiPortalTable, portal);
  // The sample's roles are the characters 0 and 1, the bytes 30 31, not a binary number.
  EXPECT_EQ(roles.Column(4).value, Value(std::string("01")));
}

class IscsiLoaders : public ::testing::Test {
 protected:
  void SetUp() override { winhost::clock::UseManualClock(); }
  // The descriptors are global, so rows left by one test would still be there for the next, which
  // expects tables it did not load to have no rows and a load time of 0.
  void TearDown() override { FreeIscsiRows(); }

  winhost::testing::TempHostRoot root_;
};

TEST_F(IscsiLoaders, EachTableLoadsItsKeyForItself) {
  ASSERT_TRUE(iscsi_testing::WriteSampleRows());
  struct Loaded {
    UINT table;
    std::vector<Oid> indexes;
  };
  // The indexes are listed in row order, as the loop compares them by position: instances 0 and 3
  // have to be rows 0 and 1.
  const Loaded expected[] = {
      {kIscsiInstanceTable, {{0}, {3}}},
      {kIscsiPortal2Table, {{0, 1}, {3, 7}}},
      {kIscsiNodeTable, {{0, 0}}},
      {kIscsiInitiatorCounter2Table, {{0, 0}, {3, 0}}},
      {kIscsiSessionCounterTable, {{0, 0, 0}}},
      {kIscsiConnectionTable, {{0, 0, 0, 0}, {0, 0, 0, 1}}},
  };
  for (const Loaded& l : expected) {
    const MibTableDescriptor& d = g_brackley_descriptors[l.table];
    ASSERT_EQ(kIscsiTables[l.table].load(), 0u) << l.table;
    ASSERT_EQ(d.row_count, l.indexes.size()) << l.table;
    EXPECT_NE(d.load_time, 0) << l.table;
    for (UINT r = 0; r < d.row_count; ++r)
      EXPECT_EQ(Oid(d.rows[r].index.ids, d.rows[r].index.ids + d.rows[r].index.idLength), l.indexes[r])
          << l.table;
  }
  // The tables sharing those keys were not loaded with them.
  for (UINT table :
       {kIscsiInstanceCounterTable, kIscsiPortalTable, kIscsiInitiatorTable, kIscsiSessionTable}) {
    // Each of these shares its key with a table loaded above, such as IscsiPortal with
    // IscsiPortal2. A load that filled both would leave rows and a load time here.
    EXPECT_EQ(g_brackley_descriptors[table].row_count, 0u) << table;
    EXPECT_EQ(g_brackley_descriptors[table].load_time, 0) << table;
  }
}

TEST_F(IscsiLoaders, RecordsOfAnotherSizeOrTypeAreNoRows) {
  const Record portal = iscsi_testing::Portal({0, 1, true, 1, "192.0.2.10"});
  Record short_portal = portal;
  // One byte less and, below, one byte more than the 96 of a portal: the size has to match
  // exactly.
  short_portal.pop_back();
  Record long_portal = portal;
  long_portal.push_back(0);
  // Portal4 has the right bytes but the wrong type, so only Portal1 can become a row.
  ASSERT_TRUE(agent_testing::WriteTable(kIscsiPortalKeyIndex, {{u"Portal1", REG_BINARY, portal},
                                                               {u"Portal2", REG_BINARY, short_portal},
                                                               {u"Portal3", REG_BINARY, long_portal},
                                                               {u"Portal4", REG_SZ, portal}}));
  testing::internal::CaptureStderr();
  // Skipped values do not make the load fail: it returns 0, writes one line for all three to
  // stderr and keeps the good row.
  EXPECT_EQ(kIscsiTables[kIscsiPortalTable].load(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MIB-store key 145: 3 value(s) skipped, not REG_BINARY of 96 bytes\n");
  EXPECT_EQ(g_brackley_descriptors[kIscsiPortalTable].row_count, 1u);
  // A key that is not there: no rows, the registry's error.
  MibTableDescriptor& sessions = g_brackley_descriptors[kIscsiSessionTable];
  // This test writes no Session key, so opening it fails. The load time stays 0, as for a table
  // that was never loaded.
  EXPECT_EQ(kIscsiTables[kIscsiSessionTable].load(), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(sessions.row_count, 0u);
  EXPECT_EQ(sessions.load_time, 0);
}

// The registry file a person imports holds the sample rows, value for value.
TEST(IscsiSampleRows, TheRegistryFileHoldsTheSampleRows) {
  // Read in binary mode so that the parser gets the file's bytes as they are, without line-end
  // translation.
  std::ifstream file(std::string(TORNEL_SOURCE_DIR) + "/agents/brackley/testdata/iscsi-rows.reg",
                     std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  std::string error;
  const auto keys = winhost::registry::ParseRegFile(bytes.str(), error);
  // Ends the test before `keys` is dereferenced below, and shows the parser's error.
  ASSERT_TRUE(keys) << error;
  const auto sample = iscsi_testing::SampleRows();
  // Keys and values are compared by position, so the file must list them in the order of
  // SampleRows().
  ASSERT_EQ(keys->size(), sample.size());
  for (std::size_t k = 0; k < sample.size(); ++k) {
    const winhost::registry::RegFileKey& key = (*keys)[k];
    EXPECT_EQ(winhost::AnsiToWide(key.path),
              u"HKEY_LOCAL_MACHINE\\" + agent_testing::TableKeyPath(sample[k].key_index));
    ASSERT_EQ(key.values.size(), sample[k].rows.size()) << key.path;
    for (std::size_t v = 0; v < key.values.size(); ++v) {
      // Value names count from 1: the value at position 0 has the sample's name followed by 1.
      EXPECT_EQ(winhost::AnsiToWide(key.values[v].name),
                std::u16string(sample[k].name) + winhost::AnsiToWide(std::to_string(v + 1)));
      EXPECT_EQ(key.values[v].type, static_cast<DWORD>(REG_BINARY));
      EXPECT_EQ(Record(key.values[v].data.begin(), key.values[v].data.end()), sample[k].rows[v])
          << key.path << " " << key.values[v].name;
    }
  }
}

}  // namespace
