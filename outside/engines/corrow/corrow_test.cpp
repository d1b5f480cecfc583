// The server agent's engine: SETs of writable scalars are typed (a value of another type than the
// scalar's is refused before the handler), the handler sees the value, and a non-null answer means
// done; GET and GETNEXT hand the handler no value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agents/framework/answers.h"
#include "agents/framework/engine.h"
#include "agents/framework/set_sequence.h"
#include "platform/loader/loader.h"
#include "platform/testing/host_root.h"

namespace {

// The nodes' OIDs below are relative to this prefix: kArc1_2_0 stands for 1.3.6.1.4.1.99.2.1.2.0.
UINT kGroupIds[] = {1, 3, 6, 1, 4, 1, 99, 2};
constexpr UINT kGroupLength = 8;
UINT kArc1[] = {1};
UINT kArc1_1_0[] = {1, 1, 0};
UINT kArc1_2_0[] = {1, 2, 0};
UINT kArc1_3_0[] = {1, 3, 0};

// Holds copies of the value's contents, since Process frees the varbind before a test looks at the
// calls.
struct Call {
  UINT request;
  UINT item;
  bool with_value;
  BYTE type;
  std::string text;
  LONG number;
};
std::vector<Call> g_calls;
bool g_refuse = false;

// Records what it was handed; a SET answers "done" (a marker the engine must not free) unless refused.
MibValueRecord* Handler(UINT request, UINT item, const AsnAny* value) {
  Call call{request, item, value != nullptr, 0, {}, 0};
  if (value != nullptr) {
    call.type = value->asnType;
    if (value->asnType == ASN_OCTETSTRING) {
      call.text.assign(reinterpret_cast<const char*>(value->asnValue.string.stream),
                       value->asnValue.string.length);
    } else {
      call.number = value->asnValue.number;
    }
  }
  g_calls.push_back(call);
  if (request == SNMP_PDU_SET) return g_refuse ? nullptr : ScalarSetDone();
  // A read has to answer a newly allocated record, because the engine moves the value out and then
  // frees the record.
  return NewIntegerValue(static_cast<LONG>(item));
}

// Fills in the fields these tests vary and zeroes the rest, so a table entry made here uses
// descriptor 0. `next` is the link GETNEXT follows when a node answers nothing.
constexpr MibNode Node(UINT length, UINT* arcs, UINT kind, UINT access, UINT mark, MibScalarHandler handler,
                       UINT item, const MibNode* next) {
  return MibNode{{length, arcs}, kind, access, 0, mark, 0, handler, item, 0, next};
}

extern const MibNode kNodes[4];
// The nodes must stay sorted by OID, since the engine finds them by binary search. The links skip
// interior nodes, and the null at the end finishes a walk.
const MibNode kNodes[4] = {
    Node(1, kArc1, kMibNodeInterior, 0, 0, nullptr, 0, &kNodes[1]),
    Node(3, kArc1_1_0, ASN_INTEGER, kMibAccessWritable, 1, Handler, 201, &kNodes[2]),
    Node(3, kArc1_2_0, ASN_OCTETSTRING, kMibAccessWritable, 1, Handler, 202, &kNodes[3]),
    Node(3, kArc1_3_0, ASN_INTEGER, kMibAccessWritable, 0, Handler, 203, nullptr),  // mark 0 answers alike
};

// The walk starts at kNodes[1], the first node that can answer. The 4 must match the array's
// length, because it bounds the engine's search.
MibGroupRecord g_group = {kNodes, &kNodes[1], 4, kMibGroupServed, {}, {kGroupLength, kGroupIds}, 0, {}, {}};

// Loads the engine as a library and calls it through its exported function table, as an agent
// would, with one request per Process call. The recorded calls and the refusal switch are globals,
// so SetUp resets them for each test.
class CorrowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("corrow.dll");
    ASSERT_NE(module_, nullptr);
    engine_ = reinterpret_cast<const EngineFunctionTable*>(GetProcAddress(module_, "Function_Table"));
    ASSERT_NE(engine_, nullptr);
    engine_->InitGroup(g_group.work_area3, 1, &g_group, &g_group.work_area1, g_group.work_area2);
    g_calls.clear();
    g_refuse = false;
  }
  void TearDown() override { FreeLibrary(module_); }

  // One varbind; the value is put in as given and freed with the binding.
  UINT Process(UINT request, UINT arc, AsnAny value, UINT sets_enabled = 1, UINT* name_after = nullptr) {
    SnmpVarBind bind{};
    UINT name[kGroupLength + 3];
    std::copy(kGroupIds, kGroupIds + kGroupLength, name);
    name[kGroupLength] = 1;
    name[kGroupLength + 1] = arc;
    name[kGroupLength + 2] = 0;
    AsnObjectIdentifier view{kGroupLength + 3, name};
    // The name must be a heap copy: a successful GETNEXT frees it and puts a new one in its place,
    // which would be wrong for the local array.
    SnmpUtilOidCpy(&bind.name, &view);
    SnmpUtilAsnAnyCpy(&bind.value, &value);
    MibTableDescriptor* current = nullptr;
    const UINT status = engine_->ProcessVarBind(&bind, request, &g_group, &g_group.oid, 1, g_group.work_area2,
                                                &g_group.work_area1, g_group.work_area3, sets_enabled,
                                                &current, nullptr, 120);
    // The last arc but one tells the scalars apart: a name ending in 1.3.0 gives 3. It has to be
    // read before the binding is freed.
    if (name_after != nullptr) *name_after = bind.name.ids[bind.name.idLength - 2];
    SnmpUtilVarBindFree(&bind);
    return status;
  }

  static AsnAny Integer(LONG number) {
    AsnAny value{};
    value.asnType = ASN_INTEGER;
    value.asnValue.number = number;
    return value;
  }
  // The string only points at the literal, hence FALSE for `dynamic`; Process hands the engine a
  // copy. The length leaves out the terminating zero, so "ABCDE" has 5.
  static AsnAny Octets(const char* text) {
    AsnAny value{};
    value.asnType = ASN_OCTETSTRING;
    value.asnValue.string = AsnOctetString{reinterpret_cast<BYTE*>(const_cast<char*>(text)),
                                           static_cast<UINT>(std::char_traits<char>::length(text)), FALSE};
    return value;
  }

  winhost::testing::TempHostRoot root_;
  HMODULE module_ = nullptr;
  const EngineFunctionTable* engine_ = nullptr;
};

