// The engine over a synthetic description: two scalars with values, one without, a table with a
// one-part index (rows stored unordered with a duplicate, a column that is not served, a set
// handler), a table with a two-part index, a table without a loader, a last scalar.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/framework/answers.h"
#include "agents/framework/engine.h"
#include "agents/framework/table_rows.h"
#include "common/mib_store.h"
#include "platform/base/clock.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/snmpapi/snmpapi.h"
#include "platform/testing/host_root.h"

namespace {

UINT kGroupIds[] = {1, 3, 6, 1, 4, 1, 99, 7};
constexpr UINT kGroupLength = 8;

UINT kArc1[] = {1};
UINT kArc1_1_0[] = {1, 1, 0};
UINT kArc1_2_0[] = {1, 2, 0};
UINT kArc1_3_0[] = {1, 3, 0};
UINT kArc2[] = {2};
UINT kArc2_1[] = {2, 1};
UINT kArc3[] = {3};
UINT kArc3_1[] = {3, 1};
UINT kArc4[] = {4};
UINT kArc4_1[] = {4, 1};
UINT kArc5_0[] = {5, 0};

// ScalarLast does not add to this list. SetUp clears it once per test and not once per request
// case, so RequestCases can count over its whole run.
std::vector<UINT> g_scalar_requests;  // request types the scalar handlers saw

MibValueRecord* ScalarA(UINT request_type, UINT, const AsnAny* /*value*/) {
  g_scalar_requests.push_back(request_type);
  return NewIntegerValue(11);
}
// A null result means that the object has no value now. GET then answers status 2, while GETNEXT
// goes on to the next node, here from 1.2.0 to 1.3.0.
MibValueRecord* ScalarNone(UINT request_type, UINT, const AsnAny* /*value*/) {
  g_scalar_requests.push_back(request_type);
  return nullptr;
}
MibValueRecord* ScalarText(UINT request_type, UINT, const AsnAny* /*value*/) {
  g_scalar_requests.push_back(request_type);
  return NewOctetsValue(reinterpret_cast<const BYTE*>("abc"), 3);
}
MibValueRecord* ScalarLast(UINT, UINT, const AsnAny* /*value*/) {
  return NewIntegerValue(55);
}

MibTableDescriptor g_descriptors[4] = {};
// Loaders take no arguments and find their table through this pointer, whose address Process gives
// to the engine. It has to point at the right descriptor before a loader runs, which Load1 checks.
MibTableDescriptor* g_current = nullptr;
// Indexed like g_descriptors. A loader counts on entry, so a load that fails is counted too.
int g_loads[4] = {};

// Table 1: records of 8 bytes (index, value) under "Synthetic\Table1", through the shared loader.
struct Row1 {
  UINT index;
  LONG value;
};
// The pointer goes into the entry before the null check, so after a failed allocation the entry
// holds null and not an undefined value. The fields are copied with memcpy because the record is a
// plain byte pointer with no promised alignment.
bool BuildRow1(const BYTE* record, MibRowEntry* entry) {
  auto* row = static_cast<Row1*>(AllocateRow(sizeof(Row1)));
  entry->row = row;
  if (row == nullptr) return false;
  std::memcpy(&row->index, record, 4);
  std::memcpy(&row->value, record + 4, 4);
  return SetRowIndex(entry, {row->index});
}
constexpr RowBuilder kRow1{8, BuildRow1, nullptr};

// The table number becomes a single character added to u'0', so this works for 0 to 9 only; 1
// gives "Synthetic\Table1", the key that WriteRows fills.
LONG OpenSyntheticKey(DWORD key_index, HKEY* key) {
  const std::u16string path =
      std::u16string(kMibStoreKey) + u"\\Synthetic\\Table" + char16_t(u'0' + key_index);
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key);
}

