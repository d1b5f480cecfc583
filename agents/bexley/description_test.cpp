// The server agent's description tables, the agent-revision table's handlers, and requests through
// the entry points' work with the real engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agents/bexley/bexley.h"
#include "agents/framework/testing/node_validator.h"
#include "agents/framework/trap_pipeline.h"
#include "common/mib_store.h"
#include "platform/base/object.h"
#include "platform/etw/etw_sink.h"
#include "platform/eventlog/eventlog.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

// The health group numbers its scalars from 6000; the other groups from g x 100.
UINT ServerItemIdBase(UINT group) {
  return group == kHealthArc ? 6000 : group * 100;
}

std::vector<std::string> Validate(const MibGroupRecord* groups, UINT count,
                                  agent_testing::ItemIdBase base = ServerItemIdBase) {
  return agent_testing::ValidateDescription(groups, count, g_bexley_descriptors, kBexleyDescriptorCount,
                                            kTornelRoot, kTornelRootLength, base);
}

TEST(BexleyDescription, NodeArraysAreValid) {
  for (const auto& problem : Validate(g_bexley_groups, kBexleyGroupCount))
    ADD_FAILURE() << problem;
}

// The validator still finds what is wrong in the server groups: a health scalar numbered from 600, a
// descriptor on an interior node that is no table node, and the health ids under the usual numbering.
TEST(BexleyDescription, ValidatorFindsBrokenServerNodes) {
  constexpr UINT kNodes = 10;
  MibNode nodes[kNodes];
  const MibNode* original = g_bexley_groups[kHealthArc].nodes;
  ASSERT_EQ(g_bexley_groups[kHealthArc].node_count, kNodes);
  std::memcpy(nodes, original, sizeof(nodes));
  for (MibNode& node : nodes) {
    if (node.next != nullptr) node.next = &nodes[node.next - original];
  }
  MibGroupRecord groups[kHealthArc + 1] = {};
  std::memcpy(groups, g_bexley_groups, sizeof(groups));
  groups[kHealthArc].nodes = nodes;
  groups[kHealthArc].first_accessible = &nodes[g_bexley_groups[kHealthArc].first_accessible - original];
  EXPECT_TRUE(Validate(groups, kHealthArc + 1).empty());

  EXPECT_EQ(Validate(groups, kHealthArc + 1, agent_testing::HundredsItemIdBase).size(), 4u)
      << "6000 to 6003 are not 600 to 699";
  nodes[1].item_id = 600;
  nodes[6].descriptor_index = kHealthRevisionDescriptor;  // 2.1.4, above the table node
  const auto problems = Validate(groups, kHealthArc + 1);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "group 6: node 2.1.4: interior node with a table or item id");
  EXPECT_EQ(problems[1], "group 6: node 1.1.0: item id 600");
}

TEST(BexleyDescription, StatesDescriptorsAndLibraries) {
  EXPECT_EQ(g_bexley_groups[0].state, kMibGroupServed);
  EXPECT_EQ(g_bexley_groups[0].node_count, 1u);
  for (UINT g = 1; g < kBexleyGroupCount; ++g) {
    const bool server = g == 1 || g == 2 || g == 6 || g == 9 || g == 22;
    if (!server) {
      EXPECT_EQ(g_bexley_groups[g].state, kMibGroupAbsent) << g;
    }
    EXPECT_EQ(g_bexley_groups[g].node_count, server ? (g == 22 ? 8u : 10u) : 0u) << g;
  }
  const struct {
    UINT group;
    UINT descriptor;
    UINT key_index;
    UINT item;
  } tables[] = {{1, 22, 59, 104}, {2, 24, 59, 204}, {6, 19, 59, 6004}, {9, 28, 31, 904}};
  for (const auto& t : tables) {
    SCOPED_TRACE(t.group);
    const MibNode& table = g_bexley_groups[t.group].nodes[8];
    const MibNode& entry = g_bexley_groups[t.group].nodes[9];
    EXPECT_EQ(agent_testing::OidText(table.oid), "2.1.4.2");
    EXPECT_EQ(table.kind, kMibNodeInterior);
    EXPECT_EQ(table.item_id, t.item);
    EXPECT_EQ(table.descriptor_index, t.descriptor);
    EXPECT_EQ(agent_testing::OidText(entry.oid), "2.1.4.2.1");
    EXPECT_EQ(entry.kind, kMibNodeTableEntry);
    EXPECT_EQ(entry.item_id, t.item + 1);
    EXPECT_EQ(entry.descriptor_index, t.descriptor);
    EXPECT_EQ(entry.access, 0u);
    const MibTableDescriptor& d = g_bexley_descriptors[t.descriptor];
    EXPECT_EQ(d.cache_mode, -1);
    EXPECT_EQ(agent_testing::OidText(d.entry_oid), "2.1.4.2.1");
    EXPECT_EQ(d.key_index, t.key_index);
    EXPECT_EQ(d.one, 1u);
    EXPECT_EQ(d.highest_column, 5u);
    EXPECT_EQ(d.full_entry_oid_length, 13u);
    EXPECT_EQ(d.set, nullptr);
    EXPECT_EQ(d.loader, &LoadAgentRevisionTable);
    EXPECT_EQ(d.get, &GetAgentRevisionColumn);
    const auto* bytes = reinterpret_cast<const BYTE*>(&d);
    EXPECT_EQ(bytes[76], 1);
  }
  for (UINT i = 0; i < kBexleyDescriptorCount; ++i) {
    if (i == 19 || i == 22 || i == 24 || i == 28) continue;
    const auto* bytes = reinterpret_cast<const BYTE*>(&g_bexley_descriptors[i]);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(MibTableDescriptor), [](BYTE b) { return b == 0; })) << i;
  }
  EXPECT_STREQ(g_bexley_set_libraries[0].file_name, "fernlea.dll");
  EXPECT_STREQ(g_bexley_set_libraries[1].file_name, "morvane.dll");
  EXPECT_STREQ(g_bexley_set_libraries[2].file_name, "ockley.dll");
  const auto* last = reinterpret_cast<const BYTE*>(&g_bexley_set_libraries[3]);
  EXPECT_TRUE(std::all_of(last, last + sizeof(MibSetLibrary), [](BYTE b) { return b == 0; }));
}