TEST_F(CorrowTest, ASetOfTheScalarsTypeReachesTheHandlerWithItsValue) {
  EXPECT_EQ(Process(SNMP_PDU_SET, 1, Integer(-7)), 0u);
  EXPECT_EQ(Process(SNMP_PDU_SET, 2, Octets("ABCDE")), 0u);
  EXPECT_EQ(Process(SNMP_PDU_SET, 3, Integer(4)), 0u);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].request, UINT{SNMP_PDU_SET});
  EXPECT_EQ(g_calls[0].item, 201u);
  EXPECT_EQ(g_calls[0].type, ASN_INTEGER);
  EXPECT_EQ(g_calls[0].number, -7);
  EXPECT_EQ(g_calls[1].type, ASN_OCTETSTRING);
  EXPECT_EQ(g_calls[1].text, "ABCDE");
  EXPECT_EQ(g_calls[2].item, 203u);
  // A refusal is genErr; sets switched off never reach the handler.
  g_refuse = true;
  EXPECT_EQ(Process(SNMP_PDU_SET, 1, Integer(1)), UINT{SNMP_ERRORSTATUS_GENERR});
  EXPECT_EQ(Process(SNMP_PDU_SET, 1, Integer(1), 0), UINT{SNMP_ERRORSTATUS_NOSUCHNAME});
  // Three accepted SETs and the refused one make 4; the SET with sets switched off added none.
  EXPECT_EQ(g_calls.size(), 4u);
}