UINT Load1() {
  ++g_loads[1];
  EXPECT_EQ(g_current, &g_descriptors[1]);
  return LoadTableRows(g_current, kRow1, OpenSyntheticKey);
}
UINT Get1(MibRowEntry* entry, UINT column, SnmpVarBind* varbind) {
  const auto* row = static_cast<const Row1*>(entry->row);
  switch (column) {
    case 1:
      return AnswerInteger(varbind, row->value);
    case 2:
      return SNMP_ERRORSTATUS_NOSUCHNAME;  // not served, without the line
    case 3:
      return AnswerInteger(varbind, static_cast<LONG>(row->index * 10));
    default:
      return AnswerColumnNotServed();
  }
}
// Shows both that the set handler ran and which row the engine had found for it; a refused SET
// must leave this empty.
std::vector<std::pair<UINT, UINT>> g_sets;  // (row index, column)
UINT Set1(MibRowEntry* entry, UINT column, SnmpVarBind*) {
  g_sets.emplace_back(static_cast<const Row1*>(entry->row)->index, column);
  return 0;
}

// Table 2: rows built in place, two-part index (a, b), value text "r<a><b>".
struct Row2 {
  UINT a;
  UINT b;
};
// Kept out of index order on purpose: a walk has to give (1,2), (1,5), (2,1), comparing the first
// part before the second.
std::vector<Row2> g_table2 = {{2, 1}, {1, 5}, {1, 2}};
UINT Load2() {
  ++g_loads[2];
  MibTableDescriptor* d = g_current;
  // The rows of the previous load are released before the descriptor gets its new array; otherwise
  // each reload would lose the old one.
  FreeTableRows(d, kRow1);
  auto* rows =
      static_cast<MibRowEntry*>(SnmpUtilMemAlloc(static_cast<UINT>(g_table2.size() * sizeof(MibRowEntry))));
  for (std::size_t i = 0; i < g_table2.size(); ++i) {
    auto* row = static_cast<Row2*>(AllocateRow(sizeof(Row2)));
    *row = g_table2[i];
    rows[i].row = row;
    SetRowIndex(&rows[i], {row->a, row->b});
  }
  d->rows = rows;
  d->row_count = static_cast<UINT>(g_table2.size());
  // Without this stamp the load time would stay 0, which the engine takes as invalidated, and the
  // table would be loaded again at the next request.
  d->load_time = CurrentTime64();
  return 0;
}
UINT Get2(MibRowEntry* entry, UINT column, SnmpVarBind* varbind) {
  const auto* row = static_cast<const Row2*>(entry->row);
  // Both index parts stay visible in the number: row (1,2) gives 102 and row (2,1) gives 201, so
  // an answer from the wrong row cannot pass.
  if (column == 1) return AnswerInteger(varbind, static_cast<LONG>(row->a * 100 + row->b));
  if (column == 2) {
    const std::string text = "r" + std::to_string(row->a) + std::to_string(row->b);
    // The string ends with this function, so the answer must hold its own copy; Process reads the
    // bytes later and expects them marked as dynamic.
    return AnswerOctets(varbind, reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size()));
  }
  return AnswerColumnNotServed();
}

constexpr MibNode Node(UINT length, UINT* arcs, UINT kind, UINT access, MibScalarHandler handler, UINT item,
                       UINT descriptor, const MibNode* next) {
  // What is neither interior nor a table entry counts as a scalar, so the ASN type given as kind
  // also decides this flag.
  const bool scalar = kind != kMibNodeInterior && kind != kMibNodeTableEntry;
  return MibNode{{length, arcs}, kind, access, 0, scalar ? 1u : 0u, 0, handler, item, descriptor, next};
}