// The engine's function table, from the real engine library.
class AgentRevisionTable : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = LoadLibraryA("corrow.dll");
    ASSERT_NE(engine_, nullptr);
    g_bexley.engine = reinterpret_cast<const EngineFunctionTable*>(GetProcAddress(engine_, "Function_Table"));
    ASSERT_NE(g_bexley.engine, nullptr);
  }
  void TearDown() override {
    g_bexley.engine = nullptr;
    FreeLibrary(engine_);
  }
  HMODULE engine_ = nullptr;
};

TEST_F(AgentRevisionTable, LoadsTouchNothing) {
  winhost::testing::TempHostRoot root;
  MibTableDescriptor& d = g_bexley_descriptors[kHealthRevisionDescriptor];
  for (int i = 0; i < 3; ++i) {
    g_bexley.current_descriptor = &d;
    EXPECT_EQ(LoadAgentRevisionTable(), 0u);
    EXPECT_EQ(d.load_time, 0);
    EXPECT_EQ(d.row_count, 0u);
    EXPECT_EQ(d.rows, nullptr);
  }
  g_bexley.current_descriptor = nullptr;
}

TEST_F(AgentRevisionTable, GetHandlerOnAHandMadeRow) {
  BYTE text[] = {'r', 'e', 'v', '7'};
  AgentRevisionRow fields{};
  fields.number = 7;
  for (UINT i = 0; i < 4; ++i)
    fields.strings[i] = AsnOctetString{text, i + 1, FALSE};
  MibRowEntry row{};
  row.row = &fields;
  SnmpVarBind varbind{};
  EXPECT_EQ(GetAgentRevisionColumn(&row, 1, &varbind), 0u);
  EXPECT_EQ(varbind.value.asnType, ASN_INTEGER);
  EXPECT_EQ(varbind.value.asnValue.number, 7);
  for (UINT column = 2; column <= 5; ++column) {
    EXPECT_EQ(GetAgentRevisionColumn(&row, column, &varbind), 0u);
    EXPECT_EQ(varbind.value.asnType, ASN_OCTETSTRING);
    EXPECT_EQ(varbind.value.asnValue.string.length, column - 1);
    EXPECT_EQ(std::memcmp(varbind.value.asnValue.string.stream, text, column - 1), 0);
    SnmpUtilVarBindFree(&varbind);
  }
  for (UINT column : {0u, 6u}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetAgentRevisionColumn(&row, column, &varbind), 2u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Internal Error Services Table\n");
  }
  SnmpUtilVarBindFree(&varbind);
}