TEST_F(CorrowTest, AValueOfAnotherTypeIsRefusedBeforeTheHandler) {
  AsnAny null_value{};
  null_value.asnType = ASN_NULL;
  // The number would suit the scalar and only the type differs, which shows that the engine
  // compares types exactly and converts nothing.
  AsnAny gauge = Integer(5);
  gauge.asnType = ASN_GAUGE32;
  EXPECT_EQ(Process(SNMP_PDU_SET, 1, Octets("7")), UINT{SNMP_ERRORSTATUS_BADVALUE});
  EXPECT_EQ(Process(SNMP_PDU_SET, 2, Integer(7)), UINT{SNMP_ERRORSTATUS_BADVALUE});
  EXPECT_EQ(Process(SNMP_PDU_SET, 1, gauge), UINT{SNMP_ERRORSTATUS_BADVALUE});
  EXPECT_EQ(Process(SNMP_PDU_SET, 3, null_value), UINT{SNMP_ERRORSTATUS_BADVALUE});
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(CorrowTest, ReadsHandTheHandlerNoValue) {
  UINT arc = 0;
  EXPECT_EQ(Process(SNMP_PDU_GET, 2, Integer(9)), 0u);
  // The name 1.2.0 matches a node exactly, so the engine moves on to the following one, 1.3.0. The
  // handler still sees a GET, as checked below.
  EXPECT_EQ(Process(SNMP_PDU_GETNEXT, 2, Integer(9), 1, &arc), 0u);
  EXPECT_EQ(arc, 3u);
  ASSERT_EQ(g_calls.size(), 2u);
  for (const Call& call : g_calls) {
    EXPECT_EQ(call.request, UINT{SNMP_PDU_GET});
    EXPECT_FALSE(call.with_value);
  }
}

// A scalar inside a table entry's subtree (entry.0): GET reaches the scalar and the cells alike, and
// GETNEXT goes entry -> scalar -> cells -> the next node in OID order, from anywhere in between.
UINT kArc1_1[] = {1, 1};
UINT kArc1_1_1[] = {1, 1, 1};
UINT kArc1_1_1_0[] = {1, 1, 1, 0};
bool g_nested_answers = true;

MibValueRecord* NestedScalar(UINT request, UINT /*item*/, const AsnAny* /*value*/) {
  if (request != SNMP_PDU_GET || !g_nested_answers) return nullptr;
  return NewIntegerValue(-1);
}

// Cell (column, index) answers column x 100 + index; columns 1 and 2.
UINT GetCell(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  // The engine passes this status on for a GET, but in a GETNEXT it takes it as a reason to skip
  // the whole column.
  if (column == 0 || column > 2) return SNMP_ERRORSTATUS_NOSUCHNAME;
  varbind->value.asnType = ASN_INTEGER;
  varbind->value.asnValue.number = static_cast<LONG>(column * 100 + row->index.ids[0]);
  return 0;
}

extern const MibNode kNestedNodes[5];
const MibNode kNestedNodes[5] = {
    Node(1, kArc1, kMibNodeInterior, 0, 0, nullptr, 0, &kNestedNodes[2]),
    Node(2, kArc1_1, kMibNodeInterior, 0, 0, nullptr, 300, &kNestedNodes[2]),
    Node(3, kArc1_1_1, kMibNodeTableEntry, 0, 0, nullptr, 301, &kNestedNodes[3]),
    Node(4, kArc1_1_1_0, ASN_INTEGER, 0, 0, NestedScalar, 302, &kNestedNodes[4]),
    Node(3, kArc1_2_0, ASN_INTEGER, 0, 1, Handler, 303, nullptr),
};

// Replaces the group by one with a two-row table and a scalar inside its entry. No loader is set,
// so the rows stay as Fill leaves them.
class NestedScalarTest : public CorrowTest {
 protected:
  void SetUp() override {
    CorrowTest::SetUp();
    group_ = {kNestedNodes, &kNestedNodes[2], 5, kMibGroupServed, {}, {kGroupLength, kGroupIds}, 0, {}, {}};
    engine_->InitGroup(group_.work_area3, 1, &group_, &group_.work_area1, group_.work_area2);
    for (UINT i = 0; i < 2; ++i) {
      // The indexes 4 and 6 leave a gap, so that 5 can serve as a name between two rows.
      const UINT arc = i == 0 ? 4 : 6;
      AsnObjectIdentifier index{1, const_cast<UINT*>(&arc)};
      SnmpUtilOidCpy(&rows_[i].index, &index);
    }
    descriptor_.entry_oid = {3, kArc1_1_1};
    descriptor_.get = GetCell;
    descriptor_.highest_column = 2;
    descriptor_.one = 1;
    g_nested_answers = true;
    Fill(2);
  }
  void TearDown() override {
    for (MibRowEntry& row : rows_)
      SnmpUtilOidFree(&row.index);
    CorrowTest::TearDown();
  }
  void Fill(UINT rows) {
    // With null rows the engine uses an empty order without consulting its cached one, so Fill(0)
    // takes effect at once.
    descriptor_.rows = rows != 0 ? rows_ : nullptr;
    descriptor_.row_count = rows;
  }

  // The request's status and the name afterwards, relative to the group.
  std::pair<UINT, std::string> Ask(UINT request, std::vector<UINT> rel) {
    std::vector<UINT> full(kGroupIds, kGroupIds + kGroupLength);
    full.insert(full.end(), rel.begin(), rel.end());
    SnmpVarBind bind{};
    AsnObjectIdentifier view{static_cast<UINT>(full.size()), full.data()};
    SnmpUtilOidCpy(&bind.name, &view);
    MibTableDescriptor* current = nullptr;
    const UINT status = engine_->ProcessVarBind(&bind, request, &group_, &group_.oid, 1, nullptr, nullptr,
                                                nullptr, 0, &current, &descriptor_, 120);
    std::string name;
    // Leaves out the group's 8 arcs. After a failed request the name is still the one asked for,
    // so callers look at the status first.
    for (UINT i = kGroupLength; i < bind.name.idLength; ++i)
      name += (name.empty() ? "" : ".") + std::to_string(bind.name.ids[i]);
    SnmpUtilVarBindFree(&bind);
    return {status, name};
  }

  // GETNEXT from `rel` on until the group ends: the names met.
  std::vector<std::string> WalkFrom(std::vector<UINT> rel) {
    std::vector<std::string> names;
    // The longest expected walk has 6 names; the limit lets a walk that goes round in circles end
    // and fail the comparison.
    for (int guard = 0; guard < 20; ++guard) {
      const auto [status, name] = Ask(SNMP_PDU_GETNEXT, rel);
      if (status != 0) break;
      names.push_back(name);
      rel.clear();
      // Turns the answered name back into arcs for the next request: "1.2.0" becomes 1, 2, 0.
      for (std::size_t at = 0; at < name.size();) {
        const std::size_t dot = name.find('.', at);
        rel.push_back(static_cast<UINT>(std::stoul(name.substr(at, dot - at))));
        at = dot == std::string::npos ? name.size() : dot + 1;
      }
    }
    return names;
  }

  MibGroupRecord group_{};
  MibRowEntry rows_[2] = {};
  MibTableDescriptor descriptor_{};
};

TEST_F(NestedScalarTest, WalksInOidOrder) {
  // Arc 0 sorts before column 1, so the scalar comes first. The cells follow column by column,
  // with both rows of column 1 before column 2.
  const std::vector<std::string> all = {"1.1.1.0",   "1.1.1.1.4", "1.1.1.1.6",
                                        "1.1.1.2.4", "1.1.1.2.6", "1.2.0"};
  EXPECT_EQ(WalkFrom({}), all);
  const struct {
    std::vector<UINT> from;
    std::size_t first;  // into `all`
  } starts[] = {{{1}, 0},
                {{1, 1}, 0},
                {{1, 1, 1}, 0},
                {{1, 1, 1, 0}, 1},
                {{1, 1, 1, 0, 9}, 1},
                {{1, 1, 1, 1}, 1},
                {{1, 1, 1, 1, 4}, 2},
                {{1, 1, 1, 1, 5}, 2},
                {{1, 1, 1, 2, 6}, 5},
                {{1, 1, 1, 3}, 5},
                {{1, 1, 2}, 5}};
  for (const auto& s : starts) {
    const std::vector<std::string> rest(all.begin() + static_cast<long>(s.first), all.end());
    EXPECT_EQ(WalkFrom(s.from), rest) << s.from.size();
  }
  EXPECT_EQ(Ask(SNMP_PDU_GET, {1, 1, 1, 0}), std::make_pair(0u, std::string("1.1.1.0")));
  EXPECT_EQ(Ask(SNMP_PDU_GET, {1, 1, 1, 2, 6}), std::make_pair(0u, std::string("1.1.1.2.6")));
  // The two failures differ in their path: no row has index 5, whereas row 6 exists below and
  // GetCell itself refuses column 3.
  EXPECT_EQ(Ask(SNMP_PDU_GET, {1, 1, 1, 2, 5}).first, UINT{SNMP_ERRORSTATUS_NOSUCHNAME});
  EXPECT_EQ(Ask(SNMP_PDU_GET, {1, 1, 1, 3, 6}).first, UINT{SNMP_ERRORSTATUS_NOSUCHNAME});
}

// A scalar that answers nothing and an empty table are passed over without going back.
TEST_F(NestedScalarTest, PassesOverWhatAnswersNothing) {
  g_nested_answers = false;
  EXPECT_EQ(WalkFrom({1, 1}),
            (std::vector<std::string>{"1.1.1.1.4", "1.1.1.1.6", "1.1.1.2.4", "1.1.1.2.6", "1.2.0"}));
  g_nested_answers = true;
  Fill(0);
  EXPECT_EQ(WalkFrom({1, 1}), (std::vector<std::string>{"1.1.1.0", "1.2.0"}));
  EXPECT_EQ(WalkFrom({1, 1, 1, 0}), (std::vector<std::string>{"1.2.0"}));
}

}  // namespace