extern const MibNode kNodes[11];
// Nodes stand in name order. The next pointers lead past interior nodes: 1.3.0 at position 3
// points to the table entry at position 5, not to the interior node 2 at position 4. The last node
// ends the chain with null. For table entries the descriptor number picks the slot in
// g_descriptors, so 2.1 uses slot 1.
const MibNode kNodes[11] = {
    Node(1, kArc1, kMibNodeInterior, 0, nullptr, 0, 0, &kNodes[1]),
    Node(3, kArc1_1_0, ASN_INTEGER, 0, ScalarA, 701, 0, &kNodes[2]),
    Node(3, kArc1_2_0, ASN_INTEGER, 0, ScalarNone, 702, 0, &kNodes[3]),
    Node(3, kArc1_3_0, ASN_OCTETSTRING, kMibAccessWritable, ScalarText, 703, 0, &kNodes[5]),
    Node(1, kArc2, kMibNodeInterior, 0, nullptr, 704, 0, &kNodes[5]),
    Node(2, kArc2_1, kMibNodeTableEntry, kMibAccessWritable, nullptr, 705, 1, &kNodes[7]),
    Node(1, kArc3, kMibNodeInterior, 0, nullptr, 706, 0, &kNodes[7]),
    Node(2, kArc3_1, kMibNodeTableEntry, 0, nullptr, 707, 2, &kNodes[9]),
    Node(1, kArc4, kMibNodeInterior, 0, nullptr, 708, 0, &kNodes[9]),
    Node(2, kArc4_1, kMibNodeTableEntry, 0, nullptr, 709, 3, &kNodes[10]),
    Node(2, kArc5_0, ASN_INTEGER, 0, ScalarLast, 710, 0, nullptr),
};

// The second pointer is the first node that is not interior, 1.1.0, which is also where GETNEXT
// from the group must arrive. The 11 has to match the size of kNodes.
MibGroupRecord g_group = {kNodes, &kNodes[1], 11, kMibGroupServed, {}, {kGroupLength, kGroupIds}, 0, {}, {}};

std::vector<UINT> G(std::initializer_list<UINT> arcs) {
  std::vector<UINT> oid(kGroupIds, kGroupIds + kGroupLength);
  oid.insert(oid.end(), arcs);
  return oid;
}

// The key is deleted first, so values of an earlier call do not survive a shorter list. Value
// names run va, vb, vc in the order of the list, which keeps them distinct.
void WriteRows(const std::vector<std::vector<BYTE>>& values) {
  const std::u16string path = std::u16string(kMibStoreKey) + u"\\Synthetic\\Table1";
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    RegSetValueExW(key, name.c_str(), 0, REG_BINARY, values[i].data(), static_cast<DWORD>(values[i].size()));
  }
  RegCloseKey(key);
}

// Same layout as BuildRow1 reads: index in bytes 0 to 3, value in bytes 4 to 7.
std::vector<BYTE> Record(UINT index, LONG value) {
  std::vector<BYTE> bytes(8);
  std::memcpy(bytes.data(), &index, 4);
  std::memcpy(bytes.data() + 4, &value, 4);
  return bytes;
}

class PelhamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Load times are compared with the clock, so it has to stand still unless a test advances it;
    // otherwise the lifetime checks would depend on how fast the test runs.
    winhost::clock::UseManualClock();
    module_ = LoadLibraryA("pelham.dll");
    ASSERT_NE(module_, nullptr);
    engine_ = reinterpret_cast<const EngineFunctionTable*>(GetProcAddress(module_, "Function_Table"));
    ASSERT_NE(engine_, nullptr);
    // The descriptors are globals that outlive a fixture. Rows are released before the reset,
    // because overwriting the descriptor first would lose the only pointer to them.
    for (MibTableDescriptor& d : g_descriptors) {
      FreeTableRows(&d, kRow1);
      d = MibTableDescriptor{};
    }
    // The last field is the number of arcs up to and including the entry, 8 for the group plus 2
    // for 2.1, which makes 10. In a full name the column therefore stands at position 10, counted
    // from 0, and the index follows it.
    g_descriptors[1] = {0, 1, {2, kArc2_1}, 0, 0, 0, nullptr, Load1, Get1, Set1, 1, 1, 3, kGroupLength + 2};
    g_descriptors[2] = {0,     1,    {2, kArc3_1}, 0, 0, 0, nullptr,
                        Load2, Get2, nullptr,      2, 1, 2, kGroupLength + 2};
    // The loader is null, so GET in this table answers status 2 and GETNEXT passes over it to 5.0.
    g_descriptors[3] = {0,       1,    {2, kArc4_1}, 0, 0, 0, nullptr,
                        nullptr, Get1, nullptr,      3, 1, 1, kGroupLength + 2};
    std::fill(std::begin(g_loads), std::end(g_loads), 0);
    g_sets.clear();
    g_scalar_requests.clear();
    // Stored out of order, with a second row for index 1 (the first one stored wins).
    WriteRows({Record(3, 30), Record(1, 10), Record(2, 20), Record(1, 99)});
    engine_->InitGroup(g_group.work_area3, 1, &g_group, &g_group.work_area1, g_group.work_area2);
  }
  void TearDown() override {
    for (MibTableDescriptor& d : g_descriptors)
      FreeTableRows(&d, kRow1);
    FreeLibrary(module_);
  }

  struct Outcome {
    UINT status;
    std::vector<UINT> name;
    BYTE type;
    LONG number;
    std::string text;
  };
  // Runs one request on a fresh varbind and returns plain copies, so that the varbind can be freed
  // here and cases share nothing but the tables. The defaults are sets disabled and a lifetime of
  // 120 seconds.
  Outcome Process(UINT request, const std::vector<UINT>& name, UINT sets_enabled = 0, UINT timeout = 120) {
    SnmpVarBind bind{};
    AsnObjectIdentifier view{static_cast<UINT>(name.size()), const_cast<UINT*>(name.data())};
    // The engine may replace the name on GETNEXT, and SnmpUtilVarBindFree releases it at the end,
    // so it must be an allocated copy and not the storage of the caller's vector.
    SnmpUtilOidCpy(&bind.name, &view);
    bind.value.asnType = ASN_NULL;
    Outcome out{};
    out.status = engine_->ProcessVarBind(&bind, request, &g_group, &g_group.oid, 1, g_group.work_area2,
                                         &g_group.work_area1, g_group.work_area3, sets_enabled, &g_current,
                                         g_descriptors, timeout);
    out.name.assign(bind.name.ids, bind.name.ids + bind.name.idLength);
    out.type = bind.value.asnType;
    if (out.type == ASN_OCTETSTRING) {
      out.text.assign(reinterpret_cast<const char*>(bind.value.asnValue.string.stream),
                      bind.value.asnValue.string.length);
      // SnmpUtilVarBindFree releases the bytes only when this flag is set; without it each text
      // answer would leak.
      EXPECT_TRUE(bind.value.asnValue.string.dynamic);
    } else {
      out.number = bind.value.asnValue.number;
    }
    SnmpUtilVarBindFree(&bind);
    return out;
  }

  winhost::testing::TempHostRoot root_;
  HMODULE module_ = nullptr;
  const EngineFunctionTable* engine_ = nullptr;
};