// Requests through Init and the dispatch, with the real engine.
class BexleyRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    for (UINT g : {1u, 2u, 6u, 9u, 22u})
      g_bexley_groups[g].state = kMibGroupNotEnabled;
    g_bexley = AgentState{};
  }
  void TearDown() override {
    StopTrapPipeline();  // Init started it
    if (g_bexley.engine_module != nullptr) FreeLibrary(g_bexley.engine_module);
    if (g_bexley.trap_event != nullptr) CloseHandle(g_bexley.trap_event);
    g_bexley = AgentState{};
    for (UINT g : {1u, 2u, 6u, 9u, 22u})
      g_bexley_groups[g].state = kMibGroupNotEnabled;
  }

  static void CreateStoreKey(const char16_t* path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kMibStoreKey) + u"\\" + path).c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // One varbind: the status, and the name afterwards.
  std::pair<AsnInteger32, std::string> Ask(BYTE type, std::vector<UINT> arcs, LONG* number = nullptr) {
    std::vector<UINT> full(kTornelRoot, kTornelRoot + kTornelRootLength);
    full.insert(full.end(), arcs.begin(), arcs.end());
    if (arcs.size() == 1 && arcs[0] == ~0u) full.assign({1, 3, 6, 1, 4, 1});
    SnmpVarBind* list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
    AsnObjectIdentifier name{static_cast<UINT>(full.size()), full.data()};
    SnmpUtilOidCpy(&list[0].name, &name);
    SnmpVarBindList varbinds{list, 1};
    AsnInteger32 status = -1;
    AsnInteger32 index = -1;
    EXPECT_TRUE(BexleyQuery(type, &varbinds, &status, &index));
    std::string text = agent_testing::OidText(varbinds.list[0].name);
    const std::string root = agent_testing::OidText({kTornelRootLength, const_cast<UINT*>(kTornelRoot)});
    if (text.starts_with(root)) text = "tornel" + text.substr(root.size());
    if (number != nullptr) *number = varbinds.list[0].value.asnValue.number;
    SnmpUtilVarBindListFree(&varbinds);
    return {status, text};
  }

  winhost::testing::TempHostRoot root_;
};

TEST_F(BexleyRequests, InitRegionsAndWalks) {
  for (const char16_t* key : {u"TornelServer\\Std_Equip", u"TornelServer\\System",
                              u"TornelServer\\RemoteSeerwell", u"TornelServer\\Rack"})
    CreateStoreKey(key);  // no health key
  HANDLE trap_event = nullptr;
  AsnObjectIdentifier region{};
  ASSERT_TRUE(AgentInit(kBexleyAgent, g_bexley, 100, &trap_event, &region));
  std::vector<std::string> regions = {agent_testing::OidText(region)};
  SnmpUtilOidFree(&region);
  while (AgentInitEx(kBexleyAgent, g_bexley, &region)) {
    regions.push_back(agent_testing::OidText(region));
    SnmpUtilOidFree(&region);
  }
  const std::string root = agent_testing::OidText({kTornelRootLength, const_cast<UINT*>(kTornelRoot)});
  EXPECT_EQ(regions,
            (std::vector<std::string>{root + ".1", root + ".2", root + ".6", root + ".9", root + ".22"}));
  // "SetsEnabled" missing: reported; no other report.
  const auto lines = winhost::etw::ReadJsonLines(winhost::eventlog::SinkPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event_id"], 0x84350708u);
  EXPECT_EQ(g_bexley_groups[6].state, kMibGroupNotEnabled);
  CreateStoreKey(u"TornelServer\\Health");  // too late: the group stays as it was at start

  LONG number = 0;
  EXPECT_EQ(Ask(SNMP_PDU_GET, {1, 1, 2, 0}, &number), std::make_pair(0, std::string("tornel.1.1.2.0")));
  EXPECT_EQ(number, 31);
  EXPECT_EQ(Ask(SNMP_PDU_GET, {6, 1, 1, 0}).first, 2);
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {6}), std::make_pair(0, std::string("tornel.7")));
  // Names at or before the root go to the first served group.
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {~0u}), std::make_pair(0, std::string("tornel.1.1.1.0")));
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {}), std::make_pair(0, std::string("tornel.1.1.1.0")));
  // The agent-revision table has no rows: GET finds no instance, GETNEXT goes past it.
  EXPECT_EQ(Ask(SNMP_PDU_GET, {1, 2, 1, 4, 2, 1, 1, 1}).first, 2);
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {2, 2, 1, 4, 1, 0}), std::make_pair(0, std::string("tornel.3")));
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {1, 2, 1, 4, 1, 0}), std::make_pair(0, std::string("tornel.2")));
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {9, 1, 3, 0}), std::make_pair(0, std::string("tornel.10")))
      << "the condition scalar without a value is passed over";
  HKEY board = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          (std::u16string(kMibStoreKey) + u"\\TornelServer\\RemoteSeerwell").c_str(), 0,
                          KEY_ALL_ACCESS, &board),
            ERROR_SUCCESS);
  const BYTE stats[6] = {9, 2, 5, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(board, kMibStatsValue, 0, REG_BINARY, stats, sizeof(stats)), ERROR_SUCCESS);
  RegCloseKey(board);
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {9, 1, 3, 0}, &number),
            std::make_pair(0, std::string("tornel.9.2.1.4.1.0")));
  EXPECT_EQ(number, 5);
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {9, 2, 1, 4, 1, 0}), std::make_pair(0, std::string("tornel.10")));
  EXPECT_EQ(Ask(SNMP_PDU_GETNEXT, {22, 2, 1, 4, 1, 0}), std::make_pair(0, std::string("tornel.23")));
}

}  // namespace