TEST_F(PelhamTest, RequestCases) {
  struct Case {
    const char* what;
    UINT request;
    std::vector<UINT> name;
    UINT sets_enabled;
    UINT status;
    std::vector<UINT> name_after;  // empty: unchanged
    LONG number;                   // for INTEGER answers
    std::string text;              // for OCTET STRING answers
  };
  const UINT kGet = SNMP_PDU_GET;
  const UINT kNext = SNMP_PDU_GETNEXT;
  const UINT kSet = SNMP_PDU_SET;
  const std::vector<Case> cases = {
      {"GET scalar", kGet, G({1, 1, 0}), 0, 0, {}, 11, ""},
      {"GET scalar without a value", kGet, G({1, 2, 0}), 0, 2, {}, 0, ""},
      {"GET text scalar", kGet, G({1, 3, 0}), 0, 0, {}, 0, "abc"},
      {"GET unknown scalar", kGet, G({1, 4, 0}), 0, 2, {}, 0, ""},
      {"GET interior node", kGet, G({1}), 0, 2, {}, 0, ""},
      {"GET scalar below .0", kGet, G({1, 1, 0, 0}), 0, 2, {}, 0, ""},
      {"GET row", kGet, G({2, 1, 1, 3}), 0, 0, {}, 30, ""},
      {"GET duplicate row: first stored wins", kGet, G({2, 1, 1, 1}), 0, 0, {}, 10, ""},
      {"GET column not served", kGet, G({2, 1, 2, 1}), 0, 2, {}, 0, ""},
      {"GET missing row", kGet, G({2, 1, 1, 9}), 0, 2, {}, 0, ""},
      {"GET row without an index", kGet, G({2, 1, 1}), 0, 2, {}, 0, ""},
      {"GET two-part index", kGet, G({3, 1, 2, 1, 5}), 0, 0, {}, 0, "r15"},
      {"GET half a two-part index", kGet, G({3, 1, 2, 1}), 0, 2, {}, 0, ""},
      {"GET table without loader", kGet, G({4, 1, 1, 1}), 0, 2, {}, 0, ""},
      {"GET last scalar", kGet, G({5, 0}), 0, 0, {}, 55, ""},
      {"GET before the group", kGet, {1, 3, 6, 1, 4, 1, 99, 6, 1}, 0, 2, {}, 0, ""},
      {"GET the group itself", kGet, G({}), 0, 2, {}, 0, ""},
      {"GETNEXT from the group", kNext, G({}), 0, 0, G({1, 1, 0}), 11, ""},
      {"GETNEXT from before the group", kNext, {1, 3, 6, 1, 4, 1, 99, 6, 5}, 0, 0, G({1, 1, 0}), 11, ""},
      {"GETNEXT from a prefix of the group", kNext, {1, 3, 6}, 0, 0, G({1, 1, 0}), 11, ""},
      {"GETNEXT skips a scalar without value", kNext, G({1, 1, 0}), 0, 0, G({1, 3, 0}), 0, "abc"},
      {"GETNEXT into a table", kNext, G({1, 3, 0}), 0, 0, G({2, 1, 1, 1}), 10, ""},
      {"GETNEXT within a column", kNext, G({2, 1, 1, 1}), 0, 0, G({2, 1, 1, 2}), 20, ""},
      {"GETNEXT skips a column not served", kNext, G({2, 1, 1, 3}), 0, 0, G({2, 1, 3, 1}), 10, ""},
      {"GETNEXT from column 0", kNext, G({2, 1, 0}), 0, 0, G({2, 1, 1, 1}), 10, ""},
      {"GETNEXT from the entry", kNext, G({2, 1}), 0, 0, G({2, 1, 1, 1}), 10, ""},
      {"GETNEXT between rows", kNext, G({2, 1, 1, 1, 7}), 0, 0, G({2, 1, 1, 2}), 20, ""},
      {"GETNEXT past the last column", kNext, G({2, 1, 3, 3}), 0, 0, G({3, 1, 1, 1, 2}), 102, ""},
      {"GETNEXT past the highest column", kNext, G({2, 1, 99}), 0, 0, G({3, 1, 1, 1, 2}), 102, ""},
      {"GETNEXT two-part order", kNext, G({3, 1, 1, 1, 5}), 0, 0, G({3, 1, 1, 2, 1}), 201, ""},
      {"GETNEXT on a half index", kNext, G({3, 1, 2, 1}), 0, 0, G({3, 1, 2, 1, 2}), 0, "r12"},
      {"GETNEXT past an empty table", kNext, G({3, 1, 2, 2, 1}), 0, 0, G({5, 0}), 55, ""},
      {"GETNEXT at the end", kNext, G({5, 0}), 0, 2, {}, 0, ""},
      {"GETNEXT after the nodes", kNext, G({9}), 0, 2, {}, 0, ""},
      {"GETNEXT after the group", kNext, {1, 3, 6, 1, 4, 1, 99, 8}, 0, 2, {}, 0, ""},
      {"SET with sets disabled", kSet, G({2, 1, 1, 1}), 0, 2, {}, 0, ""},
      {"SET a writable table", kSet, G({2, 1, 1, 2}), 1, 0, {}, 0, ""},
      {"SET a missing row", kSet, G({2, 1, 1, 8}), 1, 2, {}, 0, ""},
      {"SET a read-only table", kSet, G({3, 1, 1, 1, 2}), 1, 2, {}, 0, ""},
      {"SET a read-only scalar", kSet, G({1, 1, 0}), 1, 2, {}, 0, ""},
      {"SET a writable scalar", kSet, G({1, 3, 0}), 1, 0, {}, 0, ""},
      {"SET a writable scalar, sets disabled", kSet, G({1, 3, 0}), 0, 2, {}, 0, ""},
      {"another request type", SNMP_PDU_GETBULK, G({1, 1, 0}), 0, 5, {}, 0, ""},
  };
  for (const Case& c : cases) {
    g_sets.clear();
    const Outcome out = Process(c.request, c.name, c.sets_enabled);
    EXPECT_EQ(out.status, c.status) << c.what;
    // A failed request must leave the name as it was; an empty name_after stands for that too.
    EXPECT_EQ(out.name, c.name_after.empty() ? c.name : c.name_after) << c.what;
    if (c.status == 0 && c.request != kSet) {
      if (c.text.empty()) {
        EXPECT_EQ(out.type, ASN_INTEGER) << c.what;
        EXPECT_EQ(out.number, c.number) << c.what;
      } else {
        EXPECT_EQ(out.type, ASN_OCTETSTRING) << c.what;
        EXPECT_EQ(out.text, c.text) << c.what;
      }
    }
    // The case is recognised by its text, so changing that label in the table means changing it
    // here as well. The pair is row 2, column 1, taken from 2.1.1.2.
    if (c.request == kSet && std::string(c.what) == "SET a writable table") {
      EXPECT_EQ(g_sets, (std::vector<std::pair<UINT, UINT>>{{2, 1}})) << c.what;
    } else {
      EXPECT_TRUE(g_sets.empty()) << c.what;
    }
  }
  // Scalar handlers are asked as GET also for GETNEXT, and as SET only for a permitted SET.
  for (UINT request : g_scalar_requests)
    EXPECT_TRUE(request == SNMP_PDU_GET || request == SNMP_PDU_SET);
  // Of the three SETs on scalars only the one on 1.3.0 with sets enabled may reach a handler; the
  // read-only one and the disabled one are refused before that.
  EXPECT_EQ(std::count(g_scalar_requests.begin(), g_scalar_requests.end(), UINT{SNMP_PDU_SET}), 1);
}

TEST_F(PelhamTest, ReloadsByLoadTime) {
  const UINT timeout = 30;
  EXPECT_EQ(Process(SNMP_PDU_GET, G({2, 1, 1, 2}), 0, timeout).status, 0u);
  EXPECT_EQ(g_loads[1], 1);
  // The clock advances in milliseconds while the lifetime is in seconds. An age of exactly 30
  // seconds still counts as fresh; the 2000 added further down make it 32, and the table is
  // reloaded.
  winhost::clock::Advance(timeout * 1000);
  EXPECT_EQ(Process(SNMP_PDU_GET, G({2, 1, 1, 2}), 0, timeout).status, 0u);
  EXPECT_EQ(g_loads[1], 1) << "still within the lifetime";
  // Only row 2 remains in the store, with a new value, so the reload has to show both a changed
  // row and the loss of row 3.
  WriteRows({Record(2, 21)});
  winhost::clock::Advance(2000);
  const Outcome reloaded = Process(SNMP_PDU_GET, G({2, 1, 1, 2}), 0, timeout);
  EXPECT_EQ(g_loads[1], 2);
  EXPECT_EQ(reloaded.number, 21);
  EXPECT_EQ(Process(SNMP_PDU_GET, G({2, 1, 1, 3}), 0, timeout).status, 2u) << "the old rows are gone";
  // Invalidated (load time 0), or stamped in the future: reloaded at the next request.
  g_descriptors[1].load_time = 0;
  // The name 2 lies just before the first table, so looking for its successor needs that table's
  // rows and causes the load.
  Process(SNMP_PDU_GETNEXT, G({2}), 0, timeout);
  EXPECT_EQ(g_loads[1], 3);
  g_descriptors[1].load_time = CurrentTime64() + 100;
  Process(SNMP_PDU_GET, G({2, 1, 1, 2}), 0, timeout);
  EXPECT_EQ(g_loads[1], 4);
}

TEST_F(PelhamTest, AFailedLoadLeavesTheTableEmptyUntilTheNextLoad) {
  EXPECT_EQ(Process(SNMP_PDU_GET, G({2, 1, 1, 2})).status, 0u);
  g_descriptors[1].load_time = 0;
  // The table is already loaded at this point, so the failure also shows that old rows are not
  // kept: the array is gone, the count is 0, and load time 0 makes the next request try again.
  winhost::snmpapi::FailNthAllocation(3);  // a row structure midway through the rows
  EXPECT_EQ(Process(SNMP_PDU_GET, G({2, 1, 1, 2})).status, 2u);
  winhost::snmpapi::FailNthAllocation(0);
  EXPECT_EQ(g_descriptors[1].row_count, 0u);
  // The unary plus yields a temporary, so the macro does not bind a reference to the member
  // itself.
  EXPECT_EQ(+g_descriptors[1].rows, nullptr);
  EXPECT_EQ(+g_descriptors[1].load_time, 0);
  // GETNEXT passes over the empty table, which is loaded again (now whole).
  const Outcome next = Process(SNMP_PDU_GETNEXT, G({1, 3, 0}));
  EXPECT_EQ(next.name, G({2, 1, 1, 1}));
  EXPECT_EQ(g_loads[1], 3);
}

TEST_F(PelhamTest, OctetStringsAndSetLibraries) {
  AsnOctetString stored{};
  // The zero byte in the middle shows that the length decides and not a terminator.
  const BYTE bytes[] = {'x', 'y', 0, 'z'};
  ASSERT_EQ(engine_->StoreOctetString(bytes, &stored, 4), 0u);
  EXPECT_EQ(stored.length, 4u);
  EXPECT_EQ(std::memcmp(stored.stream, bytes, 4), 0);
  SnmpVarBind bind{};
  ASSERT_EQ(engine_->ReturnOctetString(&bind, stored), 0u);
  EXPECT_EQ(bind.value.asnType, ASN_OCTETSTRING);
  // The answer needs its own bytes, because the varbind and the stored string are each freed
  // below; a shared pointer would be freed twice.
  EXPECT_NE(+bind.value.asnValue.string.stream, +stored.stream);
  EXPECT_TRUE(bind.value.asnValue.string.dynamic);
  SnmpUtilVarBindFree(&bind);
  SnmpUtilMemFree(stored.stream);
  EXPECT_NE(engine_->StoreOctetString(nullptr, &stored, 4), 0u);

  MibSetLibrary missing = {"no-such-set-library.dll", nullptr, 0, {}};
  EXPECT_NE(engine_->LoadSetLibrary(&missing), 0u);
  EXPECT_EQ(missing.loaded, 0);
  MibSetLibrary unterminated{};
  // Fills the whole field and leaves no terminating zero, so the name has no end within the field
  // and must be refused.
  std::memset(unterminated.file_name, 'a', sizeof(unterminated.file_name));
  EXPECT_NE(engine_->LoadSetLibrary(&unterminated), 0u);
}

}  // namespace
